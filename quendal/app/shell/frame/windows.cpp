// The shell's windows around the frame: the twenty task-list windows, the ZOD keys status window,
// the background activity monitor, the processing and key-distribution windows, the About box, the
// application's own commands, the processing mode and the idle hook.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>

#include <map>
#include <string_view>

#include "app/accessors.h"
#include "app/frameparts.h"
#include "app/helpers.h"
#include "app/mainframe.h"
#include "app/migrationdlg.h"
#include "app/options.h"
#include "app/paths.h"
#include "app/rights.h"
#include "app/settings.h"
#include "app/shellwindows.h"
#include "document/backupcommands.h"
#include "document/document.h"
#include "document/resource.h"
#include "document/update.h"
#include "dravit/dravit.h"
#include "journal/dialogs.h"
#include "kelvet/pkcscontext.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "keys/basekeys.h"
#include "keys/dialogs/unuseddevicekeys.h"
#include "keys/dialogs/zodnotification.h"
#include "keys/zodpools.h"
#include "pending/pendingrequests.h"
#include "platform/ui/cursor.h"
#include "platform/ui/layout.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/presenter.h"
#include "profiles/profiledialogs.h"
#include "qjournal/writers.h"
#include "quendaltask/tasksdialog.h"
#include "registration/trapdisplay.h"
#include "registration/traps.h"
#include "rq7300tools/rq7300tools.h"

namespace layout = nbx::ui::layout;

namespace {

// ---- task-list windows ----------------------------------------------------------------------------

struct TaskWindowRow {
  // Id of the text handed to the window's constructor beside its log path.
  unsigned prefixId;
  const char* setting;  // the Settings value of its log path; null: the path lives for the run only
};
// In creation order.
constexpr TaskWindowRow kTaskWindows[20] = {
    {IDS_UPDATE_LOG_PREFIX, "Update"},
    {IDS_TASK_POLLING, "Polling"},
    {IDS_TASK_GET_VERSION, "GetVersion"},
    {IDS_TASK_CHANGE_SYSTEM_KEYS_AT, "ChangeSystemKeysAt"},
    {IDS_TASK_CHANGE_BASE_KEYS, "ChangeBaseKeys"},
    {IDS_TASK_YRT_AUDIT, "YrtAudit"},
    {IDS_TASK_ZEPH_SOFTWARE_DOWNLOAD, "ZephSoftwareDownload"},
    {IDS_TASK_ZEPH_SOFTWARE_APPLY, "ZephSoftwareApply"},
    {IDS_MULTIPLE_UPDATE_NAME, "MultipleUpdate"},
    {IDS_TASK_PATCHWELL, "Patchwell"},
    {IDS_TASK_ZEPH_REGISTER, "ZephRegister"},
    {IDS_TASK_HALVEX_REGISTER, "HalvexRegister"},
    {IDS_TASK_MORL_REGISTER, "MorlRegister"},
    {IDS_TASK_START_RESTART_SECURE_ADMIN, "StartRestartSecureAdmin"},
    {IDS_TASK_FRONT_END_UPDATE, "FrontEndUpdate"},
    {IDS_TASK_APPLY_ROUTES, "ApplyRoutes"},
    {IDS_TASK_UPDATE_AT, "UpdateAt"},
    {IDS_TASK_UPDATE_OCSP_CERTIFICATES, "UpdateOCSPCertificates"},
    {IDS_TASK_UPDATE_EXTERNAL_CONFIGURATIONS, "UpdatePackages"},
    {IDS_TASK_UPDATE_SNAT_BY_DSCP, nullptr},
};
// The last entry, shared by the windows that have no Settings value or whose value is not found.
constexpr int kRunOnlyLogPathEntry = kTaskWindowLogPathCount - 1;

// The application's log-path entry of window i: the one saved under its Settings value.
int LogPathEntry(int window) {
  // The entry is looked up by name because the windows' order need not be that of
  // kTaskLogPathNames. string_view makes the comparison go by characters; comparing the two char
  // pointers would only compare addresses.
  const char* setting = kTaskWindows[window].setting;
  if (!setting) return kRunOnlyLogPathEntry;
  for (int i = 0; i < 20; ++i)
    if (std::string_view(kTaskLogPathNames[i]) == setting) return i;
  return kRunOnlyLogPathEntry;
}

// Filled by CreateTaskWindows, deleted and set back to null by DestroyTaskWindows. Outside that
// time the getters below return null, which callers have to expect.
CQuendalTasksDialog* g_taskWindows[20] = {};
// Owned here; SetZodNotificationDialog gives others the same pointer without ownership.
CZodNotificationDialogBase* g_zodWindow = nullptr;

}  // namespace

