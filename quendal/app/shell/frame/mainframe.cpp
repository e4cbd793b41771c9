// The console's main frame: creation, menus and tool bars, splitter, title, timer, activation by a
// second instance, status panes, the Device rule of the popups, close and destruction.
#include "app/mainframe.h"

#include <QAction>
#include <QApplication>
#include <QActionEvent>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>

#include <memory>
#include <vector>

#include "app/accessors.h"
#include "app/checks.h"
#include "app/frameparts.h"
#include "app/helpers.h"
#include "app/rights.h"
#include "app/settings.h"
#include "platform/tools/tools.h"
#include "document/document.h"
#include "kelvet/comrequest.h"
#include "kelvet/pkcscontext.h"
#include "model/xelobject.h"
#include "quendaltask/tasksdialog.h"
#include "views/selectivedialogs.h"
#include "views/resource.h"
#include "document/selectivedisplay.h"
#include "scripts/engine.h"
#include "scripts/export.h"
#include "scripts/xconfcommands.h"
#include "views/devicecommands.h"
#include "views/devicetransfers.h"
#include "views/host.h"
#include "views/treeview.h"
#include "platform/ui/cursor.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "rq7300tools/rq7300tools.h"

using nbx::ui::item;
using nbx::ui::popup;
using nbx::ui::separator;

namespace {

// Set by the frame's constructor and reset by its destructor, without ownership. Code that goes
// through GetMainFrameWindow must expect null outside the frame's lifetime.
CQuendalMainFrame* g_mainFrame = nullptr;


// Tool bar resource 128 (0: a spacer), each button with its icon of the freedesktop theme.
std::vector<nbx::ui::ToolButton> MainToolBarTemplate() {
  struct Button {
    int id;
    const char* tip;
    const char* icon;
  };
  const Button buttons[] = {
      {ID_DEVICES_UPDATE_ALL, "Update all", "view-refresh"},
      {ID_DEVICES_UPDATE, "Update modified", "document-send"},
      {ID_VIEW_UPDATE_ROUTES, "Update routes", "network-transmit"},
      {ID_AUDIT_COLLECT_ALL, "Collect all audit data", "emblem-downloads"},
      {ID_AUDIT_COLLECT_SELECTED, "Collect audit data selectively", "emblem-documents"},
      {ID_AUDIT_ANALYZE, "Analyze", "edit-find"},
      {ID_AUDIT_ANALYZE_SELECTED, "Analyze selected devices", "edit-find-replace"},
      {0, "", ""},
      {ID_VIEW_POLL_ALL, "Poll all devices", "network-transmit-receive"},
      {ID_VIEW_VERSION_ALL, "Get all devices version", "dialog-information"},
      {0, "", ""},
      {ID_FILE_NEW, "New configuration", "document-new"},
      {ID_FILE_OPEN, "Open", "document-open"},
      {ID_FILE_SAVE, "Save", "document-save"},
      {ID_FILE_SAVE_AS, "Save as", "document-save-as"},
      {0, "", ""},
      {ID_VIEW_NEW_DOMAIN, "Create a domain", "folder-new"},
      {ID_VIEW_NEW_YRT, "New YRT", "security-high"},
      {ID_VIEW_NEW_MANAGER, "New sub-manager", "applications-system"},
      {ID_NEW_ZEPH, "New ZEPH", "network-vpn"},
      {ID_VIEW_NEW_ZEPH2, "New ZEPH2", "network-vpn"},
      {ID_VIEW_NEW_ZEPH3, "New ZEPH3", "network-vpn"},
      {ID_VIEW_NEW_MORL, "New MORL", "network-wired"},
      {ID_VIEW_NEW_MORL2, "New MORL2", "network-wired"},
      {ID_VIEW_NEW_MORL3, "New MORL3", "network-wired"},
      {ID_VIEW_NEW_HALVEX, "New Halvex", "network-wireless-encrypted"},
      {ID_VIEW_NEW_JXB, "New JXB", "modem"},
      {ID_VIEW_NEW_SYSTEM, "New system", "preferences-desktop-display"},
      {ID_VIEW_NEW_SUBNET, "New subnet", "network-idle"},
      {ID_VIEW_NEW_SUPERVISOR, "New supervisor", "utilities-terminal"},
      {ID_VIEW_NEW_CLIENT_GROUP, "New client group", "system-users"},
      {ID_VIEW_NEW_CLIENT, "New client", "user-info"},
      {ID_VIEW_NEW_QUIL, "New QUILC", "pda"},
      {0, "", ""},
      {ID_SEND_CIK, "Send CIK", "dialog-password"},
      {ID_REGISTER, "Register", "emblem-default"},
      {0, "", ""},
      {ID_VIEW_RENAME, "Rename", "insert-text"},
      {ID_VIEW_REMOVE, "Remove", "edit-delete"},
      {ID_VIEW_PROPERTIES, "Properties", "document-properties"},
      {0, "", ""},
      {ID_VIEW_EXPAND_COLLAPSE, "Expand/Collapse items", "zoom-fit-best"},
      {ID_VIEW_SORT_TOPOLOGY, "Sort topology", "view-sort-ascending"},
      {ID_VIEW_HIDE_SHOW_DEVICES, "Show/Hide devices", "view-restore"},
      {0, "", ""},
      {ID_VIEW_MARK_INSTANCES, "Toggle marks", "starred"},
      {ID_VIEW_SHOW_PREVIOUS_MARKED, "Previous marked object", "go-previous"},
      {ID_VIEW_SHOW_NEXT_MARKED, "Next marked object", "go-next"},
  };
  std::vector<nbx::ui::ToolButton> out;
  for (const Button& button : buttons) {
    // Only the id, tip and icon are filled in; style and state keep the defaults of ToolButton.
    nbx::ui::ToolButton b;
    b.id = button.id;
    b.tip = button.tip;
    b.icon = button.icon;
    out.push_back(b);
  }
  return out;
}

// A 16 x 16 icon of one colour with a mark (the trap panes' icons 289 and 288).
QIcon TrapIcon(bool error) {
  QPixmap pm(16, 16);
  // A new QPixmap has undefined content, so without this fill the corners around the circle could
  // show garbage.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(error ? QColor(200, 30, 30) : QColor(230, 170, 20));
  p.setPen(Qt::black);
  p.drawEllipse(1, 1, 14, 14);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, error ? "!" : "?");
  return QIcon(pm);
}

// Removes the item of `caption` from the menu when found, and with `andNext` the item that then
// takes its place.
void RemoveByCaption(QMenu* menu, const std::string& caption, bool andNext) {
  int pos = nbx::ui::FindMenuItemPosition(menu, caption);
  // When the caption is missing nothing is removed, not even the following item, which would then
  // belong to something else.
  if (pos < 0) return;
  nbx::ui::RemoveMenuItemAt(menu, pos);
  // After the first removal the next item has moved up to `pos`, so the same index takes it out.
  // The File menu uses this to drop a popup together with the separator behind it.
  if (andNext) nbx::ui::RemoveMenuItemAt(menu, pos);
}

