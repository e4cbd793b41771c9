#pragma once
// The ZOD key manager of the LKC4 card layer: the eight pools (a session and a token pool per key
// type) that CCryptoSession::Key draws from in ZOD mode.
#include <p11-kit/pkcs11.h>

#include "platform/pkcs11/zod.h"

class CZodKeysManagement {
 public:
  static CZodKeysManagement* GetInstanceZodKeysManager();
  // Keeps a copy of the record, logs each pool and scans (mode 1) or reports every pool (mode 0).
  // Raises CDravitException on a null record.
  CK_RV GetZODParam(_ZOD_PARAM* param);
  CK_RV GetZODKeyStatus();
  // One key of the pool (type, size, token) loaded into the session; 0 handle when none.
  CK_OBJECT_HANDLE Load_Key_ZOD(CK_SESSION_HANDLE s, CK_KEY_TYPE type, CK_ULONG size, bool token,
                                CK_ATTRIBUTE_PTR tmpl, CK_ULONG count);
  bool IsZodMode() const;

 private:
  CZodKeysManagement() = default;
  _ZOD_PARAM m_param{};
  bool m_loaded = false;
  nbx::pkcs11::ZodPools m_pools;
};
