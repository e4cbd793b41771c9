// The relay's side of the shared trap table: learning whether the console runs, gaining the table,
// finding or taking the entry of a request, notifying the console and releasing the table.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvet/display.h"
#include "platform/base/paths.h"
#include "platform/ipc/ipc.h"
#include "service.h"

using namespace nbx::win;
using nbx::ipc::CreateFileMapping;
using nbx::ipc::MapViewOfFile;
using nbx::ipc::UnmapViewOfFile;

namespace {

constexpr DWORD kTableWaitMs = 10000;

// The view stays mapped from one forwarding to the next while the console runs. It goes when the
// console is found gone or the table's name leads elsewhere (another runtime folder), so that the
// next console's table is opened afresh and a stale one is never written.
std::string& TableFolder() {
  static std::string folder;  // the runtime folder the table's name led to
  return folder;
}

// Where the relay last found or put each request, so that a repeated request does not walk the
// table. The table stays the authority: a hint is taken only while its entry still holds that
// request, so whatever the console freed, changed or placed since is seen. A request without a
// hint walks the used entries, as the console may have placed a matching one itself.
class EntryHints {
 public:
  // The request's identity: its kind, its address field and its text.
  static void MakeKey(std::string* key, std::uint32_t kind, const char* addressField, std::size_t addressSize,
                      const std::string& text) {
    key->assign(reinterpret_cast<const char*>(&kind), sizeof kind);
    key->append(addressField, addressSize);
    key->append(text);
  }
  int Find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? -1 : static_cast<int>(it->second);
  }
  void Set(const std::string& key, unsigned index) {
    std::string& held = keyAt_[index];
    if (held == key) return;
    // One hint per entry and one entry per request: the hints never outnumber the entries.
    if (!held.empty()) index_.erase(held);
    auto [it, added] = index_.try_emplace(key, index);
    if (!added) {
      keyAt_[it->second].clear();
      it->second = index;
    }
    held = key;
  }
  void Clear() {
    if (index_.empty()) return;
    index_.clear();
    for (std::string& k : keyAt_) k.clear();
  }

 private:
  std::unordered_map<std::string, unsigned> index_;
  std::vector<std::string> keyAt_ = std::vector<std::string>(kTrapTableEntries);
};

EntryHints& Hints() {
  static EntryHints hints;
  return hints;
}

}  // namespace

void DropTable() {
  TrapServiceState& g = TrapService();
  if (g.table) {
    UnmapViewOfFile(g.table);
    g.table = nullptr;
  }
  if (g.mapping) {
    CloseHandle(g.mapping);
    g.mapping = nullptr;
  }
  TableFolder().clear();
  Hints().Clear();
}

namespace {

void DropMutex() {
  TrapServiceState& g = TrapService();
  ReleaseMutex(g.mutex);
  CloseHandle(g.mutex);
  g.mutex = nullptr;
}

}  // namespace

bool ForwardTrapToNBX(std::uint32_t kind, const std::string& address, const std::string& text) {
  if (address.size() > 15) {
    RELAY_TRACE(Warning, "ForwardTrapToNBX() : Invalid source IP address length - address " << address << " length : "
                                                                                         << address.size());
    return false;
  }
  RELAY_TRACE(Minor, "ForwardTrapToNBX() trap : " << kind);
  if (kind != kTrapCikRequest && kind != kTrapRegisterRequest) return true;
  // The entry's text field holds at most 127 bytes and its terminator; a text that does not fit,
  // or that holds a zero byte the console would cut it at, cannot be stored faithfully.
  if (text.size() > sizeof(TrapTableEntry::data) - 1 || text.find('\0') != std::string::npos) {
    RELAY_TRACE(Warning, "ForwardTrapToNBX() : Invalid request text - device : " << address << " length : "
                                                                                << text.size());
    return false;
  }
  return ForwardMsgCIKREGToNBX(kind, address, text);
}