// What the document asks of the frame and the application.
class CFrameDocumentServices : public CDocumentServices {
 public:
  // The leading :: selects the global function; without it the method would call itself without
  // end. The same holds for the other forwarding methods of this class.
  int GetCurrentUserCommandRights(int right) override { return ::GetCurrentUserCommandRights(right); }
  bool IsTftpServerRunning() override { return nbx::tools::IsProcessRunning(nbx::tools::kTftpProcessName); }
  void StopTftpServer() override {
    // The service is stopped as well as the process, because inetd can start a server again on
    // demand.
    nbx::tools::KillProcess(nbx::tools::kTftpProcessName);
    nbx::tools::StopSvc(nbx::tools::kInetdService);
  }
  void SetWaitCursor(bool wait) override {
    // The document may ask for this while no frame exists; the request is then dropped.
    if (CQuendalMainFrame* f = GetMainFrameWindow()) f->SetFrameCursor(wait ? nbx::ui::kIdcWait : nbx::ui::kIdcArrow);
  }
  void OnUpdateFrameTitle() override {
    if (CQuendalMainFrame* f = GetMainFrameWindow()) f->OnUpdateFrameTitle();
  }
  void SetActiveView(int kind) override {
    if (CQuendalMainFrame* f = GetMainFrameWindow()) f->SetActiveViewKind(kind);
  }
  int GetCryptoSlotCount() override { return ::GetCryptoSlotCount(); }
  void BeginProcessingMode() override { ::BeginProcessingMode(); }
  void EndProcessingMode() override { ::EndProcessingMode(); }
  void RestoreMainWindow() override { ::RestoreMainFrame(); }
  void CloseAllObjectWindows() override { ::CloseAllObjectWindows(1); }
  void RebuildViews() override {
    if (CQuendalMainFrame* f = GetMainFrameWindow()) f->RefreshViews();
  }
  void ShowDevicesWithoutBaseKey() override { OpenDevicesWithoutBaseKeyWindow(); }
  void ShowSmartcardRegeneration() override { OpenSmartcardRegenerationWindow(); }
};

// Has static storage, so the pointer given to SetDocumentServices stays valid for the frame's
// whole life. The destructor withdraws it.
CFrameDocumentServices g_documentServices;

}  // namespace

