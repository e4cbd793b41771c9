/*
 * Turns request objects into contexts for the communication thread and converts between the
 * layer's MIB objects and SNMP bindings. A caller builds a request and calls Flush, which makes a
 * context, has FillContext copy the common settings into it, adds what its kind of exchange needs
 * and hands it to Queue. Secured requests are split, ciphered and sealed by BuildSecured before
 * they are queued, while CIK and Register requests are queued with keys, payload and callback but
 * no PDU. Errors on the way are raised before Queue, so a request that fails to build is not
 * posted.
 */
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "comimpl.h"
#include "kelvet/log.h"

using namespace nbx::win;
namespace snmp = nbx::snmp;

namespace kelvet::com {

namespace {
// The identifier of an object's text; the texts a thread parsed are kept (a bounded number).
bool ParsedOid(const std::string& text, snmp::Oid* oid) {
  // One table per thread, so no lock is needed.
  thread_local std::unordered_map<std::string, snmp::Oid> parsed;
  if (auto it = parsed.find(text); it != parsed.end()) {
    *oid = it->second;
    return true;
  }
  if (!snmp::strToOid(text, oid)) return false;
  // The whole table is dropped at 4096 texts, which bounds memory without tracking which were used
  // last; later calls fill it again.
  if (parsed.size() >= 4096) parsed.clear();
  parsed.emplace(text, *oid);
  return true;
}
}  // namespace

snmp::VarBind ToVarBind(const CSnmpMibObject& o, bool withValue) {
  snmp::VarBind vb;
  if (!ParsedOid(o.Oid(), &vb.oid)) COM_RAISE("Bad object identifier " + o.Oid());
  // A GET names its objects without values, so the binding keeps its default value.
  if (!withValue) return vb;
  const CBuffer& v = o.Value();
  switch (o.Syntax()) {
    case SNMP_SYNTAX_INT: {
      // Starts at zero because a value shorter than four bytes fills just the first ones. On a
      // little-endian machine the single byte 0xff therefore gives 255, not -1; bytes past the
      // fourth are ignored.
      std::int32_t n = 0;
      std::memcpy(&n, v.Data(), v.Size() < 4 ? v.Size() : 4);
      vb.value.syntax = snmp::kInt32;
      vb.value.number = n;
      break;
    }
    case SNMP_SYNTAX_IPADDR:
      vb.value.syntax = snmp::kIpAddress;
      vb.value.bytes.assign(reinterpret_cast<const char*>(v.Data()), v.Size());
      // An address has exactly four bytes: a shorter value is filled with zeros and a longer one
      // cut.
      vb.value.bytes.resize(4, '\0');
      break;
    default:
      vb.value.syntax = snmp::kOctets;
      vb.value.bytes.assign(reinterpret_cast<const char*>(v.Data()), v.Size());
  }
  return vb;
}

CSnmpMibObject FromVarBind(const snmp::VarBind& vb) {
  CSnmpMibObject o;
  std::string text;
  kelvet::AppendOidText(text, vb.oid);
  o.SetOid(std::move(text));
  switch (vb.value.syntax) {
    case snmp::kInt32:
    case snmp::kCounter32:
    case snmp::kGauge32:
    case snmp::kTimeTicks: {
      // Counters, gauges and ticks share the signed 32-bit form, so a counter of 4294967295 is
      // stored with the bytes of -1.
      std::int32_t n = static_cast<std::int32_t>(vb.value.number);
      o.SetSyntax(SNMP_SYNTAX_INT);
      o.SetValue(CBuffer(&n, 4, 0));
      break;
    }
    case snmp::kIpAddress:
      o.SetSyntax(SNMP_SYNTAX_IPADDR);
      o.SetValue(CBuffer(vb.value.bytes.data(), vb.value.bytes.size(), 0));
      break;
    case snmp::kOctets:
    case snmp::kOpaque:
      o.SetSyntax(SNMP_SYNTAX_OCTETS);
      o.SetValue(CBuffer(vb.value.bytes.data(), vb.value.bytes.size(), 0));
      break;
    case snmp::kOid: {
      std::string t = snmp::oidToStr(vb.value.oid);
      o.SetSyntax(SNMP_SYNTAX_OID);
      o.SetValue(CBuffer(t.data(), t.size(), 0));
      break;
    }
    default:
      // A syntax without a counterpart here keeps its own code and gets an empty value, so the
      // caller can still tell what was answered.
      o.SetSyntax(vb.value.syntax);
      o.SetValue(CBuffer(), false);
  }
  return o;
}

snmp::VarBind OctetsBinding(const SSnmpMibObjectProfile& p, const std::string& bytes) {
  snmp::VarBind vb;
  vb.oid = InstanceOid(p);
  vb.value.syntax = snmp::kOctets;
  vb.value.bytes = bytes;
  return vb;
}

}  // namespace kelvet::com

