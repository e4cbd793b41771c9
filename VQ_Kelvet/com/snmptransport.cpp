/*
 * Wraps the SNMP library in objects that own its startup and its sessions, and turns its failures
 * into log records and FailSnmp exceptions. A startup object has to exist before sessions are
 * opened and outlive them, since its destructor shuts the library down. A message receives into
 * its own PDU, whose bindings are then read through accessors that check index and syntax, or
 * dumped as text for tracing.
 */
#include "kelvet/snmptransport.h"

#include <charconv>
#include <cstdint>
#include <ostream>
#include <string>

#include "kelvet/display.h"
#include "kelvet/log.h"
#include "kelvet/report.h"
#include "platform/registry/registry.h"

namespace snmp = nbx::snmp;

// When a constructor throws, its destructor doesn't run, so each failure after a successful
// startup calls cleanup itself. The error text is read before that cleanup, while it still belongs
// to the failed call.
CSnmpStartup::CSnmpStartup() {
  snmp::StartupInfo info;
  if (!snmp::startup(&info)) {
    KELVET_LOG(CSafeLog::Error, "SnmpStartup() failed " << snmp::errorText(snmp::lastError()));
    KELVET_THROW_PACK(FailSnmp);
  }
  if (info.level < 1) {
    KELVET_LOG(CSafeLog::Error, "At least SNMP level 1 must be supported");
    snmp::cleanup();
    KELVET_THROW_PACK(FailSnmp);
  }
  // The mode is set only if it differs from the one already in force.
  if (snmp::getTranslateMode() != snmp::kUntranslatedV1 && !snmp::setTranslateMode(snmp::kUntranslatedV1)) {
    KELVET_LOG(CSafeLog::Error, "SnmpSetTranslateMode() failed " << snmp::errorText(snmp::lastError()));
    snmp::cleanup();
    KELVET_THROW_PACK(FailSnmp);
  }
  if (snmp::getRetransmitMode() != snmp::kRetransmitOn && !snmp::setRetransmitMode(snmp::kRetransmitOn)) {
    KELVET_LOG(CSafeLog::Error, "SnmpSetRetransmitMode() failed " << snmp::errorText(snmp::lastError()));
    snmp::cleanup();
    KELVET_THROW_PACK(FailSnmp);
  }
}

CSnmpStartup::~CSnmpStartup() { snmp::cleanup(); }

void SnmpTrapEndpointFromSettings(const std::string& key) {
  using nbx::registry::Root;
  // 162 is the standard SNMP trap port. It stays in use if the setting is missing, zero or above
  // 65535.
  std::uint16_t port = 162;
  if (auto v = nbx::registry::getDword(Root::CurrentUser, key, "TrapPort"); v && *v > 0 && *v < 65536)
    port = static_cast<std::uint16_t>(*v);
  snmp::Entity e;
  // The address stays 0 if the setting is missing or can't be converted.
  std::uint32_t address = 0;
  if (auto t = nbx::registry::getString(Root::CurrentUser, key, "TrapAddress"); t && snmp::strToEntity(*t, &e))
    address = e.address;
  snmp::setTrapEndpoint(address, port);
}

CSnmpSession::CSnmpSession(std::uintptr_t window, unsigned message, bool registerTraps) {
  m_session = snmp::open(window, message);
  if (!m_session) {
    KELVET_LOG(CSafeLog::Error, "SnmpOpen() failed " << snmp::errorText(snmp::lastError()));
    KELVET_THROW_PACK(FailSnmp);
  }
  if (registerTraps) {
    if (!snmp::registerTraps(m_session, true)) {
      KELVET_LOG(CSafeLog::Error, "SnmpRegister() failed " << snmp::errorText(snmp::lastError()));
      // The destructor won't run after the throw below, so the session is closed here, after the
      // error text has been read.
      snmp::close(m_session);
      m_session = 0;
      KELVET_THROW_PACK(FailSnmp);
    }
    m_traps = true;
  }
}

CSnmpSession::~CSnmpSession() {
  if (m_session) snmp::close(m_session);
}

// Bindings are numbered from 1: index 1 is the first vector element, while 0 and Count() + 1 are
// logged and raise FailSnmp. The other accessors all go through here and share this check.
const snmp::VarBind& CSnmpVbl::At(int i) const {
  if (i < 1 || i > Count()) {
    KELVET_LOG(CSafeLog::Error, "SnmpGetVb() failed: no binding " << i);
    KELVET_THROW_PACK(FailSnmp);
  }
  return m_vbl[static_cast<size_t>(i - 1)];
}

const std::vector<std::uint32_t>& CSnmpVbl::Oid(int i) const { return At(i).oid; }
int CSnmpVbl::Syntax(int i) const { return At(i).value.syntax; }

const std::vector<std::uint32_t>& CSnmpVbl::OidValue(int i) const {
  const auto& vb = At(i);
  // A binding of another syntax raises an error, so the caller can't mistake it for an empty OID.
  if (vb.value.syntax != snmp::kOid) KELVET_THROW_PACK(FailSnmp);
  return vb.value.oid;
}

std::int32_t CSnmpVbl::Integer(int i) const {
  const auto& vb = At(i);
  switch (vb.value.syntax) {
    case snmp::kInt32:
    case snmp::kCounter32:
    case snmp::kGauge32:
    case snmp::kTimeTicks:
      // The unsigned types share this signed result, so a Counter32 of 4294967295 comes back as
      // -1; callers that need the full range must cast it back. Counter64 doesn't fit and takes
      // the error branch.
      return static_cast<std::int32_t>(vb.value.number);
    default:
      KELVET_THROW_PACK(FailSnmp);
  }
}

