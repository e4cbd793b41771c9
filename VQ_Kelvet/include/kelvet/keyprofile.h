#pragma once
// Key profiles: the rows of the key-profile table (generation, unwrap template, wrap, cipher and
// signature mechanisms by key kind and environment).
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "kelvet/buffer.h"

enum EKeyProfileType : int {
  KeyNbx = 2,
  KeyBase = 3,
  KeyData = 4,
  KeyAuthentication = 6,
  KeyClientGroup = 9,
  KeyPassClient = 10,
  KeyIntegrityLocalFile = 11,
  KeyCipherLocalFile = 12,
  KeyIntegritySHA1 = 15,
  KeyCipherAES = 16,
  KeyBase_Kbi = 17,
  KeyBase_Kbc = 18,
  KeyDataAES = 19,
  KeyAuthenticationSHA1 = 21,
  KeyAdminCipherDerived = 30,
  KeyAdminIntegrityDerived = 31,
  KeyFileWrap = 35,
  NoKey = 37,
  KeyIntegritySHA256 = 38,
  KeyBase_KbiSHA256 = 42,
};

enum EKeyProfileEnvironment : int { NoEnv = 0, DevJxb = 1, DevZeph = 2, NetZephOnly = 3 };

// A mechanism and a template; the pointers refer into the CKeyProfile that made it.
struct SCryptoKeyProfile {
  CK_MECHANISM mechanism{0, nullptr, 0};
  CK_ATTRIBUTE_PTR pTemplate = nullptr;
  CK_ULONG ulCount = 0;
};

struct SKeyProfileRow;

class CKeyProfile {
 public:
  CKeyProfile(EKeyProfileType type, EKeyProfileEnvironment env, const CBuffer& id = CBuffer());
  CKeyProfile(const CKeyProfile&);
  CKeyProfile& operator=(const CKeyProfile&);
  ~CKeyProfile();

  // Each raises CDravitException when the row has no such entry.
  SCryptoKeyProfile Generate();                           // "Key generation not expected"
  SCryptoKeyProfile Generate(const std::string& param);   // derivation form, the text as parameter
  SCryptoKeyProfile GenerateUnwrap();                     // "Key generation with unwrap not expected"
  CK_MECHANISM Wrap();                                    // "Wrap not expected"
  CK_MECHANISM Cipher();                                  // "Cipher not expected"
  CK_MECHANISM Sign();                                    // "Sign not expected"

  EKeyProfileType GetType() const { return m_type; }
  EKeyProfileEnvironment GetEnvironment() const { return m_env; }
  bool HasRow() const { return m_row != nullptr; }

 private:
  void Build();
  EKeyProfileType m_type;
  EKeyProfileEnvironment m_env;
  CBuffer m_id;
  const SKeyProfileRow* m_row = nullptr;
  // Storage the templates point into.
  CK_OBJECT_CLASS m_class = CKO_SECRET_KEY;
  CK_KEY_TYPE m_keyType = 0;
  CK_ULONG m_valueLen = 0;
  CK_BBOOL m_true = CK_TRUE, m_false = CK_FALSE;
  std::string m_param;
  std::vector<CK_ATTRIBUTE> m_generate, m_unwrap;
};
