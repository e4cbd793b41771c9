// VRRP groups over 100, 1,000 and 5,000 devices in groups of four (three ZEPH2 devices and a Halvex
// device of eight ports; four VLANs on each A interface): the groups built from the devices, the
// management window's Refresh, and an apply with every group changed (its master moved), beside a
// plain walk copying the same VRRP settings, in one run. Prints each ratio to the walk, then how the
// time per device grows from 100 devices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "model/osmaldevice.h"
#include "model/zephdevice.h"
#include "model_test_util.h"
#include "network/vrrpgroups.h"
#include "networkdlg/vrrpgroupsdialog.h"
#include "platform/testing/fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Packs four octets with the first one highest, so Ip(10, 0, 0, 1) is 0x0A000001. The casts come
// before the shifts because 192 << 24 does not fit a signed int. Nothing is masked, so each octet
// has to be within 0 to 255.
constexpr std::uint32_t Ip(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

// The devices of one size, made once for every benchmark of that size (keys are not needed here).
struct Topology {
  // Members are built in this order and destroyed in reverse, so the home exists before the model
  // state and outlasts it.
  nbx::test::TempHome home{true};
  ModelState state;
  // Owned here through raw pointers and deleted in the destructor.
  std::vector<CZephDevice*> devices;

  explicit Topology(int count) {
    for (int d = 0; d < count; ++d) {
      // The device number is split over the two middle octets: device 4999 gives hi 19 and lo 135.
      // Addresses stay distinct up to 65,536 devices.
      const int hi = (d >> 8) & 0xFF, lo = d & 0xFF;
      CZephDevice* z = nullptr;
      // Every fourth device is the Halvex one, so each run of four starts with a ZEPH2 device,
      // which becomes the group's master below.
      if (d % 4 != 3) {
        z = new CZephDevice("zeph" + std::to_string(d), ModelZeph2, Ip(10, hi, lo, 1), 0xFFFFFF80, Ip(10, hi, lo, 129),
                            0xFFFFFF80, Ip(11, hi, lo, 1), 0xFFFFFFFF, Ip(10, hi, lo, 130), 0xFFFFFF80, 0, 0, 0, 0,
                            0x0A0000FE, 0, 1);
      } else {
        COsmalConf c(8);
        c.SetName("halvex" + std::to_string(d));
        for (int p = 1; p <= 8; ++p) {
          // Port ids count from 1 while GetPort takes an index from 0.
          COsmalPort& port = *c.GetPort(p - 1);
          port.m_id = static_cast<std::uint32_t>(p);
          // Each port gets its own /28: port 1 has .17, port 2 has .33 and port 8 has .129. Ports
          // 1 to 6 go to interface A, 7 and 8 to B.
          port.m_address = Ip(10, hi, lo, p * 16 + 1);
          port.m_mask = 0xFFFFFFF0;
          (p <= 6 ? port.m_interfaceA : port.m_interfaceB) = 1;
        }
        z = new COsmalDevice(c);
      }
      devices.push_back(z);
    }
    // Groups follow creation order. The min keeps the end iterator inside the vector when the last
    // group has fewer than four devices.
    for (std::size_t g = 0; g < devices.size(); g += 4) {
      std::vector<CZephDevice*> members(devices.begin() + static_cast<long>(g),
                                        devices.begin() + static_cast<long>(std::min(g + 4, devices.size())));
      const int group = static_cast<int>(g / 4);
      CVlanList vlans;
      for (int v = 0; v < 4; ++v) {
        CVlan vlan;
        vlan.m_number = v + 1;
        // With a /27 mask the four VLANs start at .0, .32, .64 and .96 and do not overlap.
        vlan.m_address = Ip(12, group >> 8, group & 0xFF, v * 32);
        vlan.m_mask = 0xFFFFFFE0;
        vlans.push_back(vlan);
      }
      for (CZephDevice* m : members) {
        // Every member gets the same list, itself included, and only the first is master, so the
        // members of a group agree with each other.
        m->SetVrrpGroupDevices(members);
        m->SetVrrpMaster(m == members.front());
        if (COsmalDevice* h = HalvexObjectOf(m)) {
          // Port 1 lies on interface A and port 7 on B. They get the ids and virtual addresses
          // that the ZEPH branch sets for A and B, so a Halvex device fits into the same group.
          for (std::uint32_t p : {1u, 7u}) {
            h->SetPortVrrpInterface(p, 1);
            h->SetPortVrrpId(p, p == 1 ? 1 : 2);
            h->SetPortVrrpVirtualAddress(p, Ip(p == 1 ? 192 : 193, group >> 8, group & 0xFF, 1));
            h->SetPortVrrpVirtualMask(p, 0xFFFFFF00);
          }
          h->SetPortVrrpVlans(1, vlans);
        } else {
          m->SetVrrpVirtualIdA(1);
          m->SetVrrpVirtualAddressA(Ip(192, group >> 8, group & 0xFF, 1));
          m->SetVrrpVirtualMaskA(0xFFFFFF00);
          m->SetVrrpVirtualIdB(2);
          m->SetVrrpVirtualAddressB(Ip(193, group >> 8, group & 0xFF, 1));
          m->SetVrrpVirtualMaskB(0xFFFFFF00);
          m->SetVlanList(vlans);
        }
      }
    }
  }
  // The body runs before the members are destroyed, so the devices are deleted while the model
  // state and the home still exist.
  ~Topology() {
    g_nContentsClearing = 1;
    for (CZephDevice* d : devices) delete d;
    g_nContentsClearing = 0;
  }
};

// Returns the cached devices of this size, building them on first use. The old size is destroyed
// before the new one is built, because the plain walk reads the global device list and not one
// topology. A returned reference is valid only until a call with another size.
Topology& topologyOf(int count) {
  static std::map<int, std::unique_ptr<Topology>> made;
  if (!made.empty() && made.begin()->first != count) made.clear();  // one size alive at a time
  auto& t = made[count];
  if (!t) t = std::make_unique<Topology>(count);
  return *t;
}

// What the VRRP settings are worth when only copied out of the devices.
struct Copied {
  // Id, virtual address and mask, in that order, for interface A and for interface B.
  std::uint32_t a[3], b[3];
  int master;
  std::vector<CZephDevice*> members;
  CVlanList vlans;
  std::vector<std::int32_t> ports;
};

// Runs body once per iteration and records the devices handled along with the seconds spent: 100
// devices over 3 iterations count as 300. The optional prepare step stays out of both clocks,
// since the library's timer is paused around it and the local one starts after it.
void time(benchmark::State& state, const std::string& name, const std::function<void()>& body,
          const std::function<void()>& prepare = {}) {
  const int count = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    if (prepare) {
      state.PauseTiming();
      prepare();
      state.ResumeTiming();
    }
    const auto t = Clock::now();
    body();
    seconds += std::chrono::duration<double>(Clock::now() - t).count();
  }
  nbx::bench::recordRate(name + "/" + std::to_string(count), state,
                         static_cast<double>(count) * static_cast<double>(state.iterations()), seconds);
}

