/*
 * Carries SNMP exchanges from callers to devices and posts their endings to the callers' windows.
 * Queue puts a context into a slot and either sends its first message itself or wakes the
 * communication thread, whose windowProc passes answers and time-outs to notify. The handlers
 * behind notify send the next message or call finish, which queues a report that flushReports
 * posts once the lock is free; CComResponse then takes the context out by the slot number in that
 * message. Contexts, slot bits and reports share the layer's mutex, and a context's state decides
 * who may touch it.
 */
#include <array>
#include <atomic>
#include <climits>
#include <future>
#include <mutex>

#include "comimpl.h"
#include "dravit/dravit.h"
#include "kelvet/log.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "kelvet/snmptransport.h"
#include "platform/base/appkeys.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"

using namespace nbx::win;
namespace snmp = nbx::snmp;
using namespace kelvet;

namespace {

// Posted by stopThread to end the message loop. It is WM_USER + 99 = 1123, outside the request
// number and the range of per-slot SNMP numbers that windowProc tests first.
constexpr UINT kStopMessage = WM_USER + 99;
const char* const kAborted = "Request aborted by NBX application";

// Rounded up, so that a count that is no multiple of 64 still gets a word for its last slots: 100
// slots give 163 / 64 = 2 words.
constexpr std::size_t kSlotWords = (kComContextCount + 63) / 64;

struct ComLayer {
  std::mutex mutex;
  std::array<std::unique_ptr<CComContextBase>, kComContextCount> contexts;
  // A bit per slot that is empty or holds a finished exchange: the slots a new request may take.
  std::array<std::uint64_t, kSlotWords> open = allOpen();
  // Sets bits for existing slots alone and leaves the spare bits of the last word at 0. Queue
  // relies on this: it turns set bits into indexes of contexts without a range check.
  static std::array<std::uint64_t, kSlotWords> allOpen() {
    std::array<std::uint64_t, kSlotWords> a{};
    for (int i = 0; i < kComContextCount; ++i) a[static_cast<size_t>(i) / 64] |= std::uint64_t{1} << (i % 64);
    return a;
  }
  // Slot 70 is bit 6 of word 1. The bit is set when an exchange finishes, while its context may
  // still wait in the slot for its response, so an open bit does not by itself mean an empty slot.
  void markOpen(int slot) { open[static_cast<size_t>(slot) / 64] |= std::uint64_t{1} << (slot % 64); }
  void markTaken(int slot) { open[static_cast<size_t>(slot) / 64] &= ~(std::uint64_t{1} << (slot % 64)); }
  // Null until the thread has made its window, and again after stopThread; Queue refuses requests
  // while it is null.
  HWND window = nullptr;
  HANDLE thread = nullptr;
  // Serialises starting and stopping the thread. Where several locks are held together the order
  // is startMutex, mutex, settingsMutex; taking them in another order could deadlock.
  std::mutex startMutex;
  com::Settings settings;  // written under both locks, read under either
  std::mutex settingsMutex;
  std::string snmpKey = nbx::kAppSnmpKey;
  std::string maker, product;
  std::unique_ptr<CSafeLog> log;
  // Atomic because they are read without a lock, for instance by the SimulatedCrypto and
  // SimulatedCommunications accessors.
  std::atomic<bool> simComm{false}, simCrypto{false};
  bool cardOpen = false;
  // Reports of finished exchanges, posted once the lock is released (flushReports): the caller
  // woken by one takes the lock at once to build its response.
  struct Report {
    int slot;
    // Compared by address when a post fails, so that a newer context in the same slot is not
    // released by mistake.
    const CComContextBase* context;
    HWND window;
    UINT message;
    LPARAM cookie;
  };
  std::vector<Report> reports;
  // The cryptography of finished exchanges, released by flushReports without the lock (its card
  // session goes with it).
  std::vector<std::unique_ptr<kelvet::ExchangeCrypto>> ended;
  std::int32_t nextRequestId = 1;  // the ids of the layer's requests, never 0
  // Called with the layer's mutex held. The counter goes from INT32_MAX back to 1, because 0 in a
  // context's outstanding field means that no answer is awaited.
  std::int32_t takeRequestId() {
    const std::int32_t id = nextRequestId;
    nextRequestId = nextRequestId == INT32_MAX ? 1 : nextRequestId + 1;
    return id;
  }
};

ComLayer& layer() {
  static ComLayer* l = new ComLayer;  // outlives every caller; emptied by ComClose
  return *l;
}

// Starts from the default settings and replaces just the values that are present and in range: an
// AgentPort of 70000 or a PDULimitation of 100 is ignored, while 161 and 128 are taken. The
// registry is read before the locks are taken, so slow reads hold up no exchange.
void readSettings(ComLayer& l) {
  using nbx::registry::Root;
  com::Settings s;
  if (auto v = nbx::registry::getString(Root::CurrentUser, l.snmpKey, "Community")) s.community = *v;
  if (auto v = nbx::registry::getDword(Root::CurrentUser, l.snmpKey, "AgentPort"); v && *v > 0 && *v < 65536)
    s.agentPort = static_cast<std::uint16_t>(*v);
  if (auto v = nbx::registry::getDword(Root::CurrentUser, l.snmpKey, "TrapPort"); v && *v > 0 && *v < 65536)
    s.trapPort = static_cast<std::uint16_t>(*v);
  if (auto v = nbx::registry::getDword(Root::CurrentUser, l.snmpKey, "PDULimitation"); v && *v >= 128)
    s.pduLimit = *v;
  std::lock_guard<std::mutex> g(l.mutex);
  std::lock_guard<std::mutex> gs(l.settingsMutex);
  l.settings = s;
}

// ---- the exchange machine, on the communication thread, with the contexts' lock held ----

void finish(ComLayer& l, int slot, EReportCode code, const std::string& text = {}) {
  auto& ctx = l.contexts[static_cast<size_t>(slot)];
  if (!ctx || ctx->m_state == ComDone) return;
  ctx->m_state = ComDone;
  l.markOpen(slot);
  ctx->m_code = code;
  if (!text.empty()) ctx->m_text = text;
  // Closing the session here ends the SNMP side of the exchange; the zero makes notify ignore
  // messages for this slot that are still in the window's queue.
  if (ctx->m_impl->session) {
    snmp::close(ctx->m_impl->session);
    ctx->m_impl->session = 0;
  }
  // Moved out instead of destroyed, because releasing a card session under the mutex would hold up
  // the other exchanges.
  if (ctx->m_impl->crypto) l.ended.push_back(std::move(ctx->m_impl->crypto));
  if (!ctx->m_reportWindow) {
    ctx.reset();  // nobody will answer: the context is released now
    return;
  }
  l.reports.push_back({slot, ctx.get(), ctx->m_reportWindow, ctx->m_reportMessage, ctx->m_cookie});
}

// Releases the ended exchanges' cryptography and posts the reports queued by finish, without the
// lock; a report that cannot be posted releases its context, which nobody will take.
void flushReports(ComLayer& l) {
  std::vector<ComLayer::Report> reports;
  std::vector<std::unique_ptr<ExchangeCrypto>> ended;
  {
    std::lock_guard<std::mutex> g(l.mutex);
    reports.swap(l.reports);
    ended.swap(l.ended);
  }
  ended.clear();  // before the reports, as when the exchange ended
  for (const auto& r : reports) {
    if (PostMessage(r.window, r.message, static_cast<WPARAM>(r.slot), r.cookie)) continue;
    KELVET_LOG(CSafeLog::Warning, "PostMessage() failed");
    std::lock_guard<std::mutex> g(l.mutex);
    auto& c = l.contexts[static_cast<size_t>(r.slot)];
    // The lock was free since finish ran, so the slot may have been emptied or given to another
    // exchange; the address and the state are checked before releasing.
    if (c.get() == r.context && c->m_state == ComDone) c.reset();
  }
}

// Gives the exchange its session and the message its request id, which the exchange then waits for.
bool prepareSend(ComLayer& l, int slot, snmp::Pdu& pdu) {
  auto& impl = *l.contexts[static_cast<size_t>(slot)]->m_impl;
  if (!impl.session) {
    // The slot number is part of the notification message: slot 5 gets WM_USER_SNMP + 5, from
    // which windowProc works out the slot again. The session is opened for the first message and
    // reused for the later ones.
    impl.session = snmp::open(hwndValue(l.window), WM_USER_SNMP + static_cast<unsigned>(slot));
    if (!impl.session) {
      finish(l, slot, FailSnmp, "SnmpOpen() failed");
      return false;
    }
  }
  pdu.requestId = l.takeRequestId();
  // Set before the message leaves, since Queue sends without the lock and the thread may see the
  // answer before sendMsg has returned; notify drops answers whose id differs from this one.
  impl.outstanding = pdu.requestId;
  return true;
}

void sendFailed(ComLayer& l, int slot) {
  finish(l, slot, FailSnmp, std::string("SnmpSendMsg() failed ") + snmp::errorText(snmp::lastError()));
}

// Sends with the mutex held, as the steps after the first message do. After false the exchange has
// ended and its context may be gone.
bool send(ComLayer& l, int slot, snmp::Pdu& pdu) {
  if (!prepareSend(l, slot, pdu)) return false;
  auto& impl = *l.contexts[static_cast<size_t>(slot)]->m_impl;
  if (!snmp::sendMsg(impl.session, impl.dst, l.settings.community, &pdu)) {
    sendFailed(l, slot);
    return false;
  }
  return true;
}

// Lets the callers pass a temporary, which the main overload cannot bind because prepareSend
// writes the request id into it.
bool send(ComLayer& l, int slot, snmp::Pdu&& pdu) { return send(l, slot, pdu); }

snmp::Pdu plainPdu(int type, std::vector<snmp::VarBind> vbl) {
  snmp::Pdu p;
  p.type = type;
  p.vbl = std::move(vbl);
  return p;
}

// A binding for a GET: it names the object and leaves the value at its default.
snmp::VarBind nullBinding(const SSnmpMibObjectProfile& p) {
  snmp::VarBind vb;
  vb.oid = InstanceOid(p);
  return vb;
}

// Finds a value by its identifier, not its position. An absent object gives an empty string, which
// the caller's size and seal checks then have to reject.
std::string bindingBytes(const snmp::Pdu& r, const SSnmpMibObjectProfile& p) {
  const snmp::Oid& want = InstanceOid(p);
  for (const auto& vb : r.vbl)
    if (vb.oid == want) return vb.value.bytes;
  return {};
}

std::string bufferBytes(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

// Checks one sealed answer, adds its values to the context's answer and sends the next prepared
// message, until the last one ends the exchange with Success. The tests run from the seal to the
// contents, so no value is used before the MAC has matched.
void handleSecured(ComLayer& l, int slot, const snmp::Pdu& r) {
  auto& ctx = *l.contexts[static_cast<size_t>(slot)];
  auto& impl = *ctx.m_impl;
  const PreparedPdu& pp = impl.pdus[impl.current];
  Seal s;
  // The seal has to be the last binding, an octet string, and decodable. Without one, an error
  // status is reported as a refusal by the device and anything else as a bad signature.
  bool sealed = !r.vbl.empty() && r.vbl.back().oid == InstanceOid(secSeal) &&
                r.vbl.back().value.syntax == snmp::kOctets && DecodeSeal(r.vbl.back().value.bytes, &s);
  if (!sealed) {
    if (r.errorStatus)
      finish(l, slot, FailDevice, "Request refused by the device (error status " + std::to_string(r.errorStatus) + ")");
    else
      finish(l, slot, FailSignature, "Bad signature");
    return;
  }
  const std::size_t bodySize = r.vbl.size() - 1;  // the bindings before the seal
  // The answer must match the request that was sent: same algorithms, same part and count, and the
  // request's nonce echoed in answered, which rules out an answer to another request. The MAC is
  // then recomputed over the bindings before the seal and the received seal's own header.
  if (s.kind != kSealAnswer || s.mac != pp.seal.mac || s.cipher != pp.seal.cipher ||
      !soft::Equal(s.answered, pp.seal.nonce) || s.part != pp.seal.part || s.count != pp.seal.count ||
      !soft::Equal(impl.crypto->Mac(SealedBytes(snmp::kPduResponse, r.vbl, bodySize, s)), s.macValue)) {
    finish(l, slot, FailSignature, "Bad signature");
    return;
  }
  if (r.errorStatus) {
    finish(l, slot, FailSnmp,
           "Error status " + std::to_string(r.errorStatus) + " on object " + std::to_string(r.errorIndex));
    return;
  }
  // An answer to three objects has four bindings, the seal included: bodySize is 3 and must equal
  // pp.count, because the loop below pairs bindings with requested objects by position.
  if (bodySize != pp.count) {
    finish(l, slot, FailSnmp, "Unexpected answer");
    return;
  }
  ctx.m_answer.reserve(ctx.m_answer.size() + pp.count);
  for (std::size_t k = 0; k < pp.count; ++k) {
    // For a SET the caller gets back the objects it asked to write, not the values in the answer.
    // pp.first is where this message's objects start in the request: with first 10, its third
    // object is request[12].
    if (ctx.m_pduType == SNMP_PDU_SET)
      ctx.m_answer.push_back(impl.request[pp.first + k]);
    else
      ctx.m_answer.push_back(com::FromVarBind(r.vbl[k]));
  }
  if (++impl.current < impl.pdus.size())
    send(l, slot, impl.pdus[impl.current].pdu);
  else
    finish(l, slot, Success);
}

// Runs the exchange's callback without the lock; false when the exchange ended meanwhile.
bool runCallback(ComLayer& l, std::unique_lock<std::mutex>& lock, int slot, int* result) {
  auto* ctx = l.contexts[static_cast<size_t>(slot)].get();
  ctx->m_state = ComCallback;
  auto& impl = *ctx->m_impl;
  lock.unlock();
  // A result of 0 means refusal. A callback that throws counts as one, so no exception reaches the
  // message loop, while an exchange without a callback gets 1 and goes on.
  int r = 0;
  try {
    if (impl.kind == ExchangeKind::Cik && impl.cikCallback)
      r = impl.cikCallback(static_cast<CComContextCIK*>(ctx));
    else if (impl.kind == ExchangeKind::Register && impl.registerCallback)
      r = impl.registerCallback(static_cast<CComContextRegister*>(ctx));
    else
      r = 1;
  } catch (...) {
    r = 0;
  }
  lock.lock();
  ctx->m_state = ComRunning;
  // A cancel that came during the callback takes effect here, whatever the callback returned.
  if (impl.cancelRequested) {
    finish(l, slot, FailAborted, kAborted);
    return false;
  }
  *result = r;
  return true;
}

// Advances a CIK or Register exchange by one answer: step 1 acknowledges the first random set,
// step 2 brings the device's random, serial and seal, and step 3 acknowledges the keys. Both kinds
// share this code because the Register context derives from the CIK one; they differ in objects,
// labels and key indexes.
void handleExchangeStep(ComLayer& l, std::unique_lock<std::mutex>& lock, int slot, const snmp::Pdu& r) {
  auto* ctx = static_cast<CComContextCIK*>(l.contexts[static_cast<size_t>(slot)].get());
  auto& impl = *ctx->m_impl;
  bool cik = impl.kind == ExchangeKind::Cik;
  if (r.errorStatus) {
    finish(l, slot, FailDevice, "Request refused by the device (error status " + std::to_string(r.errorStatus) + ")");
    return;
  }
  switch (impl.step) {
    case 1:  // first random set: read the second one, the serial and the seal
      // Moved on before sending, because the next answer is interpreted by this number.
      impl.step = 2;
      if (cik)
        send(l, slot, plainPdu(snmp::kPduGet, {nullBinding(cikAlea2), nullBinding(cikSerialNumber),
                                               nullBinding(cikGetAlea2Seal)}));
      else
        send(l, slot, plainPdu(snmp::kPduGet, {nullBinding(RegisterAlea2), nullBinding(RegisterSerialNumber),
                                               nullBinding(RegisterGetAlea2Seal)}));
      return;
    case 2: {
      impl.a2 = bindingBytes(r, cik ? cikAlea2 : RegisterAlea2);
      impl.serial = bindingBytes(r, cik ? cikSerialNumber : RegisterSerialNumber);
      std::string seal = bindingBytes(r, cik ? cikGetAlea2Seal : RegisterGetAlea2Seal);
      // The seal covers a label, both randoms and the serial, with key index 1 for CIK and 2 for
      // Register. With an 8-byte serial that is 4 + 16 + 16 + 8 = 44 bytes. Including a1, drawn
      // for this exchange, ties the answer to it.
      std::string expected = impl.crypto->HmacWith(cik ? 1 : 2, (cik ? "CIK1" : "REG1") + impl.a1 + impl.a2 + impl.serial);
      if (impl.a2.size() != 16 || !soft::Equal(seal, expected)) {
        finish(l, slot, FailSignature, "Bad signature");
        return;
      }
      // Stored before the callback runs, since the callback receives this context and can read the
      // serial from it.
      ctx->m_serial = CBuffer(impl.serial.data(), impl.serial.size(), 0);
      int result = 0;
      if (!runCallback(l, lock, slot, &result)) return;
      if (result == 0) {
        finish(l, slot, FailAborted, kAborted);
        return;
      }
      // Read after the callback, which is the last chance for the caller to fill them in; a length
      // other than 6 bytes is reported as misuse.
      std::string date = bufferBytes(ctx->m_date), hour = bufferBytes(ctx->m_hour);
      if (date.size() != 6 || hour.size() != 6) {
        finish(l, slot, FailMistake, "Bad use: date and hour not set");
        return;
      }
      std::vector<snmp::VarBind> vbl;
      if (cik) {
        std::string kdcik = impl.crypto->HmacWith(2, "KDCIK" + impl.serial);
        std::string t = impl.crypto->HmacWith(1, "CIKT" + impl.a1 + impl.a2);
        std::string proof = impl.crypto->HmacWith(1, "NBX" + impl.a2).substr(0, 16);
        // CbcEncrypt adds no padding, so a 32-byte t gives 32 bytes out. Any failure gives an
        // empty string, which the size test below catches.
        std::string enc = soft::CbcEncrypt(kCipherAes, t, std::string(16, '\0'), kdcik);
        soft::Wipe(&kdcik);
        soft::Wipe(&t);
        // The signature covers the fields in this exact order, so changing the concatenation
        // changes what the receiver has to verify.
        std::string sig =
            impl.crypto->RsaSignWith(0, "CIK2" + impl.a1 + impl.a2 + impl.serial + proof + enc + date + hour);
        if (enc.size() != 32 || sig.empty()) {
          finish(l, slot, FailCrypto, "Cannot secure the CIK key");
          return;
        }
        vbl = {com::OctetsBinding(cikKdNBX, proof), com::OctetsBinding(cikKdCIK, enc),
               com::OctetsBinding(cikDate, date), com::OctetsBinding(cikHour, hour),
               com::OctetsBinding(cikSetCikSeal, sig)};
      } else {
        auto* reg = static_cast<CComContextRegister*>(ctx);
        std::string kbc = impl.crypto->AesWrap(3, impl.keys[0]);
        std::string kbi = impl.crypto->AesWrap(3, impl.keys[1]);
        // The two further keys are optional: without a handle the string stays empty, adds nothing
        // to the sealed text and produces no binding.
        std::string kipsc = reg->m_kipsc.GetHandle() ? impl.crypto->AesWrap(3, reg->m_kipsc) : std::string();
        std::string kipsi = reg->m_kipsi.GetHandle() ? impl.crypto->AesWrap(3, reg->m_kipsi) : std::string();
        std::string seal2 = impl.crypto->HmacWith(
            2, "REG2" + impl.a1 + impl.a2 + impl.serial + kbc + kbi + date + hour + kipsc + kipsi);
        if (kbc.empty() || kbi.empty()) {
          finish(l, slot, FailCrypto, "Cannot secure the base keys");
          return;
        }
        vbl = {com::OctetsBinding(RegisterKbc, kbc), com::OctetsBinding(RegisterKbi, kbi),
               com::OctetsBinding(RegisterDate, date), com::OctetsBinding(RegisterHour, hour),
               com::OctetsBinding(RegisterSetKbcKbiSeal, seal2)};
        // The optional bindings follow the seal, although their bytes are covered by it; the order
        // of the sealed text is not the order of the bindings.
        if (!kipsc.empty()) vbl.push_back(com::OctetsBinding(RegisterKipsc, kipsc));
        if (!kipsi.empty()) vbl.push_back(com::OctetsBinding(RegisterKipsi, kipsi));
      }
      impl.step = 3;
      send(l, slot, plainPdu(snmp::kPduSet, std::move(vbl)));
      return;
    }
    default:  // the acknowledgement
      finish(l, slot, Success);
  }
}

// Produces an answer without a device and finishes the exchange at once. CIK and Register still
// run their callback, so the caller's code takes its usual path, refusal and cancellation
// included.
void simulate(ComLayer& l, std::unique_lock<std::mutex>& lock, int slot) {
  auto* ctx = l.contexts[static_cast<size_t>(slot)].get();
  auto& impl = *ctx->m_impl;
  switch (impl.kind) {
    case ExchangeKind::Secured:
      // Copied by value, so that blanking an object for a GET leaves the request as it was. Octet
      // strings come back empty and other types with 4 bytes; a SET returns its objects unchanged.
      for (auto o : impl.request) {
        if (ctx->m_pduType == SNMP_PDU_GET) o = CBuffer(nullptr, o.Syntax() == SNMP_SYNTAX_OCTETS ? 0 : 4, 0);
        ctx->m_answer.push_back(o);
      }
      break;
    case ExchangeKind::Sysdescr: {
      CSnmpMibObject o(sysDescr, ".0");
      o = CBuffer("Simulated device", 16, 0);
      ctx->m_answer.push_back(o);
      break;
    }
    default: {
      static_cast<CComContextCIK*>(ctx)->m_serial = CBuffer("DEMO0001", 8, 0);
      int result = 0;
      if (!runCallback(l, lock, slot, &result)) return;
      if (!result) {
        finish(l, slot, FailAborted, kAborted);
        return;
      }
    }
  }
  finish(l, slot, Success);
}

// Sends an exchange's first message, with the lock held (the callback of a simulated CIK or
// Register exchange runs without it).
void start(ComLayer& l, std::unique_lock<std::mutex>& lock, int slot) {
  auto* ctx = l.contexts[static_cast<size_t>(slot)].get();
  // The request may have been cancelled between the post and this call, leaving the slot empty or
  // done; such a wake-up is ignored.
  if (!ctx || ctx->m_state != ComQueued) return;
  ctx->m_state = ComRunning;
  auto& impl = *ctx->m_impl;
  if (l.simComm) {
    simulate(l, lock, slot);
    return;
  }
  switch (impl.kind) {
    // Queue sends these kinds itself unless communications are simulated, so they get here if
    // simulation was on when they were queued and has been switched off since.
    case ExchangeKind::Secured:
    case ExchangeKind::Sysdescr:
      impl.current = 0;
      send(l, slot, impl.pdus[0].pdu);
      break;
    case ExchangeKind::Cik:
    case ExchangeKind::Register:
      impl.a1 = impl.crypto->Random(16);
      impl.step = 1;
      send(l, slot, plainPdu(snmp::kPduSet, {com::OctetsBinding(impl.kind == ExchangeKind::Cik ? cikAlea1 : RegisterAlea1,
                                                                 impl.a1)}));
      break;
  }
}

// Handles a message from the SNMP layer for one slot. Messages for an exchange that has ended or
// is in its callback are dropped by the state test.
void notify(ComLayer& l, int slot, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::mutex> lock(l.mutex);
  auto* ctx = l.contexts[static_cast<size_t>(slot)].get();
  if (!ctx || ctx->m_state != ComRunning || !ctx->m_impl->session) return;
  auto& impl = *ctx->m_impl;
  if (lParam == snmp::kTlTimeout) {
    // For a time-out, wParam holds the request id. One for an earlier message, or for an answer
    // already received, finds another number or 0 in outstanding and is ignored.
    if (static_cast<std::int32_t>(wParam) == impl.outstanding)
      finish(l, slot, FailTimeout, "No answer from " + ctx->m_target);
    return;
  }
  snmp::Entity src;
  std::string community;
  snmp::Pdu r;
  // One notification may stand for several messages, so the session is read until it is empty. The
  // slot is compared first: a handler can end the exchange and destroy ctx, which must not be read
  // then.
  while (l.contexts[static_cast<size_t>(slot)].get() == ctx && ctx->m_state == ComRunning && impl.session &&
         snmp::recvMsg(impl.session, &src, &community, &r)) {
    if (r.type != snmp::kPduResponse || r.requestId != impl.outstanding) continue;
    // Cleared before handling, so a duplicate of this answer no longer matches; a handler that
    // sends again sets the new id.
    impl.outstanding = 0;
    try {
      switch (impl.kind) {
        case ExchangeKind::Secured:
          handleSecured(l, slot, r);
          break;
        case ExchangeKind::Sysdescr:
          if (r.errorStatus) {
            finish(l, slot, FailSnmp, "Error status " + std::to_string(r.errorStatus));
          } else {
            for (const auto& vb : r.vbl) ctx->m_answer.push_back(com::FromVarBind(vb));
            finish(l, slot, Success);
          }
          break;
        default:
          handleExchangeStep(l, lock, slot, r);
      }
    } catch (const CDravitException& e) {
      finish(l, slot, FailCrypto, e.GetRecord());
    } catch (const std::exception& e) {
      finish(l, slot, FailOther, e.what());
    }
  }
}

LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ComLayer& l = layer();
  if (msg == WM_USER_REQUEST) {
    if (wParam < static_cast<WPARAM>(kComContextCount)) {
      // The inner block releases the lock before flushReports takes it again.
      std::unique_lock<std::mutex> lock(l.mutex);
      start(l, lock, static_cast<int>(wParam));
    }
    flushReports(l);
    return 0;
  }
  // The message number gives the slot back: WM_USER_SNMP + 5 is slot 5.
  if (msg >= WM_USER_SNMP && msg < WM_USER_SNMP + kComContextCount) {
    notify(l, static_cast<int>(msg - WM_USER_SNMP), wParam, lParam);
    flushReports(l);
    return 0;
  }
  if (msg == kStopMessage) {
    // A window can be destroyed only by the thread that made it, so stopThread posts this message
    // instead of destroying the window itself.
    DestroyWindow(hwnd);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

DWORD threadBody(std::promise<HWND>* ready) {
  // Declared outside the try block so that the SNMP library stays started until the loop has
  // ended.
  std::unique_ptr<CSnmpStartup> startup;
  HWND window = nullptr;
  try {
    startup = std::make_unique<CSnmpStartup>();
    window = CreateMessageWindow(windowProc, "NbxSecurComWindow");
  } catch (const CExceptionPack& e) {
    KELVET_LOG(CSafeLog::Error, "Communication thread: " << e);
  }
  // Set on failure too, with null, because ComCreateWindow is blocked waiting for it.
  ready->set_value(window);
  if (!window) return 1;
  // Answers are read by this thread's own wait, not handed over by the SNMP dispatcher.
  const bool serving = snmp::serveAnswers(true);
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  if (serving) snmp::serveAnswers(false);
  return 0;
}

// Must not run on the communication thread, which would wait for itself. The contexts are emptied
// after the thread has ended, so no handler is using them, and exchanges still running are dropped
// without a report.
void stopThread(ComLayer& l) {
  std::lock_guard<std::mutex> s(l.startMutex);
  if (!l.thread) return;
  // Without a window the thread has already returned from threadBody, and there is just its handle
  // to collect.
  if (l.window) PostMessage(l.window, kStopMessage, 0, 0);
  WaitForSingleObject(l.thread, INFINITE);
  CloseHandle(l.thread);
  l.thread = nullptr;
  l.window = nullptr;
  std::lock_guard<std::mutex> g(l.mutex);
  for (auto& c : l.contexts) {
    if (c && c->m_impl && c->m_impl->session) snmp::close(c->m_impl->session);
    c.reset();
  }
  l.reports.clear();
  l.ended.clear();
  l.open = ComLayer::allOpen();
}

}  // namespace

namespace kelvet::com {

Settings CurrentSettings() {
  std::lock_guard<std::mutex> g(layer().settingsMutex);  // not the contexts' lock, which the thread holds longer
  return layer().settings;
}
bool SimulatedCrypto() { return layer().simCrypto; }
bool SimulatedCommunications() { return layer().simComm; }

// Takes ownership of the context and returns once its first message is sent or its start is
// posted. Raising an error destroys the context; a message that cannot be sent is reported to the
// window like other endings.
void Queue(std::unique_ptr<CComContextBase> context) {
  // Before the lock, because starting the thread takes the layer's mutex itself.
  ComCreateWindow();
  ComLayer& l = layer();
  std::unique_lock<std::mutex> g(l.mutex);
  if (!l.window) COM_RAISE("The communication thread is not running");
  // The first slot that is empty or whose finished exchange's window is gone; the slots that run
  // an exchange are skipped by their bits, and each window is asked about once.
  int slot = -1;
  HWND asked = nullptr;
  bool askedExists = false;
  for (std::size_t w = 0; w < kSlotWords && slot < 0; ++w) {
    // Clearing the lowest set bit moves to the next candidate. With w = 1 and bits = 8, the lowest
    // bit is 3, so the slot examined is 64 + 3 = 67.
    for (std::uint64_t bits = l.open[w]; bits && slot < 0; bits &= bits - 1) {
      const int i = static_cast<int>(w * 64) + __builtin_ctzll(bits);
      auto& c = l.contexts[static_cast<size_t>(i)];
      if (c && c->m_state == ComDone && c->m_reportWindow) {
        if (c->m_reportWindow != asked) {
          asked = c->m_reportWindow;
          askedExists = IsWindow(asked);
        }
        if (!askedExists) c.reset();  // window gone
      }
      // A finished context whose window still exists is left in place: its response has yet to be
      // taken.
      if (!c) slot = i;
    }
  }
  if (slot < 0) COM_RAISE("No free communication context: " + std::to_string(kComContextCount) + " exchanges run");
  context->m_slot = slot;
  context->m_state = ComQueued;
  // A secured or plain request is sent from here: its answer and time-out reach the thread, which
  // needs no wake-up to start it. The exchanges with callbacks start on the thread.
  const ExchangeKind kind = context->m_impl->kind;
  const bool direct = !l.simComm && (kind == ExchangeKind::Secured || kind == ExchangeKind::Sysdescr);
  l.contexts[static_cast<size_t>(slot)] = std::move(context);
  l.markTaken(slot);
  if (direct) {
    // The message goes out without the lock, so that the thread's answers wait for no send; what
    // it needs is copied first, since the exchange may end (cancelled) meanwhile.
    auto* ctx = l.contexts[static_cast<size_t>(slot)].get();
    auto& impl = *ctx->m_impl;
    // Running already before the message goes out, since notify discards answers for a context in
    // another state.
    ctx->m_state = ComRunning;
    impl.current = 0;
    snmp::Pdu pdu = impl.pdus[0].pdu;
    if (prepareSend(l, slot, pdu)) {
      const snmp::Session session = impl.session;
      const snmp::Entity dst = impl.dst;
      const std::string community = l.settings.community;
      const std::int32_t id = pdu.requestId;
      g.unlock();
      const bool sent = snmp::sendMsg(session, dst, community, &pdu);
      if (!sent) {
        const snmp::Error error = snmp::lastError();
        g.lock();
        auto& c = l.contexts[static_cast<size_t>(slot)];
        // The exchange may have been cancelled and its slot reused while the lock was free, or its
        // answer may have arrived. Only when the same id is still awaited on the same session is
        // the failure reported for this exchange.
        if (c && c->m_state == ComRunning && c->m_impl->outstanding == id && c->m_impl->session == session)
          finish(l, slot, FailSnmp, std::string("SnmpSendMsg() failed ") + snmp::errorText(error));
      }
    }
    // A failed prepareSend leaves the lock held, a successful send leaves it free; flushReports
    // needs it free.
    if (g.owns_lock()) g.unlock();
    flushReports(l);  // a message that could not be sent is reported at once
    return;
  }
  if (!PostMessage(l.window, WM_USER_REQUEST, static_cast<WPARAM>(slot), 0)) {
    // Removed directly and not through finish, because the caller learns of this failure from the
    // raised error and must not get a report too.
    l.contexts[static_cast<size_t>(slot)].reset();
    l.markOpen(slot);
    KELVET_LOG(CSafeLog::Warning, "PostMessage() failed");
    COM_RAISE("Cannot queue the request to the communication thread");
  }
}

}  // namespace kelvet::com

CComContextBase::CComContextBase() = default;
CComContextBase::~CComContextBase() = default;
CComContextCIK::~CComContextCIK() {
  m_date.Wipe();
  m_hour.Wipe();
}
CComContextRegister::~CComContextRegister() = default;

// Moves a finished context out of the slot named by the report's wParam. The response owns it from
// then on and the slot is empty, its open bit already set by finish. A second response for the
// slot, or one for a running exchange, holds nothing and answers FailMistake.
CComResponse::CComResponse(WPARAM slot) {
  ComLayer& l = layer();
  std::lock_guard<std::mutex> g(l.mutex);
  if (slot < static_cast<WPARAM>(kComContextCount)) {
    auto& c = l.contexts[slot];
    if (c && c->m_state == ComDone) m_context = std::move(c);
  }
}

CComResponse::~CComResponse() = default;

EReportCode CComResponse::ReportCode() const { return m_context ? m_context->m_code : FailMistake; }
int CComResponse::Count() const { return m_context ? static_cast<int>(m_context->m_answer.size()) : 0; }

// Hands out the answer's objects in order. Reading past the last one gives a default object: after
// two objects, the third read clears the caller's variable.
CComResponse& CComResponse::operator>>(CSnmpMibObject& object) {
  if (m_context && m_next < m_context->m_answer.size())
    object = m_context->m_answer[m_next++];
  else
    object = CSnmpMibObject();
  return *this;
}

const std::string& CComResponse::Text() const {
  static const std::string none = "Bad use";
  return m_context ? m_context->m_text : none;
}
unsigned CComResponse::ReportMessage() const { return m_context ? m_context->m_reportMessage : 0; }
LPARAM CComResponse::Cookie() const { return m_context ? m_context->m_cookie : 0; }
int CComResponse::Timeout() const { return m_context ? m_context->m_timeout : 0; }
int CComResponse::Retries() const { return m_context ? m_context->m_retries : 0; }
CBuffer CComResponse::Serial() const {
  // Matches Register exchanges as well, their context being derived from the CIK one; other kinds,
  // and an empty response, give an empty buffer.
  if (auto* c = dynamic_cast<CComContextCIK*>(m_context.get())) return c->m_serial;
  return CBuffer();
}

// Cancels the exchanges that are queued or running, while finished ones keep their result. One in
// its callback is just flagged, because the callback is using the context without the lock;
// runCallback ends it afterwards.
void ComOperationCancel() {
  ComLayer& l = layer();
  {
    std::lock_guard<std::mutex> g(l.mutex);
    for (int i = 0; i < kComContextCount; ++i) {
      auto& c = l.contexts[static_cast<size_t>(i)];
      if (!c) continue;
      if (c->m_state == ComQueued || c->m_state == ComRunning) {
        finish(l, i, FailAborted, "Request aborted");
      } else if (c->m_state == ComCallback) {
        c->m_code = FailAborted;  // reported when the callback returns
        c->m_impl->cancelRequested = true;
      }
    }
  }
  flushReports(l);
}

// Does nothing when the thread exists. Two callers at once are serialised by startMutex, so the
// second waits until the first has a window or a failure. After a failure the thread handle stays
// set with a null window, and a new start needs stopThread first.
void ComCreateWindow() {
  ComLayer& l = layer();
  std::lock_guard<std::mutex> s(l.startMutex);
  if (l.thread) return;
  readSettings(l);
  std::promise<HWND> ready;
  auto f = ready.get_future();
  l.thread = StartThread([&ready] { return threadBody(&ready); });
  HWND w = f.get();
  std::lock_guard<std::mutex> g(l.mutex);
  l.window = w;
}

// Returns 0 only when the PKCS context cannot be created. A cryptographic service that fails to
// open still gives 1 and is remembered in cardOpen. ComDemoInit has to come first if the
// cryptography is to be simulated, since that skips both.
int ComInit(int, int, const char* maker, const char* product, const char* logFile, const char* oldLogFile,
            const char* logKey, const char* snmpKey, const void*, const char*, int) {
  ComLayer& l = layer();
  l.maker = maker ? maker : "";
  l.product = product ? product : "";
  if (snmpKey && *snmpKey) l.snmpKey = snmpKey;
  readSettings(l);
  if (logFile && *logFile) {
    // The old log is destroyed by the assignment below, so the logger must stop pointing to it
    // first.
    Log_SetTarget(nullptr);
    l.log = std::make_unique<CSafeLog>(nbx::paths::inHome(logFile),
                                       nbx::paths::inHome(oldLogFile ? oldLogFile : "\\Nbx.old.log"), 0xA00000,
                                       logKey ? logKey : "");
    Log_SetTarget(l.log.get());
  }
  if (l.simCrypto) return 1;
  if (!CPkcsContext::GetInstancePkcsContext() && !CPkcsContext::CreateInstance()) return 0;
  l.cardOpen = CCryptoService::Open();
  return 1;
}

// Stops users before what they use: the thread with its exchanges, then idle sessions, the service
// and the PKCS context. The log is detached last, and before it is destroyed.
void ComClose() {
  ComLayer& l = layer();
  stopThread(l);
  CloseIdleSessions();
  if (l.cardOpen) {
    CCryptoService::Close();
    l.cardOpen = false;
  }
  if (CPkcsContext::GetInstancePkcsContext()) CPkcsContext::DeleteInstance();
  Log_SetTarget(nullptr);
  l.log.reset();
  ClearSimulatedKeys();
}

// Simulated communications imply simulated cryptography: (1, 0) turns both on, (0, 1) the
// cryptography alone.
void ComDemoInit(int communications, int cryptography) {
  ComLayer& l = layer();
  l.simComm = communications != 0;
  l.simCrypto = communications != 0 || cryptography != 0;
  CCryptoSession::SetSimulation(l.simCrypto);
}

void ComDemoSetKey(const CCryptoKey& key, const CBuffer& value) {
  SetSimulatedKey(key.GetHandle(), bufferBytes(value));
}

// A missing value gives an empty buffer, while a registry error is raised; the two are told apart
// by whether lastError has a text. A DWORD is returned as its 4 bytes in memory order, so 1 reads
// 01 00 00 00 on a little-endian machine.
CBuffer RegistryGetValue(const char* keyPath, const char* valueName) {
  auto v = nbx::registry::getValue(nbx::registry::Root::LocalMachine, keyPath ? keyPath : "", valueName ? valueName : "");
  if (!v) {
    std::string err = nbx::registry::lastError();
    if (!err.empty()) COM_RAISE("Registry: " + err);
    return CBuffer();
  }
  if (v->type == nbx::registry::Type::Dword) return CBuffer(&v->dword, 4, 0);
  return CBuffer(v->data.data(), v->data.size(), 0);
}
