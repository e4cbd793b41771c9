// The WDX client configuration: the client's keys, made on the console's card, written onto the
// client's WDX token through the token library's own PKCS#11 function list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/startup.h"
#include "clientmediasupport.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "model/clients.h"
#include "model/services.h"
#include "platform/pkcs11/card.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "rq7300tools/rq7300tools.h"
#include "views/clientmedia.h"
#include "views/treeview.h"

namespace {

// Value 0x30 in PKCS#11. Fail() turns it into the "not ready" message whatever the call was doing,
// so it is tested before any other code.
constexpr CK_RV kWdxDeviceError = CKR_DEVICE_ERROR;            // 48
// Value 0x101 in PKCS#11. DeleteById and Create single it out so that the operator is told to log
// in to the token rather than shown a general failure.
constexpr CK_RV kWdxNotLoggedIn = CKR_USER_NOT_LOGGED_IN;     // 257
// Both label formats give 4 letters, 4 digits, 4 letters and 4 digits, which is 16 characters
// while both numbers stay below 10000.
constexpr std::size_t kWdxLabelLength = 16;
// An AES-256 key. It also sizes WdxValue, so the 24 bytes of a triple DES key fit in the same
// buffer.
constexpr CK_ULONG kWdxAesValueLength = 32;

// CK_ATTRIBUTE carries a non-const pointer to its value, so the shared constants live in
// file-scope variables whose address stays valid for each template built below. Nothing here
// writes to them.
CK_BBOOL g_wdxTrue = CK_TRUE;
CK_BBOOL g_wdxFalse = CK_FALSE;
CK_OBJECT_CLASS g_wdxSecretClass = CKO_SECRET_KEY;

// Shows a string of the module's table with the error icon. Failure paths call it once and then
// return, so that the user sees a single box per failed command.
void WdxMessage(unsigned id) { ClientMediaText::message(id, nbx::ui::kMbIconError); }

// A key value in memory, wiped when it goes.
struct WdxValue {
  // Starts as zeros. The templates point straight into this array, so the WdxValue must outlive
  // the call that uses them.
  unsigned char bytes[kWdxAesValueLength] = {};
  // Runs on every return path, so an early failure does not leave the key bytes behind on the
  // stack.
  ~WdxValue() { FillRandomBuffer(bytes, sizeof bytes); }
};

// The first 16 characters of the label text.
std::string WdxLabel(const char* format, std::uint32_t group, std::uint32_t client) {
  // Room enough for any input: 8 letters and two 32-bit numbers of at most 10 digits come to 28
  // characters.
  char text[64];
  std::snprintf(text, sizeof text, format, group, client);
  std::string label(text);
  // Cuts a longer text and fills a shorter one with zero bytes, so that the 16 bytes announced in
  // CKA_LABEL can be read from data() whatever the numbers are. Group 7 and client 42 give
  // "Kidg0007Kidc0042" with the first format.
  label.resize(kWdxLabelLength, '\0');
  return label;
}

// The token's session, closed and the library finalised on every way out.
class WdxTokenSession {
 public:
  // The list is borrowed and used without a test, so the caller must check it for null first, as
  // both writers do.
  explicit WdxTokenSession(CK_FUNCTION_LIST_PTR list) : m_list(list) {}
  ~WdxTokenSession() { End(); }
  WdxTokenSession(const WdxTokenSession&) = delete;
  WdxTokenSession& operator=(const WdxTokenSession&) = delete;

