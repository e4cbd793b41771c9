// The mismatch notices of the card installation checks, the notices of the waits at the safe pad,
// and their installation as the library's notices when the dialogs part is loaded.
#include <QApplication>
#include <QEventLoop>
#include <QVariant>

#include "platform/tools/tools.h"
#include "platform/ui/layout.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/notices.h"
#include "rq_internal.h"

namespace {

namespace ly = nbx::ui::layout;

// Builds three mismatch dialogs with read-only version fields and a modeless notice for waits at
// the card, and hands them out as one table of functions through RQ7300DialogNotices. Each
// mismatch function runs its dialog modally and reports whether it could be shown, so a program
// without a widget application gets false and no dialog. OpenWait and CloseWait form a pair joined
// by an opaque handle: the first shows the notice and disables the parent window, the second
// undoes both and frees the handle. The layouts are built in the constructors, and captions with a
// slot number are completed later in OnInitDialog.
ly::Item ShownField(const char* label, int id) { return ly::field(label, ly::edit(id, ly::kReadOnly)); }

ly::Item OnlyOkButton() {
  return ly::row({ly::stretch(), ly::button(nbx::ui::kIdOk, "OK", ly::kDefault), ly::stretch()});
}

// Reads the control's caption as built, puts the slot number in place of "%i" and writes it back;
// the caption as built is kept on the control so that a dialog opened again is numbered afresh.
void NumberCaption(nbx::ui::Dialog* d, int id, int slot) {
  QWidget* w = d->GetDlgItem(id);
  if (!w) return;
  QVariant built = w->property("nbxBuiltCaption");
  // Only the first call finds the property unset and stores the caption. Later calls start from
  // the stored text, because the control's own caption no longer holds "%i" once it has been
  // numbered.
  if (!built.isValid()) w->setProperty("nbxBuiltCaption", QString::fromStdString(d->GetDlgItemText(id)));
  std::string caption = w->property("nbxBuiltCaption").toString().toStdString();
  auto at = caption.find("%i");
  if (at == std::string::npos) return;
  // Replaces the two characters of the first "%i" only: with slot 2, Slot "%i" Status becomes Slot
  // "2" Status. A caption without the mark is left untouched by the return above.
  caption.replace(at, 2, std::to_string(slot));
  d->SetDlgItemText(id, caption);
}

}  // namespace

CCdRQ7300IncompatibleDialog::CCdRQ7300IncompatibleDialog(const std::string& installed, const std::string& minimum,
                                                         QWidget* parent)
    : Dialog(IDD_CD_RQ7300_INCOMPATIBLE, parent), m_installed(installed), m_minimum(minimum) {
  ly::build(*this, ly::column({
                       ly::label("Incompatible installed Veldmark Software RQ7300  CDRom version. \nExit application."),
                       ly::form({
                           ShownField("Installed version", IDC_INSTALLED_VERSION),
                           ShownField("Minimum expected version", IDC_MINIMUM_VERSION),
                       }),
                       OnlyOkButton(),
                   }));
}

// The fields are read-only, so an exchange in the saving direction reads back the same texts that
// were shown.
void CCdRQ7300IncompatibleDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, IDC_INSTALLED_VERSION, m_installed);
  nbx::ui::DDX_Text(dx, IDC_MINIMUM_VERSION, m_minimum);
}

// The loaded and expected versions reuse the control ids of the installed and minimum versions
// from the CD dialog; DoDataExchange has to pair them the same way as the layout here.
CSoftRQ7300IncompatibleDialog::CSoftRQ7300IncompatibleDialog(const std::string& loaded, const std::string& expected,
                                                             int slot, QWidget* parent)
    : Dialog(IDD_SOFT_RQ7300_INCOMPATIBLE, parent), m_loaded(loaded), m_expected(expected), m_slot(slot) {
  ly::build(*this, ly::column({
                       ly::label("Loaded RQ7300 card software version incompatible with\ninstalled Veldmark Software "
                                 "RQ7300 CDRom. \nExit application."),
                       ly::group(IDC_SLOT_STATUS, "Slot \"%i\" Status",
                                 {ly::form({
                                     ShownField("Loaded card version", IDC_INSTALLED_VERSION),
                                     ShownField("Expected card version", IDC_MINIMUM_VERSION),
                                 })}),
                       OnlyOkButton(),
                   }));
}

bool CSoftRQ7300IncompatibleDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  // The group box exists since the constructor's layout, so its caption can be looked up and
  // rewritten here.
  NumberCaption(this, IDC_SLOT_STATUS, m_slot);
  return true;
}

void CSoftRQ7300IncompatibleDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, IDC_INSTALLED_VERSION, m_loaded);
  nbx::ui::DDX_Text(dx, IDC_MINIMUM_VERSION, m_expected);
}

