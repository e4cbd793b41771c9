/*
 * Loads the PKCS#11 module named in the registry, once for the process, and forwards calls to it.
 * Standard calls go through the module's function list, while vendor extensions are looked up by
 * symbol name on each call. CreateInstance has to succeed first; until then GetInstancePkcsContext
 * returns null. Calls that make, destroy or reload keys also report to the key index, so that its
 * listings can follow the token.
 */
#include "kelvet/pkcscontext.h"

#include <dlfcn.h>

#include "kelvet/cryptozod.h"
#include "kelvet/keyindex.h"
#include "platform/registry/registry.h"

#ifndef NBX_PKCS11_MODULE_DEFAULT
#define NBX_PKCS11_MODULE_DEFAULT ""
#endif

namespace {
// Null before CreateInstance succeeds and again after DeleteInstance; the static queries below
// then answer null or 0.
CPkcsContext* gPkcsContext = nullptr;
}

// A repeated call returns true at once and does not read the settings again. The instance is
// published only after the module has loaded and given its function list, so a failure leaves
// nothing behind and the call can be repeated.
bool CPkcsContext::CreateInstance() {
  if (gPkcsContext) return true;
  using namespace nbx;
  std::string path = registry::getString(registry::Root::LocalMachine, pkcs11::kSettingsKey, "ModulePath")
                         .value_or(NBX_PKCS11_MODULE_DEFAULT);
  if (path.empty() || path[0] != '/') return false;  // never a bare name searched in the library path
  // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
  // keeps the module's symbols from serving libraries loaded later.
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) return false;
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(dl, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR list = nullptr;
  // The list lives inside the module, so the library stays open as long as the context does and is
  // closed here only on failure.
  if (!get || get(&list) != CKR_OK || !list) {
    dlclose(dl);
    return false;
  }
  auto* c = new CPkcsContext;
  c->m_dl = dl;
  c->m_list = list;
  // With no name configured the module counts as LKC4, which shuts off the extensions reserved for
  // LKC2.
  c->m_name = registry::getString(registry::Root::LocalMachine, pkcs11::kSettingsKey, "Module").value_or(kLkc4ModuleName);
  c->m_lkc4 = c->m_name == kLkc4ModuleName;
  if (!c->m_lkc4 && c->m_name != kLkc2ModuleName) c->m_lkc4 = false;
  gPkcsContext = c;
  return true;
}

// Unloads the module as well, so context pointers handed out earlier must no longer be used. A
// second call does nothing.
void CPkcsContext::DeleteInstance() {
  delete gPkcsContext;
  gPkcsContext = nullptr;
}

CPkcsContext::~CPkcsContext() {
  if (m_dl) dlclose(m_dl);
}

CPkcsContext* CPkcsContext::GetInstancePkcsContext() { return gPkcsContext; }
int CPkcsContext::IsLKC4() { return gPkcsContext && gPkcsContext->m_lkc4 ? 1 : 0; }
// Not the opposite of IsLKC4: a module with some other name gives 0 for both.
int CPkcsContext::IsLKC2() { return gPkcsContext && gPkcsContext->m_name == kLkc2ModuleName ? 1 : 0; }

void* CPkcsContext::Sym(const char* name) const { return m_dl ? dlsym(m_dl, name) : nullptr; }

