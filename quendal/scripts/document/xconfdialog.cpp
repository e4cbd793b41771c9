// Dialog 248 "New configuration from script file": the script's type and name, and the base-key
// re-use box (checked and hidden).
#include <QWidget>

#include "app/helpers.h"
#include "document/resource.h"
#include "platform/base/format.h"
#include "platform/ui/dialog.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "registration/traps.h"
#include "scripts/engine.h"
#include "scripts/xconfcommands.h"
#include "xconf_resource.h"

namespace ui = nbx::ui;
using namespace nbx::scripts;

namespace {

// Asks the operator to confirm a single import after its script has been parsed, showing the
// configuration type and the file name. RunXconfDialog runs it modally and returns the button
// pressed; for a network script, OK is refused while traps are still being processed.
class CXconfDialog : public ui::Dialog {
 public:
  CXconfDialog(const std::string& fileName, QWidget* parent) : Dialog(IDD_XCONF, parent), m_fileName(fileName) {
    using namespace ui::layout;
    build(*this, "New configuration from script file",
          column({
              label(IDC_XCONF_MESSAGE,
                    "\"%1\" type configuration\n\n\"%2\" successfully parsed.\n\nProceeding with configuration "
                    "creation..."),
              group("Options", {row({label(IDC_XCONF_REUSE_LABEL, "Re-use base keys"), check(IDC_XCONF_REUSE, "")})}),
              row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Cancel")}),
          }));
    onCommand(IDC_XCONF_REUSE, [] {});
  }
  int m_reuseBaseKeys = 0;

  bool OnInitDialog() override {
    Dialog::OnInitDialog();
    // The label's own text serves as the template: %1 takes the apply type and %2 the file name.
    // The caller must therefore set the apply type before opening the dialog.
    SetDlgItemText(IDC_XCONF_MESSAGE,
                   nbx::insertArgs(GetDlgItemText(IDC_XCONF_MESSAGE), {GetApplyConfigurationType(), m_fileName}));
    ShowDlgItem(IDC_XCONF_REUSE_LABEL, false);
    CheckDlgButton(IDC_XCONF_REUSE, 1);
    ShowDlgItem(IDC_XCONF_REUSE, false);
    return true;
  }
  void OnOK() override {
    // Without the trap link (a console not started) there is no table to count.
    if (GetApplyConfigurationType() == "network" && GetTrapTable()) {
      const int processing = CountProcessingSharedMemEntries(0);
      // With two entries in process the warning shows "2", the focus returns to OK and the dialog
      // stays open, so the operator can try again later.
      if (processing > 0) {
        MessageBoxId1(IDS_TRAPS_IN_PROCESS, std::to_string(processing), ui::kMbIconWarning);
        GotoDlgCtrl(ui::kIdOk);
        return;
      }
    }
    m_reuseBaseKeys = IsDlgButtonChecked(IDC_XCONF_REUSE);
    Dialog::OnOK();
  }

 private:
  std::string m_fileName;
};

}  // namespace

int RunXconfDialog(const std::string& fileName) {
  CXconfDialog dialog(fileName, nullptr);
  return dialog.DoModal();
}
