// The keys on the card slots over two LKC2 tokens (tmpfs): the slot reading and the unused device
// keys with 1,000 and 5,000 device keys and 200 group keys, beside the module's own listing of the
// same objects; the distribution of 1,000 device keys beside the card's own save and reload of
// them; the unused device keys window filled with 5,000 rows beside a plain Qt list fill.
#include <benchmark/benchmark.h>

#include <QTreeWidget>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/accessors.h"
#include "app/quendalapp.h"
#include "bench_main.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "keys/basekeys.h"
#include "keys/dialogs/unuseddevicekeys.h"
#include "keys/installed.h"
#include "model/clients.h"
#include "model/zephdevice.h"
#include "platform/testing/card_session.h"
#include "platform/testing/gui.h"
#include "slot_key_objects.h"

namespace {

constexpr int kSlots = 2;
constexpr int kGroupKeys = 200;

void KeepSession(CCryptoSession*) {}
CK_FUNCTION_LIST_PTR F() { return CPkcsContext::GetInstancePkcsContext()->GetFunctionList(); }

// Two logged-in LKC2 slots holding `deviceKeys` device keys (each an AES and a generic-secret
// object, in turn over the slots) and the group keys in slot 0; a device of the configuration for
// every other device key.
struct World {
  nbx::test::CardSession card{true};
  std::unique_ptr<CQuendalApp> app;
  std::vector<std::unique_ptr<CCryptoSession>> sessions;
  std::vector<std::unique_ptr<CZephDevice>> devices;
  std::vector<std::unique_ptr<CVpnClientGroup>> groups;
  int deviceKeys = 0;

  explicit World(int keys) : deviceKeys(keys) {
    if (!card.open(kLkc2ModuleName, {"NBX", "NBX2"}, "1234", false)) std::abort();
    app = std::make_unique<CQuendalApp>();
    for (int i = 0; i < kSlots; ++i) {
      sessions.push_back(std::make_unique<CCryptoSession>(i));
      CK_UTF8CHAR pin[] = "1234";
      const CK_RV rv = F()->C_Login(*sessions.back(), CKU_USER, pin, 4);
      if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) std::abort();
      app->m_pSlotSessions[i].reset(sessions.back().get(), KeepSession);
    }
    app->m_nCryptoSlotCount = kSlots;
    SetCryptoSlotCount(kSlots);
    SetMainCryptoSessionIndex(0);
    if (!SetInstalledValue(kZodPersoKeysValue, "ZRT CD 1")) std::abort();
    for (int i = 1; i <= keys; ++i) {
      const auto number = static_cast<std::uint32_t>(i);
      slot_keys::MakeDeviceKeys(*sessions[static_cast<std::size_t>(i % kSlots)], number);
      if (i % 2) continue;
      const std::string id = slot_keys::DeviceId(number);
      auto* d = new CZephDevice("zeph" + std::to_string(i), ModelZeph3, 0x0B000000u + number, 0xFFFFFF00, 0, 0, 0, 0,
                                0x0C000000u + number, 0xFFFFFFFF, 0, 0, 0, 0, 0x0A000001, 0, 1);
      d->SetBaseKeyId(CBuffer(id.data(), id.size()));
      devices.emplace_back(d);
    }
    for (int g = 1; g <= kGroupKeys; ++g) {
      slot_keys::MakeGroupKey(*sessions[0], g);
      groups.emplace_back(CVpnClientGroup::CreateWithIdentity("group" + std::to_string(g), g));
    }
  }
  ~World() {
    devices.clear();
    groups.clear();
    for (auto& s : app->m_pSlotSessions) s.reset();
    sessions.clear();
    card.close();
    app.reset();
    SetCryptoSlotCount(0);
  }
};

// One world at a time: a benchmark of another size closes the one before; the last goes before the
// program's end, while the card layer is still there.
std::unique_ptr<World> current;

World& world(int deviceKeys) {
  if (!current || current->deviceKeys != deviceKeys) {
    current.reset();
    current = std::make_unique<World>(deviceKeys);
  }
  return *current;
}

void BM_ReadSlotKeys(benchmark::State& state) {
  world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CBaseKeyList list;
    for (int slot = 0; slot < kSlots; ++slot)
      if (!list.ReadSlotKeys(slot)) state.SkipWithError("slot not read");
    benchmark::DoNotOptimize(list.GetCount());
  }
}

void BM_ReadUnusedDeviceKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  world(n);
  for (auto _ : state) {
    CBaseKeyList list;
    if (!list.ReadUnusedDeviceKeys() || list.GetCount() != static_cast<std::size_t>((n + 1) / 2))
      state.SkipWithError("unused keys not read");
  }
}

// The module's own listing: every token object's identifier, class and key type, as the reading asks.
void BM_ModuleListing(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t objects = 0;
    for (auto& s : w.sessions) {
      CK_BBOOL yes = CK_TRUE;
      CK_ATTRIBUTE search{CKA_TOKEN, &yes, 1};
      F()->C_FindObjectsInit(*s, &search, 1);
      std::vector<CK_OBJECT_HANDLE> handles;
      CK_OBJECT_HANDLE batch[64];
      CK_ULONG found = 0;
      while (F()->C_FindObjects(*s, batch, 64, &found) == CKR_OK && found)
        handles.insert(handles.end(), batch, batch + found);
      F()->C_FindObjectsFinal(*s);
      for (CK_OBJECT_HANDLE h : handles) {
        unsigned char id[9];
        CK_OBJECT_CLASS cls = 0;
        CK_KEY_TYPE type = 0;
        CK_ATTRIBUTE read[] = {{CKA_ID, id, sizeof id}, {CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
        F()->C_GetAttributeValue(*s, h, read, 3);
      }
      objects += handles.size();
    }
    benchmark::DoNotOptimize(objects);
  }
}

// The distribution's key moves (read, link, save and destroy, restore in turn); the tokens hold no
// ZRT key set, so its last phase answers false at once and adds nothing to the figure.
void BM_DistributeKeys(benchmark::State& state) {
  world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CKeyDistributionProgress run;
    CBaseKeyList list;
    benchmark::DoNotOptimize(list.DistributeKeys(run));
  }
}

