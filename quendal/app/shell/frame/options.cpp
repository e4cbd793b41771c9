/*
 * Builds the option windows and carries their values between controls, the application object, the
 * settings and the journal. A window copies the application's values into its own members,
 * DoDataExchange moves those to and from the controls, and OnOK writes them back. The save
 * functions that take no argument rely on the application object, so it is changed before they are
 * called. Where OnOK asks for a right, it does so once a value differs from the application's, and
 * a refusal leaves the window open with nothing stored. RegisterOptionCommands at the end ties the
 * menu commands to the windows.
 */
#include "app/options.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <atomic>
#include <string>
#include <vector>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/mainframe.h"
#include "app/quendalapp.h"
#include "app/resource.h"
#include "app/rights.h"
#include "app/settings.h"
#include "certificates/dialogs/fullipsecdrmodedialog.h"
#include "document/document.h"
#include "model/services.h"
#include "model/objectparams.h"
#include "model/slotnumber.h"
#include "model/zephdevice.h"
#include "platform/ui/cursor.h"
#include "platform/ui/frame.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "registration/traps.h"

using nbx::ui::DataExchange;
using nbx::ui::DDX_Check;
using nbx::ui::kIdCancel;
using nbx::ui::kIdOk;

namespace {
// The fallback while no other host is set. It is static, so OptionsHost can return a reference to
// it at any time without an owner.
COptionsHost g_defaultOptionsHost;
// Null means "use the default host". The pointer is not owned: a host set here has to outlive its
// use.
std::atomic<COptionsHost*> g_optionsHost{nullptr};
}  // namespace

// The leading :: picks the free function; without it the method would call itself without end.
int COptionsHost::CheckManagerFrontEnds() { return ::CheckManagerFrontEnds(); }

// The pointer is loaded once into a local, so the test and the use see the same host even if
// SetOptionsHost runs in between.
COptionsHost& OptionsHost() {
  COptionsHost* host = g_optionsHost.load();
  return host ? *host : g_defaultOptionsHost;
}

// Returns the host set before, possibly null, so that a caller can put it back later. Passing null
// brings the default host back. Nothing is deleted here.
COptionsHost* SetOptionsHost(COptionsHost* host) { return g_optionsHost.exchange(host); }

namespace {

namespace layout = nbx::ui::layout;

// The explanation line of a window: its icon, then the text.
layout::Item OptionsHeader(const char* explanation) {
  // The icon label starts empty; SetOptionsIcon finds it by its id and fills it once the window is
  // built.
  return layout::row({layout::label(IDC_OPTIONS_ICON, ""), layout::label(explanation), layout::stretch()});
}

// The leading stretch pushes both buttons to the right edge.
layout::Item OkCancelRow() {
  using namespace layout;
  return row({stretch(), button(kIdOk, "OK", kDefault), button(kIdCancel, "Cancel")});
}

// Icon 128 (the program's) or 151 (a palette of the security colours).
QPixmap OptionsIcon(int id) {
  // An id other than IDI_OPTIONS_COLORS gets the program's icon; the palette is drawn by hand
  // below.
  if (id != IDI_OPTIONS_COLORS) {
    QIcon icon = QApplication::windowIcon();
    // With no window icon set the QIcon is null and its pixmap would be empty, so the style's
    // computer icon takes its place.
    if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    return icon.pixmap(32, 32);
  }
  QPixmap pm(32, 32);
  // A new QPixmap has undefined contents; the fill makes the gaps between the squares transparent.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  const QColor colors[4] = {Qt::red, Qt::darkBlue, Qt::darkGreen, Qt::black};
  // i % 2 is the column and i / 2 the row on a 16-pixel grid: i = 2 gives x = 0, y = 16. The
  // squares are 15 pixels wide, which leaves a gap of one.
  for (int i = 0; i < 4; ++i) p.fillRect((i % 2) * 16, (i / 2) * 16, 15, 15, colors[i]);
  return pm;
}

// To be called after build, which creates the label; a window without that label is left as it is.
void SetOptionsIcon(nbx::ui::Dialog& d, int iconId) {
  if (auto* l = d.item<QLabel>(IDC_OPTIONS_ICON)) l->setPixmap(OptionsIcon(iconId));
}

// The pointer is not tested, so the application object must exist. The General page's constructor
// tests it for itself and does not go through here.
CQuendalApp& App() { return *GetQuendalApp(); }

// The rights function allows a change only with 1.
bool Allowed(int right) { return GetCurrentUserCommandRights(right) == 1; }
// Only tells the user; the caller must itself return before storing a value or closing the window.
void Refuse(unsigned message) { MessageBoxId1(message, GetCurrentUserLogin(), nbx::ui::kMbIconError); }

// Does nothing while there is no document. The hint is handed on as it is.
void UpdateDocumentViews(long hint) {
  if (CQuendalDocument* d = GetAppDocument()) d->UpdateAllViews(hint);
}

void SetMainFrameCursor(int cursor) {
  if (CQuendalMainFrame* f = GetMainFrameWindow()) f->SetFrameCursor(cursor);
}

}  // namespace

