// A console instance for the single-instance test: with the only instance, a top-level window
// waits for the activation message (then "<ready>.activated", exit 0); a second instance exits 3.
#include <fstream>

#include "app/quendalapp.h"
#include "platform/ipc/ipc.h"

namespace win = nbx::win;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string ready = argv[1];
  CQuendalApp app;
  if (!app.CheckSingleInstance()) return 3;
  bool activated = false;
  win::HWND h = win::CreateMessageWindow([&](win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l) {
    if (msg == g_uActivateFirstInstanceMessage) activated = true;
    return win::DefWindowProc(hwnd, msg, w, l);
  });
  std::ofstream(ready) << win::hwndValue(h) << "\n";
  win::MSG msg;
  auto end = win::GetTickCount() + 30000;
  while (!activated && win::GetTickCount() < end) {
    win::MsgWaitForMultipleObjects(0, nullptr, 0, 100, win::QS_ALLINPUT);
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
  }
  if (!activated) return 1;
  std::ofstream(ready + ".activated") << "1\n";
  return 0;
}