  // C_Initialize, the slot of a present token, the read-write session; false after the message.
  bool Open() {
    // Any result but CKR_OK stops here, including the one for a library already initialised. As
    // m_initialised is still false, End() will not finalise a library that this object did not
    // start.
    if (m_list->C_Initialize(nullptr) != CKR_OK) {
      WdxMessage(IDS_CM_WDX_INITIALIZE);
      return false;
    }
    // Set at once, so that the failures below still finalise the library through the destructor.
    m_initialised = true;
    CK_SLOT_ID slot = 0;
    // Goes in as the capacity of the one-slot buffer and comes back as the number of slots with a
    // token. With two tokens plugged in, PKCS#11 answers that the buffer is too small and the slot
    // list message appears.
    CK_ULONG count = 1;
    if (m_list->C_GetSlotList(CK_TRUE, &slot, &count) != CKR_OK) {
      WdxMessage(IDS_CM_WDX_SLOT_LIST);
      return false;
    }
    // The call succeeds with a count of 0 when no token is present, and slot would then still hold
    // its initial 0, which must not be taken for a real slot.
    if (count == 0) {
      WdxMessage(IDS_CM_WDX_NOT_PLUGGED);
      return false;
    }
    // Read-write because token objects are destroyed and created. PKCS#11 requires the serial flag
    // on every session.
    if (m_list->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &m_session) != CKR_OK) {
      WdxMessage(IDS_CM_WDX_SESSION);
      return false;
    }
    m_open = true;
    return true;
  }

  // Destroys every object whose CKA_ID is `id`; false after the message of the failing call.
  bool DeleteById(const char* id) {
    // The length leaves out the terminating zero, so "KIDGKIDC" is matched on its 8 bytes, the
    // length that the create templates give to CKA_ID.
    CK_ATTRIBUTE query{CKA_ID, const_cast<char*>(id), std::strlen(id)};
    CK_RV rv = m_list->C_FindObjectsInit(m_session, &query, 1);
    if (rv != CKR_OK) return Fail(rv, IDS_CM_WDX_FIND, IDS_CM_WDX_FIND);
    // Takes one handle per turn until the search reports none, so an id borne by several objects
    // is cleared completely, and an id borne by none is a success.
    for (;;) {
      CK_OBJECT_HANDLE object = 0;
      CK_ULONG found = 0;
      if ((rv = m_list->C_FindObjects(m_session, &object, 1, &found)) != CKR_OK) {
        // The result is ignored on purpose: the error to report is the one already in rv.
        m_list->C_FindObjectsFinal(m_session);
        return Fail(rv, IDS_CM_WDX_FIND, IDS_CM_WDX_FIND);
      }
      if (found == 0) break;
      if ((rv = m_list->C_DestroyObject(m_session, object)) != CKR_OK) {
        m_list->C_FindObjectsFinal(m_session);
        // The one place that passes a log-in message to Fail(). A search refused with 257 shows
        // the general search message instead.
        return Fail(rv, IDS_CM_WDX_DELETE, IDS_CM_WDX_NOT_LOGGED_IN);
      }
    }
    // A session holds one active search at a time. Without this call the second DeleteById of
    // WriteWdxFullAesKeys would be refused on the same session.
    if ((rv = m_list->C_FindObjectsFinal(m_session)) != CKR_OK) return Fail(rv, IDS_CM_WDX_FIND, IDS_CM_WDX_FIND);
    return true;
  }

  // C_CreateObject; false after 62317 (257) or 62311.
  bool Create(CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    // The new object's handle is required by the call but not kept: the object is found again
    // later by its CKA_ID.
    CK_OBJECT_HANDLE object = 0;
    const CK_RV rv = m_list->C_CreateObject(m_session, tmpl, count, &object);
    if (rv == CKR_OK) return true;
    WdxMessage(rv == kWdxNotLoggedIn ? IDS_CM_WDX_NOT_LOGGED_IN : IDS_CM_WDX_CREATE);
    return false;
  }

  // Closes the session before finalising the library that owns it. The flags tell how far Open()
  // got, and clearing them makes a second call harmless, such as the destructor's after an
  // explicit End().
  void End() {
    if (m_open) m_list->C_CloseSession(m_session);
    if (m_initialised) m_list->C_Finalize(nullptr);
    m_open = m_initialised = false;
  }