// ---- General ---------------------------------------------------------------------------------------

CQuendalOptionsPropertyPage_General::CQuendalOptionsPropertyPage_General() : _CPropertyPageEx(IDD_OPTIONS_GENERAL) {
  using namespace layout;
  build(*this, "General",
        column({OptionsHeader("Specify general settings"),
                group("Main window", {check(IDC_OPTIONS_SHOW_GLIMMERBOX, "Show Glimmerbox")}), stretch()}));
  SetOptionsIcon(*this, IDI_OPTIONS);
  // Called before the flag is copied, so the checkbox starts from whatever this leaves in the
  // application.
  LoadApplicationSettings();
  // Entry 0 is the one shown here and compared in OnOK; OnOK then writes the same value to both
  // entries.
  if (CQuendalApp* app = GetQuendalApp()) m_bShowGlimmerbox = app->m_bDisplayGlimmerbox[0];
}

// One function serves both directions: UpdateData(true) brings the controls into the members,
// UpdateData(false) shows the members in the controls.
void CQuendalOptionsPropertyPage_General::DoDataExchange(DataExchange& dx) {
  DDX_Check(dx, IDC_OPTIONS_SHOW_GLIMMERBOX, m_bShowGlimmerbox);
}

void CQuendalOptionsPropertyPage_General::OnOK() {
  CQuendalApp& app = App();
  // The right matters only if the box was changed, so a user without it can still press OK on an
  // untouched page.
  if (m_bShowGlimmerbox != app.m_bDisplayGlimmerbox[0] && !Allowed(kGlimmerboxRight)) {
    Refuse(IDS_GLIMMERBOX_REFUSED);
    // Leaves without the base OnOK, so the page does not report its values as accepted.
    return;
  }
  // Stored first: neither the views nor SaveDisplaySettings is given the flag, so they have to
  // find it in the application.
  app.m_bDisplayGlimmerbox[0] = app.m_bDisplayGlimmerbox[1] = m_bShowGlimmerbox;
  UpdateDocumentViews(3);
  SaveDisplaySettings();
  _CPropertyPageEx::OnOK();
}

// ---- Colors ----------------------------------------------------------------------------------------

namespace {
// The buttons in the order of the colours.
constexpr int kColorButtonIds[5] = {IDC_OPTIONS_COLOR_FORWARD, IDC_OPTIONS_COLOR_TRANSPORT_DES3, IDC_OPTIONS_COLOR_TRANSPORT_AES,
                                    IDC_OPTIONS_COLOR_TUNNEL_DES3, IDC_OPTIONS_COLOR_TUNNEL_AES};
}  // namespace

CQuendalOptionsPropertyPage_Colors::CQuendalOptionsPropertyPage_Colors() : _CPropertyPageEx(IDD_OPTIONS_COLORS) {
  using namespace layout;
  // The buttons carry no text because the colour is their content; the field labels beside them
  // name the colours.
  auto swatch = [](int id) { return button(id, "", kAlignLeft); };
  build(*this, "Colors",
        column({OptionsHeader("Specify colors to be used when displaying security domains and systems"),
                form({field("Tunnel AES", swatch(IDC_OPTIONS_COLOR_TUNNEL_AES)),
                      field("Tunnel DES3", swatch(IDC_OPTIONS_COLOR_TUNNEL_DES3)),
                      field("Transport AES", swatch(IDC_OPTIONS_COLOR_TRANSPORT_AES)),
                      field("Transport DES3", swatch(IDC_OPTIONS_COLOR_TRANSPORT_DES3)),
                      field("Forward", swatch(IDC_OPTIONS_COLOR_FORWARD))}),
                row({button(IDC_OPTIONS_COLOR_DEFAULTS, "Defaults"), stretch()}), stretch()}));
  SetOptionsIcon(*this, IDI_OPTIONS_COLORS);
  onCommand(IDC_OPTIONS_COLOR_DEFAULTS, [this] { OnDefaults(); });
  // Fills the page's own copy, so colours picked here do not touch the application before OnOK.
  LoadColorSettings(m_colors, kColorsInUse);
}

