// Plays the trap relay placing one request: `trap_writer <index> <kind> <address> <serial> <status>`
// writes the entry and counts it under the table's mutex, then exits (0 when written).
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/traptable.h"
#include "platform/ipc/ipc.h"

int main(int argc, char** argv) {
  namespace win = nbx::win;
  if (argc != 6) return 1;
  const unsigned index = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  if (index >= static_cast<unsigned>(kTrapTableEntries)) return 1;
  win::HANDLE mutex = win::CreateMutex(nullptr, 0, kTrapTableMutex);
  win::HANDLE mapping = nbx::ipc::OpenFileMapping(nbx::ipc::FILE_MAP_ALL_ACCESS, 0, kTrapTableMapping);
  if (!mutex || !mapping) return 2;
  auto* table = static_cast<TrapTable*>(nbx::ipc::MapViewOfFile(mapping, nbx::ipc::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!table || win::WaitForSingleObject(mutex, 10000) != win::WAIT_OBJECT_0) return 3;
  TrapTableEntry& e = table->entries[index];
  if (e.status == kTrapStatusFree) ++table->header.usedCount;
  e = {};
  e.time = 1700000000;
  e.trap = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  std::strncpy(e.ipAddress, argv[3], sizeof e.ipAddress - 1);
  std::strncpy(e.data, argv[4], sizeof e.data - 1);
  e.status = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
  win::ReleaseMutex(mutex);
  return 0;
}
