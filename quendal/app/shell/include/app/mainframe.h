#pragma once
// The console's main window and the shell's windows around it: CQuendalMainFrame (menus and tool
// bars trimmed to what the program offers, the splitter of the domain and topology trees, the
// status panes of the Register/CIK events, timer 2010, the activation by a second instance, the
// twenty task-list windows and the ZOD keys status window), the selective-view tool bar, the status
// bar, the background activity monitor, the processing and key-distribution windows, the About box
// and the application's own commands. The application object reaches it through the Qt-free
// CFrameLink.

#include <memory>
#include <string>
#include <vector>

#include "app/commandids.h"
#include "app/frameparts.h"
#include "app/quendalapp.h"
#include "platform/ui/frame.h"
#include "registration/traps.h"
#include "platform/ui/image_list.h"
#include "platform/win/wnd.h"

class CQuendalTasksDialog;
class CXelTreeItem;
#include <QStatusBar>

// Resource ids of the frame.
enum : int {
  IDR_MAINFRAME = 128,
  IDR_SELECTIVE_VIEW = 358,
  ID_TOOLBAR_BAR = 59392,
  ID_STATUS_BAR = 59393,
  ID_FIRST_PANE = 59648,
  ID_INDICATOR_CAPS = 59137,
  ID_INDICATOR_NUM = 59138,
  ID_INDICATOR_SCRL = 59139,
  IDI_TRAP_ERROR = 288,
  IDI_TRAP_PENDING = 289,
  ID_FAMILY_TEMPLATE = 62602,
  kFrameTimerId = 2010,
  kFrameTimerPeriod = 5000,
};

// ---- the selective-view tool bar and the status bar -------------------------------------------

class CSelectiveViewToolBar : public nbx::ui::ToolBar {
 public:
  explicit CSelectiveViewToolBar(QWidget* parent = nullptr) : ToolBar(parent) { setObjectName("358"); }
  void PrepareTemplateButtons();
  void UpdateButtonSizes();
  // The family's description for its button, else the button's own tip.
  std::string ToolTipAt(const QPoint& pos) const override;
  // The bar shows while it is asked to and has a visible button: an empty bar takes no room.
  void setVisible(bool visible) override;
  bool IsShown() const { return m_bShown; }
  nbx::ui::Rect m_rectButton;

 protected:
  void actionEvent(QActionEvent* e) override;

 private:
  bool HasVisibleButton() const;
  bool m_bShown = true;
};

class CMyStatusBar;

class CQuendalTreeView;
class CViewsHost;

// ---- the main frame ------------------------------------------------------------------------------

class CQuendalMainFrame : public nbx::ui::FrameWindow, public CFrameLink {
 public:
  CQuendalMainFrame();
  ~CQuendalMainFrame() override;

  // The creation sequence; -1 (nothing shown) when a step fails.
  int OnCreate();
  // The splitter and its two trees; 0 when they cannot be made.
  int OnCreateClient();
  void BuildWindowTitle(const std::string& extra);
  void OnUpdateFrameTitle();
  void SetFrameCursor(int cursorId);
  int IsBusy() const { return m_bBusy; }
  void OnTimer(unsigned id);
  long OnActivateFirstInstance();
  void OnLButtonDblClk(const QPoint& statusPoint);
  void OnInitMenuPopup(QMenu* popup) override;
  // The close sequence; true when the frame closed.
  bool OnClose();
  nbx::win::HWND GetSafeHwnd() const { return m_wnd.m_hWnd; }

  // Views.
  CQuendalTreeView* GetTopologyView() const { return m_pTopologyView; }
  CQuendalTreeView* GetRealTopologyView() const { return m_pTopologyView; }
  CQuendalTreeView* GetDomainViewPane() const { return m_pDomainView; }
  CQuendalTreeView* GetActiveView() const { return m_pActiveView; }
  void SetActiveView(CQuendalTreeView* view) { m_pActiveView = view; }
  // The views' first build, then their rebuilds.
  void RefreshViews();
  // Rebuilds the active pair of views once the event loop is back: a family activated from inside
  // a view's own work (its last member removed) rebuilds the views once that work is over.
  void QueueViewRebuild();