bool CQuendalOptionsPropertyPage_Colors::OnInitDialog() {
  // kColorButtonIds, m_buttons and m_colors.colors share one index, which differs from the order
  // on screen: the Tunnel AES button is shown first but has index 4. Changing the order of one of
  // them alone would tie a button to the wrong colour.
  for (int i = 0; i < 5; ++i) {
    if (QWidget* b = GetDlgItem(kColorButtonIds[i])) b->setFixedSize(80, 26);
    m_buttons[i].SubclassDlgItem(kColorButtonIds[i], this);
  }
  // The base call comes last, so the buttons are already subclassed for any exchange it makes.
  return _CPropertyPageEx::OnInitDialog();
}

void CQuendalOptionsPropertyPage_Colors::DoDataExchange(DataExchange& dx) {
  for (int i = 0; i < 5; ++i) DDX_ColorButton(dx, kColorButtonIds[i], m_colors.colors[i]);
}

// Puts the factory colours into the page's copy and shows them. Nothing is saved yet; that takes
// OnOK.
void CQuendalOptionsPropertyPage_Colors::OnDefaults() {
  LoadColorSettings(m_colors, kColorsFactory);
  UpdateData(false);
}

void CQuendalOptionsPropertyPage_Colors::OnOK() {
  CQuendalApp& app = App();
  bool same = true;
  // Once false, same stays false, so a single differing colour out of the five is enough to need
  // the right.
  for (int i = 0; i < 5; ++i) same = same && m_colors.colors[i] == app.m_Colors.colors[i];
  if (!same && !Allowed(kColorsRight)) {
    Refuse(IDS_COLORS_REFUSED);
    return;
  }
  // Also reached when nothing was changed; the same colours are then saved again.
  SaveColorSettings(m_colors);
  SaveDisplaySettings();
  _CPropertyPageEx::OnOK();
}

// ---- Classes, XML, YRT -----------------------------------------------------------------------------

CQuendalOptionsPropertyPage_Classes::CQuendalOptionsPropertyPage_Classes() : _CPropertyPageEx(IDD_OPTIONS_CLASSES) {
  using namespace layout;
  build(*this, "Classes",
        column({group("Classes management", {check(IDC_OPTIONS_CLASSES_OPTIMIZATION, "Classes number optimization")}),
                stretch()}));
}

bool CQuendalOptionsPropertyPage_Classes::OnInitDialog() {
  // Read before the base call, so the value is in place when the controls are first filled.
  m_bClassesNumberOptimization = App().m_bClassesNumberOptimization;
  return _CPropertyPageEx::OnInitDialog();
}

void CQuendalOptionsPropertyPage_Classes::DoDataExchange(DataExchange& dx) {
  DDX_Check(dx, IDC_OPTIONS_CLASSES_OPTIMIZATION, m_bClassesNumberOptimization);
}

void CQuendalOptionsPropertyPage_Classes::OnOK() {
  // There is no comparison with the old value: an unchanged box is stored and saved again. The
  // assignment must come first, as the save function takes no argument.
  App().m_bClassesNumberOptimization = m_bClassesNumberOptimization;
  SaveClassesNumberOptimizationSetting();
  _CPropertyPageEx::OnOK();
}

CQuendalOptionsPropertyPage_XML::CQuendalOptionsPropertyPage_XML() : _CPropertyPageEx(IDD_OPTIONS_XML) {
  using namespace layout;
  build(*this, "XML",
        column({group("GUI management", {check(IDC_OPTIONS_HIDE_GUI_XML, "Hide GUI while processing")}), stretch()}));
}

