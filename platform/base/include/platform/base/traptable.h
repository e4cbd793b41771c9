#pragma once
// The trap table that the trap relay program and the console share: its named mutex and mapping,
// the request kinds and statuses, and the layout of the 840,008 bytes (an 8-byte header, then 5000
// entries of 168 bytes), as both programs map it.
#include <cstddef>
#include <cstdint>

inline constexpr const char* kTrapTableMutex = "Local\\NbxTSMutex";
inline constexpr const char* kTrapTableMapping = "Local\\NbxTSSharedMemFile";

inline constexpr std::uint32_t kTrapCikRequest = 79;
inline constexpr std::uint32_t kTrapRegisterRequest = 80;

// ---- The shared trap table ---------------------------------------------------------------------

struct TrapTableHeader {
  std::uint32_t window;     // the console window that receives the requests, 0 while none
  std::uint32_t usedCount;  // entries whose status is not 0
};

struct TrapTableEntry {
  std::int64_t time;        // seconds since 1970 UTC: when the request arrived
  std::uint32_t trap;       // 79 CIK request, 80 Register request
  char ipAddress[16];       // dotted text, zero-filled
  char data[128];           // the request's text, zero-terminated
  std::uint32_t status;     // 0 free, 1 pending, 2 processing, 3 anomaly; bit 0x10000000 frozen
  std::uint32_t rfu;        // bit 0: placed by the console itself
  std::uint32_t reserved;
};

inline constexpr int kTrapTableEntries = 5000;
inline constexpr std::size_t kTrapTableSize = sizeof(TrapTableHeader) + kTrapTableEntries * sizeof(TrapTableEntry);
inline constexpr std::uint32_t kTrapStatusFree = 0;
inline constexpr std::uint32_t kTrapStatusPending = 1;
inline constexpr std::uint32_t kTrapStatusProcessing = 2;
inline constexpr std::uint32_t kTrapStatusAnomaly = 3;
inline constexpr std::uint32_t kTrapStatusFrozen = 0x10000000;

static_assert(sizeof(TrapTableHeader) == 8);
static_assert(sizeof(TrapTableEntry) == 168);
static_assert(offsetof(TrapTableEntry, trap) == 8 && offsetof(TrapTableEntry, ipAddress) == 12 &&
              offsetof(TrapTableEntry, data) == 28 && offsetof(TrapTableEntry, status) == 156 &&
              offsetof(TrapTableEntry, rfu) == 160 && offsetof(TrapTableEntry, reserved) == 164);
static_assert(kTrapTableSize == 840008);

// The mapped table: the header followed by the entries.
struct TrapTable {
  TrapTableHeader header;
  TrapTableEntry entries[kTrapTableEntries];
};
static_assert(sizeof(TrapTable) == kTrapTableSize);