 private:
  // Returns false in all cases, so a caller can report and leave in one statement. For example rv
  // 257 from C_DestroyObject gives 62317, while rv 48 from the same call gives 62310.
  bool Fail(CK_RV rv, unsigned other, unsigned notLoggedIn) {
    WdxMessage(rv == kWdxDeviceError ? IDS_CM_WDX_NOT_READY : rv == kWdxNotLoggedIn ? notLoggedIn : other);
    return false;
  }
  CK_FUNCTION_LIST_PTR m_list;
  CK_SESSION_HANDLE m_session = 0;
  bool m_initialised = false;
  bool m_open = false;
};

// The keys made on the console's card for one command, destroyed when it ends.
class WdxCardKeys {
 public:
  // Keeps a reference, so the session must outlive this object, whose destructor still uses it.
  explicit WdxCardKeys(CCryptoSession& session) : m_session(session) {}
  // Destroys in the order of Keep(). DestroyQuietly lets a failure pass, so one key that cannot be
  // destroyed does not hold back the others.
  ~WdxCardKeys() {
    for (CCryptoKey& k : m_keys) DestroyQuietly(m_session, k);
  }
  WdxCardKeys(const WdxCardKeys&) = delete;
  WdxCardKeys& operator=(const WdxCardKeys&) = delete;
  // Hands the key back so that the call can wrap the one that makes it. A null key is passed
  // through but not recorded, as there is nothing to destroy.
  CCryptoKey Keep(CCryptoKey key) {
    if (key) m_keys.push_back(key);
    return key;
  }

 private:
  CCryptoSession& m_session;
  std::vector<CCryptoKey> m_keys;
};

// Null until the start-up has installed the list. Both writers then return 0 with no message.
CK_FUNCTION_LIST_PTR WdxFunctionList() { return static_cast<CK_FUNCTION_LIST_PTR>(ClientTokenFunctionList()); }

}  // namespace

// Offers the command if the platform is LKC4 or a Rq7300V2, and the selected client belongs to a
// hardware group, is not blacklisted in this view and has no certificate data. On LKC4 a group of
// client type 1 is refused as well.
void CQuendalTreeView::OnUpdateGenerateConfigurationWdx(nbx::ui::CmdUI& ui) {
  if (!PassGate(ui)) return;
  const bool lkc4 = CPkcsContext::IsLKC4() != 0;
  if (!lkc4 && GetRq7300Type() != Rq7300V2) {
    ui.Enable(false);
    return;
  }
  CVpnClientGroup* group = nullptr;
  CVpnClient* client = SelectedClient(&group);
  // The client is tested first because group is used on the strength of it: with no client
  // selected, group may still be null.
  if (!client || group->IsSoftwareClientType() || (lkc4 && group->IsClientType1())) {
    ui.Enable(false);
    return;
  }
  ui.Enable(!client->IsBlacklisted(GetViewKind()) && client->GetCertificateData1().empty() &&
            client->GetCertificateData2().empty());
}

// Writes the token first and touches the document afterwards, so that a failed write leaves the
// client as it was. The writer has already told the user of most failures, hence the plain return.
void CQuendalTreeView::OnGenerateConfigurationWdx() {
  CVpnClientGroup* group = nullptr;
  CVpnClient* client = SelectedClient(&group);
  if (!client) return;
  // A full AES group takes two 32-byte keys on the token, any other group one 24-byte triple DES
  // key.
  if (group->IsFullAesProvider() ? !WriteWdxFullAesKeys(group, client) : !WriteWdxKey(group, client)) return;
  client->ClearCertificateData();
  client->SetInstallerConfigurationGenerated();
  ClientMediaDone(*this);
  ClientMediaText::message(IDS_CM_WDX_DONE, nbx::ui::kMbIconInformation);
  JournalCreateClientMedia(client, kJournalEntryClientWdx, std::string());
}

