// The console program: the console wired by its composition root, the application object's
// start-up on a Qt application with Qt's message boxes, then the main frame's message loop until
// it closes, then the shut-down.
#include <QApplication>

#include <string>
#include <vector>

#include "app/console.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "platform/ipc/ipc.h"
#include "platform/ui/presenter.h"
#include "platform/ui/qt_presenter.h"

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  nbx::ui::QtPresenter presenter;
  nbx::ui::PresenterScope scope(presenter);
  // An end of the process asked on this thread unwinds to here, so that the application object
  // and the Qt application go in their order.
  CConsoleInstallation console;
  int code = 0;
  try {
    CQuendalApp theApp;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (theApp.InitInstance(args)) QApplication::exec();
    code = theApp.ExitInstance();
  } catch (const CProcessExit& e) {
    code = e.code;
  }
  return code;
}
