// Window objects with a message map.
#include "platform/win/wnd.h"

#include <unordered_map>

namespace nbx::win {

// Each message reaches route() through the closure that Create() installs; a handler registered
// here takes precedence over the virtual WindowProc().
struct Wnd::Map {
  std::unordered_map<UINT, Handler> handlers;
};

Wnd::Wnd() : map_(std::make_unique<Map>()) {}

Wnd::~Wnd() {
  if (m_hWnd && IsWindow(m_hWnd)) {
    HWND h = m_hWnd;
    SetWindowProc(h, DefWindowProc);  // this object is going: no more calls into it
    ::nbx::win::DestroyWindow(h);
  }
}

bool Wnd::Create(const char* windowName, DWORD style, HWND parent) {
  if (m_hWnd) return false;
  // The closure holds a raw this, so the object must stay at its address while the window can
  // still call it.
  HWND h = CreateMessageWindow([this](HWND hw, UINT m, WPARAM w, LPARAM l) { return route(hw, m, w, l); },
                               windowName, parent);
  if (!h) return false;
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  m_hWnd = h;
  return true;
}

BOOL Wnd::DestroyWindow() { return m_hWnd ? ::nbx::win::DestroyWindow(m_hWnd) : FALSE; }

// A second handler for the same message replaces the first; register before Create() to catch
// WM_CREATE.
void Wnd::On(UINT msg, Handler handler) { map_->handlers[msg] = std::move(handler); }

LRESULT Wnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(m_hWnd, msg, wParam, lParam);
}

LRESULT Wnd::route(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!m_hWnd) m_hWnd = h;  // messages sent during creation (WM_CREATE)
  LRESULT r;
  auto it = map_->handlers.find(msg);
  // A handler replaces WindowProc() for its message, so default processing does not run unless the
  // handler asks for it.
  if (it != map_->handlers.end())
    r = it->second(wParam, lParam);
  else
    r = WindowProc(msg, wParam, lParam);
  // Cleared only after dispatch, so the handler still sees the handle; Create() can then be used
  // again.
  if (msg == WM_NCDESTROY) m_hWnd = nullptr;
  return r;
}

BOOL Wnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) const {
  if (!m_hWnd) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return ::nbx::win::PostMessage(m_hWnd, msg, wParam, lParam);
}

// A result of 0 can mean no window or a handler's own 0.
LRESULT Wnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) const {
  return m_hWnd ? ::nbx::win::SendMessage(m_hWnd, msg, wParam, lParam) : 0;
}

UINT_PTR Wnd::SetTimer(UINT_PTR id, UINT elapseMs) { return ::nbx::win::SetTimer(m_hWnd, id, elapseMs, nullptr); }
BOOL Wnd::KillTimer(UINT_PTR id) { return ::nbx::win::KillTimer(m_hWnd, id); }

}  // namespace nbx::win