CBuffer CSnmpVbl::Octets(int i) const {
  const auto& vb = At(i);
  // An IpAddress is accepted too, because its value is kept as raw bytes like the other two.
  if (vb.value.syntax != snmp::kOctets && vb.value.syntax != snmp::kOpaque && vb.value.syntax != snmp::kIpAddress)
    KELVET_THROW_PACK(FailSnmp);
  return CBuffer(vb.value.bytes.data(), vb.value.bytes.size(), 0);
}

bool CSnmpMessage::Receive() {
  snmp::Pdu pdu;
  if (!snmp::recvMsg(m_session, &m_source, &m_community, &pdu)) {
    // No waiting message is a normal outcome, reported as false, so a caller can loop until the
    // queue is empty. Other errors throw. In both cases the PDU and the received flag keep their
    // earlier state.
    if (snmp::lastError() == snmp::kNoData) return false;
    KELVET_LOG(CSafeLog::Error, "SnmpRecvMsg() failed " << snmp::errorText(snmp::lastError()));
    KELVET_THROW_PACK(FailSnmp);
  }
  m_pdu = CSnmpPdu(pdu);
  m_received = true;
  return true;
}


// The source isn't reset, so GetSourceAddress still gives the last sender afterwards.
void CSnmpMessage::Release() {
  m_pdu = CSnmpPdu();
  m_community.clear();
  m_received = false;
}

namespace {
const char* syntaxName(int s) {
  switch (s) {
    case snmp::kInt32: return "INTEGER";
    case snmp::kOctets: return "OCTET STRING";
    case snmp::kNull: return "NULL";
    case snmp::kOid: return "OBJECT IDENTIFIER";
    case snmp::kIpAddress: return "IpAddress";
    case snmp::kCounter32: return "Counter32";
    case snmp::kGauge32: return "Gauge32";
    case snmp::kTimeTicks: return "TimeTicks";
    case snmp::kOpaque: return "Opaque";
    case snmp::kCounter64: return "Counter64";
    default: return "other";
  }
}
}  // namespace

namespace {
template <class T>
void appendNumber(std::string& out, T v) {
  // The longest 64-bit number takes 20 characters, so 24 are enough. No terminator is written,
  // hence the append up to the returned end.
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, r.ptr);
}

void appendOid(std::string& out, const snmp::Oid& oid) {
  for (std::size_t i = 0; i < oid.size(); ++i) {
    if (i) out += '.';
    appendNumber(out, oid[i]);
  }
}

// The host-order address in dotted decimal.
void appendAddress(std::string& out, std::uint32_t address) {
  // Takes the highest byte first: 0xC0A80001 gives 192, 168, 0 and 1, with a dot after each but
  // the last.
  for (int shift = 24; shift >= 0; shift -= 8) {
    appendNumber(out, (address >> shift) & 255u);
    if (shift) out += '.';
  }
}
}  // namespace

std::string CSnmpMessage::GetSourceAddress() const {
  std::string text;
  text.reserve(15);
  appendAddress(text, m_source.address);
  return text;
}

void CSnmpMessage::RawDisplay(std::ostream& os) const {
  // Made as one text, then written at once. The community is a shared secret: it stays out of
  // every trace.
  std::string out;
  out.reserve(512);
  out += "Source: ";
  appendAddress(out, m_source.address);
  out += ':';
  appendNumber(out, m_source.port);
  out += "\nPDU type: ";
  appendNumber(out, m_pdu.Type());
  out += " Request id: ";
  appendNumber(out, m_pdu.RequestId());
  out += " Error status: ";
  appendNumber(out, m_pdu.ErrorStatus());
  out += " Error index: ";
  appendNumber(out, m_pdu.ErrorIndex());
  out += " Bindings: ";
  appendNumber(out, m_pdu.Count());
  // Runs from 1 to Count() inclusive to match the numbering At expects.
  for (int i = 1; i <= m_pdu.Count(); ++i) {
    const auto& vb = m_pdu.Vbl().At(i);
    out += "\n  ";
    appendNumber(out, i);
    out += ": ";
    appendOid(out, vb.oid);
    out += " = ";
    out += syntaxName(vb.value.syntax);
    out += ' ';
    switch (vb.value.syntax) {
      case snmp::kOctets:
      case snmp::kOpaque: {
        static const char hex[] = "0123456789abcdef";
        const std::string& b = vb.value.bytes;
        for (std::size_t k = 0; k < b.size(); ++k) {
          // Without the unsigned cast, a byte such as 0xAF could be negative and index outside the
          // digit table. Here it gives "a" then "f", and a space follows every fourth byte.
          auto c = static_cast<unsigned char>(b[k]);
          out += hex[c >> 4];
          out += hex[c & 15];
          if (k % 4 == 3) out += ' ';
        }
        break;
      }
      case snmp::kIpAddress:
        for (std::size_t k = 0; k < vb.value.bytes.size(); ++k) {
          if (k) out += '.';
          // The inner cast keeps a byte of 200 from printing as -56 where char is signed.
          appendNumber(out, static_cast<unsigned>(static_cast<unsigned char>(vb.value.bytes[k])));
        }
        break;
      case snmp::kOid:
        appendOid(out, vb.value.oid);
        break;
      case snmp::kNull:
        break;
      // Integers, counters, gauges and time ticks end up here, as does any syntax shown as
      // "other".
      default:
        appendNumber(out, vb.value.number);
    }
  }
  os.write(out.data(), static_cast<std::streamsize>(out.size()));
}