// Main menu resource 128.
std::vector<nbx::ui::MenuItem> MainMenuTemplate() {
  // This is the full menu, which AdaptMenusAndToolBar trims afterwards. That method finds the
  // top-level popups by position (0 File, 2 View, 3 Devices, 4 Options) and several entries by
  // their exact caption, so moving or renaming anything here needs a matching change there. The
  // separators that carry an id have one so that they can be found and removed.
  return {
      popup("&File",
            {item(ID_FILE_NEW, "&New configuration\tCtrl+N"),
             item(ID_FILE_OPEN, "&Open..."),
             item(ID_FILE_SAVE, "&Save\tCtrl+S"),
             item(ID_FILE_SAVE_AS, "Save &as..."),
             separator(),
             popup("New",
                   {item(ID_VIEW_NEW_DOMAIN, "Security domain"), item(ID_VIEW_NEW_YRT, "YRT"),
                    item(ID_VIEW_NEW_MANAGER, "Sub-manager"), item(ID_NEW_ZEPH, "ZEPH"),
                    item(ID_VIEW_NEW_ZEPH2, "ZEPH2"), item(ID_VIEW_NEW_ZEPH3, "ZEPH3"), item(ID_VIEW_NEW_MORL, "MORL"),
                    item(ID_VIEW_NEW_MORL2, "MORL2"), item(ID_VIEW_NEW_MORL3, "MORL3"),
                    item(ID_VIEW_NEW_HALVEX, "Halvex"), item(ID_VIEW_NEW_SYSTEM, "System"),
                    item(ID_VIEW_NEW_SUBNET, "Subnet"), item(ID_VIEW_NEW_CLIENT_GROUP, "Client group"),
                    item(ID_VIEW_NEW_CLIENT, "Client"), item(ID_VIEW_NEW_QUIL, "QUILC")}),
             item(ID_VIEW_NEW_JXB, "New &JXB"),
             item(ID_VIEW_NEW_SUPERVISOR, "New &supervisor"),
             popup("Object Profiles", {item(ID_PROFILES_MANAGEMENT, "Profiles Management..."),
                                       item(ID_PROFILES_DEVICE_ASSOCIATIONS, "Profiles Device Associations..."),
                                       item(ID_PROFILES_HOST_ASSOCIATIONS, "Profiles Host Associations..."),
                                       item(ID_VIEW_EDIT_FILTERS, "Edit filters...")}),
             separator(),
             popup("Profils d'Objets", {item(ID_VIEW_QOS_MANAGEMENT, "Qos")}),
             separator(),
             popup("Remove", {item(ID_VIEW_REMOVE_DEVICE_AND_KEY, "Device and key..."),
                              item(ID_VIEW_REMOVE_UNSUPPORTED_DEVICE, "Unsupported device..."),
                              item(ID_VIEW_REMOVE_CLIENT_GROUP_AND_KEY, "Client group and key..."),
                              item(ID_VIEW_REMOVE_UNSUPPORTED_CLIENT_GROUP, "Unsupported client group..."),
                              item(ID_REMOVE_UNUSED_DEVICE_KEYS, "Unused device keys...")}),
             separator(),
             popup("Users", {item(ID_VIEW_USERS_MANAGEMENT, "Manage users..."),
                             item(ID_VIEW_PROFILES_MANAGEMENT, "Manage user profiles..."),
                             item(ID_VIEW_IMPORT_USERS, "Import users/profiles..."),
                             item(ID_VIEW_EXPORT_USERS, "Export users/profiles...")}),
             popup("Keys", {item(ID_BACKUP_IMPORT_KEYS, "Import manager keys backup..."),
                            item(ID_BACKUP_EXPORT_KEYS, "Export manager keys backup..."),
                            item(ID_BACKUP_IMPORT_ALL, "Import manager backup..."),
                            item(ID_BACKUP_EXPORT_ALL, "Export manager backup..."),
                            item(ID_BACKUP_IMPORT_SMART_CARD_KEYS, "Import smart card ZEPHs base keys..."),
                            item(ID_BACKUP_EXPORT_SMART_CARD_KEYS, "Export smart card ZEPHs base keys...")}),
             item(ID_VIEW_ZRT_CDROM, "ZRT CDROM management..."),
             item(ID_VIEW_ZOD_CDROM, "ZOD CDROM management..."),
             separator(ID_SEPARATOR_DISTRIBUTE),
             item(ID_DISTRIBUTE_KEYS_LKC2, "Distribute keys in multi-lkc2"),
             separator(),
             item(ID_VIEW_MANAGE_CA_CERTIFICATES, "Manage CA Certificates..."),
             item(ID_VIEW_MANAGE_OCSP_CERTIFICATES, "Manage OCSP Certificates..."),
             item(ID_VIEW_MANAGE_CRLS, "Manage CRLs..."),
             item(ID_VIEW_MANAGE_EXTERNAL_CONFIGURATIONS, "Manage external device configurations..."),
             item(ID_VIEW_MANAGE_SNAT_BY_DSCP, "Manage SNAT by DSCP configurations..."),
             separator(),
             popup("Import from Script File", {item(ID_FILE_NEW_FROM_SCRIPT_NETWORK, "Network..."),
                                               item(ID_FILE_NEW_FROM_SCRIPT_SECURITY, "Security Policy..."),
                                               item(ID_FILE_NEW_FROM_SCRIPT_BOTH, "Network && Security Policy...")}),
             item(ID_FILE_SAVE_TO_SCRIPT, "Export to Script Files..."),
             separator(),
             item(ID_APP_EXIT, "E&xit")}),
      popup("&Edit",
            {item(ID_VIEW_RENAME, "&Rename"), item(ID_VIEW_REMOVE, "Re&move"),
             item(ID_VIEW_PROPERTIES, "&Properties..."), separator(), item(ID_VIEW_FIND, "&Find..."),
             item(ID_VIEW_MARK_INSTANCES, "Toggle marks"), item(ID_VIEW_SHOW_PREVIOUS_MARKED, "Previous marked object"),
             item(ID_VIEW_SHOW_NEXT_MARKED, "Next marked object")}),
      popup("&View",
            {item(ID_LATEST_UPDATE_RESULTS, "Latest &update results"),
             item(ID_VIEW_HIDE_SHOW_DEVICES, "Show/Hide &devices"), separator(),
             item(ID_SELECTIVE_DISPLAY_TOOLBAR, "Selective display toolbar"),
             item(ID_SELECTIVE_DISPLAY_MANAGEMENT, "Selective display management..."), separator(),
             item(ID_VIEW_EXPAND_COLLAPSE, "Expand/Collapse items"), item(ID_VIEW_SORT_TOPOLOGY, "Sort topology"),
             separator(), item(ID_BACKGROUND_MONITOR, "Background activity monitor...")}),
      popup("&Devices",
            {item(ID_DEVICES_UPDATE_ALL, "Update &all"),
             item(ID_DEVICES_UPDATE, "Update &modified"),
             item(ID_DEVICE_UPDATE_SELECTED, "Update the &selection"),
             item(ID_DEVICES_UPDATE_NEW_KEYS, "Update all with new &keys..."),
             popup("Update at", {item(ID_UPDATE_AT, "Update at..."), item(ID_UPDATE_ALL_AT, "Update all at..."),
                                 item(ID_UPDATE_AT_RETRY, "Retry..."), item(ID_UPDATE_AT_CANCEL, "Cancel..."),
                                 item(ID_UPDATE_AT_LATEST_RESULTS, "Latest results")}),
             item(ID_VIEW_UPDATE_ROUTES, "Update routes"),
             item(ID_VIEW_UPDATE_CA_CERTIFICATES, "Update CA Certificates..."),
             item(ID_VIEW_UPDATE_OCSP_CERTIFICATES, "Update OCSP Certificates..."),
             item(ID_VIEW_UPDATE_CRL, "Update CRL..."),
             item(ID_VIEW_UPDATE_EXTERNAL_CONFIGURATIONS, "Update external device configurations..."),
             item(ID_VIEW_UPDATE_SNAT_BY_DSCP, "Update SNAT by DSCP configurations..."),
             separator(),
             item(ID_VIEW_POLL_ALL, "&Poll all devices"),
             item(ID_VIEW_VERSION_ALL, "Get all devices &version"),
             separator(),
             item(ID_SEND_CIK, "Send &CIK"),
             item(ID_REGISTER, "&Register"),
             item(ID_SEND_CIK_AND_REGISTER, "Send CIK and register"),
             separator(),
             popup("Change systems keys at",
                   {item(ID_VIEW_CHANGE_KEYS_AT, "Change keys..."), item(ID_VIEW_RETRY_CHANGE_KEYS_AT, "Retry..."),
                    item(ID_VIEW_CANCEL_CHANGE_KEYS_AT, "Cancel..."),
                    item(ID_VIEW_CHANGE_KEYS_AT_RESULTS, "Latest results")}),
             popup("Diversification", {item(ID_LATEST_DIVERSIFICATION_RESULTS, "Latest results")}),
             item(ID_DEVICES_WHITE_LIST, "Devices white list..."),
             popup("Audit",
                   {item(ID_AUDIT_COLLECT_ALL, "Collect all audit data"),
                    item(ID_AUDIT_COLLECT_SELECTED, "Collect audit data selectively"),
                    item(ID_AUDIT_ANALYZE, "Analyze"), item(ID_AUDIT_ANALYZE_SELECTED, "Analyze selected devices")}),
             separator(ID_SEPARATOR_AUDIT),
             popup("Start/Restart administration securization", {item(ID_START_SECURE_ADMIN, "Start")}),
             popup("D\xc3\xa9marrer/Red\xc3\xa9marrer la s\xc3\xa9"
                   "curisation de l'administration",
                   {item(ID_START_SECURE_ADMIN, "D\xc3\xa9marrer")}),
             separator(ID_SEPARATOR_SECURIZATION),
             popup("Device",
                   {item(ID_VIEW_REBOOT_DEVICE, "Reboot"), item(ID_VIEW_UNINSTALL_CARD, "Uninstall/Depersonalize"),
                    item(ID_VIEW_DISPLAY_STATISTICS, "Statistics"), item(ID_VIEW_ROUTING_TABLE, "Routing table...")}),
             item(ID_VIEW_VRRP_GROUPS, "Vrrp groups management..."),
             item(ID_VIEW_QOS_MANAGEMENT, "QoS management..."),
             separator(),
             item(ID_VIEW_CHANGE_DEVICES_BASE_KEYS, "Change all devices base keys"),
             item(ID_VIEW_CHANGE_DEVICE_BASE_KEY, "Change the selection base keys"),
             separator(),
             item(ID_PENDING_TRAPS, "Pending Registers && CIKs..."),
             item(ID_FAILED_TRAPS, "Registers && CIKs on error...")}),
      popup("&Options",
            {item(ID_OPTIONS_GENERAL, "General..."), item(ID_OPTIONS_ZOD, "ZOD..."),
             item(ID_SECURE_ADMINISTRATION, "Secure administration..."),
             item(ID_OPTIONS_SERIAL_CONTROL, "Serial numbers control..."), item(ID_OPTIONS_CIK, "CIK..."),
             item(ID_OPTIONS_REGISTER, "Register..."),
             item(ID_OPTIONS_FULL_IPSEC_DR_MODE, "Full IPsec DR mode..."), separator(), item(ID_JOURNAL_OPTIONS, "&Journal options..."),
             item(ID_JOURNAL_INFORMATION, "Journal &information..."), item(ID_LKC2_MIGRATION, "LKC2 migration...")}),
      popup("&Help", {item(ID_APP_ABOUT, "&About...")}),
  };
}

// The number of the creation step at which OnCreate or OnCreateClient gives up, to exercise the
// failure paths. With 0 no step is made to fail, since the steps tested are numbered from 1.
int CQuendalMainFrame::s_failStep = 0;

CQuendalMainFrame* GetMainFrameWindow() { return g_mainFrame; }

// ---- the views' frame services ----------------------------------------------------------------------

