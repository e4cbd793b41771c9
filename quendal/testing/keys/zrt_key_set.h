#pragma once
// The ZRT key set as the CD-ROMs bring it, made on a test token: two RSA-2048 pairs and six 32-byte
// generic secrets, token objects found by CKA_ID.
#include <gtest/gtest.h>

#include <string>

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "keys/zrtkeys.h"

namespace zrt_test {

inline CK_FUNCTION_LIST_PTR F() { return CPkcsContext::GetInstancePkcsContext()->GetFunctionList(); }

inline void MakeRsaPair(CCryptoSession& s, const std::string& id) {
  CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_ULONG bits = 2048;
  CK_BBOOL yes = CK_TRUE;
  unsigned char e[] = {1, 0, 1};
  CK_ATTRIBUTE pubT[] = {{CKA_TOKEN, &yes, 1}, {CKA_VERIFY, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits},
                         {CKA_PUBLIC_EXPONENT, e, 3}, {CKA_ID, const_cast<char*>(id.data()), id.size()}};
  CK_ATTRIBUTE privT[] = {{CKA_TOKEN, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_ID, const_cast<char*>(id.data()), id.size()}};
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  ASSERT_EQ(CKR_OK, F()->C_GenerateKeyPair(s, &gen, pubT, 5, privT, 3, &pub, &priv));
}

// A secret of 32 bytes of `fill`.
inline CK_OBJECT_HANDLE MakeSecret(CCryptoSession& s, const std::string& id, unsigned char fill = 'v') {
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_GENERIC_SECRET;
  CK_BBOOL yes = CK_TRUE;
  std::string value(32, static_cast<char>(fill));
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},  {CKA_KEY_TYPE, &type, sizeof type},
                      {CKA_TOKEN, &yes, 1},           {CKA_SIGN, &yes, 1},
                      {CKA_EXTRACTABLE, &yes, 1},     {CKA_VALUE, value.data(), value.size()},
                      {CKA_ID, const_cast<char*>(id.data()), id.size()}};
  CK_OBJECT_HANDLE h = 0;
  EXPECT_EQ(CKR_OK, F()->C_CreateObject(s, t, 7, &h));
  return h;
}

// The whole set, each secret with its own bytes.
inline void MakeZrtSet(CCryptoSession& s) {
  for (int i = 0; i < kZrtKeyPairCount; ++i) MakeRsaPair(s, kZrtKeyLabels[i]);
  for (int i = kZrtKeyPairCount; i < kZrtKeyLabelCount; ++i)
    MakeSecret(s, kZrtKeyLabels[i], static_cast<unsigned char>(0x40 + i));
}

// The bytes of key file `i` of a ZRT CD-ROM from the key's saved blob: a pair's file holds its
// public half before the private one.
inline std::string CdromKeyFileBytes(int i, const CBuffer& saved) {
  CBuffer b = saved;
  if (i < kZrtKeyPairCount) {
    b = SaveKeyByLabel(kZrtKeyLabels[i], CKO_PUBLIC_KEY);
    b += saved;
  }
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Size());
}

}  // namespace zrt_test