// An index outside 0 to 19 gives null instead of reading past the table.
CQuendalTasksDialog* GetTaskWindow(int index) { return index >= 0 && index < 20 ? g_taskWindows[index] : nullptr; }
// The numbers in these getters are row numbers of kTaskWindows: polling is the second row, so
// index 1. Inserting or moving a row there means changing the numbers here. Row 5, the YRT audit,
// has no getter in this list and is reached with GetTaskWindow(5).
CQuendalTasksDialog* GetUpdateTasksDialog() { return g_taskWindows[0]; }
CQuendalTasksDialog* GetPollingTasksDialog() { return g_taskWindows[1]; }
CQuendalTasksDialog* GetGetVersionTasksDialog() { return g_taskWindows[2]; }
CQuendalTasksDialog* GetChangeSystemKeysAtTasksDialog() { return g_taskWindows[3]; }
CQuendalTasksDialog* GetChangeBaseKeysTasksDialog() { return g_taskWindows[4]; }
CQuendalTasksDialog* GetZephSoftwareDownloadTasksDialog() { return g_taskWindows[6]; }
CQuendalTasksDialog* GetZephSoftwareApplyTasksDialog() { return g_taskWindows[7]; }
CQuendalTasksDialog* GetMultipleUpdateTasksDialog() { return g_taskWindows[8]; }
CQuendalTasksDialog* GetPatchwellTasksDialog() { return g_taskWindows[9]; }
CQuendalTasksDialog* GetZephRegisterTasksDialog() { return g_taskWindows[10]; }
CQuendalTasksDialog* GetHalvexRegisterTasksDialog() { return g_taskWindows[11]; }
CQuendalTasksDialog* GetMorlRegisterTasksDialog() { return g_taskWindows[12]; }
CQuendalTasksDialog* GetStartRestartSecureAdminTasksDialog() { return g_taskWindows[13]; }
CQuendalTasksDialog* GetFrontEndUpdateTasksDialog() { return g_taskWindows[14]; }
CQuendalTasksDialog* GetApplyRoutesTasksDialog() { return g_taskWindows[15]; }
CQuendalTasksDialog* GetUpdateAtTasksDialog() { return g_taskWindows[16]; }
CQuendalTasksDialog* GetOsmalUpdateOcspCertificatesTasksDialog() { return g_taskWindows[17]; }
CQuendalTasksDialog* GetUpdateExternalDeviceConfigurationsTasksDialog() { return g_taskWindows[18]; }
CQuendalTasksDialog* GetUpdateSnatByDscpConfigurationsTasksDialog() { return g_taskWindows[19]; }

// With no application or an entry out of range the path is empty, so a caller need not test first.
std::string GetTaskLogPath(int entry) {
  CQuendalApp* app = GetQuendalApp();
  return app && entry >= 0 && entry < kTaskWindowLogPathCount ? app->m_TaskWindowLogPaths[entry] : std::string();
}

// With no application or an entry out of range the path is dropped without a word.
void SetTaskLogPath(int entry, const std::string& path) {
  CQuendalApp* app = GetQuendalApp();
  if (app && entry >= 0 && entry < kTaskWindowLogPathCount) app->m_TaskWindowLogPaths[entry] = path;
}

bool CreateTaskWindows(void* frame) {
  // A cast from void* adjusts nothing, so the caller must pass a pointer that was a QWidget* when
  // it was converted.
  auto* parent = static_cast<QWidget*>(frame);
  for (int i = 0; i < 20; ++i) {
    auto* w = new CQuendalTasksDialog(GetTaskLogPath(LogPathEntry(i)), ConsoleText::text(kTaskWindows[i].prefixId), nullptr);
    // Entered in the table before Create, so that a window whose creation fails is still deleted
    // by DestroyTaskWindows.
    g_taskWindows[i] = w;
    // Qt::Window keeps it a separate top-level window although the frame is its parent. A Qt
    // parent deletes its children, so DestroyTaskWindows has to run before the frame goes, or the
    // table would hold dead pointers.
    w->setParent(parent, Qt::Window);
    // Object names count from 1 and indexes from 0: window 0 is taskWindow1 and window 19 is
    // taskWindow20.
    w->setObjectName(QString("taskWindow%1").arg(i + 1));
    // Stops at the first failure; the windows made so far stay in the table until
    // DestroyTaskWindows.
    if (!w->Create(parent)) return false;
    w->SetWindowText(ConsoleText::text(IDS_APP_TITLE));
  }
  return true;
}

void DestroyTaskWindows() {
  // Stays false if no window exists, as on a second call, so that the paths are then not saved
  // again.
  bool any = false;
  for (int i = 0; i < 20; ++i)
    if (g_taskWindows[i]) {
      // The path in use is read back from the window, which must happen before the loop below
      // deletes it.
      SetTaskLogPath(LogPathEntry(i), g_taskWindows[i]->GetCurrentLogFilePath());
      any = true;
    }
  if (any) SaveTaskLogPathSettings();
  for (auto*& w : g_taskWindows) {
    // The loop variable is a reference to the pointer, so setting it to null clears the table
    // entry itself.
    delete w;
    w = nullptr;
  }
  // Takes the shared pointer back before the window is deleted, so that nobody can reach the dead
  // window through it.
  SetZodNotificationDialog(nullptr);
  delete g_zodWindow;
  g_zodWindow = nullptr;
}

// ---- the ZOD keys status window ---------------------------------------------------------------------

bool CreateZodNotificationWindow(void* frame) {
  // The second argument tells the factory whether the LKC4 card is in use, turned into a plain
  // bool.
  g_zodWindow = CreateZodNotificationDialog(static_cast<QWidget*>(frame), CPkcsContext::IsLKC4() != 0);
  // Handed on even if creation gave null; the return value tells the caller which it was.
  SetZodNotificationDialog(g_zodWindow);
  return g_zodWindow != nullptr;
}

// ---- the background activity monitor --------------------------------------------------------------

CBackgroundActivityMonitorDialog::CBackgroundActivityMonitorDialog(QWidget* parent)
    : Dialog(IDD_BACKGROUND_MONITOR, parent) {
  // The index is the activity type minus one: type 1 uses entry 0 and type 2 uses entry 1, as
  // AddActivity does.
  m_typeTexts[0] = ConsoleText::text(IDS_ACTIVITY_CIK);
  m_typeTexts[1] = ConsoleText::text(IDS_ACTIVITY_REGISTER);
  layout::build(*this, "Background activity monitor",
                layout::column({layout::report(IDC_ACTIVITY_LIST, layout::kNoSortHeader).grow(1),
                                layout::row({layout::check(IDC_DISPLAY_WHEN_ACTIVITY, "Display when activity"),
                                             layout::stretch(), layout::button(nbx::ui::kIdCancel, "Close")})}));
  onCommand(IDC_DISPLAY_WHEN_ACTIVITY, [this] { OnDisplayWhenActivity(); });
  resize(720, 300);
}

