/*
 * Keeps one process-wide set of ZOD parameters and feeds the key pools built from them.
 * GetZODParam has to run first: it stores the parameters, translates each pool description, wraps
 * the caller's callbacks and hands everything to m_pools. Until then a status request does nothing
 * and a key request yields handle 0.
 */
#include "kelvet/cryptozod.h"

#include <cstring>
#include <string>

#include "cryptoraise.h"
#include "platform/base/format.h"

CZodKeysManagement* CZodKeysManagement::GetInstanceZodKeysManager() {
  static CZodKeysManagement* manager = new CZodKeysManagement;  // lives for the program
  return manager;
}

CK_RV CZodKeysManagement::GetZODParam(_ZOD_PARAM* param) {
  if (!param) KELVET_RAISE("ZOD param null or incomplete", CKR_OK);
  m_param = *param;
  m_loaded = true;
  std::vector<nbx::pkcs11::ZodPool> pools;
  std::string log = "GetZODParam";
  for (const auto& d : m_param.pools) {
    nbx::pkcs11::ZodPool p;
    p.keyType = d.keyType;
    p.keySize = d.keySize;
    p.token = d.token != 0;
    p.lowThreshold = d.lowThreshold;
    // The field may fill its array without a terminating zero, so strnlen keeps the read inside
    // it.
    p.folder.assign(d.folder, strnlen(d.folder, sizeof d.folder));
    log += nbx::format("\nKeys Type %u Size %u Token %u Threshold %u FullPathName %s", d.keyType, d.keySize,
                       unsigned(d.token), d.lowThreshold, p.folder.c_str());
    pools.push_back(std::move(p));
  }
  KELVET_TRACE(log, CKR_OK);
  nbx::pkcs11::ZodHooks hooks;
  // The two lock hooks are taken as a pair: with only one given, neither is set.
  if (m_param.lock && m_param.unlock) {
    hooks.lock = m_param.lock;
    hooks.unlock = m_param.unlock;
  }
  if (ZodEventCallbackLkc4 ev = m_param.event)
    hooks.event = [ev](int event, int mode, const nbx::pkcs11::ZodPool& p, const char* text) {
      ev(event, mode, p.keyType, p.keySize, p.token ? 1 : 0, text);
    };
  m_pools.Set(m_param.mode, std::move(pools), std::move(hooks));
  return CKR_OK;
}

CK_RV CZodKeysManagement::GetZODKeyStatus() {
  if (m_loaded) m_pools.Status();
  return CKR_OK;
}

bool CZodKeysManagement::IsZodMode() const { return m_loaded && m_param.mode == 1; }

CK_OBJECT_HANDLE CZodKeysManagement::Load_Key_ZOD(CK_SESSION_HANDLE s, CK_KEY_TYPE type, CK_ULONG size, bool token,
                                                  CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  if (!m_loaded) return 0;
  CK_OBJECT_HANDLE h = 0;
  // Any failure of the draw becomes handle 0; its return code is not passed on.
  return m_pools.Draw(s, type, size, token, tmpl, count, &h) == CKR_OK ? h : 0;
}