namespace {
// Gives the views access to the frame, the task windows and the application's idle work without
// their knowing the frame class. It holds a reference, so it must not outlive the frame, which
// owns it in m_viewsHost.
class CFrameViewsHost : public CViewsHost {
 public:
  explicit CFrameViewsHost(CQuendalMainFrame& frame) : frame_(frame) {}
  void SetFrameCursor(int id) override { frame_.SetFrameCursor(id); }
  void EnableMainWindow(bool enable) override { frame_.setEnabled(enable); }
  void ActivateView(CQuendalTreeView* view) override { frame_.SetActiveView(view); }
  void RunIdle() override { RunApplicationIdle(-1); }
  QWidget* MainWindow() override { return &frame_; }
  void SendCommand(int id) override { frame_.SendCommand(id); }
  CQuendalTreeView* ActiveView() override { return frame_.GetActiveView(); }
  CQuendalTasksDialog* ChangeSystemKeysAtTasksWindow() override { return GetChangeSystemKeysAtTasksDialog(); }
  CQuendalTasksDialog* ChangeBaseKeysTasksWindow() override { return GetChangeBaseKeysTasksDialog(); }
  // The key names withdrawn, then the colliding keys renewed.
  int CheckAndCorrectKeyIds() override { return ReserveUsedKeyNames() + RenewCollidingSystemKeys(); }
  CQuendalTasksDialog* TaskWindow(EDeviceTaskWindow window) override {
    // There is no default case: a value that matches none of the cases leaves the switch and
    // answers null.
    switch (window) {
      case EDeviceTaskWindow::MultipleUpdate: return GetMultipleUpdateTasksDialog();
      case EDeviceTaskWindow::UpdateOcsp: return GetOsmalUpdateOcspCertificatesTasksDialog();
      case EDeviceTaskWindow::UpdateExternalConfigurations: return GetUpdateExternalDeviceConfigurationsTasksDialog();
      case EDeviceTaskWindow::SnatByDscpUpdate: return GetUpdateSnatByDscpConfigurationsTasksDialog();
      case EDeviceTaskWindow::ZephSoftwareDownload: return GetZephSoftwareDownloadTasksDialog();
      case EDeviceTaskWindow::ZephSoftwareApply: return GetZephSoftwareApplyTasksDialog();
      case EDeviceTaskWindow::DevicesUpdate: return GetPatchwellTasksDialog();
      case EDeviceTaskWindow::ApplyRoutes: return GetApplyRoutesTasksDialog();
    }
    return nullptr;
  }
  void SetAcceleratorsEnabled(bool on) override {
    for (QAction* a : frame_.findChildren<QAction*>())
      if (!a->shortcut().isEmpty() || a->property("savedShortcut").isValid()) {
        // While accelerators are off, each action keeps its key in the "savedShortcut" property.
        // Switching off twice does no harm: the shortcut is already empty the second time, so the
        // saved key is not overwritten. For Ctrl+S, off stores it and empties the shortcut, and on
        // puts it back.
        if (on && a->property("savedShortcut").isValid()) {
          a->setShortcut(a->property("savedShortcut").value<QKeySequence>());
          // Setting an invalid QVariant removes the dynamic property, so another "on" leaves the
          // action alone.
          a->setProperty("savedShortcut", QVariant());
        } else if (!on && !a->shortcut().isEmpty()) {
          a->setProperty("savedShortcut", a->shortcut());
          a->setShortcut(QKeySequence());
        }
      }
  }

 private:
  CQuendalMainFrame& frame_;
};
}  // namespace

// ---- status bar ------------------------------------------------------------------------------------

CMyStatusBar::CMyStatusBar(CQuendalMainFrame* frame) : QStatusBar(frame), m_frame(frame) {
  setObjectName(QString::number(ID_STATUS_BAR));
}

void CMyStatusBar::mouseDoubleClickEvent(QMouseEvent* e) {
  // The position is relative to the status bar, and OnLButtonDblClk compares it with the pane
  // rectangles.
  m_frame->OnLButtonDblClk(e->position().toPoint());
  QStatusBar::mouseDoubleClickEvent(e);
}

// ---- the frame -----------------------------------------------------------------------------------

CQuendalMainFrame::CQuendalMainFrame() {
  // Set first, so that the document services installed just below can already reach the frame. The
  // constructor only registers handlers and links; the bars, menus and views are made later by
  // OnCreate, which is why the handlers test their pointers.
  g_mainFrame = this;
  setObjectName("mainFrame");
  SetDocumentServices(&g_documentServices);
  onUpdate(ID_LATEST_UPDATE_RESULTS, [](nbx::ui::CmdUI& ui) {
    CQuendalTasksDialog* w = GetUpdateTasksDialog();
    // The entry is greyed while the configuration is not ready, when the user lacks the right, or
    // when the task window does not exist. Only past this test may `w` be used.
    if (IsConfigurationNotReady() || !CheckCommandUIRight(ID_LATEST_UPDATE_RESULTS) || !w) {
      ui.Enable(false);
      return;
    }
    ui.Enable(true);
    ui.SetCheck(w->isVisible() ? 1 : 0);
  });
  onCommand(ID_LATEST_UPDATE_RESULTS, [] {
    CQuendalTasksDialog* w = GetUpdateTasksDialog();
    if (!w) return;
    w->TaskIsCompleted(1);
    // The command is a toggle: it hides a visible window and shows a hidden one, in step with the
    // check mark set by the update handler above.
    w->ShowWindow(!w->isVisible());
  });
  onUpdate(ID_LATEST_DIVERSIFICATION_RESULTS, [](nbx::ui::CmdUI& ui) { ui.Enable(false); });
  onCommand(ID_LATEST_DIVERSIFICATION_RESULTS, [] {});
  onUpdate(ID_SELECTIVE_DISPLAY_TOOLBAR, [this](nbx::ui::CmdUI& ui) {
    ui.SetCheck(m_pSelectiveBar && m_pSelectiveBar->isVisible() ? 1 : 0);
  });
  onCommand(ID_SELECTIVE_DISPLAY_TOOLBAR, [this] { OnSelectiveDisplayToolbar(); });
  onCommand(ID_SELECTIVE_DISPLAY_MANAGEMENT, [this] { OpenSelectiveDisplayManagementDialog(this); });
  // Every family slot gets its own command id, the first id plus the slot. `slot` is captured by
  // value because the handlers run long after the loop variable is gone.
  for (int slot = 0; slot < CSelectiveDisplayFamily::kSlots; ++slot)
    onCommand(ID_SELECTIVE_FAMILY_FIRST + slot,
              [slot] { OnSelectiveDisplayFamilyCommand(ID_SELECTIVE_FAMILY_FIRST + slot); });
  onCommand(ID_APP_EXIT, [this] { close(); });
  idleHook = [](long count) { RunApplicationIdle(count); };
  if (CQuendalApp* app = GetQuendalApp()) {
    app->m_pMainWnd = this;
    app->m_pFrameLink = this;
  }
}

