// The class displays of the console: the phase runs on a worker thread, so the keys are read and
// the dialog runs on the user-interface thread while the phase waits.
#include <QGuiApplication>

#include "app/apphost.h"
#include "docdialogs/systemrulesdlg.h"
#include "document/classdisplays.h"
#include "platform/ui/ui_thread.h"

namespace {

class CConsoleClassDisplays : public CClassDisplays {
 public:
  void GetDisplayKeys(bool& ctrl, bool& shift) override {
    const auto mods = nbx::ui::callOnUiThreadFor([] { return QGuiApplication::queryKeyboardModifiers(); });
    ctrl = (mods & Qt::ControlModifier) != 0;
    shift = (mods & Qt::ShiftModifier) != 0;
  }
  void ShowSystemRules(CVpnClassList* list) override {
    nbx::ui::callOnUiThread([list] {
      CSystemRulesDialog dialog(list, AppHost().MainWindow());
      dialog.DoModal();
    });
  }
};

}  // namespace

void InstallClassDisplays() {
  static CConsoleClassDisplays displays;
  SetClassDisplays(&displays);
}