// Derives the client key on the card, reads its value into memory and creates it again as an
// object of the token. Returns 1 once the object exists and 0 on any failure.
int CQuendalTreeView::WriteWdxKey(CVpnClientGroup* group, CVpnClient* client) {
  // Declared outside the try block because the value is needed after the card's copy has gone:
  // keys is destroyed at the end of that block, before the token is opened.
  WdxValue value;
  try {
    CCryptoSession* session = GetSlotCryptoSession(0);
    // Thrown only to reach the handler below, so that a missing session and a failed derivation
    // give the same message.
    if (!session) throw CDravitException("No crypto session on slot 0");
    WdxCardKeys keys(*session);
    CCryptoKey key = keys.Keep(DeriveClientKey(*session, *group, *client));
    CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
    // Asks for 24 bytes, the three 8-byte parts of a triple DES key. The returned length is
    // checked too, as a shorter value would leave zeros in the key written to the token.
    CK_ATTRIBUTE read{CKA_VALUE, value.bytes, 24};
    if (!ctx || ctx->C_GetAttributeValue(static_cast<unsigned long>(*session), key, &read, 1) != CKR_OK ||
        read.ulValueLen != 24) {
      WdxMessage(IDS_CM_KC_ATTRIBUTES);
      return 0;
    }
  } catch (const CDravitException&) {
    WdxMessage(IDS_CM_LOCAL_CRYPTO_ERROR);
    return 0;
  }
  CK_KEY_TYPE des3 = CKK_DES3;
  const std::string label = WdxLabel("Kidg%04uKidc%04u", group->GetNumber(), static_cast<std::uint32_t>(client->GetIdentity()));
  // The object stays on the token, may wrap other keys, and can be neither read back, extracted
  // nor modified. The entries point at des3, label and value, which must stay in place until
  // Create() has returned.
  CK_ATTRIBUTE tmpl[] = {
      {CKA_CLASS, &g_wdxSecretClass, sizeof g_wdxSecretClass},
      {CKA_KEY_TYPE, &des3, sizeof des3},
      {CKA_TOKEN, &g_wdxTrue, sizeof g_wdxTrue},
      {CKA_WRAP, &g_wdxTrue, sizeof g_wdxTrue},
      {CKA_VALUE, value.bytes, 24},
      {CKA_ID, const_cast<char*>("KIDGKIDC"), 8},
      {CKA_LABEL, const_cast<char*>(label.data()), kWdxLabelLength},
      {CKA_SENSITIVE, &g_wdxTrue, sizeof g_wdxTrue},
      {CKA_EXTRACTABLE, &g_wdxFalse, sizeof g_wdxFalse},
      {CKA_MODIFIABLE, &g_wdxFalse, sizeof g_wdxFalse},
      {CKA_PRIVATE, &g_wdxTrue, sizeof g_wdxTrue},
  };
  CK_FUNCTION_LIST_PTR list = WdxFunctionList();
  if (!list) return 0;
  WdxTokenSession token(list);
  // The former key goes first, so that the token does not end up with two objects under one id.
  // From here on it is gone even if Create() fails.
  if (!token.Open() || !token.DeleteById("KIDGKIDC")) return 0;
  const bool created = token.Create(tmpl, sizeof tmpl / sizeof tmpl[0]);
  // Wipes the value as soon as the token has it, without waiting for the session to close. The
  // destructor wipes it again.
  FillRandomBuffer(value.bytes, sizeof value.bytes);
  return created ? 1 : 0;
}

