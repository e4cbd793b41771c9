// Plays the relay. "hold": dies while it holds the table: takes the mutex, writes entry 4 as
// pending without counting it, and waits to be killed. "miscount": takes the mutex, writes entry 6
// as pending, raises the counter by two and releases the table.
#include <unistd.h>

#include <cstring>

#include "platform/base/traptable.h"
#include "platform/ipc/ipc.h"

int main(int argc, char** argv) {
  namespace win = nbx::win;
  win::HANDLE mutex = win::CreateMutex(nullptr, 0, kTrapTableMutex);
  win::HANDLE mapping = nbx::ipc::OpenFileMapping(nbx::ipc::FILE_MAP_ALL_ACCESS, 0, kTrapTableMapping);
  if (!mutex || !mapping) return 2;
  auto* table = static_cast<TrapTable*>(nbx::ipc::MapViewOfFile(mapping, nbx::ipc::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!table || win::WaitForSingleObject(mutex, 10000) != win::WAIT_OBJECT_0) return 3;
  if (argc > 1 && std::strcmp(argv[1], "miscount") == 0) {
    table->entries[6].trap = kTrapRegisterRequest;
    table->entries[6].status = kTrapStatusPending;
    table->header.usedCount += 2;
    win::ReleaseMutex(mutex);
    return 0;
  }
  table->entries[4].trap = kTrapRegisterRequest;
  table->entries[4].status = kTrapStatusPending;
  for (;;) pause();
}
