// Open and save of a users-and-profiles file of 1,000 users and 100 profiles beside the card
// operations alone (decipher and seal check, or key renewal, encipher and seal, of the same bytes),
// and the rights check over every command number of the five domains.
#include <benchmark/benchmark.h>

#include <memory>

#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "platform/testing/card_session.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"

namespace {

struct Bench {
  nbx::test::CardSession card;
  std::unique_ptr<CCryptoSession>& session = card.session;
  CProfileList profiles;
  CUserList users;

  Bench() {
    if (!card.open(kLkc4ModuleName, {"NBX"})) std::abort();
    GenerateRightsSignatureKey(*session, RightsNbx);
    GenerateRightsEncryptionKey(*session, RightsNbx);
    for (int i = 0; i < 100; ++i) {
      auto* p = new CProfile(RightsNbx);
      p->m_name = "Profile " + std::to_string(i);
      p->m_description = "Operators of site " + std::to_string(i);
      for (std::size_t s = 0; s < p->m_rights.size(); ++s) p->m_rights[s] = (s + i) % 2;
      profiles.push_back(p);
    }
    for (int i = 0; i < 1000; ++i) {
      auto* u = new CUser;
      u->m_login = "user" + std::to_string(i);
      u->m_detailedName = "User number " + std::to_string(i);
      u->m_profileName = "Profile " + std::to_string(i % 100);
      u->m_passwordData = std::string(24, static_cast<char>(i));
      users.push_back(u);
    }
  }
  ~Bench() {
    ClearProfiles(profiles);
    ClearUsers(users);
    card.close();
  }
};

Bench& B() {
  static Bench b;
  return b;
}

void BM_SaveUsersFile(benchmark::State& state) {
  Bench& b = B();
  for (auto _ : state)
    if (SaveProfilesAndUsers(*b.session, b.profiles, b.users, RightsNbx) != 0) state.SkipWithError("save failed");
}

void BM_OpenUsersFile(benchmark::State& state) {
  Bench& b = B();
  SaveProfilesAndUsers(*b.session, b.profiles, b.users, RightsNbx);
  for (auto _ : state) {
    CProfileList p;
    CUserList u;
    if (RestoreProfilesAndUsersFromFile(*b.session, RightsNbx, p, u) != 0) state.SkipWithError("open failed");
    ClearProfiles(p);
    ClearUsers(u);
  }
}

// The card's part of a save: two key generations, two destructions, encipher and seal of the bytes.
void BM_CardPartOfSave(benchmark::State& state) {
  Bench& b = B();
  CBuffer archive;
  WriteNbxProfilesAndUsers(b.profiles, b.users, archive);
  CBuffer padded = archive + CBuffer(nullptr, 8 - archive.Size() % 8, 1);
  for (auto _ : state) {
    CCryptoKey s = GenerateRightsSignatureKey(*b.session, RightsYrt);
    CCryptoKey e = GenerateRightsEncryptionKey(*b.session, RightsYrt);
    CKeyProfile cp(KeyCipherLocalFile, NoEnv), sp(KeyIntegrityLocalFile, NoEnv);
    CK_MECHANISM cm = cp.Cipher(), sm = sp.Sign();
    CBuffer c, t;
    b.session->Encrypt(cm, e, padded, c);
    b.session->Sign(sm, s, c, t);
    b.session->Destroy(s);
    b.session->Destroy(e);
  }
  state.counters["bytes"] = static_cast<double>(padded.Size());
}

// The card's part of an open: the seal check and the decipher of the same bytes.
void BM_CardPartOfOpen(benchmark::State& state) {
  Bench& b = B();
  CBuffer sealed;
  EncodeProfilesAndUsers(*b.session, b.profiles, b.users, RightsNbx, sealed);
  std::size_t offset = 0;
  CBuffer c(nullptr, sealed.Size() - 16), t(nullptr, 16);
  sealed.Get(offset, c);
  sealed.Get(offset, t);
  for (auto _ : state) {
    CBuffer p;
    VerifyWithKey(*b.session, c, t, "AYEUad");
    DecipherWithKey(*b.session, c, p, "TEGZgc");
    benchmark::DoNotOptimize(p.Size());
  }
}

void BM_ArchiveOnly(benchmark::State& state) {
  Bench& b = B();
  for (auto _ : state) {
    CBuffer a;
    WriteNbxProfilesAndUsers(b.profiles, b.users, a);
    CProfileList p;
    CUserList u;
    ReadNbxProfilesAndUsers(a, p, u);
    ClearProfiles(p);
    ClearUsers(u);
  }
}

// Every known command number of every domain for a user in the middle of the users list.
void BM_RightsCheckAllCommands(benchmark::State& state) {
  Bench& b = B();
  std::vector<std::pair<int, unsigned>> known;
  for (int d = 0; d < 5; ++d)
    for (unsigned c = 0; c < 182; ++c)
      if (GetCommandSlot(d, c) >= 0) known.push_back({d, c});
  CProfileList byDomain[5];
  for (int d = 0; d < 5; ++d) {
    auto* p = new CProfile(static_cast<deviceRightsType>(d));
    p->m_name = "Profile 50";
    byDomain[d].push_back(p);
  }
  for (auto _ : state)
    for (auto [d, c] : known)
      benchmark::DoNotOptimize(GetCommandUserRights(c, "user550", d, d == 0 ? b.profiles : byDomain[d], b.users));
  state.counters["checks"] = static_cast<double>(known.size());
  for (auto& l : byDomain) ClearProfiles(l);
}

BENCHMARK(BM_SaveUsersFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardPartOfSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenUsersFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardPartOfOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RightsCheckAllCommands)->Unit(benchmark::kMicrosecond);

}  // namespace
