#pragma once
// Stands in for the framework's window object as the system's hidden windows use it (the update and
// polling answer windows, the communication thread's window): an object that owns one window of the
// calling thread and routes its messages through a message map to handlers, the rest to
// WindowProc (DefWindowProc unless overridden). No drawing; visible windows are Qt's (platform/ui).
#include <functional>
#include <memory>

#include "platform/win/win.h"

namespace nbx::win {

class Wnd {
 public:
  using Handler = std::function<LRESULT(WPARAM, LPARAM)>;
  Wnd();
  virtual ~Wnd();  // destroys the window when it still exists (on its own thread)
  Wnd(const Wnd&) = delete;
  Wnd& operator=(const Wnd&) = delete;

  // Creates the window on the calling thread: hidden unless `style` has WS_VISIBLE.
  bool Create(const char* windowName, DWORD style = 0, HWND parent = nullptr);
  BOOL DestroyWindow();
  // The message map: `msg` goes to `handler` (registered messages too).
  void On(UINT msg, Handler handler);
  // Called for messages without a handler; WM_NCDESTROY clears m_hWnd after it.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
  BOOL KillTimer(UINT_PTR id);
  HWND GetSafeHwnd() const { return m_hWnd; }

  HWND m_hWnd = nullptr;

 private:
  LRESULT route(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
  struct Map;
  std::unique_ptr<Map> map_;
};

}  // namespace nbx::win