void BM_PlainWalk(benchmark::State& state) {
  Topology& t = topologyOf(static_cast<int>(state.range(0)));
  std::vector<Copied> out;
  time(state, "walk", [&] {
    // Clearing keeps the capacity, so after the first iteration the vector itself no longer has to
    // grow.
    out.clear();
    for (CZephDevice* d : *CZephDevice::GetList()) {
      Copied c{{d->GetVrrpVirtualIdA(), d->GetVrrpVirtualAddressA(), d->GetVrrpVirtualMaskA()},
               {d->GetVrrpVirtualIdB(), d->GetVrrpVirtualAddressB(), d->GetVrrpVirtualMaskB()},
               d->IsVrrpMaster(), d->GetVrrpGroupMembers(), d->GetVlanList(), {}};
      // A Halvex device also holds VRRP settings per port, so its port ids and port VLANs are
      // copied as well.
      if (COsmalDevice* h = HalvexObjectOf(d))
        for (int p = 0; p < h->GetConf().GetPortCount(); ++p) {
          COsmalPort* port = h->GetConf().GetPort(p);
          c.ports.push_back(port->GetVrrpId());
          c.vlans.insert(c.vlans.end(), port->GetVrrpVlanList().begin(), port->GetVrrpVlanList().end());
        }
      out.push_back(std::move(c));
    }
    benchmark::DoNotOptimize(out.data());
  });
  (void)t;
}