nbx::ui::ListCtrl* CBackgroundActivityMonitorDialog::list() const { return item<nbx::ui::ListCtrl>(IDC_ACTIVITY_LIST); }

bool CBackgroundActivityMonitorDialog::OnInitDialog() {
  // Here the base call comes first, because the list and the box are filled directly below and not
  // through an exchange.
  Dialog::OnInitDialog();
  nbx::ui::ListCtrl* l = list();
  l->setSelectionBehavior(QAbstractItemView::SelectRows);
  const std::pair<unsigned, int> columns[] = {
      {IDS_ACTIVITY_TYPE, 130}, {IDS_ACTIVITY_NAME, 200}, {IDS_ACTIVITY_ADDRESS, 120}, {IDS_ACTIVITY_PARAMETERS, 250}};
  for (int i = 0; i < 4; ++i) l->InsertColumn(i, ConsoleText::text(columns[i].first), nbx::ui::kLvcfmtLeft);
  for (int i = 0; i < 4; ++i) l->SetColumnWidth(i, columns[i].second);
  CQuendalApp* app = GetQuendalApp();
  // Without an application the box starts unticked, and activities do not bring the window up.
  m_bDisplayWhenActivity = app ? app->m_bBackgroundMonitorStartWhenActivity : 0;
  CheckDlgButton(IDC_DISPLAY_WHEN_ACTIVITY, m_bDisplayWhenActivity);
  return true;
}

void CBackgroundActivityMonitorDialog::AddActivity(std::uint32_t key, int type, std::uint32_t address,
                                                    const std::string& name, const std::string& parameters) {
  // The key identifies an activity: adding one that is already listed changes nothing, so the
  // first name and parameters stay.
  if (FindActivity(key) >= 0) return;
  nbx::ui::ListCtrl* l = list();
  // A type other than 1 or 2 still gets its row, with an empty type column.
  const std::string typeText = type == 1 ? m_typeTexts[0] : type == 2 ? m_typeTexts[1] : std::string();
  int row = l->InsertItem(l->GetItemCount(), typeText);
  // The key travels with the row as item data. Row numbers shift when a row above is deleted, so
  // activities are found by key.
  l->SetItemData(row, key);
  l->SetItemText(row, 1, name);
  l->SetItemText(row, 2, FormatIpAddress(address));
  l->SetItemText(row, 3, parameters);
  if (m_bDisplayWhenActivity) {
    // Marks the window only if this activity brought it up; one that is already open keeps its
    // state. If two activities reach a hidden monitor, the first sets the flag, the second finds
    // the window visible, and the window hides once both have ended.
    if (!isVisible()) m_bShownForActivity = 1;
    showNormal();
    raise();
    activateWindow();
    setFocus();
  }
}

void CBackgroundActivityMonitorDialog::RemoveActivity(std::uint32_t key) {
  int row = FindActivity(key);
  // An unknown key is ignored, so removing an activity twice does no harm.
  if (row < 0) return;
  list()->DeleteItem(row);
  // A monitor that came up for the activities goes once the last has ended: it would stand empty.
  if (m_bShownForActivity && GetActivityCount() == 0) ShowWindow(false);
}

void CBackgroundActivityMonitorDialog::ShowWindow(bool show) {
  // Showing or hiding through here cancels the mark of an automatic showing. RemoveActivity hides
  // the window this way too, so the next activity starts from a cleared flag.
  m_bShownForActivity = 0;
  Dialog::ShowWindow(show);
}

int CBackgroundActivityMonitorDialog::GetActivityCount() const { return list()->GetItemCount(); }

// Looks through the rows in turn and returns the row number, or -1 if the key is not listed. The
// row number holds only until the list next changes.
int CBackgroundActivityMonitorDialog::FindActivity(std::uint32_t key) const {
  nbx::ui::ListCtrl* l = list();
  for (int i = 0; i < l->GetItemCount(); ++i)
    if (l->GetItemData(i) == key) return i;
  return -1;
}

void CBackgroundActivityMonitorDialog::OnDisplayWhenActivity() {
  // The choice takes effect and is saved at the click, as the window has no OK button to confirm
  // it.
  m_bDisplayWhenActivity = IsDlgButtonChecked(IDC_DISPLAY_WHEN_ACTIVITY) ? 1 : 0;
  // The application gets the value before the save, since the save function takes no argument.
  if (CQuendalApp* app = GetQuendalApp()) app->m_bBackgroundMonitorStartWhenActivity = m_bDisplayWhenActivity;
  SaveBackgroundMonitorSetting();
}

// Cancel, close and OK all hide the window instead of ending the dialog, so the list keeps its
// rows and later activities can still be added.
void CBackgroundActivityMonitorDialog::OnCancel() { ShowWindow(false); }
void CBackgroundActivityMonitorDialog::OnClose() { ShowWindow(false); }
void CBackgroundActivityMonitorDialog::OnOK() { ShowWindow(false); }

// ---- the processing and key-distribution windows --------------------------------------------------