CK_RV CPkcsContext::C_GetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  return m_list->C_GetAttributeValue(s, o, t, n);
}
CK_RV CPkcsContext::C_GenerateKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR t, CK_ULONG n,
                                  CK_OBJECT_HANDLE_PTR k) {
  const CK_RV rv = m_list->C_GenerateKey(s, m, t, n, k);
  // Noted only after success, when the new handle is known; each thread's listing then reads just
  // this key at its next search.
  if (rv == CKR_OK && k) kelvet::NoteTokenKeyCreated(*k);
  return rv;
}
CK_RV CPkcsContext::C_UnwrapKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE uk, CK_BYTE_PTR w,
                                CK_ULONG wl, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR k) {
  const CK_RV rv = m_list->C_UnwrapKey(s, m, uk, w, wl, t, n, k);
  if (rv == CKR_OK && k) kelvet::NoteTokenKeyCreated(*k);
  return rv;
}
CK_RV CPkcsContext::C_DestroyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
  const CK_RV rv = m_list->C_DestroyObject(s, o);
  // A refused destruction is not noted, since the key is still there.
  if (rv == CKR_OK) kelvet::NoteTokenKeyDestroyed(o);
  return rv;
}
CK_RV CPkcsContext::C_EncryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
  return m_list->C_EncryptInit(s, m, k);
}
CK_RV CPkcsContext::C_Encrypt(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inl, CK_BYTE_PTR out, CK_ULONG_PTR outl) {
  return m_list->C_Encrypt(s, in, inl, out, outl);
}
CK_RV CPkcsContext::C_FindObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  return m_list->C_FindObjectsInit(s, t, n);
}
CK_RV CPkcsContext::C_FindObjects(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR o, CK_ULONG max, CK_ULONG_PTR n) {
  return m_list->C_FindObjects(s, o, max, n);
}
CK_RV CPkcsContext::C_FindObjectsFinal(CK_SESSION_HANDLE s) { return m_list->C_FindObjectsFinal(s); }

// Body of an extension call. Every path returns, so a statement placed after it would not run. The
// flag lkc2only shuts out LKC4 alone; a module of another name still gets the symbol lookup. proto
// and args come in parentheses to pass as single arguments, so f args becomes f(slot, login). The
// cast is unchecked, and proto must match the module's function exactly.
#define NBX_EXT(name, lkc2only, proto, args)                       \
  do {                                                             \
    if ((lkc2only) && m_lkc4) return CKR_FUNCTION_NOT_SUPPORTED;   \
    auto f = reinterpret_cast<CK_RV(*) proto>(Sym(name));          \
    if (!f) return CKR_FUNCTION_NOT_SUPPORTED;                     \
    return f args;                                                 \
  } while (0)

