// The console program: the console wired by its composition root, the application object's
// start-up on a Qt application with Qt's message boxes, then the main frame's message loop until
// it closes, then the shut-down.
#include <QApplication>

#include <string>
#include <thread>
#include <vector>

#include "app/console.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "platform/ipc/ipc.h"
#include "platform/ui/presenter.h"
#include "platform/ui/qt_presenter.h"

namespace {

// An end of the process asked on the user-interface thread unwinds to main, so that the
// application object and the Qt application go in their order.
struct ProcessExit {
  int code;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  nbx::ui::QtPresenter presenter;
  nbx::ui::PresenterScope scope(presenter);
  const std::thread::id uiThread = std::this_thread::get_id();
  SetExitHandler([uiThread](int code) {
    if (std::this_thread::get_id() == uiThread) throw ProcessExit{code};
  });
  CConsoleInstallation console;
  int code = 0;
  try {
    CQuendalApp theApp;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (theApp.InitInstance(args)) QApplication::exec();
    code = theApp.ExitInstance();
  } catch (const ProcessExit& e) {
    code = e.code;
  }
  SetExitHandler(nullptr);
  return code;
}