CProcessingDialog::CProcessingDialog(QWidget* parent) : Dialog(IDD_PROCESSING, parent) {
  // A tool window with a title; no close button is asked for, as the code that starts the
  // processing also hides the window.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint);
  layout::build(*this, layout::fixed(138, 32, {layout::label(IDC_PROCESSING_TEXT, "Processing...", layout::kCenter).at(7, 10, 124, 12)},
                                     layout::kFixedSize));
}

bool CProcessingDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  SetWindowText(ConsoleText::text(IDS_PRODUCT));
  return true;
}

CProgressDistributeDialog::CProgressDistributeDialog(QWidget* parent) : Dialog(IDD_PROGRESS_DISTRIBUTE, parent) {
  // Deletion is left to PostNcDestroy; if Qt also deleted the dialog on closing, it would have two
  // owners.
  setAttribute(Qt::WA_DeleteOnClose, false);
  layout::build(*this, "Distribute keys in multi-lkc2",
                layout::column({layout::label(IDC_DISTRIBUTE_TEXT, "Distribute keys processing..."),
                                layout::progress(IDC_DISTRIBUTE_PROGRESS),
                                layout::row({layout::stretch(), layout::button(nbx::ui::kIdOk, "OK", layout::kDefault)})}));
}

void CProgressDistributeDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  // Null if the control is missing or is not a progress bar, which is why users of m_progress test
  // it first.
  m_progress = dynamic_cast<QProgressBar*>(dx.PrepareCtrl(IDC_DISTRIBUTE_PROGRESS));
}

// The dialog deletes itself at its end, so it must be made with new, and a pointer to it may go
// dead. RunKeyDistribution watches it with a QPointer.
void CProgressDistributeDialog::PostNcDestroy() { delete this; }

namespace {
// The distribution's steps carried to the progress bar on the user-interface thread, and its turn of
// slots taken from the document's crypto-session index.
class CDistributeProgress : public CKeyDistributionProgress {
 public:
  explicit CDistributeProgress(CProgressDistributeDialog* dialog) : m_dialog(dialog) {}
  void StepIt() override {
    // A copy for the lambda, which must not capture this: the progress object lives on the stack
    // of RunKeyDistribution, while the queued call may run later.
    QPointer<CProgressDistributeDialog> dialog = m_dialog;
    // Called on the worker thread. With qApp as context and a queued connection, the lambda runs
    // on the thread of the application object, and the worker goes on without waiting.
    QMetaObject::invokeMethod(
        qApp,
        [dialog] {
          // Tested when the step is carried out, not when it is queued, as the dialog may have
          // been closed in between.
          if (dialog && dialog->m_progress) dialog->m_progress->setValue(dialog->m_progress->value() + 1);
        },
        Qt::QueuedConnection);
  }
  void ResetSlotTurn() override {
    if (CQuendalDocument* d = GetAppDocument()) d->ResetCryptoSessionIndex();
  }
  int NextSlot() override {
    CQuendalDocument* d = GetAppDocument();
    // Without a document the base class chooses the slot.
    return d ? d->NextCryptoSessionIndex() : CKeyDistributionProgress::NextSlot();
  }
  // Written by the worker thread and read by RunKeyDistribution after the wait for that thread, so
  // it needs no lock.
  std::uint32_t result = 0;

 private:
  // Becomes null by itself when the dialog is deleted.
  QPointer<CProgressDistributeDialog> m_dialog;
};

nbx::win::DWORD DistributeKeysWorker(void* progress) {
  // The pointer passed at thread start must be a CDistributeProgress*; the cast back from void*
  // checks nothing.
  auto* p = static_cast<CDistributeProgress*>(progress);
  p->result = DistributeKeysThreadProc(p);
  return p->result;
}
}  // namespace

// Runs the key distribution on a worker thread with a progress window in front, waits for its end
// and returns 1 if the worker's result is 1, otherwise 0. The window is left open with its OK
// button, so the user can read the outcome after this function has returned.
int RunKeyDistribution() {
  auto* dialog = new CProgressDistributeDialog(nullptr);
  // The dialog deletes itself, so after events have run the plain pointer may be dead; this guard
  // then reads null.
  QPointer<CProgressDistributeDialog> guard(dialog);
  dialog->Create(nullptr);
  dialog->ShowWindow(true);
  if (dialog->m_progress) {
    // Five steps fill the bar, each StepIt adding one.
    dialog->m_progress->setRange(0, 5);
    dialog->m_progress->setValue(0);
  }
  // OK stays hidden until the worker has ended.
  dialog->ShowDlgItem(nbx::ui::kIdOk, false);
  QWidget* main = GetMainFrameWindow();
  // The dialog is not modal, so the main window is disabled by hand for the time of the
  // distribution. It must be enabled again on the way out.
  if (main) main->setEnabled(false);
  // On this function's stack although the worker uses it; that holds because the next line waits
  // for the thread to end.
  CDistributeProgress progress(dialog);
  WaitForThreadEnd(BeginThreadOrExit(DistributeKeysWorker, &progress));
  QCoreApplication::processEvents();  // the last steps
  // The events just processed may have closed and deleted the dialog, hence the test of the guard
  // instead of the plain pointer.
  if (guard) {
    if (progress.result == 1) guard->SetDlgItemText(IDC_DISTRIBUTE_TEXT, ConsoleText::text(IDS_ALL_KEYS_DISTRIBUTED));
    guard->ShowDlgItem(nbx::ui::kIdOk, true);
  }
  if (main) main->setEnabled(true);
  return progress.result == 1 ? 1 : 0;
}

// ---- the About box --------------------------------------------------------------------------------

