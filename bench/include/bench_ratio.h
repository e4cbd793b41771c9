#pragma once
// Rates that benchmarks record under a name, and the ratios of each to its peer printed after the
// run: "ratio <name> / <peer> = x".
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nbx::bench {

inline std::map<std::string, double>& rates() {
  static std::map<std::string, double> m;
  return m;
}
inline std::vector<std::pair<std::string, std::string>>& peers() {
  static std::vector<std::pair<std::string, std::string>> v;
  return v;
}

// Records the items per second of the finished loop of `state` under `name` (the last run wins).
inline void recordRate(const std::string& name, benchmark::State& state, double items, double seconds) {
  if (seconds > 0 && !state.error_occurred()) rates()[name] = items / seconds;
}

// Declares that `name` is to be printed as a ratio to `peer`.
inline bool comparePeer(const std::string& name, const std::string& peer) {
  peers().emplace_back(name, peer);
  return true;
}

inline void printRatios() {
  for (const auto& [name, peer] : peers()) {
    auto a = rates().find(name), b = rates().find(peer);
    if (a == rates().end() || b == rates().end() || b->second <= 0) continue;
    std::printf("ratio %-40s / %-28s = %.3f  (%.0f/s against %.0f/s)\n", name.c_str(), peer.c_str(),
                a->second / b->second, a->second, b->second);
  }
}

// The time of one pass at each size against that at the first (items are devices: time = size /
// rate), a line per benchmark ("BM_Name/", padded to `width`).
template <std::size_t N>
inline void printGrowth(std::initializer_list<const char*> names, const char* const (&sizes)[N], int width) {
  for (const char* name : names) {
    auto base = rates().find(std::string(name) + sizes[0]);
    if (base == rates().end() || base->second <= 0) continue;
    const double baseTime = std::stod(sizes[0]) / base->second;
    std::printf("growth %-*s", width, name);
    for (const char* n : sizes) {
      auto r = rates().find(std::string(name) + n);
      if (r == rates().end() || r->second <= 0) continue;
      const double t = std::stod(n) / r->second;
      std::printf("  %s: %.1f us (x%.1f)", n, t * 1e6, t / baseTime);
    }
    std::printf("\n");
  }
}

// A console reporter that also records every run's rate under its benchmark's name: items per
// second when the run counts items, else iterations per second of real time.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  using benchmark::ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.real_accumulated_time <= 0) continue;
      auto items = r.counters.find("items_per_second");
      rates()[r.benchmark_name()] =
          items != r.counters.end() ? items->second.value : static_cast<double>(r.iterations) / r.real_accumulated_time;
    }
  }
};

}  // namespace nbx::bench
