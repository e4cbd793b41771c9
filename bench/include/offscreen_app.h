#pragma once
// The offscreen Qt application, attached to the window layer, that the benches over widgets run in.
#include <QApplication>

#include "platform/win/qt.h"

namespace nbx::bench {

struct OffscreenApp {
  bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app;
  win::qt::Attachment attachment;
  OffscreenApp(int& argc, char** argv) : app(argc, argv) {}
};

}  // namespace nbx::bench