void BM_BuildVrrpGroups(benchmark::State& state) {
  Topology& t = topologyOf(static_cast<int>(state.range(0)));
  CGroupsList groups;
  time(state, "build", [&] { BuildVrrpGroups(t.devices, groups); });
  // Rounds up, so 100 devices must give 25 groups and 5 would give 2. The list is reused by all
  // iterations, so groups piling up from one build to the next would fail here too.
  if (groups.size() != (t.devices.size() + 3) / 4) state.SkipWithError("wrong group count");
}

void BM_WindowRefresh(benchmark::State& state) {
  // The devices have to exist before the window is created. Creating and deleting the window stay
  // outside the timing.
  topologyOf(static_cast<int>(state.range(0)));
  auto* w = new CDevicesVrrpGroups(0);
  w->Create(nullptr);
  time(state, "refresh", [&] { w->Refresh(); });
  delete w;
}

void BM_ApplyEveryGroupChanged(benchmark::State& state) {
  topologyOf(static_cast<int>(state.range(0)));
  CVrrpWorkingSet set;
  time(
      state, "apply", [&] { set.Apply(); },
      [&] {
        // The working set is rebuilt and every row changed again before each timed Apply, so each
        // iteration starts from a fresh set of pending changes.
        set.Build();
        for (int row = 0; row < set.RowCount(); ++row) {
          // A copy, so that the row still holds the old values when both are passed to
          // ApplyGroupChange.
          VrrpGroupStruct changed = *set.Row(row);
          // The last member: index 3 in a group of four. The group must have at least one member.
          changed.master = changed.members[static_cast<std::size_t>(changed.MemberCount() - 1)];
          set.ApplyGroupChange(row, *set.Row(row), changed);
        }
      });
}

// Runs during static initialization and pairs each result with the walk of the same size, such as
// build/1000 with walk/1000. The strings must match the names that time() records.
const bool kPeers = [] {
  for (const char* n : {"100", "1000", "5000"})
    for (const char* what : {"build", "refresh", "apply"})
      nbx::bench::comparePeer(std::string(what) + "/" + n, std::string("walk/") + n);
  return true;
}();

}  // namespace

// The recorded values are rates, so dividing the rate at 100 by the rate at n gives the growth in
// time per device: 200,000 against 100,000 devices per second prints 2.00, and 1.00 means no
// growth. Sizes that were not run, or have no positive rate, are skipped.
void nbx::bench::afterRatios() {
  for (const char* what : {"walk", "build", "refresh", "apply"}) {
    const auto base = rates().find(std::string(what) + "/100");
    if (base == rates().end()) continue;
    for (const char* n : {"1000", "5000"}) {
      const auto r = rates().find(std::string(what) + "/" + n);
      if (r == rates().end() || r->second <= 0) continue;
      std::printf("growth %-8s time per device at %5s devices / at 100 = %.2f\n", what, n, base->second / r->second);
    }
  }
}

// By size first, so that each size's devices are made once.
#define NBX_VRRP_SIZE(n)                                                                              \
  BENCHMARK(BM_PlainWalk)->Arg(n)->Unit(benchmark::kMillisecond);                                     \
  BENCHMARK(BM_BuildVrrpGroups)->Arg(n)->Unit(benchmark::kMillisecond);                               \
  BENCHMARK(BM_WindowRefresh)->Arg(n)->Unit(benchmark::kMillisecond);                                 \
  BENCHMARK(BM_ApplyEveryGroupChanged)->Arg(n)->Iterations(3)->Unit(benchmark::kMillisecond);
// The apply comes last within a size, so the moved masters do not reach the other three benchmarks
// of that size. The next size starts with new devices.
NBX_VRRP_SIZE(100)
NBX_VRRP_SIZE(1000)
NBX_VRRP_SIZE(5000)