CQuendalMainFrame::~CQuendalMainFrame() {
  // Lowered before anything is torn down, as the panes and their icons are about to disappear.
  m_trapPanesReady = false;
  // The shared view pointers are withdrawn here because the views themselves are child widgets,
  // deleted only later by the base class destructor.
  SetMainViews(nullptr, nullptr);
  // The host is withdrawn only if it is still this frame's own. When creation failed before
  // OnCreateClient, m_viewsHost is empty and the test is skipped.
  if (m_viewsHost && &ViewsHost() == m_viewsHost.get()) SetViewsHost(nullptr);
  // Done while the frame is still complete and reachable through GetMainFrameWindow, before the
  // pointers below are reset.
  DestroyTaskWindows();
  if (CQuendalApp* app = GetQuendalApp()) {
    // The links are cleared only if they still name this frame, so a link since given to another
    // window survives.
    if (app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
    if (app->m_pFrameLink == this) app->m_pFrameLink = nullptr;
    // These pointers lead to m_trapIcons, a member of the frame, and would dangle once the frame
    // is gone.
    app->m_TrapIcons = nullptr;
    app->m_hTrapIcon[0] = app->m_hTrapIcon[1] = nullptr;
  }
  if (g_mainFrame == this) {
    g_mainFrame = nullptr;
    SetDocumentServices(nullptr);
  }
}

std::vector<nbx::ui::CmdTarget*> CQuendalMainFrame::RouteTargets() {
  // The list is built anew on each call, so a change of active view takes effect with the next
  // command.
  return {m_pActiveView, &DocumentCommandTarget(), this, &AppCommandTarget()};
}

// Answers 0 when everything was made and -1 at the first step that fails; what exists by then is
// left for the destructor. The order matters: the bars and the menu must exist before
// AdaptMenusAndToolBar trims them, and the panes and trap icons before m_trapPanesReady is raised.
int CQuendalMainFrame::OnCreate() {
  auto failed = [](int step) { return s_failStep == step; };
  // 1: the frame itself; 2: the secured layer's window (once the layer is initialised).
  if (failed(1) || failed(2)) return -1;
  if (CPkcsContext::GetInstancePkcsContext()) ComCreateWindow();
  setWindowTitle(QString::fromStdString(ConsoleText::text(IDS_APP_TITLE)));
  if (!m_wnd.Create("QuendalMainFrame")) return -1;
  // The second instance's message and the timer both arrive through m_wnd, not as Qt events, so
  // these handlers can be attached only once it has been created.
  m_wnd.On(g_uActivateFirstInstanceMessage, [this](nbx::win::WPARAM, nbx::win::LPARAM) { return OnActivateFirstInstance(); });
  m_wnd.On(nbx::win::WM_TIMER, [this](nbx::win::WPARAM id, nbx::win::LPARAM) {
    OnTimer(static_cast<unsigned>(id));
    return 0;
  });
  // 3: the main tool bar.
  if (failed(3)) return -1;
  m_pToolBar = new nbx::ui::ToolBar(this);
  m_pToolBar->setObjectName(QString::number(IDR_MAINFRAME));
  m_pToolBar->LoadButtons(MainToolBarTemplate());
  addBar(m_pToolBar, Qt::TopToolBarArea);
  // 4: the status bar and its six indicators.
  if (failed(4)) return -1;
  m_pStatusBar = new CMyStatusBar(this);
  setStatusBar(m_pStatusBar);
  // The order fixes the pane numbers: the separator is pane 0, pending is 1 and anomaly is 2.
  // GetStatusPaneIndex answers these same numbers and must follow any change here.
  setIndicators({nbx::ui::kIdSeparator, ID_INDICATOR_PENDING, ID_INDICATOR_ANOMALY, ID_INDICATOR_CAPS,
                 ID_INDICATOR_NUM, ID_INDICATOR_SCRL});
  setLockIndicator(ID_INDICATOR_CAPS, nbx::ui::LockKey::Caps, "CAP");
  setLockIndicator(ID_INDICATOR_NUM, nbx::ui::LockKey::Num, "NUM");
  setLockIndicator(ID_INDICATOR_SCRL, nbx::ui::LockKey::Scroll, "SCRL");
  pane(ID_INDICATOR_PENDING)->setToolTip("Pending Register or CIK requests: double-click to list them");
  pane(ID_INDICATOR_ANOMALY)->setToolTip("Register or CIK anomalies: double-click to list them");
  // 5: the selective-view tool bar.
  if (failed(5)) return -1;
  m_pSelectiveBar = new CSelectiveViewToolBar(this);
  nbx::ui::ToolButton all, family;
  all.id = ID_SELECTIVE_FAMILY_FIRST;
  all.tip = "All";
  family.id = ID_FAMILY_TEMPLATE;
  family.tip = "Activate this family";
  // These two buttons are patterns. UpdateDisplayFamilyButton copies button 0 for family 0 and
  // button 1 for the other families, so they must stay first and in this order.
  m_pSelectiveBar->LoadButtons({all, family});
  m_pSelectiveBar->PrepareTemplateButtons();
  // 6: panes 1 and 2.
  for (int id : {ID_INDICATOR_PENDING, ID_INDICATOR_ANOMALY}) {
    setPaneWidth(id, 16);
    // The panes start with an empty icon, and OnLButtonDblClk ignores a pane without one, so a
    // double-click does nothing until a trap icon is shown.
    setPaneIcon(id, QIcon());
  }
  // 8: the trap icons.
  m_trapIcons.Add(TrapIcon(false));
  // SetTrapIcon uses the pane's index as the icon's index, so the order counts: 0 is the amber
  // question mark for pending requests, 1 the red exclamation mark for anomalies.
  m_trapIcons.Add(TrapIcon(true));
  if (CQuendalApp* app = GetQuendalApp()) {
    // The application receives pointers into a member of this frame, without ownership; the
    // destructor resets them to null.
    app->m_TrapIcons = reinterpret_cast<CImageList*>(&m_trapIcons);
    app->m_hTrapIcon[0] = &m_trapIcons;
    app->m_hTrapIcon[1] = &m_trapIcons;
  }
  m_trapPanesReady = true;
  // 9: the selective-view bar docked at the bottom.
  addBar(m_pSelectiveBar, Qt::BottomToolBarArea);
  // 10, 11: the task-list windows and the ZOD keys status window.
  if (failed(10) || !CreateTaskWindows(this)) return -1;
  if (failed(11) || !CreateZodNotificationWindow(this)) return -1;
  // 12: the window rectangle of the last run, shown by the start-up.
  WindowRect rect;
  // The setting holds edges, not a size: left 100 and right 1100 give a width of 1000. Without a
  // stored rectangle the window takes the default size and its position is left to the system.
  if (LoadWindowPlacementSetting(rect)) setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  else resize(1000, 700);
  // 13, 14.
  setMenu(MainMenuTemplate());
  // Needs both the menu just set and the main tool bar from step 3, since it removes entries from
  // each.
  AdaptMenusAndToolBar();
  // Failure is 0 here, unlike the negative answers of the other creation calls.
  if (OnCreateClient() == 0) return -1;
  // The accelerator table: Save, the two diagnostic windows and the key check, which have no menu
  // item, the active view's search and the marked objects' moves. A key runs its command only while
  // the command is enabled, as a menu item would.
  const std::pair<int, const char*> accelerators[] = {{ID_FILE_SAVE, "Ctrl+S"},
                                                      {ID_DIAGNOSTIC_MANAGEMENT, "Ctrl+Alt+K"},
                                                      {ID_TRAP_TABLE_VIEWER, "Ctrl+Alt+T"},
                                                      {ID_VIEW_CHECK_KEYS, "Ctrl+Shift+C"},
                                                      {ID_VIEW_FIND, "Ctrl+F"},
                                                      {ID_VIEW_FIND_NEXT, "F3"},
                                                      {ID_VIEW_SHOW_PREVIOUS_MARKED, "Alt+Left"},
                                                      {ID_VIEW_SHOW_NEXT_MARKED, "Alt+Right"}};
  for (const auto& [id, keys] : accelerators) {
    auto* action = new QAction(this);
    action->setShortcut(QKeySequence(QString::fromLatin1(keys)));
    // A plain copy is needed because C++17 does not let a lambda capture a structured binding such
    // as `id`.
    const int command = id;
    connect(action, &QAction::triggered, this, [this, command] {
      if (UpdateCommand(command).enabled) SendCommand(command);
    });
    // The action sits in no menu; adding it to the frame is what makes its shortcut work.
    addAction(action);
  }
  // Replaces the bare application title set at the start with the full one, which names the
  // logged-in user.
  BuildWindowTitle("");
  return 0;
}

// Removes the entries that do not apply from the freshly built menu and tool bar. It relies on the
// positions and captions of MainMenuTemplate and is meant to run once, because some removals go by
// position and would take out other items on a second run.
void CQuendalMainFrame::AdaptMenusAndToolBar() {
  using nbx::ui::RemoveMenuItemAt;
  using nbx::ui::RemoveMenuItemById;
  // Distribution among several LKC2 cards makes no sense with an LKC4 card or a single slot, so
  // the entry and its separator go in either case.
  const bool singleSlotOrLkc4 = CPkcsContext::IsLKC4() || GetCryptoSlotCount() == 1;
  if (QMenu* file = menuAt(0)) {
    RemoveMenuItemById(file, ID_VIEW_NEW_JXB);
    // The separator behind each of these two popups goes with it; otherwise several separators
    // would be left in a row.
    RemoveByCaption(file, "Object Profiles", true);
    RemoveByCaption(file, "Profils d'Objets", true);
    if (QMenu* remove = nbx::ui::subMenuAt(file, nbx::ui::FindMenuItemPosition(file, "Remove")))
      RemoveMenuItemById(remove, ID_VIEW_REMOVE_UNSUPPORTED_DEVICE);
    RemoveMenuItemById(file, ID_VIEW_NEW_SUPERVISOR);
    if (QMenu* keys = nbx::ui::subMenuAt(file, nbx::ui::FindMenuItemPosition(file, "Keys")))
      RemoveMenuItemById(keys, ID_BACKUP_IMPORT_SMART_CARD_KEYS);
    RemoveMenuItemById(file, ID_BACKUP_IMPORT_SMART_CARD_KEYS);
    if (singleSlotOrLkc4) {
      RemoveMenuItemById(file, ID_DISTRIBUTE_KEYS_LKC2);
      for (int i = 0; i < nbx::ui::menuItemCount(file); ++i)
        if (nbx::ui::menuItemId(file, i) == ID_SEPARATOR_DISTRIBUTE) {
          RemoveMenuItemAt(file, i);
          // Leaving at once matters: the removal shifts the following items up by one, so the
          // loop's index and bound would no longer fit the menu.
          break;
        }
    }
  }
  if (QMenu* view = menuAt(2)) {
    RemoveMenuItemById(view, ID_SELECTIVE_DISPLAY_TOOLBAR);
    RemoveMenuItemById(view, ID_SELECTIVE_DISPLAY_MANAGEMENT);
    // With the two selective display entries gone, the menu reads: update results, show/hide,
    // separator, separator, expand/collapse. Position 2 is the first of the two separators now
    // side by side. Adding an entry before it in the template would make this line remove the
    // wrong item.
    RemoveMenuItemAt(view, 2);
  }
  if (QMenu* devices = menuAt(3)) {
    RemoveByCaption(devices, "Diversification", false);
    RemoveMenuItemById(devices, ID_DEVICES_WHITE_LIST);
    RemoveByCaption(devices, "Audit", false);
    // The popups around the two marked separators are removed, so both separators have to go too.
    // They are found by id because a separator has no caption. "Change systems keys at" is then
    // followed directly by "Device".
    for (int sep : {ID_SEPARATOR_AUDIT}) {
      for (int i = 0; i < nbx::ui::menuItemCount(devices); ++i)
        if (nbx::ui::menuItemId(devices, i) == sep) {
          RemoveMenuItemAt(devices, i);
          break;
        }
    }
    RemoveByCaption(devices, "Start/Restart administration securization", false);
    // The literal is split because a hex escape takes every hex digit that follows it: without the
    // break, the "c" of "curisation" would be read as part of \xa9. The caption must match the
    // template byte for byte to be found.
    RemoveByCaption(devices, "D\xc3\xa9marrer/Red\xc3\xa9marrer la s\xc3\xa9" "curisation de l'administration", false);
    for (int i = 0; i < nbx::ui::menuItemCount(devices); ++i)
      if (nbx::ui::menuItemId(devices, i) == ID_SEPARATOR_SECURIZATION) {
        RemoveMenuItemAt(devices, i);
        break;
      }
  }
  if (QMenu* options = menuAt(4)) RemoveMenuItemById(options, ID_SECURE_ADMINISTRATION);

  std::vector<int> buttons{ID_VIEW_NEW_JXB, ID_VIEW_NEW_SUPERVISOR, ID_AUDIT_COLLECT_ALL, ID_AUDIT_COLLECT_SELECTED,
                           ID_AUDIT_ANALYZE, ID_AUDIT_ANALYZE_SELECTED};
  // With a securized manager the button for a new ZEPH goes as well; the matching menu entry is
  // not touched here.
  if (HasSecurizedManager()) buttons.insert(buttons.begin() + 1, ID_NEW_ZEPH);
  m_pToolBar->DeleteCommandButtons(buttons);
}

// Makes the splitter with the domain view in column 0 and the topology view in column 1, then
// publishes both to the rest of the application. Answers 1 on success and 0 on failure.
int CQuendalMainFrame::OnCreateClient() {
  if (s_failStep == 15) return 0;
  QSplitter* split = createSplitter(2);
  m_viewsHost = std::make_unique<CFrameViewsHost>(*this);
  // Installed before the views are constructed, so that their creation can already call on the
  // frame's services.
  SetViewsHost(m_viewsHost.get());
  m_pDomainView = new CQuendalDomainView(GetAppDocument(), split);
  m_pTopologyView = new CQuendalTopologyView(GetAppDocument(), split);
  // The order of these calls sets the columns, and QSplitter becomes the parent of the views and
  // so deletes them.
  split->addWidget(m_pDomainView);
  split->addWidget(m_pTopologyView);
  // The topology view, created last, is the window the trap relay posts to.
  if (m_pDomainView->OnCreate() < 0 || m_pTopologyView->OnCreate() < 0) return 0;
  SetMainViews(m_pDomainView, m_pTopologyView);
  RegisterDocumentCommandUpdates(DocumentCommandTarget());
  m_pActiveView = m_pTopologyView;
  // With card type 2 the columns keep the splitter's own widths.
  if (GetCryptoCardType() == 2) return 1;
  const int w = geometry().width();
  // For a frame 900 pixels wide the domain column gets 900 / 3 + 50 = 350 and the second column is
  // given 225.
  setColumnInfo(0, w / 3 + 50, 0);
  setColumnInfo(1, w / 4, 0);
  recalcLayout();
  return 1;
}

// Merges requests: however many arrive before control returns to the event loop, one rebuild runs.
// It also lets the caller finish with its tree items before they are replaced.
void CQuendalMainFrame::QueueViewRebuild() {
  if (m_rebuildQueued) return;
  m_rebuildQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the rebuild, so a request made while it runs queues another one instead
        // of being lost.
        m_rebuildQueued = false;
        RebuildActiveViewPair();
      },
      Qt::QueuedConnection);
}

