// The personalisation keys on the card sessions: the application's table of them and the label of
// the installed set.
#include <string>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/resource.h"
#include "app/startup.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "platform/registry/registry.h"

using nbx::registry::Root;

namespace {

constexpr const char* kZodPersoKeysValue = "ZOD perso keys";
constexpr int kTableSlots = 4;

// The key of that class and label on the session, 0 when there is none.
CCryptoKey FindByLabel(CCryptoSession& session, CK_OBJECT_CLASS cls, const char* label) {
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_LABEL, const_cast<char*>(label), std::char_traits<char>::length(label)}};
  return CCryptoKey(session.Find(t, 2));
}

// One slot's row of the personalisation key table, in its order: the two halves of each RSA pair,
// then the secret keys. True when every key was found.
bool FindZodPersoKeys(CCryptoSession& session, CCryptoKey (&row)[10]) {
  static constexpr const char* kPairs[] = {"KRSAPERS", "KRSATCIK"};
  static constexpr const char* kSecrets[] = {"KAUTHCLI", "KDCIKMAS", "KMASTCA", "KMASTCC", "KMASTTA", "KMASTTC"};
  int i = 0;
  for (const char* label : kPairs) {
    row[i++] = FindByLabel(session, CKO_PUBLIC_KEY, label);
    row[i++] = FindByLabel(session, CKO_PRIVATE_KEY, label);
  }
  for (const char* label : kSecrets) row[i++] = FindByLabel(session, CKO_SECRET_KEY, label);
  for (const CCryptoKey& k : row)
    if (k == 0) return false;
  return true;
}

}  // namespace

int CheckZodPersoKeysInstalled(std::string& installed) {
  installed.clear();
  CQuendalApp* app = GetQuendalApp();
  if (!app) return 0;
  std::string key =
      nbx::registry::appSection(app->m_pszRegistryKey, app->m_pszProfileName, ConsoleText::text(IDS_INSTALLED_SECTION));
  installed = nbx::registry::getString(Root::CurrentUser, key, kZodPersoKeysValue).value_or("");
  bool all = app->m_nCryptoSlotCount > 0;
  for (int i = 0; i < app->m_nCryptoSlotCount && i < kTableSlots; ++i) {
    for (CCryptoKey& k : app->m_ZodKeys[i]) k = CCryptoKey();
    CCryptoSession* s = app->SlotCryptoSession(i);
    try {
      if (!s || !FindZodPersoKeys(*s, app->m_ZodKeys[i])) all = false;
    } catch (const CDravitException&) {
      all = false;
    }
  }
  app->m_bZrtKeysInstalled = all ? 1 : 0;
  return app->m_bZrtKeysInstalled;
}
