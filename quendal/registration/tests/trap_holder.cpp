// Plays the relay that dies while it holds the table: takes the mutex, writes entry 4 as pending
// without counting it, and waits to be killed.
#include <unistd.h>

#include "platform/base/traptable.h"
#include "platform/ipc/ipc.h"

int main() {
  namespace win = nbx::win;
  win::HANDLE mutex = win::CreateMutex(nullptr, 0, kTrapTableMutex);
  win::HANDLE mapping = nbx::ipc::OpenFileMapping(nbx::ipc::FILE_MAP_ALL_ACCESS, 0, kTrapTableMapping);
  if (!mutex || !mapping) return 2;
  auto* table = static_cast<TrapTable*>(nbx::ipc::MapViewOfFile(mapping, nbx::ipc::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!table || win::WaitForSingleObject(mutex, 10000) != win::WAIT_OBJECT_0) return 3;
  table->entries[4].trap = kTrapRegisterRequest;
  table->entries[4].status = kTrapStatusPending;
  for (;;) pause();
}