using namespace kelvet;
using namespace kelvet::com;

namespace {

// The largest UDP payload over IPv4: what a PDU of one object may reach beyond the limit.
constexpr std::size_t kDatagramLimit = 65507;

// The size of the encoded message of a PDU holding these bindings and a seal of `sealSize` bytes.
std::size_t EncodedSize(int type, const std::vector<snmp::VarBind>& vbl, std::size_t sealSize,
                        const std::string& community) {
  snmp::Pdu p;
  p.type = type;
  // The largest positive 32-bit id takes the full four bytes when encoded, so the message is no
  // longer than measured here, whatever id it is sent with.
  p.requestId = 0x7fffffff;
  p.vbl = vbl;
  p.vbl.push_back(OctetsBinding(secSeal, std::string(sealSize, '\0')));
  std::string bytes;
  if (!snmp::encode(p, community, &bytes)) COM_RAISE("Cannot encode the request");
  return bytes.size();
}

// Splits, ciphers and seals the request's objects into PDUs (PROTOCOL.md).
void BuildSecured(CComContextBase& ctx, const std::vector<CSnmpMibObject>& objects, bool aes, unsigned options,
                  const CCryptoKey& key1, const CCryptoKey& key2) {
  // Fills impl.crypto, impl.pdus and impl.request; the context must have been through FillContext,
  // which creates m_impl. The message keys are made first, because the wrapped lengths decide the
  // seal's size, and that size decides the split. One pair of message keys serves all the parts.
  auto& impl = *ctx.m_impl;
  Settings settings = CurrentSettings();
  std::uint8_t cipher = aes ? kCipherAes : kCipherDes3;
  // DES3 uses SHA-256 with the fresh Ki. AES uses the caller's integrity key, with SHA-256 if
  // ComOptionHalvex is set and SHA-1 otherwise.
  std::uint8_t mac = !aes ? kMacSha256Ki : (options & ComOptionHalvex) ? kMacSha256Kbi : kMacSha1Kbi;
  CCryptoKey keys[2] = {key1, key2};
  impl.crypto = MakeExchangeCrypto(SimulatedCrypto(), ctx.m_slot, cipher, mac, keys, aes ? 2 : 1);
  std::string wrappedKm, wrappedKi;
  impl.crypto->MakeMessageKeys(&wrappedKm, &wrappedKi);
  bool set = ctx.m_pduType == SNMP_PDU_SET;
  std::size_t block = BlockSize(cipher);
  // Worked out before a seal exists, from the lengths of the wrapped keys and the MAC, since the
  // split must leave room for it in each PDU.
  std::size_t sealSize = 68 + 2 + wrappedKm.size() + 2 + wrappedKi.size() + 1 + MacSize(mac);

  // Plain bindings, and the size each takes once ciphered.
  std::vector<snmp::VarBind> plain;
  std::vector<snmp::VarBind> ciphered;  // SET: the bindings as sized once ciphered
  plain.reserve(objects.size());
  for (const auto& o : objects) {
    plain.push_back(ToVarBind(o, set));
    if (set) {
      snmp::VarBind s;
      s.oid = plain.back().oid;
      s.value.syntax = snmp::kOctets;
      // Zeros stand in for the cipher text: the split needs its length alone, and CBC without
      // further padding keeps the length of the padded value.
      s.value.bytes.assign(Pad(PlainValue(plain.back().value), block).size(), '\0');
      ciphered.push_back(std::move(s));
    }
  }
  const std::vector<snmp::VarBind>& sized = set ? ciphered : plain;  // a GET is sent as it is
  // Greedy split under the limit: by counted sizes when every binding can be counted, else by
  // encoding each candidate.
  std::vector<std::pair<std::size_t, std::size_t>> parts;  // first, count
  std::vector<std::size_t> counted;
  snmp::Pdu header;
  header.type = ctx.m_pduType;
  header.requestId = 0x7fffffff;
  const std::size_t sealBytes = snmp::encodedBindingSize(OctetsBinding(secSeal, std::string(sealSize, '\0')));
  // A counted size of 0 means the binding cannot be counted. One such binding sends the whole
  // request to the slower loop below, which encodes each candidate.
  bool countable = sealBytes != 0;
  for (std::size_t i = 0; countable && i < sized.size(); ++i) {
    counted.push_back(snmp::encodedBindingSize(sized[i]));
    countable = counted.back() != 0;
  }
  // An object that alone exceeds the limit travels alone, as far as a datagram can carry it.
  std::size_t first = 0;
  // Takes objects in order while the message still fits. With a limit of 1400, a seal of 200,
  // bindings of 500 and 40 bytes around them, two objects give 1240 and a third would give 1740,
  // so the first part is {0, 2} and the next starts at object 2.
  while (countable && first < sized.size()) {
    std::size_t i = first, bytes = sealBytes;
    for (; i < sized.size(); ++i) {
      if (snmp::encodedMessageSize(header, bytes + counted[i], settings.community) > settings.pduLimit) break;
      bytes += counted[i];
    }
    if (i == first) {
      if (snmp::encodedMessageSize(header, bytes + counted[i], settings.community) > kDatagramLimit)
        COM_RAISE("Object too large: " + objects[first].Oid());
      // Steps past the lone object; without this the part would be empty and the loop would not
      // advance.
      ++i;
    }
    parts.push_back({first, i - first});
    first = i;
  }
  // Runs only when counting failed: first is then still 0, whereas the loop above leaves it at the
  // end.
  while (first < sized.size()) {
    std::vector<snmp::VarBind> current;
    std::size_t i = first;
    for (; i < sized.size(); ++i) {
      current.push_back(sized[i]);
      if (EncodedSize(ctx.m_pduType, current, sealSize, settings.community) > settings.pduLimit) {
        current.pop_back();
        break;
      }
    }
    if (current.empty()) {
      current.push_back(sized[first]);
      if (EncodedSize(ctx.m_pduType, current, sealSize, settings.community) > kDatagramLimit)
        COM_RAISE("Object too large: " + objects[first].Oid());
      i = first + 1;
    }
    parts.push_back({first, current.size()});
    first = i;
  }
  // The part number and the count are 16-bit fields in the seal, and a larger value would be cut
  // by the casts below.
  if (parts.size() > 0xffff) COM_RAISE("Too many objects");
  // Read once, so all parts of the request carry the same time.
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (std::size_t p = 0; p < parts.size(); ++p) {
    PreparedPdu pp;
    pp.first = parts[p].first;
    pp.count = parts[p].second;
    Seal& s = pp.seal;
    s.kind = kSealRequest;
    s.cipher = cipher;
    s.mac = mac;
    s.time = now;
    // Drawn anew for each PDU: the parts share one Km, so each needs its own starting vector.
    std::string fresh = impl.crypto->Random(kNonceSize + block);  // the nonce, then the vector
    if (fresh.size() != kNonceSize + block) COM_RAISE("No random bytes");
    s.nonce = fresh.substr(0, kNonceSize);
    s.part = static_cast<std::uint16_t>(p);
    s.count = static_cast<std::uint16_t>(parts.size());
    // The field is 16 bytes wide, so an 8-byte block is followed by 8 zero bytes; ciphering uses
    // just the first block bytes.
    s.iv = fresh.substr(kNonceSize) + std::string(16 - block, '\0');
    soft::Wipe(&fresh);
    s.wrappedKm = wrappedKm;
    s.wrappedKi = wrappedKi;
    pp.pdu.type = ctx.m_pduType;
    std::string iv = s.iv.substr(0, block);
    for (std::size_t k = 0; k < pp.count; ++k) {
      snmp::VarBind vb = plain[pp.first + k];
      if (set) {
        std::string c = impl.crypto->Encrypt(iv, Pad(PlainValue(vb.value), block));
        if (c.empty()) COM_RAISE("Cipher failed");
        // The last cipher block becomes the next object's vector, so the values of a PDU form one
        // CBC chain and have to be ciphered in binding order.
        iv = c.substr(c.size() - block);
        vb.value = {};
        vb.value.syntax = snmp::kOctets;
        vb.value.bytes = c;
      }
      pp.pdu.vbl.push_back(vb);
    }
    // The MAC covers the bindings as they will be sent, ciphered for a SET, and the seal's fields.
    // It is therefore computed after both are filled in and before the seal itself is appended as
    // the last binding.
    s.macValue = impl.crypto->Mac(SealedBytes(pp.pdu.type, pp.pdu.vbl, s));
    if (s.macValue.size() != MacSize(mac)) COM_RAISE("Signature failed");
    pp.pdu.vbl.push_back(OctetsBinding(secSeal, EncodeSeal(s)));
    impl.pdus.push_back(std::move(pp));
  }
  // Km is needed no more once the last part is ciphered; impl.crypto itself stays with the
  // context.
  impl.crypto->DropMessageKeys();
  impl.request = objects;
}

}  // namespace

