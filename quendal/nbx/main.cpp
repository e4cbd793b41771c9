// The console program: the application object's start-up on a Qt application. The main frame is
// not there yet, so the program ends after the login with status 0.
#include <QApplication>

#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "app/startup.h"
#include "platform/ipc/ipc.h"

int main(int argc, char** argv) {
  // Program-wide: destroyed in reverse order by the return from main and by ExitApplication's exit.
  static QApplication qapp(argc, argv);
  static CQuendalApp theApp;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!theApp.InitInstance(args)) return 0;
  return 0;
}
