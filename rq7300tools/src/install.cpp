// Card installation checks: the card service, the installed and loaded card software, card type.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "kelvet/pkcscontext.h"
#include "platform/registry/registry.h"
#include "platform/tools/tools.h"
#include "rq7300tools/notices.h"
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"

namespace {

using nbx::ui::kMbIconError;
using nbx::ui::kMbIconWarning;
using nbx::ui::kMbOk;

constexpr const char* kCardKey = "SOFTWARE\\Corvane\\rq7300";

// Copies the four bytes instead of casting the pointer, so the offset needs no alignment. The
// value is taken in the machine's own byte order, and offset + 4 must lie within the status bytes.
std::int32_t Word(const nbx::pkcs11::rq_status_token& s, int offset) {
  std::int32_t v;
  std::memcpy(&v, s.bytes + offset, 4);
  return v;
}

// Changes ASCII letters only, so comparisons of version texts don't depend on the locale.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The mismatch notices, each ending with "Exit application.": the dialogs part's windows, or
// without them the same text as a message box of the presenter.
void CdIncompatible(const std::string& installed, const std::string& minimum) {
  // A registered window counts as shown only if it returns true. With no table, no entry for this
  // notice or a false result, the message box is used; the other two notices follow the same
  // pattern.
  const RQ7300Notices* n = GetRQ7300Notices();
  if (n && n->cdIncompatible && n->cdIncompatible(installed, minimum)) return;
  nbx::ui::messageBox("Incompatible installed Veldmark Software RQ7300  CDRom version. \nExit application.\n" +
                          installed + " / " + minimum,
                      kMbOk | kMbIconError);
}
// The slot shown is the position in the lists GetCardInfo filled, not the slot identifier from the
// card library.
void SoftIncompatible(const std::string& loaded, const std::string& expected, int slot) {
  const RQ7300Notices* n = GetRQ7300Notices();
  if (n && n->softIncompatible && n->softIncompatible(loaded, expected, slot)) return;
  nbx::ui::messageBox(
      "Loaded RQ7300 card software version incompatible with\ninstalled Veldmark Software RQ7300 CDRom. \nExit "
      "application.\nSlot \"" + std::to_string(slot) + "\" Status: " + loaded + " / " + expected,
      kMbOk | kMbIconError);
}
void CardNotInstalled(int slot, const std::string& cip, const std::string& iop, const std::string& hw,
                      const std::string& fw, const std::string& sw) {
  const RQ7300Notices* n = GetRQ7300Notices();
  if (n && n->cardNotInstalled && n->cardNotInstalled(cip, iop, hw, fw, sw, slot)) return;
  nbx::ui::messageBox("RQ7300 card not installed.\nExit application.\nSlot \"" + std::to_string(slot) +
                          "\" Status: " + cip + " " + iop + " " + hw + " " + fw + " " + sw,
                      kMbOk | kMbIconError);
}

// Only the pointer is kept, so the table must outlive its use. Null switches the notices back to
// message boxes.
const RQ7300Notices* g_notices = nullptr;

}  // namespace

void SetRQ7300Notices(const RQ7300Notices* notices) { g_notices = notices; }
const RQ7300Notices* GetRQ7300Notices() { return g_notices; }

// An empty result is the failure signal for callers. A missing key or value has been reported to
// the operator by then, whereas a value that exists but is empty returns without a message. Longer
// values are cut to 127 bytes.
std::string ReadMachineRegistryString(const std::string& key, const std::string& value) {
  using nbx::registry::Root;
  if (!nbx::registry::openKey(Root::LocalMachine, key)) {
    rq::RqText::message(IDS_REGISTRY_ENTRY_NOT_FOUND, kMbOk | kMbIconError, {"HKEY_LOCAL_MACHINE\\" + key});
    return {};
  }
  auto v = nbx::registry::getString(Root::LocalMachine, key, value);
  if (!v) {
    rq::RqText::message(IDS_REGISTRY_ENTRY_NOT_FOUND, kMbOk | kMbIconError, {"HKEY_LOCAL_MACHINE\\" + key + "\\" + value});
    return {};
  }
  if (v->size() > 127) v->resize(127);
  return *v;
}