// A null target becomes an empty string, and options are forced to 0 in the DevJxb environment,
// whatever the caller passed.
CComRequestBase::CComRequestBase(int slot, int pduType, const char* target, EKeyProfileEnvironment environment,
                                 int timeout, int retries, HWND reportWindow, unsigned reportMessage, LPARAM cookie,
                                 unsigned options)
    : m_slot(slot),
      m_pduType(pduType),
      m_target(target ? target : ""),
      m_environment(environment),
      m_timeout(timeout),
      m_retries(retries),
      m_reportWindow(reportWindow),
      m_reportMessage(reportMessage),
      m_cookie(cookie),
      m_options(environment == DevJxb ? 0u : options) {}

CComRequestBase::~CComRequestBase() = default;

// Creates m_impl, so a Flush must call this before it touches m_impl.
void CComRequestBase::FillContext(CComContextBase& c) const {
  ComCreateWindow();  // the thread and the settings it reads
  c.m_impl = std::make_unique<CComContextBase::Impl>();
  c.m_slot = m_slot;
  c.m_pduType = m_pduType;
  c.m_target = m_target;
  c.m_timeout = m_timeout;
  c.m_retries = m_retries;
  c.m_reportWindow = m_reportWindow;
  c.m_reportMessage = m_reportMessage;
  c.m_cookie = m_cookie;
  c.m_options = m_options;
  Settings s = CurrentSettings();
  if (!snmp::strToEntity(m_target, &c.m_impl->dst, s.agentPort)) COM_RAISE("Bad target address " + m_target);
  // The entity counts in hundredths: a timeout of 3 becomes 300. Zero or a negative timeout is
  // raised to 1, giving 100, and negative retries become 0.
  c.m_impl->dst.timeoutCs = (m_timeout > 0 ? m_timeout : 1) * 100;
  c.m_impl->dst.retries = m_retries > 0 ? m_retries : 0;
}