namespace {
// Bitmap 138: the picture under the product line.
QPixmap AboutBitmap() {
  QPixmap pm(420, 240);
  QPainter p(&pm);
  QLinearGradient g(0, 0, 0, 240);
  g.setColorAt(0, QColor(20, 50, 100));
  g.setColorAt(1, QColor(80, 130, 190));
  p.fillRect(pm.rect(), g);
  // White at an opacity of 60 out of 255, so the gradient shows through the lines.
  p.setPen(QColor(255, 255, 255, 60));
  // The lines rise 240 pixels to the right over a height of 240. Starting at x = -240, the first
  // ends at the top left corner (0, 0), so the pattern covers the left side as well.
  for (int x = -240; x < 420; x += 24) p.drawLine(x, 240, x + 240, 0);
  return pm;
}
}  // namespace

CAboutDlg::CAboutDlg() : Dialog(IDD_ABOUTBOX, nullptr) {
  // The positions are in the layout's own units; OnInitDialog later fits the picture and the
  // window to the bitmap in pixels.
  layout::build(*this, "About " + ConsoleText::text(IDS_PRODUCT), layout::fixed(280, 148, {
      layout::label(IDC_ABOUT_PICTURE, "").at(0, 0, 280, 148),
      layout::label(IDC_ABOUT_PRODUCT, "", layout::kPlainText).at(10, 10, 260, 12),
      layout::label("For more information, go to:").at(10, 110, 120, 10),
      layout::label(IDC_ABOUT_LINK, "").at(130, 110, 140, 10),
      layout::button(nbx::ui::kIdOk, "OK", layout::kDefault).at(220, 128, 50, 14),
  }));
}

void CAboutDlg::DoDataExchange(nbx::ui::DataExchange& dx) { nbx::ui::DDX_Text(dx, IDC_ABOUT_PRODUCT, m_strProductLine); }

bool CAboutDlg::OnInitDialog() {
  std::string version;
  GetInstalledVersion(version);
  // Put together before the base OnInitDialog, so the line is ready for the exchange that fills
  // the label.
  m_strProductLine = ConsoleText::text(IDS_MAKER) + " " + ConsoleText::text(IDS_PRODUCT) + " " + version;
  Dialog::OnInitDialog();
  auto* picture = item<QLabel>(IDC_ABOUT_PICTURE);
  picture->setPixmap(AboutBitmap());
  const QSize size = picture->pixmap().size();
  // The label takes the size of its bitmap, 420 by 240, and the window is then fixed to the same
  // size, so the picture fills it to the edges.
  picture->setGeometry(0, 0, size.width(), size.height());
  // Puts the picture beneath the texts, the link and the button, which would otherwise lie hidden
  // under it.
  picture->lower();
  setFixedSize(size);
  // The two labels lie on the picture, so their own background must not cover it.
  for (int id : {IDC_ABOUT_PRODUCT, IDC_ABOUT_LINK}) GetDlgItem(id)->setAttribute(Qt::WA_TranslucentBackground);
  GetDlgItem(IDC_ABOUT_PRODUCT)->setStyleSheet("background: transparent; color: white;");
  GetDlgItem(IDC_ABOUT_LINK)->setStyleSheet("background: transparent;");
  const std::string address = ConsoleText::text(IDS_MAKER_WEB_ADDRESS);
  SetDlgItemText(IDC_ABOUT_LINK, address);
  // The address is set before the link takes over the label. The link object is a member, so it
  // lives as long as the dialog.
  m_wndLink.SetLink(address);
  m_wndLink.SubclassDlgItem(IDC_ABOUT_LINK, this);
  return true;
}

// ---- the application's commands -------------------------------------------------------------------

namespace {
// Shared by the commands that need nothing but a loaded configuration.
void UpdateConfigurationReady(nbx::ui::CmdUI& ui) { ui.Enable(!IsConfigurationNotReady()); }
}  // namespace

CQuendalAppCommands::CQuendalAppCommands() {
  onCommand(ID_APP_ABOUT, [] {
    CAboutDlg dlg;
    dlg.DoModal();
  });
  onUpdate(ID_LKC2_MIGRATION, [](nbx::ui::CmdUI& ui) {
    CQuendalApp* app = GetQuendalApp();
    // Offered to the administrator's login while an LKC4 card is in use. Otherwise the item is
    // taken out of the menu, not just greyed.
    if (CPkcsContext::IsLKC4() && app && app->m_strLogin == GetAdministratorLogin()) ui.Enable(true);
    else ui.Remove();
  });
  onCommand(ID_LKC2_MIGRATION, [] {
    CMigrationModeLKC2OptionDlg dlg;
    dlg.DoModal();
  });
  onUpdate(ID_JOURNAL_OPTIONS, UpdateConfigurationReady);
  onCommand(ID_JOURNAL_OPTIONS, [] {
    // The right is not tested here but handed to the dialog function, which gets its value as it
    // is.
    const int right = GetCurrentUserCommandRights(kJournalOptionsRight);
    CParamsList before, after;
    // The options are recorded before and after the dialog so that the journal entry holds both
    // states; the first record must be taken before SetJournalOptions can change them.
    GetApplicationOptionsJournalParams(&before);
    SetJournalOptions(right);
    GetApplicationOptionsJournalParams(&after);
    JournalSetJournalOptions(&before, &after);
  });
  onUpdate(ID_JOURNAL_INFORMATION, UpdateConfigurationReady);
  onCommand(ID_JOURNAL_INFORMATION, [] {
    const int right = GetCurrentUserCommandRights(kJournalInformationRight);
    CStringArray deleted;
    ViewJournalInfo(right, deleted);
    // An entry is written only if files were deleted; merely looking at the list leaves no trace
    // here.
    if (!deleted.empty()) JournalDeleteJournalFiles(deleted);
  });
  onUpdate(ID_BACKGROUND_MONITOR, UpdateConfigurationReady);
  onCommand(ID_BACKGROUND_MONITOR, [] { ShowBackgroundActivityMonitor(); });
  // The argument picks the list: 0 for the pending requests, 1 for the failed ones.
  onCommand(ID_PENDING_TRAPS, [] { OnViewTrapRequests(0); });
  onCommand(ID_FAILED_TRAPS, [] { OnViewTrapRequests(1); });
}