void CQuendalMainFrame::RefreshViews() {
  for (CQuendalTreeView* v : {m_pDomainView, m_pTopologyView}) {
    if (!v) continue;
    // The first call initialises the views and later ones go through ClearTree. The flag is raised
    // after the loop so that both views take the same branch.
    if (m_viewsBuilt) v->ClearTree();
    else v->OnInitialUpdate();
  }
  m_viewsBuilt = true;
}

void CQuendalMainFrame::BuildWindowTitle(const std::string& extra) {
  // The strings below must come from the console's own table whichever module is current; the
  // previous module is put back once the last of them has been read.
  const std::string previous = nbx::ui::setResourceModule(kConsoleStrings);
  // The parts are joined in a fixed order: the application title, the logged-in user, then, each
  // behind " - ", the ZOD mode, the full IPsec DR mode and the extra text. A part that does not
  // apply leaves no dash behind.
  std::string title = ConsoleText::text(IDS_APP_TITLE) + " ";
  std::string logged;
  FormatText1(logged, ConsoleText::text(IDS_LOGGED_AS), GetCurrentUserLogin());
  title += logged;
  if (IsZodMode()) title += " - " + ConsoleText::text(IDS_ZOD_MODE);
  if (IsFullIPsecDRMode()) title += " - " + ConsoleText::text(IDS_FULL_IPSEC_DR_MODE);
  if (!extra.empty()) title += " - " + extra;
  m_strTitle = title;
  setWindowTitle(QString::fromStdString(title));
  if (CQuendalDocument* d = GetAppDocument()) d->SetTitle(title);
  nbx::ui::setResourceModule(previous);
  OnUpdateFrameTitle();
}

