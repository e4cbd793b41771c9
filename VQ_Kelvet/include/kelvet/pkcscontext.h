#pragma once
// The PKCS#11 context: the card module loaded at run time (from an absolute path only: the setting
// "ModulePath" of nbx::pkcs11::kSettingsKey, by default the card stand-in of this build), its function
// list and the card maker's extensions, each looked up in the module and absent when it lacks it.
// The card kind follows the configured logical module name (setting "Module", default "kavrik.dll").
#include <string>

#include <p11-kit/pkcs11.h>

#include "platform/pkcs11/card.h"
#include "platform/pkcs11/zod.h"

class CCryptoService;

inline constexpr const char* kLkc4ModuleName = "kavrik.dll";
inline constexpr const char* kLkc2ModuleName = "lorvex_lib.dll";

class CPkcsContext {
 public:
  // Loads the module and makes the single context; false when it cannot be loaded.
  static bool CreateInstance();
  static void DeleteInstance();
  static CPkcsContext* GetInstancePkcsContext();
  static int IsLKC4();
  static int IsLKC2();

  const std::string& GetModuleName() const { return m_name; }
  CK_FUNCTION_LIST_PTR GetFunctionList() const { return m_list; }
  CK_FUNCTION_LIST_PTR operator->() const { return m_list; }

  // Plain forwarders, the module's CK_RV unchanged.
  CK_RV C_GetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n);
  CK_RV C_GenerateKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR k);
  CK_RV C_UnwrapKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE uk, CK_BYTE_PTR w, CK_ULONG wl,
                    CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR k);
  CK_RV C_DestroyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o);
  CK_RV C_EncryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k);
  CK_RV C_Encrypt(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inl, CK_BYTE_PTR out, CK_ULONG_PTR outl);
  CK_RV C_FindObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n);
  CK_RV C_FindObjects(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR o, CK_ULONG max, CK_ULONG_PTR n);
  CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE s);

  // The card maker's extensions. RQ7300_* answer 84 (CKR_FUNCTION_NOT_SUPPORTED) on the LKC4 module
  // or when the module lacks them; RQ7300_GetTokenStatus, LKC4_GetTokenStatus and
  // VZE_UpdateTokenObjectList answer on both kinds.
  CK_RV RQ7300_UserLogin(CK_SLOT_ID slot, const char* login);
  CK_RV RQ7300_CreateUserAdminCard(CK_SLOT_ID slot, const char* login);
  CK_RV RQ7300_Save_Keys(CK_SLOT_ID slot, CK_ULONG first, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_ULONG cls,
                         CK_BYTE_PTR out, CK_ULONG_PTR len);
  CK_RV RQ7300_Reload_Keys(CK_SLOT_ID slot, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_BYTE_PTR blob, CK_ULONG_PTR len);
  CK_RV RQ7300_GetTokenStatus(CK_SLOT_ID slot, nbx::pkcs11::rq_status_token* status);
  CK_RV LKC4_GetTokenStatus(CK_SLOT_ID slot, nbx::pkcs11::rq_status_token* status);
  CK_RV RQ7300_GetCardVersion(char* out, CK_ULONG size);
  CK_RV VZE_UpdateTokenObjectList(CK_SLOT_ID slot);
  CK_RV RQ7300_CREATE_VPNC(CK_ULONG session, CK_ULONG key, CK_ULONG group, CK_ULONG client);
  CK_RV RQ7300_CreateInstall_VPN(CCryptoService* service, void* record, CK_ULONG key);
  CK_RV RQ7300_Login(CK_ULONG a, CK_ULONG b);
  CK_RV RQ7300_GetZODParam(CK_ZOD_PARAM* param);
  CK_RV LKC4_GetZODParam(_ZOD_PARAM* param);
  CK_RV RQ7300_GetZODKeyStatus();

  // The card's own operations used by the crypto session (present on both kinds).
  CK_RV VZE_TransWrapKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR um, CK_OBJECT_HANDLE oldKey, CK_MECHANISM_PTR wm,
                         CK_OBJECT_HANDLE newKey, CK_BYTE_PTR in, CK_ULONG inl, CK_BYTE_PTR out, CK_ULONG_PTR outl);
  CK_RV VZE_SaveKeysWithHandles(CK_SESSION_HANDLE s, const CK_OBJECT_HANDLE* keys, CK_ULONG n, CK_BYTE_PTR out,
                                CK_ULONG_PTR len);

  ~CPkcsContext();

 private:
  CPkcsContext() = default;
  void* Sym(const char* name) const;
  void* m_dl = nullptr;
  CK_FUNCTION_LIST_PTR m_list = nullptr;
  std::string m_name;
  bool m_lkc4 = true;
};
