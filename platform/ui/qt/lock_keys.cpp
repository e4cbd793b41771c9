// The lock keys' lights through the X11 display the application runs on. Xlib's macros clash with
// Qt's and ours, so this file stays out of the unity build.
#include <QGuiApplication>
#include <qguiapplication_platform.h>

#include "platform/ui/frame.h"

#include <X11/XKBlib.h>

namespace nbx::ui {

std::optional<bool> LockKeyState(LockKey key) {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return std::nullopt;
  const char* name = key == LockKey::Caps ? "Caps Lock" : key == LockKey::Num ? "Num Lock" : "Scroll Lock";
  Bool on = False;
  if (!XkbGetNamedIndicator(display, XInternAtom(display, name, False), nullptr, &on, nullptr, nullptr))
    return std::nullopt;
  return on != False;
}

}  // namespace nbx::ui