// The card's own save of each device key's two objects from its slot, their destruction, and the
// reload into the slot of the round robin.
void BM_CardSaveAndReload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  World& w = world(n);
  CPkcsContext* card = CPkcsContext::GetInstancePkcsContext();
  std::vector<int> slotOf(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) slotOf[static_cast<std::size_t>(i)] = i % kSlots;
  std::vector<unsigned char> blob(4096);
  for (auto _ : state) {
    int next = 0;
    for (int i = 1; i <= n; ++i) {
      const std::string id = slot_keys::DeviceId(static_cast<std::uint32_t>(i));
      CK_ATTRIBUTE t{CKA_ID, const_cast<char*>(id.data()), id.size()};
      int& slot = slotOf[static_cast<std::size_t>(i)];
      CCryptoSession& from = *w.sessions[static_cast<std::size_t>(slot)];
      CK_ULONG length = blob.size();
      if (card->RQ7300_Save_Keys(CCryptoSession::GetService().GetSlotId(slot), 1, &t, 1, CKO_SECRET_KEY, blob.data(),
                                 &length) != CKR_OK) {
        state.SkipWithError("save failed");
        return;
      }
      CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
      CK_ATTRIBUTE f[] = {t, {CKA_CLASS, &cls, sizeof cls}};
      CK_OBJECT_HANDLE objects[2];
      CK_ULONG found = 0;
      F()->C_FindObjectsInit(from, f, 2);
      F()->C_FindObjects(from, objects, 2, &found);
      F()->C_FindObjectsFinal(from);
      for (CK_ULONG k = 0; k < found; ++k) F()->C_DestroyObject(from, objects[k]);
      slot = next;
      next = (next + 1) % kSlots;
      if (card->RQ7300_Reload_Keys(CCryptoSession::GetService().GetSlotId(slot), nullptr, 0, blob.data(), &length) !=
          CKR_OK) {
        state.SkipWithError("reload failed");
        return;
      }
    }
  }
}

// The window's Refresh: the card read and the rows inserted at the top (every key unused: the
// devices of the configuration go first).
void BM_UnusedKeysWindow(benchmark::State& state) {
  world(static_cast<int>(state.range(0))).devices.clear();
  for (auto _ : state) {
    CUnusedDeviceKeys d;
    int rows = 0;
    nbx::test::runModal(d, [&] { rows = d.GetKeyCount(); });
    if (rows != state.range(0)) state.SkipWithError("rows missing");
  }
}

// The same number of rows' texts appended to a plain Qt list.
void BM_PlainQtListFill(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    QTreeWidget list;
    list.setColumnCount(3);
    for (int i = 0; i < n; ++i) {
      char address[32];
      std::snprintf(address, sizeof address, "zeph%03d.%03d.%03d.%03d", 0, 0, (i >> 8) & 0xFF, i & 0xFF);
      new QTreeWidgetItem(&list, QStringList{address, "ZRT", QString::number(i % kSlots)});
    }
    benchmark::DoNotOptimize(list.topLevelItemCount());
  }
}

const char* const kSizes[] = {"1000/iterations:1", "5000/iterations:1"};

}  // namespace

namespace nbx::bench {

// Registered in the order of the worlds they need, so that each world is made once; the readings
// come before the distribution of the same world, which leaves a copy of each group key in every
// slot (a later reading would destroy them).
int setUp(int&, char**) {
  auto once = [](benchmark::internal::Benchmark* b) { b->Iterations(1)->Unit(benchmark::kMillisecond); };
  for (int n : {1000, 5000}) {
    once(benchmark::RegisterBenchmark("BM_ReadSlotKeys", BM_ReadSlotKeys)->Arg(n));
    once(benchmark::RegisterBenchmark("BM_ReadUnusedDeviceKeys", BM_ReadUnusedDeviceKeys)->Arg(n));
    once(benchmark::RegisterBenchmark("BM_ModuleListing", BM_ModuleListing)->Arg(n));
    if (n != 1000) continue;
    once(benchmark::RegisterBenchmark("BM_DistributeKeys", BM_DistributeKeys)->Arg(n));
    once(benchmark::RegisterBenchmark("BM_CardSaveAndReload", BM_CardSaveAndReload)->Arg(n));
  }
  once(benchmark::RegisterBenchmark("BM_UnusedKeysWindow", BM_UnusedKeysWindow)->Arg(5000));
  once(benchmark::RegisterBenchmark("BM_PlainQtListFill", BM_PlainQtListFill)->Arg(5000));
  comparePeer("BM_DistributeKeys/1000/iterations:1", "BM_CardSaveAndReload/1000/iterations:1");
  for (const char* size : kSizes) {
    comparePeer(std::string("BM_ReadSlotKeys/") + size, std::string("BM_ModuleListing/") + size);
    comparePeer(std::string("BM_ReadUnusedDeviceKeys/") + size, std::string("BM_ModuleListing/") + size);
  }
  comparePeer("BM_UnusedKeysWindow/5000/iterations:1", "BM_PlainQtListFill/5000/iterations:1");
  return -1;
}

void tearDown() { current.reset(); }

void afterRatios() { printGrowth({"BM_ReadSlotKeys/", "BM_ReadUnusedDeviceKeys/", "BM_ModuleListing/"}, kSizes, 26); }

}  // namespace nbx::bench
