// The card at start-up: the secured layer on the configured card library, the sessions and their
// delegate threads, the rights keys, the console's own keys.
#include <cstring>
#include <ostream>
#include <memory>
#include <string>

#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/slotnumber.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/registry/registry.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rq7300tools.h"
#include "sending/delegatethread.h"

namespace win = nbx::win;
using nbx::registry::Root;
using nbx::ui::kMbIconError;

namespace {

constexpr const char* kQorvLabel = "NBX";
// Bounds the loops that index the per-slot session and thread tables, so it must not exceed the
// size of those arrays.
constexpr int kTableSlots = 4;
// Labels of the first and second transport keys (cipher and integrity entries).
constexpr const char* kTransportKeyLabels[2] = {"KNBXTRC", "KNBXTRI"};

// Does not return, so code after a failed search or creation can rely on the key without a further
// test.
[[noreturn]] void Fail(unsigned id, int code) {
  MessageBoxId(id, kMbIconError);
  ExitApplication(code);
}

// The length leaves out the terminating zero: "KNBX" gives an identifier of 4 bytes. Find and
// creation both go through here, so a key is looked up under the same bytes it was made with.
CBuffer Id(const char* text) { return CBuffer(text, std::char_traits<char>::length(text)); }

void Warn(const std::string& text) {
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, g_ReportSeverity.GetName(), DRAVIT_WARNING, nullptr, "card", __LINE__, __DATE__,
                      __DATE__ " " __TIME__, &streams, nullptr);
  // The list ends with a null pointer and may itself be null, in which case nothing is written.
  for (std::ostream** s = streams; s && *s; ++s) **s << text;
  Dravit__RecordEnd(0, streams);
}

void DeleteSession(CCryptoSession* s) { delete s; }
void DeleteThread(win::WinThread* t) { delete t; }

// A key of the profile with that identifier, made on the session with an empty value.
CCryptoKey CreateKey(CCryptoSession& session, EKeyProfileType type, EKeyProfileEnvironment env, const char* id) {
  CKeyProfile profile(type, env, Id(id));
  return session.Key(profile.Generate());
}

std::string MachineKey(const CQuendalApp& app, const char* sub) {
  return nbx::registry::appSection(app.m_pszRegistryKey, app.m_pszProfileName, sub);
}

}  // namespace

// Returns 0 when the card cannot be used, with or without a message, while a CDravitException ends
// the process through Fail. An LKC4 card gets one session, on the slot found by its label; other
// cards get one session per slot, up to four. m_bCardReady is set last, once sessions, mutex and
// delegate threads exist.
BOOL CQuendalApp::OpenCardSessions() {
  std::string library;
  if (!GetPkcs11LibraryName(library)) return 0;
  std::string logKey = MachineKey(*this, "Log");
  std::string snmpKey = MachineKey(*this, "Securized SNMP");
  try {
    if (!ComInit(0, 0, m_pszRegistryKey.c_str(), m_pszProfileName.c_str(), "\\Nbx.log", "\\Nbx.old.log",
                 logKey.c_str(), snmpKey.c_str(), nullptr, library.c_str(), 1)) {
      MessageBoxId(IDS_CANNOT_OPEN_CRYPTO_SESSION, kMbIconError);
      return 0;
    }
    if (CPkcsContext::IsLKC2() && !InstallCoherent(m_pszProfileName)) return 0;
    m_nQorvSlot = 0;
    m_pQorvSession.reset();
    CCryptoService& service = CCryptoSession::GetService();
    if (CPkcsContext::IsLKC4()) {
      if (!CCryptoSession::GetQorvSlotNumber(kQorvLabel, m_nQorvSlot)) {
        MessageBoxId1(IDS_QORV_NOT_FOUND, kQorvLabel, kMbIconError);
        return 0;
      }
      m_pQorvSession.reset(new CCryptoSession(m_nQorvSlot), DeleteSession);
      // This is the library's slot count although only one session is opened here, so on this card
      // the count does not tell how many sessions exist.
      m_nCryptoSlotCount = service.GetSlotCount();
      CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
      nbx::pkcs11::rq_status_token status{};
      CK_SLOT_ID slotId = m_pQorvSession->GetSlotId();
      if (ctx->RQ7300_GetTokenStatus(slotId, &status) != 0) return 0;
      std::uint32_t word = 0;
      // Takes bytes 12 to 15 of the status in the machine's own byte order; memcpy avoids reading
      // through a pointer that may be misaligned.
      std::memcpy(&word, status.bytes + 12, sizeof word);
      m_nTokenStatusValue = static_cast<int>(word);
      if (ctx->VZE_UpdateTokenObjectList(slotId) != 0) {
        MessageBoxId(IDS_CANNOT_OPEN_CRYPTO_SESSION, kMbIconError);
        return 0;
      }
    } else {
      int slots = service.GetSlotCount();
      if (slots > kTableSlots) {
        // The tables hold four slots: the others get no session.
        Warn("card library with " + std::to_string(slots) + " slots: only the first four are used");
        slots = kTableSlots;
      }
      for (auto& s : m_pSlotSessions) s.reset();
      // With a library of 6 slots, the limit above leaves 4 and sessions 0 to 3 are opened.
      for (int i = 0; i < slots; ++i) {
        m_pSlotSessions[i].reset(new CCryptoSession(i), DeleteSession);
        ++m_nCryptoSlotCount;
      }
    }
  } catch (const CDravitException&) {
    Fail(IDS_CANNOT_OPEN_CRYPTO_SESSION, 2);
  }
  SetCryptoSlotCount(m_nCryptoSlotCount);
  // Without an LKC4 card m_nQorvSlot is still the 0 set above, so slot 0 becomes the main session.
  SetMainCryptoSessionIndex(m_nQorvSlot);

  // The card mutex and the delegate threads.
  m_pZodMutex = new CMutex;
  for (auto& t : m_pSlotDelegateThreads) t.reset();
  m_pQorvDelegateThread.reset();
  // The thread is created suspended so that its priority is set and its owner holds it before it
  // runs. Until the reset nothing owns it, hence the delete by hand when creation fails.
  auto start = [](COwned<win::WinThread>& slot, int priority) {
    auto* t = new CDelegateThread;
    if (!t->CreateThread(win::CREATE_SUSPENDED)) {
      delete t;
      Fail(IDS_DELEGATE_THREAD, 2);
    }
    t->SetThreadPriority(priority);
    slot.reset(t, DeleteThread);
    t->ResumeThread();
  };
  if (CPkcsContext::IsLKC4()) {
    start(m_pQorvDelegateThread, win::THREAD_PRIORITY_HIGHEST);
  } else {
    for (int i = 0; i < m_nCryptoSlotCount && i < kTableSlots; ++i)
      start(m_pSlotDelegateThreads[i], win::THREAD_PRIORITY_NORMAL);
  }
  m_bCardReady = 1;
  return 1;
}