bool DriverStarted() {
  unsigned long state = 0;
  unsigned long err = nbx::tools::QueryServiceState("rq7300", state);
  // The missing service is tested first because it is also a nonzero error and would otherwise get
  // the general message with a number.
  if (err == nbx::tools::kErrorServiceDoesNotExist) {
    rq::RqText::message(IDS_DRIVER_NOT_INSTALLED, kMbOk | kMbIconError);
    return false;
  }
  if (err) {
    rq::RqText::message(IDS_OPEN_SERVICE_ERROR, kMbOk | kMbIconError, {std::to_string(err)});
    return false;
  }
  if (state != nbx::tools::kServiceRunning) {
    rq::RqText::message(IDS_DRIVER_NOT_STARTED, kMbOk | kMbIconError);
    return false;
  }
  return true;
}

// Appends one entry per slot to six parallel lists, so callers pass them in empty. Returns 0, or
// -1 after a message. The software entry is added last in each round, so after a failure that list
// can be one shorter than the others.
int GetCardInfo(std::vector<unsigned char>& statuses, std::vector<std::string>& cip, std::vector<std::string>& iop,
                std::vector<std::string>& hardware, std::vector<std::string>& firmware,
                std::vector<std::string>& software) {
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  if (!ctx || !ctx->GetFunctionList()) {
    rq::RqText::message(IDS_C_INITIALIZE_ERROR, kMbOk | kMbIconError, {rq::Hex(CKR_GENERAL_ERROR)});
    return -1;
  }
  CK_RV rv = (*ctx)->C_Initialize(nullptr);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    rq::RqText::message(IDS_C_INITIALIZE_ERROR, kMbOk | kMbIconError, {rq::Hex(rv)});
    return -1;
  }
  // Finalizes only if this call did the initializing; otherwise it would end the session of other
  // code in the process that uses the library. Every return below goes through done for that
  // reason.
  bool finalize = rv == CKR_OK;
  auto done = [&](int r) {
    if (finalize) (*ctx)->C_Finalize(nullptr);
    return r;
  };
  CK_SLOT_ID slotIds[4];
  // On input the count is the room in the array. CK_FALSE asks for slots without a token as well.
  CK_ULONG count = 4;
  rv = (*ctx)->C_GetSlotList(CK_FALSE, slotIds, &count);
  if (rv != CKR_OK) {
    rq::RqText::message(IDS_C_GET_SLOT_LIST_ERROR, kMbOk | kMbIconError, {rq::Hex(rv)});
    return done(-1);
  }
  std::string history = ReadMachineRegistryString(kCardKey, "History");
  if (history.empty()) return done(-1);
  for (CK_ULONG i = 0; i < std::min<CK_ULONG>(count, 4); ++i) {
    nbx::pkcs11::rq_status_token status{};
    rv = CPkcsContext::IsLKC4() ? ctx->LKC4_GetTokenStatus(slotIds[i], &status)
                                : ctx->RQ7300_GetTokenStatus(slotIds[i], &status);
    if (rv != CKR_OK) {
      rq::RqText::message(IDS_GET_TOKEN_STATUS_ERROR, kMbOk | kMbIconError, {rq::Hex(rv)});
      return done(-1);
    }
    // Turns the status word around: a word of 1 is stored as 0, which callers report as a card not
    // installed, and other values are stored as 1.
    statuses.push_back(Word(status, 172) == 1 ? 0 : 1);
    int cipNo = Word(status, 176), iopNo = Word(status, 180);
    cip.push_back(std::to_string(cipNo));
    iop.push_back(std::to_string(iopNo));
    // The two bytes are printed side by side without a separator, so 1 and 2 give "12".
    hardware.push_back(nbx::format("%d%d", status.bytes[140], status.bytes[141]));
    firmware.push_back(nbx::format("%d%d", status.bytes[142], status.bytes[143]));
    std::ifstream f(history);
    if (!f) {
      rq::RqText::message(IDS_FILE_NOT_FOUND, kMbOk | kMbIconError, {history});
      return done(-1);
    }
    // For numbers 7 and 12 this gives "code_cip.007 sign_cip.007 code_iop.012 sign_iop.012", the
    // text a history line must contain letter for letter.
    std::string wanted = nbx::format("code_cip.%03d sign_cip.%03d code_iop.%03d sign_iop.%03d", cipNo, cipNo, iopNo, iopNo);
    std::string line, version;
    while (std::getline(f, line)) {
      if (line.size() > 127) line.resize(127);
      // A file with Windows line ends leaves a carriage return after getline.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A history line has a four-character version, one separator that isn't checked, and the
      // wanted text from offset 5; whatever follows is ignored. The first matching line wins, so
      // the order of the file matters.
      if (line.size() >= 5 + wanted.size() && line.compare(5, wanted.size(), wanted) == 0) {
        version = line.substr(0, 4);
        break;
      }
    }
    // One slot without a known version fails the whole call, even if earlier slots were resolved.
    if (version.empty()) {
      rq::RqText::message(IDS_NO_CARD_SOFTWARE_VERSION, kMbOk | kMbIconWarning, {wanted});
      return done(-1);
    }
    software.push_back(version);
  }
  return done(0);
}

