// Stands in for the client-configuration (WDX) token's PKCS#11 library. It is a PKCS#11 module of its
// own over a private instance of the token module (setting "TokenModule", default SoftHSM2's): the
// module file is copied into a fresh owner-only folder and loaded from there, so its C_Initialize and
// C_Finalize never touch the instance the card stand-in holds (the same file loaded twice is one
// instance: a second C_Initialize answers CKR_CRYPTOKI_ALREADY_INITIALIZED and its C_Finalize would
// end the card's sessions). The copy is removed as soon as it is mapped.
//  - C_GetSlotList shows only the token labelled by the setting "WdxTokenLabel" (default "WDX"),
//    which the card stand-in never lists as a card slot;
//  - C_OpenSession logs the token's user in, with the PIN asked through the presenter's secret
//    prompt (kind "wdx-pin"); without an answer, or with a wrong PIN, the session stays logged out
//    and private objects are refused (CKR_USER_NOT_LOGGED_IN), as on a token nobody logged in.
// Every other call goes to the module unchanged.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pkcs11/card.h"
#include "platform/registry/registry.h"
#include "platform/ui/presenter.h"

namespace {

struct WdxModule {
  std::once_flag once;
  void* dl = nullptr;
  CK_FUNCTION_LIST_PTR token = nullptr;
  CK_FUNCTION_LIST ours{};
};

WdxModule& wdx() {
  static WdxModule m;
  return m;
}

CK_FUNCTION_LIST_PTR W() { return wdx().token; }

std::string settingOr(const char* value, const char* fallback) {
  using namespace nbx;
  return registry::getString(registry::Root::LocalMachine, pkcs11::kSettingsKey, value).value_or(fallback);
}

// The module loaded from a private copy; null when it cannot be.
void* loadPrivateCopy(const std::string& path) {
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/nbx-wdx-XXXXXX";
  if (!mkdtemp(folder.data())) return nullptr;  // mode 0700
  const std::string copy = folder + "/" + fs::path(path).filename().string();
  std::error_code ec;
  void* dl = nullptr;
  if (fs::copy_file(path, copy, ec) && !ec) {
    ::chmod(copy.c_str(), S_IRUSR | S_IXUSR);
    dl = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  fs::remove_all(folder, ec);
  return dl;
}

std::string trimmedLabel(const CK_TOKEN_INFO& ti) {
  std::string label(reinterpret_cast<const char*>(ti.label), sizeof ti.label);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return label;
}

CK_RV wdxInitialize(CK_VOID_PTR args) {
  CK_C_INITIALIZE_ARGS a{};
  a.flags = CKF_OS_LOCKING_OK;
  return W()->C_Initialize(args ? args : &a);
}

CK_RV wdxGetSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  if (!count) return CKR_ARGUMENTS_BAD;
  CK_ULONG n = 0;
  CK_RV rv = W()->C_GetSlotList(CK_TRUE, nullptr, &n);
  if (rv != CKR_OK) return rv;
  std::vector<CK_SLOT_ID> all(n);
  if ((rv = W()->C_GetSlotList(CK_TRUE, all.data(), &n)) != CKR_OK) return rv;
  all.resize(n);
  const std::string wanted = settingOr(nbx::pkcs11::kWdxTokenLabelValue, nbx::pkcs11::kDefaultWdxTokenLabel);
  std::vector<CK_SLOT_ID> shown;
  for (CK_SLOT_ID s : all) {
    CK_TOKEN_INFO ti{};
    if (W()->C_GetTokenInfo(s, &ti) == CKR_OK && (ti.flags & CKF_TOKEN_INITIALIZED) && trimmedLabel(ti) == wanted)
      shown.push_back(s);
  }
  if (!list) {
    *count = shown.size();
    return CKR_OK;
  }
  const CK_ULONG room = *count;
  *count = shown.size();
  if (room < shown.size()) {
    // A caller asking for one slot gets the first.
    std::copy_n(shown.begin(), room, list);
    return room ? CKR_OK : CKR_BUFFER_TOO_SMALL;
  }
  std::copy(shown.begin(), shown.end(), list);
  return CKR_OK;
}

CK_RV wdxOpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR out) {
  CK_RV rv = W()->C_OpenSession(slot, flags, app, notify, out);
  if (rv != CKR_OK) return rv;
  CK_SESSION_INFO info{};
  if (W()->C_GetSessionInfo(*out, &info) == CKR_OK &&
      (info.state == CKS_RW_USER_FUNCTIONS || info.state == CKS_RO_USER_FUNCTIONS))
    return CKR_OK;  // the token's user is logged in already
  nbx::ui::PromptRequest r;
  r.kind = "wdx-pin";
  r.caption = "WDX token";
  r.text = "Type the PIN of the WDX token.";
  r.secret = true;
  if (auto pin = nbx::ui::presenter().prompt(r)) {
    W()->C_Login(*out, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin->data()), pin->size());
    volatile char* p = pin->data();
    for (std::size_t i = 0; i < pin->size(); ++i) p[i] = 0;
  }
  return CKR_OK;
}

CK_RV loadWdx() {
  WdxModule& m = wdx();
  std::call_once(m.once, [&] {
    const std::string path = settingOr(nbx::pkcs11::kTokenModuleValue, nbx::pkcs11::kDefaultTokenModule);
    if (path.empty() || path.front() != '/') return;  // never a bare name searched in the library path
    m.dl = loadPrivateCopy(path);
    if (!m.dl) return;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m.dl, "C_GetFunctionList"));
    if (!get || get(&m.token) != CKR_OK || !m.token) {
      m.token = nullptr;
      return;
    }
    m.ours = *m.token;
    m.ours.C_Initialize = wdxInitialize;
    m.ours.C_GetSlotList = wdxGetSlotList;
    m.ours.C_OpenSession = wdxOpenSession;
  });
  return m.token ? CKR_OK : CKR_GENERAL_ERROR;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (!list) return CKR_ARGUMENTS_BAD;
  if (loadWdx() != CKR_OK) return CKR_GENERAL_ERROR;
  *list = &wdx().ours;
  return CKR_OK;
}
