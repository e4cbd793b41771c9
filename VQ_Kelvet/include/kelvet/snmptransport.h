#pragma once
// The SNMP transport classes over the WinSNMP stand-in: the program-wide start-up, a session bound to
// a window and a notification message, and a received message with its PDU and bindings. Failures
// write an error trace into the layer's log and raise CExceptionPack with FailSnmp.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "kelvet/buffer.h"
#include "platform/snmp/snmp.h"

class KELVET_API CSnmpStartup {
 public:
  // Starts the stand-in (level 1 at least), switches to untranslated SNMPv1 and retransmission on.
  CSnmpStartup();
  ~CSnmpStartup();
  CSnmpStartup(const CSnmpStartup&) = delete;
  CSnmpStartup& operator=(const CSnmpStartup&) = delete;
};

// The trap reception endpoint from the settings under `key` (user's settings): the DWORD "TrapPort"
// (default 162) and the string "TrapAddress" (default "0.0.0.0"). Call before registering a session.
KELVET_API void SnmpTrapEndpointFromSettings(const std::string& key);

class KELVET_API CSnmpSession {
 public:
  // Notifies `window` with `message`; with `registerTraps` registers the session for every trap.
  CSnmpSession(std::uintptr_t window, unsigned message, bool registerTraps);
  ~CSnmpSession();
  CSnmpSession(const CSnmpSession&) = delete;
  CSnmpSession& operator=(const CSnmpSession&) = delete;
  nbx::snmp::Session Handle() const { return m_session; }

 private:
  nbx::snmp::Session m_session = 0;
  bool m_traps = false;
};

// A variable-binding list; bindings are numbered from 1. Reading a missing binding or a value of
// another syntax raises CExceptionPack with FailSnmp.
class KELVET_API CSnmpVbl {
 public:
  CSnmpVbl() = default;
  explicit CSnmpVbl(std::vector<nbx::snmp::VarBind> vbl) : m_vbl(std::move(vbl)) {}
  int Count() const { return static_cast<int>(m_vbl.size()); }
  const std::vector<std::uint32_t>& Oid(int i) const;
  int Syntax(int i) const;
  const std::vector<std::uint32_t>& OidValue(int i) const;
  std::int32_t Integer(int i) const;
  CBuffer Octets(int i) const;
  const nbx::snmp::VarBind& At(int i) const;

 private:
  std::vector<nbx::snmp::VarBind> m_vbl;
};

class KELVET_API CSnmpPdu {
 public:
  CSnmpPdu() = default;
  explicit CSnmpPdu(const nbx::snmp::Pdu& pdu) : m_type(pdu.type), m_requestId(pdu.requestId),
      m_errorStatus(pdu.errorStatus), m_errorIndex(pdu.errorIndex), m_vbl(pdu.vbl) {}
  int Type() const { return m_type; }
  std::int32_t RequestId() const { return m_requestId; }
  int ErrorStatus() const { return m_errorStatus; }
  int ErrorIndex() const { return m_errorIndex; }
  const CSnmpVbl& Vbl() const { return m_vbl; }
  int Count() const { return m_vbl.Count(); }

 private:
  int m_type = 0;
  std::int32_t m_requestId = 0;
  int m_errorStatus = 0, m_errorIndex = 0;
  CSnmpVbl m_vbl;
};

class KELVET_API CSnmpMessage {
 public:
  explicit CSnmpMessage(const CSnmpSession& session) : m_session(session.Handle()) {}
  // Takes the waiting message; false when none waits. Other failures raise FailSnmp.
  bool Receive();
  std::string GetSourceAddress() const;
  const nbx::snmp::Entity& Source() const { return m_source; }
  const std::string& Community() const { return m_community; }
  const CSnmpPdu& Pdu() const { return m_pdu; }
  void Release();
  // Full dump of the message: source, community, PDU fields and every binding.
  void RawDisplay(std::ostream& os) const;

 private:
  nbx::snmp::Session m_session;
  nbx::snmp::Entity m_source;
  std::string m_community;
  CSnmpPdu m_pdu;
  bool m_received = false;
};