CComRequest::CComRequest(int slot, int pduType, const char* target, EKeyProfileEnvironment environment, int timeout,
                         int retries, const CCryptoKey& baseKey, HWND reportWindow, unsigned reportMessage,
                         LPARAM cookie, unsigned options)
    : CComRequestBase(slot, pduType, target, environment, timeout, retries, reportWindow, reportMessage, cookie,
                      options),
      m_key1(baseKey) {}

CComRequest::~CComRequest() = default;

CComRequest& CComRequest::operator<<(const CSnmpMibObject& object) {
  m_objects.push_back(object);
  return *this;
}

// The objects stay in the request, so a second Flush sends them all again along with those added
// since.
void CComRequest::Flush() {
  if (m_objects.empty()) COM_RAISE("Bad use");
  if (m_pduType != SNMP_PDU_GET && m_pduType != SNMP_PDU_SET) COM_RAISE("Bad use: PDU type");
  auto ctx = std::make_unique<CComContextBase>();
  FillContext(*ctx);
  ctx->m_impl->kind = ExchangeKind::Secured;
  // Simulated communications need just the list of objects; no key is made and no PDU is built.
  if (!SimulatedCommunications())
    BuildSecured(*ctx, m_objects, m_aes, m_options, m_key1, m_key2);  // the request's objects too
  else
    ctx->m_impl->request = m_objects;
  Queue(std::move(ctx));
}

CComRequestAES::CComRequestAES(int slot, int pduType, const char* target, EKeyProfileEnvironment environment,
                               int timeout, int retries, const CCryptoKey& cipherKey, const CCryptoKey& integrityKey,
                               HWND reportWindow, unsigned reportMessage, LPARAM cookie, unsigned options)
    : CComRequest(slot, pduType, target, environment, timeout, retries, cipherKey, reportWindow, reportMessage,
                  cookie, options) {
  // The base constructor has already stored the cipher key as m_key1. Setting m_aes is what makes
  // BuildSecured choose AES and pass both keys on.
  m_key2 = integrityKey;
  m_aes = true;
}

CComRequestAES::~CComRequestAES() = default;

CComRequestGetSysdescr::CComRequestGetSysdescr(int slot, int pduType, const char* target,
                                               EKeyProfileEnvironment environment, int timeout, int retries,
                                               HWND reportWindow, unsigned reportMessage, LPARAM cookie)
    : CComRequestBase(slot, pduType, target, environment, timeout, retries, reportWindow, reportMessage, cookie, 0) {}