bool CQuendalAppCommands::OnCmdMsg(int id, nbx::ui::CmdUI* ui) { return CmdTarget::OnCmdMsg(id, ui); }

nbx::ui::CmdTarget& AppCommandTarget() {
  // Built at the first call and kept until the program ends, so the returned reference stays valid
  // and no static initialisation order matters.
  static CQuendalAppCommands target;
  return target;
}

namespace {
// The update commands of the Devices menu, with their enabling.
void RegisterUpdateCommands(nbx::ui::CmdTarget& target) {
  using Handler = void (CQuendalDocument::*)();
  const struct {
    unsigned id;
    Handler handler;
  } commands[] = {
      {ID_DEVICES_UPDATE, &CQuendalDocument::OnDevicesUpdate},
      {ID_DEVICES_UPDATE_ALL, &CQuendalDocument::OnDevicesUpdateAll},
      {ID_DEVICES_UPDATE_NEW_KEYS, &CQuendalDocument::OnDevicesUpdateAllWithNewKeys},
      {ID_UPDATE_AT, &CQuendalDocument::OnUpdateAt},
      {ID_UPDATE_ALL_AT, &CQuendalDocument::OnUpdateAllAt},
      {ID_UPDATE_AT_RETRY, &CQuendalDocument::OnRetryUpdateAt},
      {ID_UPDATE_AT_CANCEL, &CQuendalDocument::OnCancelUpdateAt},
      {ID_UPDATE_AT_LATEST_RESULTS, &CQuendalDocument::OnLatestUpdateAtResults},
  };
  for (const auto& c : commands) {
    // Copied out of the row because the handlers outlive this local table; capturing the row by
    // reference would leave them pointing at nothing.
    const unsigned id = c.id;
    const Handler handler = c.handler;
    target.onCommand(static_cast<int>(id), [handler] {
      // The document is looked up when the command runs, not when it is registered, so the handler
      // follows a change of document and does nothing without one.
      if (CQuendalDocument* d = GetAppDocument()) (d->*handler)();
    });
    target.onUpdate(static_cast<int>(id), [id](nbx::ui::CmdUI& ui) {
      CQuendalDocument* d = GetAppDocument();
      // Starts at 0 so that there is a defined state if no document fills it in.
      int checked = 0;
      ui.Enable(d && d->OnUpdateUpdateCommand(id, &checked));
      // The latest-results item is the one with a tick; for the others the value is dropped.
      if (id == ID_UPDATE_AT_LATEST_RESULTS) ui.SetCheck(checked);
    });
  }
}
// New, Open, Save and Save as: a configuration loaded and the user's right (the views decide the
// last three while one of them is active).
void RegisterFileCommands(nbx::ui::CmdTarget& target) {
  using Handler = void (CQuendalDocument::*)();
  const struct {
    int id;
    Handler handler;
  } commands[] = {
      {ID_FILE_NEW, &CQuendalDocument::OnFileNew},
      {ID_FILE_OPEN, &CQuendalDocument::OnFileOpen},
      {ID_FILE_SAVE, &CQuendalDocument::OnFileSave},
      {ID_FILE_SAVE_AS, &CQuendalDocument::OnFileSaveAs},
  };
  for (const auto& c : commands) {
    // The id and the handler are captured by value, as the table ends with this function.
    const int id = c.id;
    const Handler handler = c.handler;
    target.onCommand(id, [handler] {
      if (CQuendalDocument* d = GetAppDocument()) (d->*handler)();
    });
    target.onUpdate(id, [id](nbx::ui::CmdUI& ui) {
      // Three conditions in turn: a document, a loaded configuration and the user's right for this
      // very command.
      ui.Enable(GetAppDocument() && !IsConfigurationNotReady() && CheckCommandUIRight(static_cast<unsigned>(id)));
    });
  }
  // The report library's management dialog, always available.
  target.onUpdate(ID_DIAGNOSTIC_MANAGEMENT, [](nbx::ui::CmdUI& ui) { ui.Enable(true); });
  target.onCommand(ID_DIAGNOSTIC_MANAGEMENT, [] { Dravit__Manage(nullptr); });
  // "Sub-Manager..." is never available from the document.
  target.onUpdate(ID_VIEW_NEW_MANAGER, [](nbx::ui::CmdUI& ui) { ui.Enable(false); });
  target.onCommand(ID_VIEW_NEW_MANAGER, [] {});
}
}  // namespace