// Each search has two outcomes to tell apart: a negative error is a failed search and ends
// start-up, while a zero key without error is a missing key. Only the second leads to a new key,
// so a failed read does not put another key beside an existing one.
void CQuendalApp::CheckRightsKeys() {
  if (!CPkcsContext::IsLKC4()) {
    RestoreSlotsRightsKeys();
    return;
  }
  CCryptoSession& s = *SlotCryptoSession(0);
  int error = 0;
  CCryptoKey key = FindRightsSignatureKey(s, RightsNbx, error);
  if (error < 0) Fail(IDS_GET_KRIGHTS_S, 2);
  if (key == 0 && GenerateRightsSignatureKey(s, RightsNbx) == 0) Fail(IDS_CREATE_KRIGHTS_S, 2);
  key = FindRightsEncryptionKey(s, RightsNbx, error);
  if (error < 0) Fail(IDS_GET_KRIGHTS_E, 2);
  if (key == 0 && GenerateRightsEncryptionKey(s, RightsNbx) == 0) Fail(IDS_CREATE_KRIGHTS_E, 2);
}

// Slot 0 is the reference: it is first brought to hold both keys, which are then saved to a buffer
// and restored to the slots that lack one. Any failure on the way ends the process.
void CQuendalApp::RestoreSlotsRightsKeys() {
  CCryptoSession& s0 = *SlotCryptoSession(0);
  int error = 0;
  CCryptoKey sig = FindRightsSignatureKey(s0, RightsNbx, error);
  if (error < 0) Fail(IDS_GET_KRIGHTS_S, 2);
  CCryptoKey enc = FindRightsEncryptionKey(s0, RightsNbx, error);
  if (error < 0) Fail(IDS_GET_KRIGHTS_E, 2);
  // Keys are renewed only when one is missing: renewing present keys whose save alone failed would
  // leave the users file and every saved profile unreadable. Every key of a label is destroyed
  // before the new one is made, so that no two keys share an identifier.
  if (sig == 0 || enc == 0) {
    // Both keys are renewed together. If only the encryption key is missing, the signature key is
    // destroyed here and made again, while the second loop has nothing to do. The new search after
    // each destruction is what ends the loop.
    while (sig != 0) {
      DestroyRightsSignatureKey(s0, RightsNbx);
      sig = FindRightsSignatureKey(s0, RightsNbx, error);
      if (error < 0) Fail(IDS_GET_KRIGHTS_S, 2);
    }
    if (GenerateRightsSignatureKey(s0, RightsNbx) == 0) Fail(IDS_CREATE_KRIGHTS_S, 2);
    while (enc != 0) {
      DestroyRightsEncryptionKey(s0, RightsNbx);
      enc = FindRightsEncryptionKey(s0, RightsNbx, error);
      if (error < 0) Fail(IDS_GET_KRIGHTS_E, 2);
    }
    if (GenerateRightsEncryptionKey(s0, RightsNbx) == 0) Fail(IDS_CREATE_KRIGHTS_E, 2);
  }
  CBuffer saved;
  // The save runs even with a single slot, so keys that cannot be saved stop start-up there too.
  if (SaveSlotsRightsKeysToBuffer(s0, saved, RightsNbx, 0) != 0) Fail(IDS_SAVE_RIGHTS_KEYS, 2);
  // With one slot there is nowhere to copy the keys, but the buffer already holds them and is
  // wiped before leaving.
  if (m_nCryptoSlotCount <= 1) {
    saved.Wipe();
    return;
  }
  for (int i = 0; i < m_nCryptoSlotCount && i < kTableSlots; ++i) {
    CCryptoSession& s = *SlotCryptoSession(i);
    int error = 0;
    CCryptoKey sig = FindRightsSignatureKey(s, RightsNbx, error);
    if (error < 0) Fail(IDS_GET_KRIGHTS_S, 2);
    CCryptoKey enc = FindRightsEncryptionKey(s, RightsNbx, error);
    if (error < 0) Fail(IDS_GET_KRIGHTS_E, 2);
    // Slot 0 passes here, since its pair was ensured above. A slot with just one of the two keys
    // loses it before the saved pair is restored.
    if (sig != 0 && enc != 0) continue;
    if (sig != 0) DestroyRightsSignatureKey(s, RightsNbx);
    if (enc != 0) DestroyRightsEncryptionKey(s, RightsNbx);
    if (RestoreKeysFromBufferToSlot(s, saved, static_cast<unsigned>(i)) != 0) Fail(IDS_LOAD_RIGHTS_KEYS, 2);
  }
  saved.Wipe();
}