CK_RV CPkcsContext::RQ7300_UserLogin(CK_SLOT_ID slot, const char* login) {
  NBX_EXT("RQ7300_UserLogin", true, (CK_SLOT_ID, const char*), (slot, login));
}
CK_RV CPkcsContext::RQ7300_CreateUserAdminCard(CK_SLOT_ID slot, const char* login) {
  NBX_EXT("RQ7300_CreateUserAdminCard", true, (CK_SLOT_ID, const char*), (slot, login));
}
CK_RV CPkcsContext::RQ7300_Save_Keys(CK_SLOT_ID slot, CK_ULONG first, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_ULONG cls,
                                     CK_BYTE_PTR out, CK_ULONG_PTR len) {
  NBX_EXT("RQ7300_Save_Keys", true,
          (CK_SLOT_ID, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR),
          (slot, first, t, n, cls, out, len));
}
CK_RV CPkcsContext::RQ7300_Reload_Keys(CK_SLOT_ID slot, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_BYTE_PTR blob,
                                       CK_ULONG_PTR len) {
  // Stands before the macro because the macro returns. No handles are known here, so the change is
  // of unknown kind and makes every thread list its keys again.
  kelvet::NoteTokenKeysChanged();
  NBX_EXT("RQ7300_Reload_Keys", true, (CK_SLOT_ID, CK_ATTRIBUTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR),
          (slot, t, n, blob, len));
}
CK_RV CPkcsContext::RQ7300_GetTokenStatus(CK_SLOT_ID slot, nbx::pkcs11::rq_status_token* status) {
  NBX_EXT("RQ7300_GetTokenStatus", false, (CK_SLOT_ID, nbx::pkcs11::rq_status_token*), (slot, status));
}
CK_RV CPkcsContext::LKC4_GetTokenStatus(CK_SLOT_ID slot, nbx::pkcs11::rq_status_token* status) {
  // Looks up the same symbol as RQ7300_GetTokenStatus, so the two methods give the same answer on
  // either module.
  NBX_EXT("RQ7300_GetTokenStatus", false, (CK_SLOT_ID, nbx::pkcs11::rq_status_token*), (slot, status));
}
CK_RV CPkcsContext::RQ7300_GetCardVersion(char* out, CK_ULONG size) {
  NBX_EXT("RQ7300_GetCardVersion", true, (char*, CK_ULONG), (out, size));
}
CK_RV CPkcsContext::VZE_UpdateTokenObjectList(CK_SLOT_ID slot) {
  NBX_EXT("VZE_UpdateTokenObjectList", false, (CK_SLOT_ID), (slot));
}
CK_RV CPkcsContext::RQ7300_CREATE_VPNC(CK_ULONG session, CK_ULONG key, CK_ULONG group, CK_ULONG client) {
  kelvet::NoteTokenKeysChanged();
  NBX_EXT("RQ7300_CREATE_VPNC", true, (CK_ULONG, CK_ULONG, CK_ULONG, CK_ULONG), (session, key, group, client));
}
CK_RV CPkcsContext::RQ7300_CreateInstall_VPN(CCryptoService* service, void* record, CK_ULONG key) {
  // As with the reload, the keys touched are not known by handle, so the listings must be made
  // again.
  kelvet::NoteTokenKeysChanged();
  NBX_EXT("RQ7300_CreateInstall_VPN", true, (void*, void*, CK_ULONG), (service, record, key));
}
CK_RV CPkcsContext::RQ7300_Login(CK_ULONG a, CK_ULONG b) {
  NBX_EXT("RQ7300_Login", true, (CK_ULONG, CK_ULONG), (a, b));
}
CK_RV CPkcsContext::RQ7300_GetZODParam(CK_ZOD_PARAM* param) {
  NBX_EXT("RQ7300_GetZODParam", true, (CK_ZOD_PARAM*), (param));
}
// Answered inside this process by the ZOD manager, not by the module.
CK_RV CPkcsContext::LKC4_GetZODParam(_ZOD_PARAM* param) {
  if (!m_lkc4) return CKR_FUNCTION_NOT_SUPPORTED;
  return CZodKeysManagement::GetInstanceZodKeysManager()->GetZODParam(param);
}
CK_RV CPkcsContext::RQ7300_GetZODKeyStatus() {
  // Written out without NBX_EXT because LKC4 is not refused here but served by the ZOD manager;
  // other modules are asked for the symbol.
  if (m_lkc4) return CZodKeysManagement::GetInstanceZodKeysManager()->GetZODKeyStatus();
  auto f = reinterpret_cast<CK_RV (*)()>(Sym("RQ7300_GetZODKeyStatus"));
  return f ? f() : CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV CPkcsContext::VZE_TransWrapKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR um, CK_OBJECT_HANDLE oldKey,
                                     CK_MECHANISM_PTR wm, CK_OBJECT_HANDLE newKey, CK_BYTE_PTR in, CK_ULONG inl,
                                     CK_BYTE_PTR out, CK_ULONG_PTR outl) {
  NBX_EXT("VZE_TransWrapKey", false,
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR,
           CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR),
          (s, um, oldKey, wm, newKey, in, inl, out, outl));
}
CK_RV CPkcsContext::VZE_SaveKeysWithHandles(CK_SESSION_HANDLE s, const CK_OBJECT_HANDLE* keys, CK_ULONG n,
                                            CK_BYTE_PTR out, CK_ULONG_PTR len) {
  NBX_EXT("VZE_SaveKeysWithHandles", false,
          (CK_SESSION_HANDLE, const CK_OBJECT_HANDLE*, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR), (s, keys, n, out, len));
}
#undef NBX_EXT