  // Family buttons of the selective-view tool bar.
  void UpdateDisplayFamilyButton(int family, const std::string& caption);
  void RenameDisplayFamilyButton(int family, const std::string& caption);
  void HideDisplayFamilyButton(int family);
  void CheckDisplayFamilyButton(int family);
  int FindDisplayFamilyButton(int command) const;
  void OnSelectiveDisplayToolbar();
  CSelectiveViewToolBar* GetSelectiveViewToolBar() const { return m_pSelectiveBar; }
  nbx::ui::ToolBar* GetMainToolBar() const { return m_pToolBar; }
  // The status-bar panes of the trap indicators; null until the frame made its trap icons.
  CTrapIndicatorPanes* TrapIndicatorPanes() { return m_trapPanesReady ? &m_trapPanes : nullptr; }

  // CFrameLink.
  int ActiveViewKind() override;
  void SetActiveViewKind(int kind) override;
  void SetTrapIcon(int pane, bool shown) override;
  void UpdateTitle(const std::string& extra) override { BuildWindowTitle(extra); }
  void* MainWindow() override { return this; }

  std::vector<nbx::ui::CmdTarget*> RouteTargets() override;
  void OnStatusDoubleClick(const QPoint& pos) override { OnLButtonDblClk(pos); }

  // Test hooks: a creation step made to fail (1 to 14); the menu and tool-bar tables.
  static int s_failStep;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void AdaptMenusAndToolBar();
  bool m_closing = false;
  int m_bBusy = 0;
  std::string m_strTitle;
  CMyStatusBar* m_pStatusBar = nullptr;
  nbx::ui::ToolBar* m_pToolBar = nullptr;
  CSelectiveViewToolBar* m_pSelectiveBar = nullptr;
  bool m_rebuildQueued = false;  // a rebuild of the views waits for the event loop
  CQuendalTreeView* m_pDomainView = nullptr;
  CQuendalTreeView* m_pTopologyView = nullptr;
  CQuendalTreeView* m_pActiveView = nullptr;
  bool m_viewsBuilt = false;
  std::unique_ptr<CViewsHost> m_viewsHost;
  nbx::ui::ImageList m_trapIcons;
  class CTrapPanes : public CTrapIndicatorPanes {
   public:
    explicit CTrapPanes(CQuendalMainFrame& frame) : frame_(frame) {}
    int GetStatusPaneIndex(unsigned paneId) override;
    void SetPaneIcon(int index, void* icon) override;

   private:
    CQuendalMainFrame& frame_;
  } m_trapPanes{*this};
  bool m_trapPanesReady = false;  // once the trap icons are made
  nbx::win::Wnd m_wnd;  // the timer and the activation request of a second instance
  
};

class CMyStatusBar : public QStatusBar {
 public:
  explicit CMyStatusBar(CQuendalMainFrame* frame);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  CQuendalMainFrame* m_frame;
};

// ---- the twenty task-list windows -----------------------------------------------------------------

// Window i (0 to 19) in creation order; null before the frame made it.
// The main menu as the frame is created with it, before the menu adaptation.
std::vector<nbx::ui::MenuItem> MainMenuTemplate();
CQuendalTasksDialog* GetTaskWindow(int index);
CQuendalTasksDialog* GetUpdateTasksDialog();
CQuendalTasksDialog* GetPollingTasksDialog();
CQuendalTasksDialog* GetGetVersionTasksDialog();
CQuendalTasksDialog* GetChangeSystemKeysAtTasksDialog();
CQuendalTasksDialog* GetChangeBaseKeysTasksDialog();
CQuendalTasksDialog* GetZephSoftwareDownloadTasksDialog();
CQuendalTasksDialog* GetZephSoftwareApplyTasksDialog();
CQuendalTasksDialog* GetMultipleUpdateTasksDialog();
CQuendalTasksDialog* GetPatchwellTasksDialog();
CQuendalTasksDialog* GetZephRegisterTasksDialog();
CQuendalTasksDialog* GetHalvexRegisterTasksDialog();
CQuendalTasksDialog* GetMorlRegisterTasksDialog();
CQuendalTasksDialog* GetStartRestartSecureAdminTasksDialog();
CQuendalTasksDialog* GetFrontEndUpdateTasksDialog();
CQuendalTasksDialog* GetApplyRoutesTasksDialog();
CQuendalTasksDialog* GetUpdateAtTasksDialog();
CQuendalTasksDialog* GetOsmalUpdateOcspCertificatesTasksDialog();
CQuendalTasksDialog* GetUpdateExternalDeviceConfigurationsTasksDialog();
CQuendalTasksDialog* GetUpdateSnatByDscpConfigurationsTasksDialog();

// The main frame of the application, or null.
CQuendalMainFrame* GetMainFrameWindow();
// Runs one idle pass of the application (the document's modified state reaches the views).
void RunApplicationIdle(long count);
