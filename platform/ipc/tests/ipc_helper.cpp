// The second process of the ipc tests. Commands:
//   hold <mutex> <ready>            create the mutex owned (or wait for it), write <ready>, stay
//   count <mutex> <mapping> <n>     n times: under the mutex, increment a counter in the mapping
//   table <mutex> <mapping> <ready> write ten trap-table entries under the mutex, write <ready>, stay
//   window <ready>                  a top-level window that echoes, answers sends and activation;
//                                   sent WM_USER+8, it answers a new window's handle and goes
//   post <hwnd> <n> [tag]           post n numbered messages (lParam: tag) to a window, then end
//   fill <hwnd> <n> <ready>         post until a post fails, write the count and the error
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/ipc/ipc.h"

using namespace nbx::win;
using namespace nbx::ipc;

namespace {

void writeFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp);
    f << text;
  }
  std::rename(tmp.c_str(), path.c_str());
}

[[noreturn]] void stay() {
  for (;;) ::pause();
}

int hold(const char* name, const char* ready) {
  HANDLE m = CreateMutex(nullptr, TRUE, name);
  DWORD created = GetLastError();
  if (!m) return 10;
  if (created == ERROR_ALREADY_EXISTS && WaitForSingleObject(m, INFINITE) > WAIT_ABANDONED_0) return 11;
  writeFile(ready, std::to_string(created));
  stay();
}

int count(const char* mutexName, const char* mapName, int n) {
  HANDLE m = CreateMutex(nullptr, FALSE, mutexName);
  HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, mapName);
  if (!m || !map) return 10;
  auto* p = static_cast<volatile std::uint64_t*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!p) return 11;
  // Both processes start counting together: p[3] counts the ready ones, p[2] is the start signal.
  __atomic_fetch_add(const_cast<std::uint64_t*>(&p[3]), 1, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(const_cast<std::uint64_t*>(&p[2]), __ATOMIC_SEQ_CST) == 0) sched_yield();
  for (int i = 0; i < n; ++i) {
    DWORD r = WaitForSingleObject(m, 10000);
    if (r != WAIT_OBJECT_0) return 12;
    if (p[1] != 0) return 2;  // somebody else is inside
    p[1] = 1;
    std::uint64_t v = p[0];
    sched_yield();
    p[0] = v + 1;
    p[1] = 0;
    if (!ReleaseMutex(m)) return 13;
  }
  return 0;
}

int table(const char* mutexName, const char* mapName, const char* ready) {
  HANDLE m = CreateMutex(nullptr, FALSE, mutexName);
  HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 840008, mapName);
  if (!m || !map) return 10;
  auto* base = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!base || WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) return 11;
  std::uint32_t used = 10;
  std::memcpy(base + 4, &used, 4);
  for (std::uint32_t i = 0; i < used; ++i) {
    char* e = base + 8 + 168 * i;
    std::uint32_t trap = 80, status = 1;
    std::memcpy(e + 8, &trap, 4);
    std::snprintf(e + 12, 16, "10.0.0.%u", static_cast<unsigned>(static_cast<std::uint8_t>(i)));
    std::snprintf(e + 28, 128, "SN%04u", i);
    std::memcpy(e + 156, &status, 4);
  }
  ReleaseMutex(m);
  writeFile(ready, "ok");
  stay();
}

const char* readyPath = "";

LRESULT windowProc(HWND self, UINT msg, WPARAM w, LPARAM l) {
  static UINT activate = RegisterWindowMessage("QuendalActivateFirstInstance");
  if (msg == WM_USER + 1) PostMessage(hwndFromValue(static_cast<std::uint32_t>(l)), WM_USER + 2, w, 0);
  if (msg == WM_USER + 3) return static_cast<LRESULT>(w * 2);
  // A send that sends back to the sender while it waits.
  if (msg == WM_USER + 6) return SendMessage(hwndFromValue(static_cast<std::uint32_t>(l)), WM_USER + 7, w + 1, 0) + 1;
  if (msg == WM_USER + 4) PostQuitMessage(0);
  if (msg == WM_USER + 8) {
    HWND next = CreateMessageWindow(windowProc);
    PostMessage(self, WM_USER + 9, 0, 0);
    return next ? static_cast<LRESULT>(hwndValue(next)) : 0;
  }
  if (msg == WM_USER + 9) DestroyWindow(self);
  if (msg == activate) {
    writeFile(std::string(readyPath) + ".activated", "yes");
    return 1;
  }
  return 0;
}

int window(const char* ready) {
  readyPath = ready;
  HWND h = CreateMessageWindow(windowProc);
  if (!h) return 10;
  writeFile(ready, std::to_string(hwndValue(h)));
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  return 0;
}

int post(const char* hwnd, int n, LPARAM tag) {
  HWND h = hwndFromValue(static_cast<std::uint32_t>(std::strtoul(hwnd, nullptr, 10)));
  for (int i = 0; i < n; ++i) {
    while (!PostMessage(h, WM_USER + 5, static_cast<WPARAM>(i), tag)) {
      if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) return static_cast<int>(GetLastError() % 256);
      sched_yield();
    }
  }
  return 0;
}

// Posts until a post fails; writes "<accepted> <error>" to <ready>.
int postUntilFull(const char* hwnd, int n, const char* ready) {
  HWND h = hwndFromValue(static_cast<std::uint32_t>(std::strtoul(hwnd, nullptr, 10)));
  int i = 0;
  DWORD err = 0;
  for (; i < n; ++i) {
    if (!PostMessage(h, WM_USER + 5, static_cast<WPARAM>(i), 0)) {
      err = GetLastError();
      break;
    }
  }
  writeFile(ready, std::to_string(i) + " " + std::to_string(err));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "hold" && argc == 4) return hold(argv[2], argv[3]);
  if (cmd == "count" && argc == 5) return count(argv[2], argv[3], std::atoi(argv[4]));
  if (cmd == "table" && argc == 5) return table(argv[2], argv[3], argv[4]);
  if (cmd == "window" && argc == 3) return window(argv[2]);
  if (cmd == "post" && (argc == 4 || argc == 5)) return post(argv[2], std::atoi(argv[3]), argc == 5 ? std::atol(argv[4]) : 0);
  if (cmd == "fill" && argc == 5) return postUntilFull(argv[2], std::atoi(argv[3]), argv[4]);
  std::fprintf(stderr, "usage: ipc_helper hold|count|table|window|post ...\n");
  return 64;
}