CFrameDocumentTarget::CFrameDocumentTarget() {
  // The commands are registered once, in the constructor; their handlers fetch the current
  // document at each call, so this target need not be rebuilt for another document.
  RegisterFileCommands(*this);
  RegisterUpdateCommands(*this);
  using Handler = void (CQuendalDocument::*)();
  const struct {
    unsigned id;
    Handler handler;
  } backups[] = {
      {ID_BACKUP_IMPORT_KEYS, &CQuendalDocument::OnFileNbxWorkstationBackupManagementImportKeys},
      {ID_BACKUP_EXPORT_KEYS, &CQuendalDocument::OnFileNbxWorkstationBackupManagementExportKeys},
      {ID_BACKUP_IMPORT_ALL, &CQuendalDocument::OnFileNbxWorkstationBackupManagementImportKeysAndFiles},
      {ID_BACKUP_EXPORT_ALL, &CQuendalDocument::OnFileNbxWorkstationBackupManagementExportKeysAndFiles},
      {ID_BACKUP_IMPORT_SMART_CARD_KEYS, &CQuendalDocument::OnFileYrtManagementImportSmartCardBaseKeys},
  };
  for (const auto& b : backups) {
    const unsigned id = b.id;
    const Handler handler = b.handler;
    onCommand(static_cast<int>(id), [handler] {
      if (CQuendalDocument* d = GetAppDocument()) (d->*handler)();
    });
    onUpdate(static_cast<int>(id), [id](nbx::ui::CmdUI& ui) {
      CQuendalDocument* d = GetAppDocument();
      // A missing document greys the item; otherwise the document decides for this id.
      ui.Enable(d && d->OnUpdateManagerBackupCommand(id));
    });
  }
  const struct {
    unsigned id;
    Handler handler;
  } scripts[] = {
      {ID_FILE_NEW_FROM_SCRIPT_NETWORK, &CQuendalDocument::OnFileNewFromScriptNetwork},
      {ID_FILE_NEW_FROM_SCRIPT_SECURITY, &CQuendalDocument::OnFileNewFromScriptSecurity},
      {ID_FILE_NEW_FROM_SCRIPT_BOTH, &CQuendalDocument::OnFileNewFromScriptNetworkAndSecurity},
      {ID_FILE_SAVE_TO_SCRIPT, &CQuendalDocument::OnFileSaveToScript},
  };
  for (const auto& c : scripts) {
    const unsigned id = c.id;
    const Handler handler = c.handler;
    onCommand(static_cast<int>(id), [handler] {
      if (CQuendalDocument* d = GetAppDocument()) (d->*handler)();
    });
    onUpdate(static_cast<int>(id), [id](nbx::ui::CmdUI& ui) {
      CQuendalDocument* d = GetAppDocument();
      // The script commands ask a function of their own, so their enabling can differ from that of
      // the backup commands.
      ui.Enable(d && d->OnUpdateScriptCommand(id));
    });
  }
  RegisterOptionCommands(*this);
  // The keys on the card slots: their distribution, and the device keys no device uses.
  onCommand(ID_DISTRIBUTE_KEYS_LKC2, [] {
    if (CQuendalDocument* d = GetAppDocument()) d->OnFileBalanceKeysOnHsms();
  });
  onUpdate(ID_DISTRIBUTE_KEYS_LKC2, [](nbx::ui::CmdUI& ui) {
    // Greyed while another operation runs, and also while shared-memory entries are being
    // processed, so that the distribution does not start in the middle of either.
    ui.Enable(GetAppDocument() && !IsAnyOperationInProgress() && CountProcessingSharedMemEntries(0) == 0 &&
              CheckCommandUIRight(ID_DISTRIBUTE_KEYS_LKC2));
  });
  // The dialog is a temporary that lasts until DoModal has returned.
  onCommand(ID_REMOVE_UNUSED_DEVICE_KEYS, [] { CUnusedDeviceKeys(GetMainFrameWindow()).DoModal(); });
  onUpdate(ID_REMOVE_UNUSED_DEVICE_KEYS, [](nbx::ui::CmdUI& ui) {
    const CZephDevice::List* devices = GetZephDeviceList();
    // The list pointer is tested before its contents, and an empty list greys the item.
    ui.Enable(GetAppDocument() && !IsAnyOperationInProgress() && CheckCommandUIRight(ID_REMOVE_UNUSED_DEVICE_KEYS) &&
              devices && !devices->empty());
  });
  // The trap-table viewer (Ctrl+Alt+T, no menu item) is always there.
  onUpdate(ID_TRAP_TABLE_VIEWER, [](nbx::ui::CmdUI& ui) { ui.Enable(true); });
  onCommand(ID_TRAP_TABLE_VIEWER, [] { ShowTrapEntriesDisplay(); });
  RegisterProfileCommands(*this);
}

nbx::ui::CmdTarget& DocumentCommandTarget() {
  // Made at the first call, which also registers the commands; later calls return the same object.
  static CFrameDocumentTarget target;
  return target;
}

void CheckScheduledUpdateAtQuietly() { CheckScheduledUpdateAt(1); }

namespace {
std::map<int, CObjectWindowKind*>& objectWindowKinds() {
  // Inside the function so that it is built at first use, however early a kind is registered.
  static std::map<int, CObjectWindowKind*> kinds;
  return kinds;
}
}  // namespace

// Adds or replaces the windows of a kind; null removes it. The map does not own the objects, so a
// registered object must be removed here before it is destroyed.
void RegisterObjectWindowKind(int kind, CObjectWindowKind* windows) {
  if (windows) {
    objectWindowKinds()[kind] = windows;
  } else {
    objectWindowKinds().erase(kind);
  }
}

