// A QApplication (offscreen) whose thread is the user-interface thread of the message layer.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/win/qt.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  nbx::win::qt::Attachment attachment;
  return RUN_ALL_TESTS();
}