void CQuendalMainFrame::OnUpdateFrameTitle() {
  CQuendalDocument* d = GetAppDocument();
  std::string text = m_strTitle;
  // The star is added to a copy, never to m_strTitle, so repeated calls do not pile up stars and
  // the mark disappears once the document is no longer modified.
  if (d && d->IsModified()) text += " *";
  setWindowTitle(QString::fromStdString(text));
}

void CQuendalMainFrame::SetFrameCursor(int cursorId) {
  m_bBusy = nbx::ui::setSystemCursor(this, cursorId) ? 1 : 0;
}

void CQuendalMainFrame::OnTimer(unsigned id) {
  if (id != kFrameTimerId) return;
  // While an update is running the scheduled check is skipped; the timer's next tick tries again.
  if (GetOperationMarkers().update) return;
  CheckScheduledUpdateAtQuietly();
}

long CQuendalMainFrame::OnActivateFirstInstance() {
  // An open modal dialog is brought up after the frame. Otherwise the raised frame could cover it
  // while accepting no input, and the application would look frozen.
  QWidget* popup = QApplication::activeModalWidget();
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  if (popup && popup != this) {
    popup->raise();
    popup->activateWindow();
  }
  RunApplicationIdle(-1);
  return 0;
}

void CQuendalMainFrame::OnLButtonDblClk(const QPoint& p) {
  // The right and bottom edges are excluded, so a point on the border between two panes belongs to
  // one of them only.
  auto inside = [&p](const nbx::ui::Rect& r) { return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom; };
  // The icon test makes an idle pane ignore the double-click, so the list opens only while there
  // is something to show.
  if (inside(paneRect(ID_INDICATOR_PENDING)) && paneHasIcon(ID_INDICATOR_PENDING))
    SendCommand(ID_PENDING_TRAPS);
  else if (inside(paneRect(ID_INDICATOR_ANOMALY)) && paneHasIcon(ID_INDICATOR_ANOMALY))
    SendCommand(ID_FAILED_TRAPS);
}

void CQuendalMainFrame::OnInitMenuPopup(QMenu* menu) {
  // Only with a securized manager: greys the "Device" popup when a device is selected in a view of
  // kind 1 or 4. Without an active view or a selected object the menu is left as it is.
  if (!HasSecurizedManager() || !m_pActiveView) return;
  CXelTreeItem* item = m_pActiveView->GetXelTreeItem(m_pActiveView->GetSelectedItem());
  if (!item || !item->GetObject() || item->GetObjectTypeCode() != kTypeDevice) return;
  const int kind = m_pActiveView->GetViewKind();
  if (kind != 1 && kind != 4) return;
  // The caption is tried in English and in French. A menu holding neither gives a negative
  // position and is left unchanged.
  for (const char* caption : {"Device", "Equipement"}) {
    int pos = nbx::ui::FindMenuItemPosition(menu, caption);
    if (pos >= 0) nbx::ui::EnableMenuItemAt(menu, pos, false);
  }
}

// Without an active view the answer is 1, a kind that SetActiveViewKind maps to the topology view.
int CQuendalMainFrame::ActiveViewKind() { return m_pActiveView ? m_pActiveView->GetViewKind() : 1; }

void CQuendalMainFrame::SetActiveViewKind(int kind) {
  // Kinds 2 and 3 belong to the domain view; any other value, even an unknown one, selects the
  // topology view.
  if (kind == 2 || kind == 3) m_pActiveView = m_pDomainView;
  else m_pActiveView = m_pTopologyView;
}

// Status panes 1 and 2 show the trap table's indicators.
int CQuendalMainFrame::CTrapPanes::GetStatusPaneIndex(unsigned paneId) {
  // The numbers are the panes' places in the list given to setIndicators. SetPaneIcon expects the
  // same ones and ignores others, including the -1 for an unknown pane.
  if (paneId == ID_INDICATOR_PENDING) return 1;
  if (paneId == ID_INDICATOR_ANOMALY) return 2;
  return -1;
}

void CQuendalMainFrame::CTrapPanes::SetPaneIcon(int index, void* icon) {
  // The pointer only says whether to show an icon; the picture follows from the pane. Pane numbers
  // start at 1 here and at 0 in SetTrapIcon, so pane 2 becomes index 1.
  if (index == 1 || index == 2) frame_.SetTrapIcon(index - 1, icon != nullptr);
}

void CQuendalMainFrame::SetTrapIcon(int paneIndex, bool shown) {
  const int id = paneIndex == 0 ? ID_INDICATOR_PENDING : ID_INDICATOR_ANOMALY;
  // An empty QIcon clears the pane, which also switches off its double-click.
  setPaneIcon(id, shown ? m_trapIcons.icon(paneIndex) : QIcon());
}