// Asks first and closes afterwards. The question comes only if a counted kind has open windows and
// noQuestion is 0, but the closing then covers the uncounted kinds too. The result is kIdNo if the
// user declines, with nothing closed, and kIdYes otherwise, also when there was nothing to close.
int CloseAllObjectWindows(int noQuestion) {
  bool open = false;
  for (auto& [kind, windows] : objectWindowKinds()) open = open || (windows->IsCounted() && windows->IsOpen());
  if (open && !noQuestion && MessageBoxId(IDS_CLOSE_OBJECT_WINDOWS, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) == nbx::ui::kIdNo)
    return nbx::ui::kIdNo;
  // Close must not register or remove kinds while this loop runs: erasing the current entry would
  // invalidate the loop's iterator.
  for (auto& [kind, windows] : objectWindowKinds())
    if (windows->IsOpen()) windows->Close();
  return nbx::ui::kIdYes;
}

void RefreshObjectWindows(int kind) {
  // No refresh while a document is being opened or the views are being cleared; the windows would
  // read data that is still changing.
  if (IsOpeningDocument() || IsClearingViews()) return;
  // Kind 0 stands for the counted kinds together; another number refreshes exactly that kind,
  // counted or not.
  for (auto& [k, windows] : objectWindowKinds())
    if ((kind == 0 ? windows->IsCounted() : k == kind) && windows->IsOpen()) windows->Refresh();
}

// With an LKC4 card the answer is 0 and the RQ7300 type is not asked for.
int GetCryptoCardType() { return CPkcsContext::IsLKC4() ? 0 : static_cast<int>(GetRq7300Type()); }

// ---- processing mode and the monitor through the application -----------------------------------------

namespace {
QWidget* processingWindow() {
  CQuendalApp* app = GetQuendalApp();
  return app ? reinterpret_cast<QWidget*>(static_cast<nbx::ui::Dialog*>(app->m_pProcessingDialog.get())) : nullptr;
}
// Null without an application or before CreateBackgroundMonitor has run; the functions below then
// do nothing.
CBackgroundActivityMonitorDialog* monitorWindow() {
  CQuendalApp* app = GetQuendalApp();
  return app ? app->m_pBackgroundMonitor.get() : nullptr;
}
}  // namespace

bool CreateProcessingDialog() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return false;
  auto* d = new CProcessingDialog(nullptr);
  // The application takes ownership before Create, so the window is still released if creation
  // fails.
  app->m_pProcessingDialog.reset(d, [](CProcessingDialog* p) { delete p; });
  return d->Create(nullptr);
}

bool CreateBackgroundMonitor() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return false;
  auto* d = new CBackgroundActivityMonitorDialog(nullptr);
  // Owned by the application from here on, as with the processing window; calling this again lets
  // go of the earlier monitor.
  app->m_pBackgroundMonitor.reset(d, [](CBackgroundActivityMonitorDialog* p) { delete p; });
  return d->Create(nullptr);
}

void ShowProcessingDialog() {
  if (QWidget* w = processingWindow()) {
    w->show();
    // Paints at once instead of waiting for the event loop, which the processing that follows may
    // keep busy.
    w->repaint();
    w->raise();
  }
}

void HideProcessingDialog() {
  if (QWidget* w = processingWindow()) {
    // Clears a minimised state before hiding, so the window comes up in normal size the next time.
    w->showNormal();
    w->hide();
    w->repaint();
  }
}

void BeginProcessingMode() {
  // The processing window comes up before the frame is minimised, so something of the program
  // stays on screen.
  ShowProcessingDialog();
  if (CQuendalMainFrame* f = GetMainFrameWindow()) f->showMinimized();
}

void RestoreMainFrame() {
  if (CQuendalMainFrame* f = GetMainFrameWindow()) {
    f->showNormal();
    f->raise();
    f->activateWindow();
  }
}

void EndProcessingMode() {
  // The reverse of BeginProcessingMode: the processing window goes first, then the frame returns
  // to the front.
  HideProcessingDialog();
  RestoreMainFrame();
}

void AddBackgroundActivity(std::uint32_t key, int type, std::uint32_t address, const std::string& name,
                           const std::string& parameters) {
  // Without a monitor the activity is dropped, so callers need not know whether the window exists.
  if (auto* m = monitorWindow()) m->AddActivity(key, type, address, name, parameters);
}
void RemoveBackgroundActivity(std::uint32_t key) {
  if (auto* m = monitorWindow()) m->RemoveActivity(key);
}
int GetBackgroundActivityCount() {
  auto* m = monitorWindow();
  // No monitor counts as no activity.
  return m ? m->GetActivityCount() : 0;
}
void ShowBackgroundActivityMonitor() {
  if (auto* m = monitorWindow()) {
    m->m_bShownForActivity = 0;  // the operator's: it stays
    m->showNormal();
    m->repaint();
    m->raise();
    m->activateWindow();
  }
}

// ---- idle --------------------------------------------------------------------------------------------

int g_bLastDocumentModified = 0;

// Compares the document's modified state with the one last seen and acts only on a change. When it
// goes from 0 to 1, the views and the title are updated and 1 is remembered, so the next idle call
// does nothing. Returning 0 asks for no further idle time.
BOOL CQuendalApp::OnIdle(long) {
  CQuendalMainFrame* frame = GetMainFrameWindow();
  // Without a frame the document is not asked for either, so d being set also means that frame can
  // be used below.
  CQuendalDocument* d = frame ? GetAppDocument() : nullptr;
  if (d && d->IsModified() != g_bLastDocumentModified) {
    d->UpdateAllViews(3);
    frame->OnUpdateFrameTitle();
    // Remembered after the update; without this the views would be refreshed at each idle call.
    g_bLastDocumentModified = d->IsModified();
  }
  return 0;
}

// Lets code outside the application class run the idle work; without an application it does
// nothing.
void RunApplicationIdle(long count) {
  if (CQuendalApp* app = GetQuendalApp()) app->OnIdle(count);
}