bool CQuendalOptionsPropertyPage_XML::OnInitDialog() {
  // Taken from the application each time the page is initialised, not once at construction.
  m_bHideGuiXml = App().m_bHideGuiXml;
  return _CPropertyPageEx::OnInitDialog();
}

void CQuendalOptionsPropertyPage_XML::DoDataExchange(DataExchange& dx) {
  DDX_Check(dx, IDC_OPTIONS_HIDE_GUI_XML, m_bHideGuiXml);
}

void CQuendalOptionsPropertyPage_XML::OnOK() {
  // The application's flag is what SaveHideGuiXmlSetting can see, so it is set before the call.
  App().m_bHideGuiXml = m_bHideGuiXml;
  SaveHideGuiXmlSetting();
  _CPropertyPageEx::OnOK();
}

CQuendalOptionsPropertyPage_YRT::CQuendalOptionsPropertyPage_YRT() : _CPropertyPageEx(IDD_OPTIONS_YRT) {
  using namespace layout;
  build(*this, "YRT",
        column({group("Collect", {check(IDC_OPTIONS_COLLECT_ONLY_INSTALLED, "Only installed devices")}),
                group("Selective analysis", {check(IDC_OPTIONS_COMMON_SELECTION, "Selection common to collect and analysis"),
                                             check(IDC_OPTIONS_ALWAYS_FROM_FILE, "Selection always from file")}),
                stretch()}));
}

bool CQuendalOptionsPropertyPage_YRT::OnInitDialog() {
  // The three flags are copied together before the base call, ready for the exchange.
  CQuendalApp& app = App();
  m_bCollectOnlyInstalled = app.m_bCollectOnlyInstalled;
  m_bCommonCollectAnalyzisSelection = app.m_bCommonCollectAnalyzisSelection;
  m_bAlwaysCollectFromFile = app.m_bAlwaysCollectFromFile;
  return _CPropertyPageEx::OnInitDialog();
}

void CQuendalOptionsPropertyPage_YRT::DoDataExchange(DataExchange& dx) {
  DDX_Check(dx, IDC_OPTIONS_COLLECT_ONLY_INSTALLED, m_bCollectOnlyInstalled);
  DDX_Check(dx, IDC_OPTIONS_COMMON_SELECTION, m_bCommonCollectAnalyzisSelection);
  DDX_Check(dx, IDC_OPTIONS_ALWAYS_FROM_FILE, m_bAlwaysCollectFromFile);
}

void CQuendalOptionsPropertyPage_YRT::OnOK() {
  CQuendalApp& app = App();
  // One call of SaveCollectSettings covers the three flags, so they all have to be in the
  // application before it.
  app.m_bCollectOnlyInstalled = m_bCollectOnlyInstalled;
  app.m_bCommonCollectAnalyzisSelection = m_bCommonCollectAnalyzisSelection;
  app.m_bAlwaysCollectFromFile = m_bAlwaysCollectFromFile;
  SaveCollectSettings();
  _CPropertyPageEx::OnOK();
}

CQuendalOptionsPropertySheet::CQuendalOptionsPropertySheet() : _CPropertySheetEx(IDS_OPTIONS_CAPTION) {
  // The pages write their values back from OnOK, so the sheet shows no Apply button.
  SetApplyButton(false);
  // The pages are members of the sheet and live as long as it does; the sheet is handed pointers
  // to them.
  AddPage(&m_general);
  AddPage(&m_colors);
  AddPage(&m_classes);
}

// ---- ZOD -------------------------------------------------------------------------------------------

CQuendalOptionsDialog_ZOD::CQuendalOptionsDialog_ZOD(QWidget* parent) : Dialog(IDD_OPTIONS_ZOD, parent) {
  using namespace layout;
  build(*this, "ZOD",
        column({OptionsHeader("Specify ZOD settings"), group("ZOD Mode", {check(IDC_OPTIONS_MODE, "Activate")}),
                OkCancelRow()}));
  SetOptionsIcon(*this, IDI_OPTIONS);
  m_bZodMode = IsZodMode();
}

void CQuendalOptionsDialog_ZOD::DoDataExchange(DataExchange& dx) { DDX_Check(dx, IDC_OPTIONS_MODE, m_bZodMode); }