bool ForwardMsgCIKREGToNBX(std::uint32_t kind, const std::string& address, const std::string& text) {
  TrapServiceState& g = TrapService();
  if (!ShareMemoryMapping()) {
    RELAY_TRACE(Minor, "ForwardMsgCIKREGToNBX() KO: " << kind << " device : " << address << " serial number : " << text);
    return false;
  }
  RELAY_TRACE(Minor, "ForwardMsgCIKREGToNBX() : " << kind << " device : " << address << " serial number : " << text);
  int index = FindTableEntry(kind, address, text);
  if (index < 0) {
    RELAY_TRACE(Warning, "ForwardMsgCIKREGToNBX() : Invalid trap table entry");
    ReleaseMutex(g.mutex);
    return false;
  }
  RELAY_TRACE(Minor, "ForwardMsgCIKREGToNBX() : Forward Trap Entry : " << index);
  UINT message = kind == kTrapCikRequest ? WM_USER_CIK_REQUEST : WM_USER_REGISTER_REQUEST;
  unsigned entry = static_cast<unsigned>(index);
  bool processing = g.table->entries[entry].status == kTrapStatusProcessing;
  if (!processing && g.table->header.window == 0) {
    // The console has not registered its window yet (it does once its view exists): the request
    // stays pending in the table, where the console finds it.
    RELAY_TRACE(Warning, "ForwardMsgCIKREGToNBX() : no console window - Entry : " << index);
    ReleaseMutex(g.mutex);
    return false;
  }
  bool ok = processing || NBXNotifyMsg(message, entry);
  if (ok) {
    RELAY_TRACE(Minor, "ForwardMsgCIKREGToNBX() : NBXNotifyMsg() OK : " << message << " Entry : " << index);
    if (!ReleaseMutex(g.mutex))
      RELAY_TRACE(Warning, "ForwardMsgCIKREGToNBX() : NBXNotifyMsg() ReleaseMutex failed " << CLastError());
    RELAY_TRACE(Minor, "ForwardMsgCIKREGToNBX() : MUTEX RENDU : " << g.mutex << " " << index);
    return true;
  }
  DWORD error = GetLastError();
  if (error == ERROR_INVALID_WINDOW_HANDLE) {
    RELAY_TRACE(Warning, "ForwardMsgCIKREGToNBX() : NBXNotifyMsg() failed ERROR_INVALID_WINDOW_HANDLE - HANDLE : "
                            << g.table->header.window);
    std::memset(static_cast<void*>(g.table), 0, kTrapTableSize);
    Hints().Clear();
  } else {
    RELAY_TRACE(Warning, "ForwardMsgCIKREGToNBX() : NBXNotifyMsg() failed " << CLastError(error));
    FreeEntry(entry);
  }
  ReleaseMutex(g.mutex);
  return false;
}

bool ShareMemoryMapping() {
  TrapServiceState& g = TrapService();
  if (!g.mutex) {
    RELAY_TRACE(Minor, "ShareMemoryMapping() : old mutex error ");
    DropTable();
    return false;
  }

  // The console holds its single-instance mutex while it runs. Probed, not created: a console
  // starting at that moment never finds the name taken by the relay.
  bool consoleRuns = nbx::ipc::NamedMutexExists(kConsoleMutex);
  DWORD erc = GetLastError();
  if (!consoleRuns && erc != 0) {
    RELAY_TRACE(Warning, "ShareMemoryMapping() : CreateMutex() CkeckNBXMutex failed " << erc);
    return false;
  }
  if (!consoleRuns) {
    RELAY_TRACE(Minor, "ShareMemoryMapping() : erc != ERROR_ALREADY_EXISTS");
    DropTable();
    return false;
  }

  DWORD wait = WaitForSingleObject(g.mutex, kTableWaitMs);
  if (wait == WAIT_TIMEOUT) {
    RELAY_TRACE(Major, "ShareMemoryMapping() : WaitForSingleObject() wait timeout ");
    return false;
  }
  if (wait == WAIT_ABANDONED_0) {
    RELAY_TRACE(Minor, "ShareMemoryMapping() : WaitForSingleObject() WAIT_ABANDONED ");
    DropMutex();
    DropTable();
    return false;
  }
  if (wait != WAIT_OBJECT_0) {
    RELAY_TRACE(Warning, "ShareMemoryMapping() : WaitForSingleObject() wait failed " << CLastError());
    DropMutex();
    DropTable();
    return false;
  }
  if (g.table && TableFolder() == nbx::paths::runtime()) {
    RELAY_TRACE(Minor, "ShareMemoryMapped");
    return true;
  }
  DropTable();

  g.mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, nbx::ipc::PAGE_READWRITE, 0,
                                static_cast<DWORD>(kTrapTableSize), kTrapTableMapping);
  erc = GetLastError();
  if (!g.mapping) {
    RELAY_TRACE(Warning, "ShareMemoryMapping() : Cannot create Mapping File " << CLastError(erc));
    ReleaseMutex(g.mutex);
    return false;
  }
  if (erc != ERROR_ALREADY_EXISTS) {
    RELAY_TRACE(Minor, "NBX application not present");
    DropTable();
    ReleaseMutex(g.mutex);
    return false;
  }
  RELAY_TRACE(Minor, "NBX application present and shared memory created : error ERROR_ALREADY_EXISTS");
  // Exactly the table's size: a mapping of another size fails here instead of being overrun.
  g.table = static_cast<TrapTable*>(MapViewOfFile(g.mapping, nbx::ipc::FILE_MAP_WRITE, 0, 0, kTrapTableSize));
  if (!g.table) {
    RELAY_TRACE(Warning, "ShareMemoryMapping() : Cannot map view of file " << CLastError());
    DropTable();
    ReleaseMutex(g.mutex);
    return false;
  }
  TableFolder() = nbx::paths::runtime();
  RELAY_TRACE(Minor, "ShareMemoryMapped");
  return true;
}

