/*
 * Builds the bytes of a stored ZEPH device for a chosen format version. ZephBytes writes the class
 * header, has BaseRecord append the common part, then adds the device's own fields and, from
 * version 23, the output of KdRecord and KaRecord. Everything goes into one Bytes buffer, so the
 * order of the calls is the layout itself, and each version test marks where a field enters,
 * leaves or moves.
 */
#pragma once
// ZEPH device records written by hand from the stored layout, by format version.
#include <cstdint>
#include <string>

#include "model_test_util.h"

namespace zephfix {

constexpr std::uint32_t kA = 0x0A000001, kMask = 0xFFFFFF00, kB = 0x0A000101;


// The base device record of a ZEPH device (empty lists, no keys on the card).
inline Bytes& BaseRecord(Bytes& b, int v, std::int32_t model, const std::string& comments = "") {
  b.str(comments);
  if (v >= 30) b.u32(0);
  if (v >= 36) b.count(0);
  if (v >= 14) b.u32(static_cast<std::uint32_t>(model));
  if (v >= 26) b.u32(1).u32(0).u32(1);
  if (v >= 42) b.u32(1);
  if (v >= 28 && v <= 31) b.u32(0);
  b.str("zeph1");
  if (v >= 13) b.u32(1);
  b.u32(kA);
  if (v < 13) b.u16(0);
  b.u32(0).u32(0);
  if (v >= 39) b.u32(0).u32(0);
  if (v >= 27) b.u32(0);
  if (v >= 36) b.u16(10010).u16(10010).u16(10011).u16(10012);
  b.u32(0x0A0000FE).u32(kMask).u32(1);
  b.str("Drop").str("Forward").str("Forward").str("Automatic").str("Don't verify").u32(0).u32(0);
  if (v >= 55) b.str("strict");
  b.u32(0);
  // An empty count stands either here or, from 36 on, right after the leading u32 near the start;
  // no version gets both.
  if (v < 36) b.count(0);
  for (int i = 0; i < 4; ++i) b.u32(0).u32(0);
  b.u32(1).u32(0);
  for (int i = 0; i < 3; ++i) b.u32(0).u32(0);
  for (int i = 0; i < 5; ++i) b.u32(0).u32(0);
  b.buffer({'z', 'e', 'p', 'h', 1, 0, 0, 10});
  b.u32(1);
  if (v >= 40) b.u32(0);
  b.count(0);  // program-wide list (first device)
  b.count(0).count(0);
  if (v >= 30) b.count(0).count(0).count(0).count(0);
  if (v >= 55) b.count(0);
  if (v >= 10) b.u32(1);
  if (v >= 27) b.count(0);
  if (v >= 56)
    b.count(0);
  else if (v >= 43)
    b.count(0);
  if (v >= 43) b.u32(0);
  return b;
}

// Version 15 brings a second name, count and buffer, and 30 three more empty buffers, so version
// 14 ends after the bytes 1, 2, 3.
inline Bytes& KdRecord(Bytes& b, int v) {
  b.u32(3).str("").str("KD000002");
  if (v >= 15) b.str("KV000002");
  b.zeros(16).count(0);
  if (v >= 15) b.count(0);
  b.buffer({}).buffer({1, 2, 3});
  if (v >= 15) b.buffer({4, 5});
  if (v >= 30) b.buffer({}).buffer({}).buffer({});
  return b;
}

inline Bytes& KaRecord(Bytes& b, int v) {
  b.u32(3).str("KA000002");
  if (v >= 15) b.str("KS000002");
  b.u16(10010);
  if (v < 36) b.u32(0);
  b.count(0);
  if (v >= 15) b.count(0);
  b.buffer({6});
  if (v >= 15) b.buffer({7});
  if (v >= 30) b.buffer({}).buffer({});
  return b;
}

struct ZephFile {
  int version;
  std::int32_t model = 4;
  std::int32_t interfaceToManager = 1;
  // Not owned. When set, it must point to 33 bytes in the stored order, read only from version 7
  // on; null takes the default flags.
  const unsigned char* storedFilters = nullptr;
  std::string comments = "";
};

inline Bytes ZephBytes(const ZephFile& f) {
  const int v = f.version;
  Bytes b;
  b.newClass("CZephDevice");
  BaseRecord(b, v, f.model, f.comments);
  // From 26 on BaseRecord writes three values of its own instead: version 24 gets 1, 0, 2 here,
  // version 20 only 1, 0 and version 14 nothing.
  if (v < 26) {
    if (v >= 15) b.u32(1).u32(0);
    if (v >= 23) b.u32(2);
  }
  b.u32(0x0A000201).u32(0xFFFFFFFF).u32(static_cast<std::uint32_t>(f.interfaceToManager)).u32(0x0A000064);
  if (v >= 30) b.u32(1);
  if (v >= 25) b.str("04.02.10").str("s1").str("s2");
  if (v >= 41) b.str("ZEPH3_300");
  for (int i = 0; i < 4; ++i) b.u32(40 + i).u32(10);
  if (v >= 6) b.u32(1).u32(0);
  if (v >= 7) {
    if (f.storedFilters)
      for (int i = 0; i < 33; ++i) b.u8(f.storedFilters[i]);
    else
      // The defaults in the stored order: flags 15-32, 12-14, 4-11, 0-3.
      b.zeros(0), [&] {
        // Counted in that order, the four zeros at positions 27 to 30 are flags 10, 11, 0 and 1.
        const unsigned char d[33] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1};
        for (unsigned char c : d) b.u8(c);
      }();
  }
  if (v >= 13) b.u32(kB).u32(kMask);
  if (v >= 15) b.u32(0x0A000005).u32(kMask).u32(0x0A000006).u32(kMask).u32(0x0A000006).u32(kMask);
  if (v >= 27) {
    b.u32(1).u32(7).u32(0x0A0000FA).u32(kMask).u32(8).u32(0x0A0001FA).u32(kMask);
    b.count(0);
    // One entry in three layouts: 43 has 64 zero bytes where later versions have one u32, and 56
    // appends 28 zero bytes and two u16. Versions 27 to 42 write nothing here.
    if (v >= 56)
      b.count(1).u32(0).u32(3).u32(0x0C000001).u32(kMask).zeros(28).u16(10020).u16(0);
    else if (v >= 44)
      b.count(1).u32(0).u32(3).u32(0x0C000001).u32(kMask);
    else if (v == 43)
      b.count(1).zeros(64).u32(3).u32(0x0C000001).u32(kMask);
  }
  if (v >= 28) b.u32(0x0A000202).u32(0xFFFFFF00);
  if (v >= 23) {
    KdRecord(b, v);
    KaRecord(b, v);
  }
  return b;
}

}  // namespace zephfix