void CQuendalOptionsDialog_ZOD::OnOK() {
  // False means that the exchange failed; the dialog then stays open and nothing is changed. The
  // standalone dialogs call this themselves before they read their members.
  if (!UpdateData(true)) return;
  CQuendalApp& app = App();
  if (m_bZodMode != app.m_bZodMode && !Allowed(kZodModeRight)) {
    Refuse(IDS_ZOD_MODE_REFUSED);
    return;
  }
  // The order counts: the flag goes in first, because the save and the title are not given it. The
  // host loads its ZOD parameters once the mode is set, saved and journalled.
  app.m_bZodMode = m_bZodMode;
  SaveZodModeSetting();
  JournalSetZodMode(m_bZodMode);
  OptionsHost().LoadZodParameters();
  // Rebuilt last, with the new mode and its parameters already in place.
  if (CQuendalMainFrame* f = GetMainFrameWindow()) f->BuildWindowTitle("");
  EndDialog(kIdOk);
}

// ---- secure administration ---------------------------------------------------------------------------

CQuendalOptionsPropertyPage_SecureAdmin::CQuendalOptionsPropertyPage_SecureAdmin(QWidget* parent)
    : Dialog(IDD_OPTIONS_SECURE_ADMIN, parent) {
  using namespace layout;
  build(*this, "Secure administration",
        column({OptionsHeader("Specify administration securization policy"),
                group("Secure administration mode", {check(IDC_OPTIONS_SECURE_ADMIN, "Activate")}), OkCancelRow()}));
  SetOptionsIcon(*this, IDI_OPTIONS);
}

bool CQuendalOptionsPropertyPage_SecureAdmin::OnInitDialog() {
  // Read at initialisation and before the base call, so the box shows the mode in force when the
  // dialog opens.
  m_bSecureAdmin = IsSecureAdminMode();
  return Dialog::OnInitDialog();
}

void CQuendalOptionsPropertyPage_SecureAdmin::DoDataExchange(DataExchange& dx) {
  DDX_Check(dx, IDC_OPTIONS_SECURE_ADMIN, m_bSecureAdmin);
}

void CQuendalOptionsPropertyPage_SecureAdmin::OnOK() {
  if (!UpdateData(true)) return;
  CQuendalApp& app = App();
  // An unchanged mode closes the dialog with OK, without a save and without checking the front
  // ends.
  if (m_bSecureAdmin == app.m_bSecureAdmin) {
    EndDialog(kIdOk);
    return;
  }
  // Kept for the way back if the front-end check below fails.
  const int previous = app.m_bSecureAdmin;
  app.m_bSecureAdmin = m_bSecureAdmin;
  SaveSecureAdminSetting();
  // The check runs when the mode is switched on, with the new mode already set and saved. If it
  // fails, the old value is put back and saved as well. Going from 0 to 1, the setting is saved as
  // 1, then as 0 again, and the dialog stays open.
  if (m_bSecureAdmin && !OptionsHost().CheckManagerFrontEnds()) {
    app.m_bSecureAdmin = previous;
    SaveSecureAdminSetting();
    return;
  }
  EndDialog(kIdOk);
}

void CQuendalOptionsPropertyPage_SecureAdmin::OnCancel() { Dialog::OnCancel(); }

// ---- CIK and Register ------------------------------------------------------------------------------

CQuendalOptionsDialog_AutoMode::CQuendalOptionsDialog_AutoMode(const Kind& kind, QWidget* parent)
    : Dialog(kind.templateId, parent), kind_(kind) {
  using namespace layout;
  // What differs between the CIK and the Register dialog comes from the Kind: texts, right,
  // messages and the members and functions to use.
  build(*this, kind.caption,
        column({OptionsHeader(kind.explanation), check(IDC_OPTIONS_MODE, "Automatic mode"),
                form({field("Maximum number of attempts", edit(IDC_OPTIONS_MAX_ATTEMPTS).limit(2))}), OkCancelRow()}));
  SetOptionsIcon(*this, IDI_OPTIONS);
}

bool CQuendalOptionsDialog_AutoMode::OnInitDialog() {
  CQuendalApp& app = App();
  // Pointers to members pick the fields: with the CIK kind this reads m_bCikMode, with the
  // Register kind m_bRegisterMode.
  m_bAutomatic = app.*kind_.automatic;
  m_nMaxAttempts = app.*kind_.maxAttempts;
  return Dialog::OnInitDialog();
}