bool CQuendalMainFrame::OnClose() {
  const QRect g = geometry();
  // Right and bottom are stored as left plus width and top plus height, so that OnCreate gets the
  // same size back by subtraction; QRect::right() would be one pixel short. The placement is saved
  // even if the close is then refused.
  SaveWindowPlacementSetting(WindowRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
  CloseAllObjectWindows(1);
  CQuendalDocument* d = GetAppDocument();
  // The document is asked only after the object windows have been closed. If it refuses, the frame
  // stays open but those windows do not come back.
  if (d && !d->CanCloseFrame()) return false;
  m_closing = true;
  return true;
}

void CQuendalMainFrame::closeEvent(QCloseEvent* e) {
  // Once a close has been accepted, m_closing lets further close events through without saving the
  // placement or asking the document again.
  if (m_closing || OnClose()) {
    e->accept();
    QApplication::quit();
  } else {
    e->ignore();
  }
}

// ---- family buttons ------------------------------------------------------------------------------

void CSelectiveViewToolBar::PrepareTemplateButtons() {
  // Turns the two pattern buttons into hidden check buttons of one group. They stay on the bar
  // because UpdateDisplayFamilyButton copies from them.
  for (int i = 0; i < 2; ++i) {
    nbx::ui::ToolButton b = GetButton(i);
    b.style = nbx::ui::kTbStyleCheck | nbx::ui::kTbStyleGroup;
    b.text = "DummyText";
    b.state |= nbx::ui::kTbStateHidden;
    SetButton(i, b);
  }
  m_rectButton = GetItemRect(1);
}

void CSelectiveViewToolBar::UpdateButtonSizes() {
  m_rectButton = GetItemRect(0);
  // Button 0 sets the size for the bar. A width of 0, when the button has no place in the layout,
  // leaves the sizes unchanged.
  if (m_rectButton.Width() > 0) SetButtonSizes(m_rectButton.Width(), m_rectButton.Height());
}

// Shows the comments of the display family whose slot equals the button's position on the bar.
// Without a button under the mouse, a matching family or any comments, the button's ordinary tip
// is used.
std::string CSelectiveViewToolBar::ToolTipAt(const QPoint& pos) const {
  QAction* a = actionAt(pos);
  if (!a) return ToolBar::ToolTipAt(pos);
  int position = -1;
  for (int i = 0; i < GetCount(); ++i)
    if (buttonAction(i) == a) position = i;
  for (CSelectiveDisplayFamily* f : GetSelectiveDisplayFamilies())
    if (f && f->GetSlotIndex() == position) {
      if (!f->GetComments().empty()) return f->GetComments();
      break;
    }
  return ToolBar::ToolTipAt(pos);
}

bool CSelectiveViewToolBar::HasVisibleButton() const {
  for (int i = 0; i < GetCount(); ++i) {
    const nbx::ui::ToolButton b = GetButton(i);
    // Separators and hidden buttons do not count, so a bar holding only its hidden patterns is
    // treated as empty.
    if (!(b.style & nbx::ui::kTbStyleSeparator) && !(b.state & nbx::ui::kTbStateHidden)) return true;
  }
  return false;
}

void CSelectiveViewToolBar::setVisible(bool visible) {
  // The wish to show the bar is remembered even when it has no visible button and must stay
  // hidden. actionEvent can then bring it up as soon as a button appears.
  m_bShown = visible;
  ToolBar::setVisible(visible && HasVisibleButton());
}

void CSelectiveViewToolBar::actionEvent(QActionEvent* e) {
  ToolBar::actionEvent(e);
  const bool show = m_bShown && HasVisibleButton();
  // The two are equal exactly when the bar is in the wrong state: hidden though it should show, or
  // shown though it should not. The base class method is called so that m_bShown, the remembered
  // wish, is not altered.
  if (isHidden() == show) ToolBar::setVisible(show);
}

// Answers a negative index when there is no bar or no such button, and the callers take that as
// "family not on the bar".
int CQuendalMainFrame::FindDisplayFamilyButton(int command) const {
  return m_pSelectiveBar ? m_pSelectiveBar->CommandToIndex(command) : -1;
}

void CQuendalMainFrame::OnSelectiveDisplayToolbar() {
  if (m_pSelectiveBar) showBar(m_pSelectiveBar, !m_pSelectiveBar->IsShown());
}

void CQuendalMainFrame::UpdateDisplayFamilyButton(int family, const std::string& caption) {
  const int command = ID_SELECTIVE_FAMILY_FIRST + family;
  // Family 0 has its own pattern; every other family starts from button 1. The check is removed
  // from the copy so that a new button does not begin as the chosen one.
  nbx::ui::ToolButton copy = m_pSelectiveBar->GetButton(family == 0 ? 0 : 1);
  copy.state &= ~nbx::ui::kTbStateChecked;
  const int index = FindDisplayFamilyButton(command);
  // A family seen for the first time is appended at the end of the bar, with its own command id:
  // family 3 gets the first id plus 3.
  if (index < 0) {
    copy.id = command;
    copy.style = nbx::ui::kTbStyleCheck | nbx::ui::kTbStyleGroup;
    copy.text = caption;
    m_pSelectiveBar->InsertButton(m_pSelectiveBar->GetCount(), copy);
  } else {
    nbx::ui::ToolButton b = m_pSelectiveBar->GetButton(index);
    // A family removed earlier is still on the bar, merely hidden by HideDisplayFamilyButton, so
    // its button is shown again under the new caption instead of being added twice.
    b.state &= ~nbx::ui::kTbStateHidden;
    b.text = caption;
    m_pSelectiveBar->SetButton(index, b);
    // Showing the button of family 0 also makes it the checked one and unchecks the others.
    if (family == 0) CheckDisplayFamilyButton(0);
  }
  m_pSelectiveBar->UpdateButtonSizes();
  recalcLayout();
  // Called twice on purpose: the second toggle undoes the first, so the bar ends as shown or
  // hidden as before, having gone through showBar both ways after the change of buttons.
  OnSelectiveDisplayToolbar();
  OnSelectiveDisplayToolbar();
}

void CQuendalMainFrame::RenameDisplayFamilyButton(int family, const std::string& caption) {
  const int index = FindDisplayFamilyButton(ID_SELECTIVE_FAMILY_FIRST + family);
  // A family without a button is ignored; only UpdateDisplayFamilyButton adds one.
  if (index < 0) return;
  m_pSelectiveBar->SetButtonText(index, caption);
  // A longer or shorter caption can change the width, so the sizes are set again before the layout
  // is redone.
  m_pSelectiveBar->UpdateButtonSizes();
  recalcLayout();
  OnSelectiveDisplayToolbar();
  OnSelectiveDisplayToolbar();
}

void CQuendalMainFrame::HideDisplayFamilyButton(int family) {
  const int index = FindDisplayFamilyButton(ID_SELECTIVE_FAMILY_FIRST + family);
  if (index < 0) return;
  nbx::ui::ToolButton b = m_pSelectiveBar->GetButton(index);
  // The button is hidden, not deleted, so the positions of the others do not shift; ToolTipAt
  // depends on position and slot agreeing. The check goes too, so a hidden family does not remain
  // the chosen one.
  b.state = (b.state & ~nbx::ui::kTbStateChecked) | nbx::ui::kTbStateHidden;
  m_pSelectiveBar->SetButton(index, b);
  recalcLayout();
}

void CQuendalMainFrame::CheckDisplayFamilyButton(int family) {
  const int index = FindDisplayFamilyButton(ID_SELECTIVE_FAMILY_FIRST + family);
  // An unknown family returns before the loop, so the present choice stays checked.
  if (index < 0) return;
  for (int i = 0; i < m_pSelectiveBar->GetCount(); ++i) {
    nbx::ui::ToolButton b = m_pSelectiveBar->GetButton(i);
    unsigned state = i == index ? (b.state | nbx::ui::kTbStateChecked) : (b.state & ~nbx::ui::kTbStateChecked);
    // Checks one button and unchecks the rest, writing only the states that differ so that
    // unchanged buttons are not updated for nothing.
    if (state != b.state) m_pSelectiveBar->SetButtonState(i, state);
  }
}
