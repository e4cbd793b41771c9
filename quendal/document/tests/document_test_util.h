#pragma once
// Helpers of the document tests: topology files written by hand from the stored layout, by version.
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "document/document.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"

namespace doctest {

struct Built {
  std::vector<std::uint8_t> bytes;
  // [begin, end) of every class name, where a cut makes a bad-class error.
  std::vector<std::pair<std::size_t, std::size_t>> classNames;
};

struct TopologyShape {
  int version = 58;
  int retryEntries = 1;  // entries in each retry list: null references (v >= 27) or 4-byte values
  bool family = true;
  std::string className = "CQuendalDocument";
  // The domain and topology roots as stored (classes 2 and 4 on): a forward root, then a tunnel root.
  std::function<void(Bytes&)> trees{};
  // The selective-display families as stored (the count first); unset: one family, or none.
  std::function<void(Bytes&)> families{};
};

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}


// The topology file of a version with a forward and a tunnel root, one of each list and value.
inline Built TopologyBytes(const TopologyShape& s) {
  const int v = s.version;
  Built out;
  Bytes b;
  auto cls = [&](const std::string& name) {
    b.u16(0xFFFF).u16(1).u16(static_cast<std::uint16_t>(name.size()));
    const std::size_t start = b.b.size();
    for (char c : name) b.u8(static_cast<std::uint8_t>(c));
    out.classNames.push_back({start, b.b.size()});
  };
  auto u64 = [&](std::int64_t x) { b.u32(static_cast<std::uint32_t>(x)).u32(static_cast<std::uint32_t>(x >> 32)); };
  auto entries = [&](int n) {
    b.count(static_cast<std::uint16_t>(n));
    for (int i = 0; i < n; ++i) v >= 27 ? (void)b.null() : (void)b.u32(0xDEAD0000u + i);
  };
  auto family = [&](const char* tag) { b.str(std::string("tok") + tag).u32(5).str(std::string("dir") + tag).str(std::string("sw") + tag); };
  cls(s.className);
  b.u32(static_cast<std::uint32_t>(v));
  if (s.trees) {
    s.trees(b);
  } else {
    cls("CXelTreeItem");  // 2; the item 3
    cls("CXelForward");   // 4; the object 5
    b.null().u32(1).count(0);
    b.oldClass(2);        // the item 6
    cls("CXelTunnel");    // 7; the object 8
    b.null().u32(1).count(0);
  }
  if (v >= 13) {
    b.null().null();
    b.count(1);
    for (std::uint32_t w = 1; w <= 10; ++w) b.u32(w);
  }
  b.u32(0xAABBCCDD);
  u64(1234567);
  if (v >= 2) {
    b.count(2).u32(11).u32(22);
    if (v >= 11 && v < 54)
      for (int i = 0; i < 3; ++i) b.count(1).u32(0x33);
    if (v >= 4) {
      entries(s.retryEntries);
      u64(1700000000);
    }
    if (v >= 13) entries(s.retryEntries), entries(s.retryEntries);
    if (v >= 16) entries(s.retryEntries), entries(s.retryEntries);
    if (v >= 37) entries(s.retryEntries);
    if (v >= 29) entries(s.retryEntries);
    if (v >= 6) {
      if (v < 28) entries(1), entries(1);
      family("Z");
    }
    if (v >= 41) family("Z3");
    if (v >= 45) family("H");
    if (v >= 15) {
      if (v < 28) entries(1);
      family("M");
    }
    if (v >= 38) {
      if (s.families) {
        s.families(b);
      } else if (s.family) {
        b.count(1);
        cls("CSelectiveDisplayFamily");
        b.str("fam").str("c").count(0);
      } else {
        b.count(0);
      }
    }
    if (v >= 39) {
      entries(s.retryEntries);
      u64(1800000000);
    }
    if (v >= 58) b.str("snat");
  }
  if (v >= 40) b.u32(3).u32(2);
  out.bytes = b.b;
  return out;
}

}  // namespace doctest