void CQuendalOptionsDialog_AutoMode::DoDataExchange(DataExchange& dx) {
  DDX_Check(dx, IDC_OPTIONS_MODE, m_bAutomatic);
  nbx::ui::DDX_Text(dx, IDC_OPTIONS_MAX_ATTEMPTS, m_nMaxAttempts);
  // Must follow DDX_Text, since it checks the number just read. The field takes two characters, so
  // 0 or 99 can be typed but falls outside 1 to 50.
  nbx::ui::DDV_MinMaxInt(dx, m_nMaxAttempts, 1, 50);
}

// Prepares the automatic mode: drops the pending requests of this kind after asking the user, then
// gives the devices that have attempts left the new maximum. It returns false only if the user
// declines, and then no request has been freed and no device changed.
bool CQuendalOptionsDialog_AutoMode::ClearPendingRequests() {
  CQuendalApp& app = App();
  const std::uint32_t kind = kind_.trapKind;
  // Tested once and kept, so that waiting for the mutex and releasing it stay paired. Without a
  // table the devices still get their new number of attempts.
  const bool mapped = GetTrapTable() != nullptr;
  // Held from the test for pending entries until the devices' entries are collected, and so also
  // while the question is on screen. Code that needs this mutex waits for the user's answer.
  if (mapped) app.WaitForSharedMemoryMutex();
  SetMainFrameCursor(nbx::ui::kIdcWait);
  if (mapped && HasPendingSharedMemEntry(kind)) {
    SetMainFrameCursor(nbx::ui::kIdcArrow);
    if (MessageBoxId(IDS_PENDING_REQUESTS_ERASED, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion) != kIdOk) {
      SetMainFrameCursor(nbx::ui::kIdcArrow);
      // This early way out has to release the mutex itself; the release further down is not
      // reached.
      app.ReleaseSharedMemoryMutex();
      return false;
    }
    SetMainFrameCursor(nbx::ui::kIdcWait);
    FreePendingSharedMemEntries(kind);
  }
  std::vector<unsigned> entries;
  entries.reserve(10);
  for (CZephDevice* device : *GetZephDeviceList()) {
    // A device with no attempts left is passed over: its entries are not collected and its count
    // is not renewed.
    if (!(device->*kind_.hasAttemptsLeft)()) continue;
    if (mapped) FindSharedMemEntries(entries, kind, device->GetAdminAddress(), std::string());
    (device->*kind_.setAttempts)(m_nMaxAttempts);
  }
  if (mapped) {
    // The collected entries are freed after the mutex is released, unlike the pending ones above,
    // which are freed while it is held.
    app.ReleaseSharedMemoryMutex();
    FreeSharedMemEntryAndAnomalies(kind, 0, std::string(), &entries);
  }
  SetMainFrameCursor(nbx::ui::kIdcArrow);
  return true;
}

void CQuendalOptionsDialog_AutoMode::OnOK() {
  if (!UpdateData(true)) return;
  CQuendalApp& app = App();
  // Both values must be unchanged for the short way out; a new number of attempts alone still
  // needs the right and is journalled.
  if (m_bAutomatic == app.*kind_.automatic && m_nMaxAttempts == app.*kind_.maxAttempts) {
    EndDialog(kIdOk);
    return;
  }
  if (!Allowed(kind_.right)) {
    Refuse(kind_.refusal);
    return;
  }
  // Clearing is part of turning the mode on, and also of changing the attempts while it is on.
  // Turning it off leaves the requests alone. If the user declines, the dialog ends as cancelled
  // before the application is changed.
  if (m_bAutomatic && !ClearPendingRequests()) {
    EndDialog(kIdCancel);
    return;
  }
  app.*kind_.maxAttempts = m_nMaxAttempts;
  // Both counts are handed on whichever kind was edited; the other one merely repeats its present
  // value. They are read from the application, so the assignment above must come first.
  SetCikMaxAttempts(app.m_nCikMaxAttempts);
  SetRegisterMaxAttempts(app.m_nRegisterMaxAttempts);
  app.*kind_.automatic = m_bAutomatic;
  kind_.save();
  kind_.journal(m_bAutomatic, m_nMaxAttempts);
  // Tested after the new flag is stored, so turning on the second of the two modes closes the
  // window.
  if (app.m_bCikMode && app.m_bRegisterMode) OptionsHost().ClosePendingRequestsWindow();
  // The indicators and dialogs show trap entries, so without a trap table there is nothing to
  // refresh.
  if (GetTrapTable()) {
    RefreshTrapIndicators();
    RefreshTrapDialogs();
  }
  EndDialog(kIdOk);
}

