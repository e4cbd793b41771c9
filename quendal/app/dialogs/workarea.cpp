// The work area of the main window's screen, for the window position setting.
#include <QGuiApplication>
#include <QScreen>

#include "app/settings.h"

namespace {

struct WorkAreaSource {
  WorkAreaSource() {
    SetWorkAreaSource([](WindowRect& r) {
      if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
      QScreen* screen = QGuiApplication::primaryScreen();
      if (!screen) return false;
      QRect a = screen->availableGeometry();
      r = WindowRect{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
      return true;
    });
  }
} g_workAreaSource;

}  // namespace