int FindTableEntry(std::uint32_t kind, const std::string& address, const std::string& text) {
  TrapTable& t = *TrapService().table;
  char addressField[sizeof(TrapTableEntry::ipAddress)] = {};
  std::memcpy(addressField, address.data(), std::min(address.size(), sizeof addressField));

  auto holdsRequest = [&](const TrapTableEntry& e) {
    return e.status != kTrapStatusFree && e.trap == kind &&
           std::memcmp(e.ipAddress, addressField, sizeof addressField) == 0 &&
           strnlen(e.data, sizeof e.data) == text.size() && std::memcmp(e.data, text.data(), text.size()) == 0;
  };
  auto reuse = [&](int index) {
    TrapTableEntry& e = t.entries[index];
    if (!(e.status & kTrapStatusFrozen)) e.time = static_cast<std::int64_t>(std::time(nullptr));
    return index;
  };
  static std::string key;
  EntryHints::MakeKey(&key, kind, addressField, sizeof addressField, text);
  if (int hinted = Hints().Find(key); hinted >= 0 && holdsRequest(t.entries[hinted])) return reuse(hinted);

  int firstFree = -1;
  std::uint32_t used = 0;
  int i = 0;
  for (; i < kTrapTableEntries && used < t.header.usedCount; ++i) {
    TrapTableEntry& e = t.entries[i];
    if (e.status == kTrapStatusFree) {
      if (firstFree < 0) firstFree = i;
      continue;
    }
    ++used;
    if (holdsRequest(e)) {
      Hints().Set(key, static_cast<unsigned>(i));
      return reuse(i);
    }
  }
  if (firstFree < 0) {
    for (; i < kTrapTableEntries; ++i) {
      if (t.entries[i].status == kTrapStatusFree) {
        firstFree = i;
        break;
      }
    }
  }
  if (firstFree < 0) {
    RELAY_TRACE(Minor, "Not Found Table entry - trap : " << kind << " device : " << address
                                                        << " serial number : " << text);
    return -1;
  }
  TrapTableEntry& e = t.entries[firstFree];
  std::memset(static_cast<void*>(&e), 0, sizeof e);
  ++t.header.usedCount;
  e.time = static_cast<std::int64_t>(std::time(nullptr));
  e.trap = kind;
  e.status = kTrapStatusPending;
  std::memcpy(e.ipAddress, addressField, sizeof addressField);
  std::memcpy(e.data, text.data(), text.size());
  Hints().Set(key, static_cast<unsigned>(firstFree));
  RELAY_TRACE(Minor, "Found Table entry - trap : " << kind << " device : " << address << " serial number : " << text
                                                  << " entry : " << firstFree);
  return firstFree;
}

bool FreeEntry(unsigned index) {
  RELAY_TRACE(Minor, "Free Trap Table entry : " << index);
  if (index >= static_cast<unsigned>(kTrapTableEntries)) {
    RELAY_TRACE(Warning, "FreeEntry() : Invalid shared memory entry " << index);
    return false;
  }
  TrapTable& t = *TrapService().table;
  std::memset(static_cast<void*>(&t.entries[index]), 0, sizeof(TrapTableEntry));
  if (t.header.usedCount > 0) --t.header.usedCount;
  return true;
}

bool NBXNotifyMsg(UINT message, unsigned index) {
  std::uint32_t window = TrapService().table->header.window;
  // Handle 0 would post into the relay's own queue.
  BOOL ok = FALSE;
  if (window == 0)
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  else
    ok = PostMessage(hwndFromValue(window), message, index, 0);
  if (ok) {
    RELAY_TRACE(Minor, "NBXNotifyMsg()  PostMessage OK ");
    return true;
  }
  DWORD error = GetLastError();
  RELAY_TRACE(Minor, "NBXNotifyMsg() PostMessage KO : " << error);
  SetLastError(error);
  return false;
}
