#pragma once
// The keys on the card slots' test world: LKC2 software tokens, each logged in as a service slot
// of the application, device and group keys made as the console makes them, devices and groups of
// the configuration, and the check values that tell key objects apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/accessors.h"
#include "app/quendalapp.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "keys/installed.h"
#include "model/clients.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/testing/card_session.h"
#include "slot_key_objects.h"
#include "zrt_key_set.h"

namespace slot_keys {

using zrt_test::F;

inline void KeepSlotSession(CCryptoSession*) {}

// What tells the token objects with the identifier apart: their check values, sorted.
inline std::vector<std::string> Values(CCryptoSession& s, const std::string& id) {
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE t[] = {{CKA_TOKEN, &yes, 1}, {CKA_ID, const_cast<char*>(id.data()), id.size()}};
  std::vector<std::string> out;
  if (F()->C_FindObjectsInit(s, t, 2) != CKR_OK) return out;
  CK_OBJECT_HANDLE h;
  CK_ULONG n = 0;
  std::vector<CK_OBJECT_HANDLE> found;
  while (F()->C_FindObjects(s, &h, 1, &n) == CKR_OK && n == 1) found.push_back(h);
  F()->C_FindObjectsFinal(s);
  for (CK_OBJECT_HANDLE o : found) {
    std::string v(16, '\0');
    CK_ATTRIBUTE a{CKA_CHECK_VALUE, v.data(), v.size()};
    if (F()->C_GetAttributeValue(s, o, &a, 1) != CKR_OK) v = "?";
    else v.resize(a.ulValueLen);
    out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}
// The check values of the identifier's objects over every slot.
inline std::vector<std::string> AllValues(std::vector<std::unique_ptr<CCryptoSession>>& sessions, const std::string& id) {
  std::vector<std::string> all;
  for (auto& session : sessions)
    for (const std::string& v : Values(*session, id)) all.push_back(v);
  std::sort(all.begin(), all.end());
  return all;
}

// The card of `count` LKC2 tokens, each logged in as its service slot, with the application's
// sessions on them.
class SlotKeys : public ::testing::Test {
 protected:
  void open(int count) {
    std::vector<std::string> labels;
    for (int i = 0; i < count; ++i) labels.push_back(i == 0 ? "NBX" : "NBX" + std::to_string(i + 1));
    ASSERT_TRUE(card.open(kLkc2ModuleName, labels, "1234", false));
    app = std::make_unique<CQuendalApp>();
    for (int i = 0; i < count; ++i) {
      sessions.push_back(std::make_unique<CCryptoSession>(i));
      CK_UTF8CHAR pin[] = "1234";
      const CK_RV rv = F()->C_Login(*sessions.back(), CKU_USER, pin, 4);
      ASSERT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) << rv;
      app->m_pSlotSessions[i].reset(sessions.back().get(), KeepSlotSession);
      CK_TOKEN_INFO info;
      F()->C_GetTokenInfo(CCryptoSession::GetService().GetSlotId(i), &info);
      std::string label(reinterpret_cast<char*>(info.label), sizeof info.label);
      label.erase(label.find_last_not_of(' ') + 1);
      for (const nbx::test::Token& t : card.tokens)
        if (label == t.label) tokenOf.push_back(t);
    }
    ASSERT_EQ(tokenOf.size(), static_cast<std::size_t>(count));
    app->m_nCryptoSlotCount = count;
    SetCryptoSlotCount(count);
    SetMainCryptoSessionIndex(0);
    ASSERT_TRUE(SetInstalledValue(kZodPersoKeysValue, "ZRT CD 1"));
  }
  void TearDown() override {
    devices.clear();
    groups.clear();
    if (app)
      for (auto& s : app->m_pSlotSessions) s.reset();
    sessions.clear();
    card.close();
    app.reset();
    SetCryptoSlotCount(0);
  }
  CCryptoSession& s(int slot) { return *sessions[static_cast<std::size_t>(slot)]; }
  CZephDevice* Device(const std::string& name, std::uint32_t number) {
    auto* d = new CZephDevice(name, ModelZeph3, 0x0B000001 + number, 0xFFFFFF00, 0, 0, 0, 0, 0x0C000001 + number,
                              0xFFFFFFFF, 0, 0, 0, 0, 0x0A000001, 0, 1);
    const std::string id = number ? DeviceId(number) : std::string();
    d->SetBaseKeyId(CBuffer(id.data(), id.size()));
    devices.emplace_back(d);
    return d;
  }
  CVpnClientGroup* Group(const std::string& name, std::int32_t identity) {
    CVpnClientGroup* g = CVpnClientGroup::CreateWithIdentity(name, identity);
    groups.emplace_back(g);
    return g;
  }
  std::vector<std::string> Messages() const { return card.messageTexts(); }

  nbx::test::CardSession card;
  std::unique_ptr<CQuendalApp> app;
  std::vector<std::unique_ptr<CCryptoSession>> sessions;
  std::vector<nbx::test::Token> tokenOf;  // the token of each service slot
  std::vector<std::unique_ptr<CZephDevice>> devices;
  std::vector<std::unique_ptr<CVpnClientGroup>> groups;
};

}  // namespace slot_keys