// IDC_INSTALLED_VERSION and IDC_MINIMUM_VERSION carry the CIP and IOP versions in this dialog.
// Both group captions hold a "%i", so OnInitDialog must number each of them.
CRQ7300CardNotInstalledDialog::CRQ7300CardNotInstalledDialog(const std::string& cip, const std::string& iop,
                                                             const std::string& hardware, const std::string& firmware,
                                                             const std::string& software, int slot, QWidget* parent)
    : Dialog(IDD_RQ7300_CARD_NOT_INSTALLED, parent),
      m_cip(cip), m_iop(iop), m_hardware(hardware), m_firmware(firmware), m_software(software), m_slot(slot) {
  ly::build(*this, ly::column({
                       ly::label("RQ7300 card not installed.\nExit application."),
                       ly::group(IDC_SLOT_VERSIONS, "Slot \"%i\" RQ7300 card software version",
                                 {ly::form({
                                     ShownField("CIP software version", IDC_INSTALLED_VERSION),
                                     ShownField("IOP software version", IDC_MINIMUM_VERSION),
                                     ShownField("Card software version", IDC_CARD_SOFTWARE_VERSION),
                                 })}),
                       ly::group(IDC_SLOT_STATUS, "Slot \"%i\" Status",
                                 {ly::form({
                                     ShownField("Hardware version", IDC_HARDWARE_VERSION),
                                     ShownField("Firmware version", IDC_FIRMWARE_VERSION),
                                 })}),
                       OnlyOkButton(),
                   }));
}

bool CRQ7300CardNotInstalledDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  NumberCaption(this, IDC_SLOT_VERSIONS, m_slot);
  NumberCaption(this, IDC_SLOT_STATUS, m_slot);
  return true;
}

void CRQ7300CardNotInstalledDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, IDC_INSTALLED_VERSION, m_cip);
  nbx::ui::DDX_Text(dx, IDC_MINIMUM_VERSION, m_iop);
  nbx::ui::DDX_Text(dx, IDC_HARDWARE_VERSION, m_hardware);
  nbx::ui::DDX_Text(dx, IDC_FIRMWARE_VERSION, m_firmware);
  nbx::ui::DDX_Text(dx, IDC_CARD_SOFTWARE_VERSION, m_software);
}

// ---- the notices of the waits at the safe pad

namespace {

// The modeless notice shown while a card operation waits at the safe pad: its text only.
class CRQ7300UserLoginDlg : public nbx::ui::Dialog {
 public:
  CRQ7300UserLoginDlg(int templateId, unsigned textId, QWidget* parent) : Dialog(templateId, parent) {
    ly::build(*this, ly::column({ly::label(rq::RqText::text(textId))}));
  }
  void OnCancel() override {}  // Escape does not close it
};

// False without an application object and also under a plain QCoreApplication. Qt widgets need a
// QApplication, so every function that builds a dialog for the notices table asks this first.
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// While a worker waits at the safe pad the user-interface thread keeps its events moving.
void InstallPump() {
  // The initialiser of a function-local static runs once, so repeated waits do not set the pump
  // again.
  static const bool installed = [] {
    nbx::tools::setEventPump([](int ms) {
      // The pump stays set after the wait that installed it, so it checks for an application
      // object on each call. Events are processed for at most ms milliseconds per call.
      if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    });
    return true;
  }();
  (void)installed;
}

// What CloseWait needs to undo OpenWait. The parent may be null; otherwise it is a plain pointer
// and must outlive the wait.
struct Wait {
  CRQ7300UserLoginDlg* notice;
  QWidget* parent;
};

// Returns null when there is no widget application, and otherwise a handle that the caller owns
// until it passes it to CloseWait. The notice is modeless, so this returns at once and the card
// operation can run while the notice stays on screen.
void* OpenWait(int templateId, unsigned textId, QWidget* parent, const std::string& title) {
  if (!HaveWidgets()) return nullptr;
  auto* w = new Wait{new CRQ7300UserLoginDlg(templateId, textId, parent), parent};
  InstallPump();
  w->notice->Create(parent);
  w->notice->SetWindowText(title);
  w->notice->ShowWindow(true);
  if (parent) {
    // Disabling a Qt widget also disables its children, the notice among them. The notice is
    // therefore enabled again afterwards; in the reverse order it would end up disabled with the
    // parent.
    parent->setEnabled(false);
    w->notice->setEnabled(true);
  }
  return w;
}

// Takes a non-null handle from OpenWait, once only, since it deletes both the notice and the Wait
// record. The parent is enabled last, when the notice is gone.
void CloseWait(void* handle) {
  auto* w = static_cast<Wait*>(handle);
  w->notice->DestroyWindow();
  delete w->notice;
  if (w->parent) w->parent->setEnabled(true);
  delete w;
}

// ---- the mismatch notices, shown modally where there is a widget user interface

bool CdIncompatible(const std::string& installed, const std::string& minimum) {
  if (!HaveWidgets()) return false;
  CCdRQ7300IncompatibleDialog(installed, minimum).DoModal();
  // True means that the notice was shown, whichever way the user closed it; the result of DoModal
  // is not passed on.
  return true;
}

bool SoftIncompatible(const std::string& loaded, const std::string& expected, int slot) {
  if (!HaveWidgets()) return false;
  CSoftRQ7300IncompatibleDialog(loaded, expected, slot).DoModal();
  return true;
}

bool CardNotInstalled(const std::string& cip, const std::string& iop, const std::string& hardware,
                      const std::string& firmware, const std::string& software, int slot) {
  if (!HaveWidgets()) return false;
  CRQ7300CardNotInstalledDialog(cip, iop, hardware, firmware, software, slot).DoModal();
  return true;
}

// The initialisers are matched by position, so their order must follow the member order of
// RQ7300Notices.
const RQ7300Notices kNotices{CdIncompatible, SoftIncompatible, CardNotInstalled, OpenWait, CloseWait};

}  // namespace

const RQ7300Notices& RQ7300DialogNotices() { return kNotices; }