// Needs the slot-0 session to be open. Find gives a zero key when there is none and throws when
// the search itself fails, so the manager and client password keys are created only on zero. Each
// step has its own try block to show its own message.
void CQuendalApp::OpenManagerKeys() {
  CCryptoSession& s = *SlotCryptoSession(0);
  try {
    m_SlotManagerKeys[0] = s.Find(Id("KNBX"));
  } catch (const CDravitException&) {
    Fail(IDS_GET_NBX_KB, 2);
  }
  try {
    if (m_SlotManagerKeys[0] == 0) m_SlotManagerKeys[0] = CreateKey(s, KeyNbx, NoEnv, "KNBX");
    // The saved bytes are wiped unused; the effect that remains is that a save that throws ends
    // start-up. A single slot skips this.
    if (m_nCryptoSlotCount > 1) {
      CK_OBJECT_HANDLE h = m_SlotManagerKeys[0];
      CBuffer bytes = CPkcsContext::IsLKC4() ? s.SaveSecretKeysWithHandles(&h, 1)
                                             : CCryptoSession::SaveSecretKeysWithHandles(0, &h, 1);
      bytes.Wipe();
    }
  } catch (const CDravitException&) {
    Fail(IDS_GET_NBX_KB, 2);
  }
  try {
    m_ClientPasswordKey = s.Find(Id("KNBXCPSW"));
  } catch (const CDravitException&) {
    Fail(IDS_GET_CPSW, 2);
  }
  try {
    if (m_ClientPasswordKey == 0) m_ClientPasswordKey = CreateKey(s, KeyPassClient, NoEnv, "KNBXCPSW");
  } catch (const CDravitException&) {
    Fail(IDS_CREATE_CPSW, 2);
  }
  // The transport keys, found or made as AES wrapping keys on the slot-0 session. Without them the
  // devices that need a wrapped base key fail with the card error when their classes are built.
  try {
    for (int i = 0; i < 2; ++i) {
      m_TransportKeys[i] = s.Find(Id(kTransportKeyLabels[i]));
      if (m_TransportKeys[i] == 0) m_TransportKeys[i] = CreateKey(s, KeyBase_Kbc, DevZeph, kTransportKeyLabels[i]);
    }
  } catch (const CDravitException& e) {
    Warn(std::string("transport keys not available: ") + e.what());
    // Both keys are dropped even if only the second failed, so the token keys set below come from
    // a complete pair or from two empty keys.
    m_TransportKeys[0] = m_TransportKeys[1] = CCryptoKey();
  }
  SetTokenKeys(m_TransportKeys[0].GetHandle(), m_TransportKeys[1].GetHandle());
}

// Unlike the manager keys, these are not searched for first: each call generates both again.
// Nothing is caught here, so a card exception reaches the caller.
void CQuendalApp::CreateDummySessionKeys() {
  CCryptoSession& s = *SlotCryptoSession(0);
  m_DummyKeys[0] = CreateKey(s, KeyData, NetZephOnly, "dummyKd");
  m_DummyKeys[1] = CreateKey(s, KeyAuthentication, NoEnv, "dummyKa");
}