namespace {
// The values follow the order of Kind's members, so a new member needs its value at the same place
// in both tables. The attempt methods are named from CSlotNumber but called on a CZephDevice,
// which a pointer to a member of a base class allows.
const CQuendalOptionsDialog_AutoMode::Kind kCikKind{
    IDD_OPTIONS_CIK,       "CIK",
    "Specify CIK settings", kCikOptionsRight,
    IDS_CIK_OPTIONS_REFUSED, kTrapCikRequest,
    &CQuendalApp::m_bCikMode, &CQuendalApp::m_nCikMaxAttempts,
    &CSlotNumber::HasCikAttemptsLeft, &CSlotNumber::SetCikAttempts,
    &SaveCikSettings,      &JournalSetCikMode};
const CQuendalOptionsDialog_AutoMode::Kind kRegisterKind{
    IDD_OPTIONS_REGISTER,       "Register",
    "Specify Register settings", kRegisterOptionsRight,
    IDS_REGISTER_OPTIONS_REFUSED, kTrapRegisterRequest,
    &CQuendalApp::m_bRegisterMode, &CQuendalApp::m_nRegisterMaxAttempts,
    &CSlotNumber::HasRegisterAttemptsLeft, &CSlotNumber::SetRegisterAttempts,
    &SaveRegisterSettings,      &JournalSetRegisterMode};
}  // namespace

// The two classes add just their Kind, which gives RunOptionsWindow a type to build from a parent
// alone.
CQuendalOptionsDialog_CIK::CQuendalOptionsDialog_CIK(QWidget* parent) : CQuendalOptionsDialog_AutoMode(kCikKind, parent) {}
CQuendalOptionsDialog_REG::CQuendalOptionsDialog_REG(QWidget* parent)
    : CQuendalOptionsDialog_AutoMode(kRegisterKind, parent) {}

// ---- serial numbers control --------------------------------------------------------------------------

CQuendalOptionsDialog_CikAndRegisterControl::CQuendalOptionsDialog_CikAndRegisterControl(QWidget* parent)
    : Dialog(IDD_OPTIONS_SERIAL_CONTROL, parent) {
  using namespace layout;
  // The whitelist group has an id of its own so that OnInitDialog can hide its frame together with
  // its box.
  build(*this, "Serial numbers control",
        column({OptionsHeader("Specify serial numbers control policy"),
                group("Check presence of serial numbers in \"toregister.sn\" file",
                      {check(IDC_OPTIONS_CHECK_TO_REGISTER, "Check")}),
                group(IDC_OPTIONS_WHITE_LIST_GROUP, "Check presence of serial numbers in whitelist",
                      {check(IDC_OPTIONS_CHECK_WHITE_LIST, "Check")}),
                OkCancelRow()}));
  SetOptionsIcon(*this, IDI_OPTIONS);
}

bool CQuendalOptionsDialog_CikAndRegisterControl::OnInitDialog() {
  CQuendalApp& app = App();
  m_bToRegisterControlled = app.m_bCikAndRegisterControlled;
  m_bWhiteListControlled = app.m_bCikAndRegisterControlledWhiteList;
  const bool result = Dialog::OnInitDialog();
  // The hidden box still takes part in the exchange: the application's value goes out and comes
  // back the same, so OnOK finds no change in it.
  ShowDlgItem(IDC_OPTIONS_WHITE_LIST_GROUP, false);
  ShowDlgItem(IDC_OPTIONS_CHECK_WHITE_LIST, false);
  return result;
}

void CQuendalOptionsDialog_CikAndRegisterControl::DoDataExchange(DataExchange& dx) {
  DDX_Check(dx, IDC_OPTIONS_CHECK_TO_REGISTER, m_bToRegisterControlled);
  DDX_Check(dx, IDC_OPTIONS_CHECK_WHITE_LIST, m_bWhiteListControlled);
}

