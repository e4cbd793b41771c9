#pragma once
// Inner parts shared by the request classes and the communication thread.
#include <memory>
#include <string>
#include <vector>

#include "comcrypto.h"
#include "kelvet/comrequest.h"
#include "kelvet/envelope.h"
#include "platform/snmp/snmp.h"

enum class ExchangeKind { Secured, Sysdescr, Cik, Register };

struct PreparedPdu {
  nbx::snmp::Pdu pdu;
  kelvet::Seal seal;
  std::size_t first = 0, count = 0;  // the request objects it carries
};

struct CComContextBase::Impl {
  ExchangeKind kind = ExchangeKind::Secured;
  nbx::snmp::Entity dst;
  nbx::snmp::Session session = 0;
  std::int32_t outstanding = 0;
  std::vector<PreparedPdu> pdus;
  std::size_t current = 0;
  std::vector<CSnmpMibObject> request;
  std::unique_ptr<kelvet::ExchangeCrypto> crypto;
  // CIK and Register
  int step = 0;
  std::string a1, a2, serial;
  ComCikCallback cikCallback = nullptr;
  ComRegisterCallback registerCallback = nullptr;
  CCryptoKey keys[4];
  CBuffer payload;
  bool cancelRequested = false;  // asked while the callback ran
};

namespace kelvet::com {

struct Settings {
  std::string community = "public";
  std::uint16_t agentPort = 161;
  std::uint16_t trapPort = 162;
  std::uint32_t pduLimit = 1400;
};
Settings CurrentSettings();
bool SimulatedCrypto();
bool SimulatedCommunications();

// Places the context in a free slot and posts it to the communication thread; raises
// CDravitException when every slot is busy or the thread cannot take it.
void Queue(std::unique_ptr<CComContextBase> context);

// Conversions between the layer's objects and SNMP bindings.
nbx::snmp::VarBind ToVarBind(const CSnmpMibObject& object, bool withValue);
CSnmpMibObject FromVarBind(const nbx::snmp::VarBind& vb);
nbx::snmp::VarBind OctetsBinding(const SSnmpMibObjectProfile& profile, const std::string& bytes);

}  // namespace kelvet::com