void CComRequestGetSysdescr::Flush() {
  auto ctx = std::make_unique<CComContextBase>();
  FillContext(*ctx);
  // Replaces the type FillContext copied from the request: this exchange is a GET even if the
  // constructor was given another type.
  ctx->m_pduType = SNMP_PDU_GET;
  ctx->m_impl->kind = ExchangeKind::Sysdescr;
  PreparedPdu p;
  p.pdu.type = snmp::kPduGet;
  snmp::VarBind vb;
  vb.oid = InstanceOid(sysDescr);
  // The single binding goes out in clear, with no seal and no keys.
  p.pdu.vbl.push_back(vb);
  p.count = 1;
  ctx->m_impl->pdus.push_back(p);
  // Matches the PDU's first = 0 and count = 1, which refer to positions in this list.
  ctx->m_impl->request.push_back(CSnmpMibObject(sysDescr, ".0"));
  Queue(std::move(ctx));
}

CComRequestCIK::CComRequestCIK(int slot, int pduType, const char* target, EKeyProfileEnvironment environment,
                               int timeout, int retries, const CCryptoKey& krsatcik, const CCryptoKey& kauthcli,
                               const CCryptoKey& kdcikmas, HWND reportWindow, unsigned reportMessage, LPARAM cookie,
                               ComCikCallback callback, const CBuffer& payload, unsigned options)
    : CComRequestBase(slot, pduType, target, environment, timeout, retries, reportWindow, reportMessage, cookie,
                      options),
      m_keys{krsatcik, kauthcli, kdcikmas},
      m_callback(callback),
      m_payload(payload) {}

// Prepares the state and leaves the PDUs unbuilt. The keys go to the crypto object in the order
// krsatcik, kauthcli, kdcikmas, and its calls name them by the indexes 0, 1 and 2, so the order
// must not change.
void CComRequestCIK::Flush() {
  std::unique_ptr<CComContextCIK> ctx;
  try {
    ctx = std::make_unique<CComContextCIK>();
  } catch (const std::bad_alloc&) {
    // Reports lack of memory through the library's own error path instead of letting bad_alloc
    // reach the caller.
    Kelvet_RaiseMemory(__FILE__, __LINE__);
  }
  FillContext(*ctx);
  auto& impl = *ctx->m_impl;
  impl.kind = ExchangeKind::Cik;
  impl.cikCallback = m_callback;
  for (int i = 0; i < 3; ++i) impl.keys[i] = m_keys[i];
  impl.payload = m_payload;
  impl.crypto = MakeExchangeCrypto(SimulatedCrypto(), m_slot, kCipherAes, kMacSha256Kbi, m_keys, 3);
  Queue(std::move(ctx));
}

CComRequestRegister::CComRequestRegister(int slot, int pduType, const char* target, EKeyProfileEnvironment environment,
                                         int timeout, int retries, const CCryptoKey& kbc, const CCryptoKey& kbi,
                                         const CCryptoKey& kmastca, const CCryptoKey& kmastcc, HWND reportWindow,
                                         unsigned reportMessage, LPARAM cookie, ComRegisterCallback callback,
                                         const CBuffer& payload, unsigned options)
    : CComRequestBase(slot, pduType, target, environment, timeout, retries, reportWindow, reportMessage, cookie,
                      options),
      m_keys{kbc, kbi, kmastca, kmastcc},
      m_callback(callback),
      m_payload(payload) {}

// Same steps as the CIK request but with four keys, indexed 0 to 3 as kbc, kbi, kmastca and
// kmastcc. With AES, Mac signs with index 1, so kbi has to stay second.
void CComRequestRegister::Flush() {
  std::unique_ptr<CComContextRegister> ctx;
  try {
    ctx = std::make_unique<CComContextRegister>();
  } catch (const std::bad_alloc&) {
    Kelvet_RaiseMemory(__FILE__, __LINE__);
  }
  FillContext(*ctx);
  auto& impl = *ctx->m_impl;
  impl.kind = ExchangeKind::Register;
  impl.registerCallback = m_callback;
  for (int i = 0; i < 4; ++i) impl.keys[i] = m_keys[i];
  impl.payload = m_payload;
  // Made last, after FillContext has checked the target address, so a bad address raises before a
  // card session is taken.
  impl.crypto = MakeExchangeCrypto(SimulatedCrypto(), m_slot, kCipherAes, kMacSha256Kbi, m_keys, 4);
  Queue(std::move(ctx));
}