void CQuendalOptionsDialog_CikAndRegisterControl::OnOK() {
  if (!UpdateData(true)) return;
  CQuendalApp& app = App();
  // One row for each option: the value from the dialog, where it lives in the application, and its
  // journal function.
  const struct {
    int value;
    int CQuendalApp::*option;
    int (*journal)(int);
  } options[] = {
      {m_bToRegisterControlled, &CQuendalApp::m_bCikAndRegisterControlled, &JournalSetSerialNumberControlMode},
      {m_bWhiteListControlled, &CQuendalApp::m_bCikAndRegisterControlledWhiteList, &JournalSetWhiteListControlMode},
  };
  for (const auto& o : options) {
    if (o.value == app.*o.option) continue;
    // Both rows ask for the same right, so a refusal comes at the first changed option, before
    // anything is stored.
    if (!Allowed(kSerialControlRight)) {
      Refuse(IDS_SERIAL_CONTROL_REFUSED);
      return;
    }
    // Set before the save and the view update, neither of which is given the value.
    app.*o.option = o.value;
    SaveCikAndRegisterControlSettings();
    o.journal(o.value);
    UpdateDocumentViews(1);
  }
  EndDialog(kIdOk);
}

void CQuendalOptionsDialog_CikAndRegisterControl::OnCancel() { Dialog::OnCancel(); }

// ---- the commands --------------------------------------------------------------------------------------

namespace {
// Turns a dialog class into a plain function without arguments, the form the command table needs.
// The result of DoModal is not used, as the dialogs store their values in their own OnOK.
template <class Window>
void RunOptionsWindow() {
  Window w(nullptr);
  w.DoModal();
}

// A changed mode is kept and saved, every device is to be updated and the document is modified.
void RunFullIpsecDrModeOptions() {
  CFullIPsecDRModeOptionsDialog dialog(nullptr);
  // Here the caller does the storing, not the dialog. The current mode is turned into 1 or 0 to
  // match the dialog's integer; a cancelled or unchanged dialog ends here.
  if (dialog.DoModal() != kIdOk || dialog.m_fullIpsecDr == (IsFullIPsecDRMode() ? 1 : 0)) return;
  SetFullIpsecDrMode(dialog.m_fullIpsecDr);
  SaveFullIpsecDrSetting();
  MarkAllDevicesToUpdate();
  if (CQuendalDocument* doc = GetAppDocument()) doc->SetModifiedFlag();
  if (CQuendalMainFrame* f = GetMainFrameWindow()) f->BuildWindowTitle("");
}
}  // namespace

void RegisterOptionCommands(nbx::ui::CmdTarget& target) {
  auto configurationLoaded = [](nbx::ui::CmdUI& ui) { ui.Enable(!IsConfigurationNotReady()); };
  target.onUpdate(ID_OPTIONS_GENERAL, [](nbx::ui::CmdUI& ui) {
    // One of the two rights is enough to open the sheet; the General and Colors pages check their
    // own right in OnOK.
    ui.Enable(!IsConfigurationNotReady() && (Allowed(kGlimmerboxRight) || Allowed(kColorsRight)));
  });
  target.onCommand(ID_OPTIONS_GENERAL, [] {
    CQuendalOptionsPropertySheet sheet;
    sheet.DoModal();
    // Runs however the sheet was closed, since the result of DoModal is not looked at.
    UpdateDocumentViews(3);
  });
  // Plain function pointers with nothing captured, so the handlers stay valid after this local
  // table is gone.
  const std::pair<int, void (*)()> dialogs[] = {
      {ID_OPTIONS_ZOD, &RunOptionsWindow<CQuendalOptionsDialog_ZOD>},
      {ID_SECURE_ADMINISTRATION, &RunOptionsWindow<CQuendalOptionsPropertyPage_SecureAdmin>},
      {ID_OPTIONS_SERIAL_CONTROL, &RunOptionsWindow<CQuendalOptionsDialog_CikAndRegisterControl>},
      {ID_OPTIONS_CIK, &RunOptionsWindow<CQuendalOptionsDialog_CIK>},
      {ID_OPTIONS_REGISTER, &RunOptionsWindow<CQuendalOptionsDialog_REG>},
      {ID_OPTIONS_FULL_IPSEC_DR_MODE, &RunFullIpsecDrModeOptions},
  };
  for (const auto& [id, run] : dialogs) {
    target.onUpdate(id, configurationLoaded);
    target.onCommand(id, run);
  }
}
