// A token module for tests that forwards every call to the software token and refuses the calls a
// test names: NBX_TOKEN_REFUSE="C_FindObjectsInit:KNBX,C_GenerateKey:KNBXCPSW" makes those functions
// answer CKR_DEVICE_ERROR when their template's CKA_ID is that text. The variable is read at each
// call, so a test can change it between steps; unset, the module is the software token.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/pkcs11/card.h"

namespace {

CK_FUNCTION_LIST_PTR g_token = nullptr;
CK_FUNCTION_LIST g_ours{};

bool Refused(std::string_view function, CK_ATTRIBUTE_PTR attrs, CK_ULONG count) {
  const char* plan = std::getenv("NBX_TOKEN_REFUSE");
  if (!plan || !*plan) return false;
  std::string_view id;
  for (CK_ULONG i = 0; i < count; ++i)
    if (attrs[i].type == CKA_ID && attrs[i].pValue)
      id = std::string_view(static_cast<const char*>(attrs[i].pValue), attrs[i].ulValueLen);
  std::string_view rest(plan);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    if (entry.substr(0, colon) == function && entry.substr(colon + 1) == id) return true;
  }
  return false;
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  if (Refused("C_FindObjectsInit", t, n)) return CKR_DEVICE_ERROR;
  return g_token->C_FindObjectsInit(s, t, n);
}

CK_RV GenerateKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR k) {
  if (Refused("C_GenerateKey", t, n)) return CKR_DEVICE_ERROR;
  return g_token->C_GenerateKey(s, m, t, n, k);
}

CK_RV CreateObject(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR k) {
  if (Refused("C_CreateObject", t, n)) return CKR_DEVICE_ERROR;
  return g_token->C_CreateObject(s, t, n, k);
}

CK_RV Load() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* dl = dlopen(nbx::pkcs11::kDefaultTokenModule, RTLD_NOW | RTLD_LOCAL);
    if (!dl) return;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(dl, "C_GetFunctionList"));
    if (!get || get(&g_token) != CKR_OK || !g_token) {
      g_token = nullptr;
      return;
    }
    g_ours = *g_token;
    g_ours.C_FindObjectsInit = FindObjectsInit;
    g_ours.C_GenerateKey = GenerateKey;
    g_ours.C_CreateObject = CreateObject;
  });
  return g_token ? CKR_OK : CKR_GENERAL_ERROR;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (!list) return CKR_ARGUMENTS_BAD;
  if (Load() != CKR_OK) return CKR_GENERAL_ERROR;
  *list = &g_ours;
  return CKR_OK;
}