// Derives Kc and Ka on the card, wraps both under a temporary AES key, unwraps them as readable
// keys, reads the two values and writes them to the token. The detour is needed because the
// derived keys are asked for as sensitive, which bars a direct read of CKA_VALUE.
int CQuendalTreeView::WriteWdxFullAesKeys(CVpnClientGroup* group, CVpnClient* client) {
  const bool lkc4 = CPkcsContext::IsLKC4() != 0;
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  CCryptoSession* session = GetSlotCryptoSession(0);
  if (!ctx || !session) {
    WdxMessage(IDS_CM_LOCAL_CRYPTO_ERROR);
    return 0;
  }
  const unsigned long handle = static_cast<unsigned long>(*session);
  // Kc's parameter: twice the identity, its top bit inverted on LKC2; Ka's: one more.
  std::uint32_t parameter = 2u * static_cast<std::uint32_t>(client->GetIdentity());
  // Unsigned arithmetic wraps, so the subtraction flips just the top bit. Identity 5 gives 10,
  // that is 0x0000000A on LKC4 and 0x8000000A otherwise; Ka then takes 0x0000000B or 0x8000000B.
  if (!lkc4) parameter -= 0x80000000u;
  CK_KEY_TYPE des3 = CKK_DES3, aes = CKK_AES, generic = CKK_GENERIC_SECRET;
  CK_ULONG valueLength = kWdxAesValueLength;
  // Used on LKC4 alone; the other derivation takes no template. CKA_EXTRACTABLE must be true here
  // or the wrapping further down would be refused.
  CK_ATTRIBUTE deriveTemplate[] = {
      {CKA_EXTRACTABLE, &g_wdxTrue, 1}, {CKA_SENSITIVE, &g_wdxTrue, 1},  {CKA_CLASS, &g_wdxSecretClass, sizeof g_wdxSecretClass},
      {CKA_KEY_TYPE, &des3, sizeof des3}, {CKA_WRAP, &g_wdxFalse, 1},    {CKA_UNWRAP, &g_wdxFalse, 1},
      {CKA_ENCRYPT, &g_wdxFalse, 1},      {CKA_DECRYPT, &g_wdxFalse, 1}, {CKA_SIGN, &g_wdxFalse, 1},
      {CKA_VERIFY, &g_wdxFalse, 1},       {CKA_DERIVE, &g_wdxFalse, 1}};
  // The temporary key can wrap and unwrap and do nothing else, and it cannot leave the card.
  CK_ATTRIBUTE ktempTemplate[] = {
      {CKA_CLASS, &g_wdxSecretClass, sizeof g_wdxSecretClass}, {CKA_KEY_TYPE, &aes, sizeof aes},
      {CKA_EXTRACTABLE, &g_wdxFalse, 1}, {CKA_SENSITIVE, &g_wdxTrue, 1}, {CKA_WRAP, &g_wdxTrue, 1},
      {CKA_UNWRAP, &g_wdxTrue, 1},       {CKA_ENCRYPT, &g_wdxFalse, 1},  {CKA_DECRYPT, &g_wdxFalse, 1},
      {CKA_SIGN, &g_wdxFalse, 1},        {CKA_VERIFY, &g_wdxFalse, 1},   {CKA_DERIVE, &g_wdxFalse, 1},
      {CKA_VALUE_LEN, &valueLength, sizeof valueLength}};
  // Fills the caller's array with the template of an unwrapped key. CKA_SENSITIVE is false here,
  // which is what lets C_GetAttributeValue return the value. The entries point at the type
  // variable and valueLength of this function, so the arrays are of use only while it runs.
  auto unwrapTemplate = [&](CK_KEY_TYPE* type, CK_ATTRIBUTE (&t)[12]) {
    CK_ATTRIBUTE u[12] = {
        {CKA_EXTRACTABLE, &g_wdxTrue, 1}, {CKA_SENSITIVE, &g_wdxFalse, 1}, {CKA_CLASS, &g_wdxSecretClass, sizeof g_wdxSecretClass},
        {CKA_KEY_TYPE, type, sizeof *type}, {CKA_WRAP, &g_wdxFalse, 1},   {CKA_UNWRAP, &g_wdxFalse, 1},
        {CKA_ENCRYPT, &g_wdxFalse, 1},      {CKA_DECRYPT, &g_wdxFalse, 1}, {CKA_SIGN, &g_wdxFalse, 1},
        {CKA_VERIFY, &g_wdxFalse, 1},       {CKA_DERIVE, &g_wdxFalse, 1},  {CKA_VALUE_LEN, &valueLength, sizeof valueLength}};
    std::copy(std::begin(u), std::end(u), t);
  };
  CK_ATTRIBUTE kcUnwrap[12], kaUnwrap[12];
  unwrapTemplate(&aes, kcUnwrap);
  unwrapTemplate(&generic, kaUnwrap);
  // Off LKC4 the count of 11 drops the last entry, so CKA_VALUE_LEN must remain the twelfth.
  const CK_ULONG unwrapCount = lkc4 ? 12 : 11;

  // Outside the block below, so that the two values survive the card keys they were read from.
  WdxValue kc, ka;
  {
    // Every key of the card made here goes when this block ends, on success and on failure.
    WdxCardKeys keys(*session);
    // Spreads the parameter over 4 bytes, lowest first: 0x8000000A becomes 0A 00 00 80. The
    // mechanism and the form of Derive follow the platform, and both start from the group's key of
    // slot 0.
    auto derive = [&](std::uint32_t p) {
      unsigned char param[4] = {static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 8),
                                static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 24)};
      CK_MECHANISM mech{lkc4 ? nbx::pkcs11::kMechDeriveVpnc : nbx::pkcs11::kMechDeriveClient, param, sizeof param};
      return lkc4 ? session->Derive(mech, deriveTemplate, sizeof deriveTemplate / sizeof deriveTemplate[0],
                                    group->GetSlotKey(0))
                  : session->Derive(mech, group->GetSlotKey(0));
    };
    CCryptoKey kcKey, kaKey;
    try {
      kcKey = keys.Keep(derive(parameter));
      kaKey = keys.Keep(derive(parameter + 1));
    } catch (const CDravitException&) {
      WdxMessage(IDS_CM_LOCAL_CRYPTO_ERROR);
      return 0;
    }
    CK_MECHANISM keyGen{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE ktemp = 0;
    if (ctx->C_GenerateKey(handle, &keyGen, ktempTemplate, sizeof ktempTemplate / sizeof ktempTemplate[0], &ktemp) !=
        CKR_OK) {
      WdxMessage(IDS_CM_KTEMP);
      return 0;
    }
    // C_GenerateKey gives a bare handle, so it must be handed to Keep() or the key would stay on
    // the card. The same goes for the two unwrapped handles below.
    keys.Keep(CCryptoKey(ktemp));
    // One vector serves both wraps and both unwraps. It has to be the same on the two sides, or
    // the first 16 bytes of each key would come out changed.
    unsigned char iv[16] = {};
    CBuffer wrappedKc, wrappedKa;
    // Declared after the two buffers and so destroyed before them, which keeps its references
    // valid. It wipes them on success as on each early return.
    struct WrapWipe {
      CBuffer& a;
      CBuffer& b;
      ~WrapWipe() {
        a.Wipe();
        b.Wipe();
      }
    } wipeWrapped{wrappedKc, wrappedKa};
    // The padding adds a whole block to a value that is already a multiple of 16, so a 32-byte key
    // wraps to 48 bytes.
    CK_MECHANISM cbcPad{CKM_AES_CBC_PAD, iv, sizeof iv};
    try {
      wrappedKc = session->Wrap(cbcPad, CCryptoKey(ktemp), kcKey);
    } catch (const CDravitException&) {
      WdxMessage(IDS_CM_WRAP_KC);
      return 0;
    }
    try {
      wrappedKa = session->Wrap(cbcPad, CCryptoKey(ktemp), kaKey);
    } catch (const CDravitException&) {
      WdxMessage(IDS_CM_WRAP_KA);
      return 0;
    }
    // Unwraps without padding and passes just the first 32 bytes of the wrapped data, leaving the
    // padding block out. CBC allows this, since a block depends on the ciphertext up to its own
    // position and on nothing after it.
    CK_MECHANISM cbc{CKM_AES_CBC, iv, sizeof iv};
    CK_OBJECT_HANDLE readKc = 0, readKa = 0;
    // The size is tested before the call, which would otherwise read 32 bytes from a shorter
    // buffer.
    if (wrappedKc.Size() < kWdxAesValueLength ||
        ctx->C_UnwrapKey(handle, &cbc, ktemp, wrappedKc.Data(), kWdxAesValueLength, kcUnwrap, unwrapCount, &readKc) !=
            CKR_OK) {
      WdxMessage(IDS_CM_UNWRAP_KC);
      return 0;
    }
    keys.Keep(CCryptoKey(readKc));
    if (wrappedKa.Size() < kWdxAesValueLength ||
        ctx->C_UnwrapKey(handle, &cbc, ktemp, wrappedKa.Data(), kWdxAesValueLength, kaUnwrap, unwrapCount, &readKa) !=
            CKR_OK) {
      WdxMessage(IDS_CM_UNWRAP_KA);
      return 0;
    }
    keys.Keep(CCryptoKey(readKa));
    CK_ATTRIBUTE readValue{CKA_VALUE, kc.bytes, sizeof kc.bytes};
    if (ctx->C_GetAttributeValue(handle, readKc, &readValue, 1) != CKR_OK || readValue.ulValueLen != kWdxAesValueLength) {
      WdxMessage(IDS_CM_KC_ATTRIBUTES);
      return 0;
    }
    // The same attribute is aimed at the second buffer. ulValueLen has to be set again as well,
    // because the previous call wrote its result there.
    readValue = {CKA_VALUE, ka.bytes, sizeof ka.bytes};
    if (ctx->C_GetAttributeValue(handle, readKa, &readValue, 1) != CKR_OK || readValue.ulValueLen != kWdxAesValueLength) {
      WdxMessage(IDS_CM_KA_ATTRIBUTES);
      return 0;
    }
  }
  const std::string label =
      WdxLabel("KIDG%04uKIDC%04u", group->GetNumber(), static_cast<std::uint32_t>(client->GetIdentity()));
  // Builds both token objects. With cipher true it is the AES key, which may wrap and unwrap; with
  // false it is the generic secret, which may sign and verify. The entries keep pointers to label
  // and value, so both must outlive Create(). The size of aes serves for both types, as they are
  // the same C type.
  auto tokenTemplate = [&](CK_ATTRIBUTE (&t)[17], bool cipher, WdxValue& value) {
    CK_ATTRIBUTE a[17] = {
        {CKA_CLASS, &g_wdxSecretClass, sizeof g_wdxSecretClass},
        {CKA_KEY_TYPE, cipher ? &aes : &generic, sizeof aes},
        {CKA_ID, const_cast<char*>(cipher ? "KBC_WDX2" : "KBA_WDX2"), 8},
        {CKA_LABEL, const_cast<char*>(label.data()), kWdxLabelLength},
        {CKA_VALUE, value.bytes, kWdxAesValueLength},
        {CKA_TOKEN, &g_wdxTrue, 1},
        {CKA_EXTRACTABLE, &g_wdxFalse, 1},
        {CKA_SENSITIVE, &g_wdxTrue, 1},
        {CKA_WRAP, cipher ? &g_wdxTrue : &g_wdxFalse, 1},
        {CKA_UNWRAP, cipher ? &g_wdxTrue : &g_wdxFalse, 1},
        {CKA_ENCRYPT, &g_wdxFalse, 1},
        {CKA_DECRYPT, &g_wdxFalse, 1},
        {CKA_SIGN, cipher ? &g_wdxFalse : &g_wdxTrue, 1},
        {CKA_VERIFY, cipher ? &g_wdxFalse : &g_wdxTrue, 1},
        {CKA_DERIVE, &g_wdxFalse, 1},
        {CKA_MODIFIABLE, &g_wdxFalse, 1},
        {CKA_PRIVATE, &g_wdxTrue, 1}};
    std::copy(std::begin(a), std::end(a), t);
  };
  CK_ATTRIBUTE kcToken[17], kaToken[17];
  tokenTemplate(kcToken, true, kc);
  tokenTemplate(kaToken, false, ka);
  CK_FUNCTION_LIST_PTR list = WdxFunctionList();
  if (!list) return 0;
  WdxTokenSession token(list);
  // Both former objects are removed before either new one is written, so old and new keys are not
  // mixed on the token.
  if (!token.Open() || !token.DeleteById("KBC_WDX2") || !token.DeleteById("KBA_WDX2")) return 0;
  // Kc goes first, then Ka. Either failure returns 0, and the client is then not marked as
  // generated.
  if (!token.Create(kcToken, 17) || !token.Create(kaToken, 17)) return 0;
  return 1;
}