rq7300_type GetRq7300Type() {
  if (CPkcsContext::IsLKC4()) return Rq7300Unknown;
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  if (!ctx) return Rq7300Unknown;
  char text[64] = {};
  // One byte less than the array is offered, so the zero-filled text stays terminated. The match
  // below is exact, and a failed call or other text gives the unknown type.
  if (ctx->RQ7300_GetCardVersion(text, sizeof text - 1) != CKR_OK) return Rq7300Unknown;
  std::string v(text);
  if (v == "V1") return Rq7300V1;
  if (v == "V2") return Rq7300V2;
  if (v == "V3") return Rq7300V3;
  return Rq7300Unknown;
}

bool CanStartCardAdmin() {
  if (!DriverStarted()) return false;
  std::vector<unsigned char> st;
  std::vector<std::string> cip, iop, hw, fw, sw;
  GetCardInfo(st, cip, iop, hw, fw, sw);
  for (std::string& s : sw) s = Upper(s);
  for (std::size_t i = 0; i < st.size(); ++i)
    if (st[i] == 0) {
      // The software list may lack this slot's entry, in which case an empty text is shown. Only
      // the first such slot is reported.
      CardNotInstalled(static_cast<int>(i), cip[i], iop[i], hw[i], fw[i], i < sw.size() ? sw[i] : "");
      return false;
    }
  return true;
}

// Checks run from the general to the particular: service, installed version against the
// application's minimum, loaded software against the expected one, then each card's state. Each
// failing step has told the operator why, apart from an empty registry value.
bool InstallCoherent(const std::string& applicationName) {
  if (!DriverStarted()) return false;
  std::string cd = ReadMachineRegistryString(kCardKey, "V_CD_rq7300");
  if (cd.empty()) return false;
  std::string minimum =
      ReadMachineRegistryString("SOFTWARE\\Corvane\\" + applicationName + "\\Compatibility", "Min_V_CD_rq7300");
  if (minimum.empty()) return false;
  // The versions are compared as text, character by character, so they must have the same width
  // for the order to be meaningful: "0150" is below "0200".
  if (cd < minimum) {
    CdIncompatible(cd, minimum);
    return false;
  }
  std::vector<unsigned char> st;
  std::vector<std::string> cip, iop, hw, fw, sw;
  if (GetCardInfo(st, cip, iop, hw, fw, sw) == -1) return false;
  std::string expected = ReadMachineRegistryString(kCardKey, "V_SoftCard");
  if (expected.empty()) return false;
  expected = Upper(expected);
  // Mismatches are collected so that each differing slot gets its notice before the check fails.
  // The state of the cards is looked at only once all versions agree.
  bool differ = false;
  for (std::size_t i = 0; i < sw.size(); ++i) {
    sw[i] = Upper(sw[i]);
    if (sw[i] != expected) {
      SoftIncompatible(sw[i], expected, static_cast<int>(i));
      differ = true;
    }
  }
  if (differ) return false;
  bool missing = false;
  for (std::size_t i = 0; i < st.size(); ++i)
    if (st[i] == 0) {
      // GetCardInfo succeeded here, so the lists are of equal length and the index fits each of
      // them.
      CardNotInstalled(static_cast<int>(i), cip[i], iop[i], hw[i], fw[i], sw[i]);
      missing = true;
    }
  return !missing;
}
