#pragma once
// The tree views of the topology document: CQuendalTreeView, the base that binds every control item
// to one view item of the model and asks the item's object for its text, images, colours and tips
// each time it is shown, with the commands every view shares; the domain views (the security
// domains of the local manager) and the topology views (the network under the Internet object),
// with their builds and create commands. Each view owns a window that other processes reach, whose
// handle it writes into the trap table's header when it is created.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/ui/treeimages.h"
#include "platform/ui/frame.h"
#include "platform/ui/tree_ctrl.h"
#include "platform/win/wnd.h"

class QMenu;
class QMimeData;
class QPixmap;
class CQuendalDocument;
class CXelObject;
class CXelTreeItem;
class CVpnClient;
class CVpnClientGroup;
class CVpnDevice;
class CVpnBaseManager;
class CQuendalTreeView;
class CQuendalTasksDialog;

using nbx::ui::HTreeItem;

// ---- the search, the popups and the trap notifications ---------------------------------------

// The search kept between two Find commands.
struct CViewSearchState {
  std::string lastText;
  std::vector<std::string> history;
  int matchCase = 0;
  int wholeName = 0;
  int searchBy = 0;  // 0 name, 1 IP address, 2 serial number
  int directionUp = 0;
};
CViewSearchState& ViewSearchState();

// The popup menus by id; a missing one is empty and shows nothing.
std::vector<nbx::ui::MenuItem> DefaultPopupMenu(unsigned menuId);

// The VRRP groups window's plane of a view kind: 0 for the views of kinds 1 and 2 (configuration),
// 1 for those of kinds 3 and 4 (real).
int VrrpPlane(int viewKind);

// ---- the base view -----------------------------------------------------------------------------

class CQuendalTreeView : public nbx::ui::TreeCtrl, public nbx::ui::TreeOwner, public nbx::ui::CmdTarget {
 public:
  explicit CQuendalTreeView(CQuendalDocument* document, QWidget* parent = nullptr);
  ~CQuendalTreeView() override;

  // The window creation: the window other processes reach, its handle in the trap table's header
  // (under the table's mutex), then the drop target; -1 when a step fails.
  int OnCreate();
  // The image list, the tips by the setting; the concrete views then build.
  virtual void OnInitialUpdate();
  // Hints: 0x1 redraw, 0x2 tool tips by the "Display Glimmerbox" setting, 0x8000 delete every item.
  virtual void OnUpdate(long hint);
  nbx::win::HWND GetSafeHwnd() const { return m_wnd.m_hWnd; }
  CQuendalDocument* GetDocument() const { return m_pDocument; }

  // Virtual operations of the views.
  virtual CXelTreeItem* GetRootTreeItem() { return nullptr; }
  virtual void ClearTree() {}
  virtual void SortTree() {}
  virtual int RemovesFromConfiguration(CXelObject*, HTreeItem) { return 0; }
  virtual unsigned GetContextMenuId(CXelObject*);
  virtual int CanModifySelection(CXelObject* object);
  virtual int CanDeleteSelection(CXelObject* object);
  virtual int CanShowSelectionProperties(CXelObject* object);
  virtual int GetViewKind() { return 0; }
  // The view's own build at the parent position; the root's control item (0 when none).
  virtual HTreeItem BuildTree(HTreeItem /*parent*/) { return nullptr; }

  // Lookups.
  CXelTreeItem* GetXelTreeItem(HTreeItem item) const;
  CXelObject* GetItemObject(HTreeItem item) const;
  CXelObject* GetParentItemObject(HTreeItem item) const;
  HTreeItem GetSelectedTreeItem() const { return GetSelectedItem(); }
  CXelObject* GetSelectedItemObject(HTreeItem* out = nullptr) const;
  HTreeItem FindChildItemOfObject(HTreeItem parent, CXelObject* object) const;
  void CollectItemsOfType(HTreeItem item, std::uint32_t typeCode, std::vector<HTreeItem>& out) const;
  CXelObject* GetRootObject();

  // Insertion.
  HTreeItem InsertTreeItem(CXelTreeItem* viewItem, HTreeItem parent, HTreeItem after);
  HTreeItem InsertItemSubtree(CXelTreeItem* viewItem, HTreeItem parent, HTreeItem after);
  HTreeItem FindInsertPosition(HTreeItem parent);
  int AddObjectItem(HTreeItem parent, CXelObject* object);
  int LiftManagerItems(HTreeItem item);
  // Adds a view item for the object under the root's view item at the insert position below the
  // control's root item and shows it under `parent` there; its control item.
  HTreeItem InsertAtRootPosition(CXelObject* object, HTreeItem parent);

  // Editing and release.
  QLineEdit* EditItemLabel(HTreeItem item);
  bool IsLabelEditing() const { return GetEditControl() != nullptr; }
  void ReleaseItem(HTreeItem item);
  void ReleaseItemSubtree(HTreeItem item);
  void ReleaseDetachedItem(CXelTreeItem* viewItem);
  // Deletes the view item's control item (its subtree released by the notices).
  void DeleteViewItem(CXelTreeItem* viewItem);

  void SetBusyCursor(int cursorId);
  // 0 after message 638 when an installed, displayed device with its keys and registration under the
  // domain view's root waits for an update; else 1.
  int CheckNoDeviceNeedsUpdate();
  int IsBusy() const { return m_bBusy; }

  // The new client of a group item: under it here and under the group's items in the domain view.
  int InsertNewClientItem(HTreeItem groupItem, CVpnClient* client);

  // The common commands.
  void OnContextMenuAt(HTreeItem item, int screenX, int screenY);
  // The popup of an object after its trimming (tests read it).
  QMenu* BuildContextMenu(CXelObject* object, QWidget* parent);
  // Each item's state and text from its update handler; an item without a handler is disabled.
  void UpdatePopupItems(QMenu* popup);
  void OnProperties();
  void OnRemove();
  void OnRemoveAll();
  void OnRemoveAllSystems();
  void OnRemoveAllDevices();
  // Every device of the view leaves the configuration as by RemoveDeviceFromView, journalled, unasked.
  void RemoveAllDevicesAndKeys();
  // The device leaves the configuration with its items, the managers behind them first moved up
  // under their parent; journalled as removed with its key when asked. False when the view holds no
  // item of it.
  bool RemoveDeviceFromView(CVpnDevice* device, bool journalled);
  void OnFind(bool next);
  void RemoveAllDomains();
  void RemoveForwardingDevices();

  // The completion messages of device requests (wParam: the exchange's slot); their result.
  long OnRebootAnswer(std::uintptr_t slot);
  long OnUninstallAnswer(std::uintptr_t slot);
  long OnProfileUpgradeAnswer(std::uintptr_t slot);
  long OnSnatResetAnswer(std::uintptr_t slot);
  // Message 0x450: a configuration pushed to a device, by the response's report code.
  long OnDeviceConfigurationAnswer(std::uintptr_t slot);
  // Message 0x43C: the version read before a routing table; 1 when the table was shown.
  long OnRouteVersionAnswer(std::uintptr_t slot);

  // ---- certificates, CRLs, external configurations, SNAT by DSCP, profiles, software, routes ----
  // The TFTP check of every push: false when the operator keeps a running server (it is stopped on Yes).
  bool CheckTftpServerIdle();
  // The push of files of one kind to the devices; the device-file-update marker is held meanwhile.
  void RunDeviceFilePush(int kind, const std::vector<CVpnDevice*>& devices, const std::vector<std::string>& files);
  void OnManageCaCertificates();
  void OnManageOcspStore();
  void OnManageCrls();
  void OnManageExternalDeviceConfigurations();
  void OnDevicesUpdateCaCertificates();
  void OnDevicesUpdateOcsp();
  void OnDevicesUpdateCrl();
  void OnDevicesUpdateExternalDeviceConfigurations();
  void OnDisplayCaCertificates();
  void OnDisplayOcsp();
  void OnDisplayCrls();
  void OnDisplayExternalDeviceConfiguration();
  void OnDeleteExternalDeviceConfiguration();
  void OnFileManageSnatByDscpConfigurations();
  void OnFileUpdateSnatByDscpConfigurations();
  void OnDisplaySnatByDscpConfiguration();
  void ShowDeviceSnatByDscpWindow(CVpnDevice* device);
  void OnUpgradeDeviceProfile();
  void OnRoutingTable();
  void ShowRoutingTable(CVpnDevice* device);
  void OnDefineRoutes();
  void OnApplyRoutes();
  void OnUpdateRoutes(int retry);
  void OnUpdateRoutesLatestResults();
  void OnFileUpdateDeviceSoftware();
  void OnFileDownloadMultipleZEPHsSoftware();
  void OnFileRetryDownloadMultipleZEPHsSoftware();
  void OnFileZephDownloadLatestResults();
  void OnFileApplyMultipleZEPHsSoftware();
  void OnFileRetryApplyMultipleZEPHsSoftware();
  void OnFileZephApplyLatestResults();
  void OnFileUpdateMultipleDevicesSoftware();
  void OnFileRetryMultipleDevicesPatchwell();
  void OnFileDevicesUpdateLatestResults();

  // TreeOwner.
  void OnGetDispInfo(nbx::ui::TreeCtrl&, nbx::ui::TreeDispInfo& di) override;
  bool OnItemExpanding(nbx::ui::TreeCtrl&, HTreeItem item, int action) override;
  void OnDeleteItem(nbx::ui::TreeCtrl&, HTreeItem item, std::uintptr_t data) override;
  bool OnBeginLabelEdit(nbx::ui::TreeCtrl&, HTreeItem item) override;
  bool OnEndLabelEdit(nbx::ui::TreeCtrl&, HTreeItem item, const std::string* text) override;
  void OnRClick(nbx::ui::TreeCtrl&, HTreeItem item, int screenX, int screenY) override;
  // A double-click on an item selects it and opens its object's window, as Properties does.
  bool OnDblClk(nbx::ui::TreeCtrl&, HTreeItem item) override;

  // The client media commands on the selected client or client group (views/clientmedia.h).
  void OnUpdateGenerateConfigurationFile(nbx::ui::CmdUI& ui);
  void OnGenerateConfigurationFile();
  void OnUpdateGenerateConfigurationSmartCard(nbx::ui::CmdUI& ui);
  void OnGenerateConfigurationSmartCard();
  void OnUpdateGenerateServerListFile(nbx::ui::CmdUI& ui);
  void OnGenerateServerListFile();
  void OnUpdateGenerateClientAddressFile(nbx::ui::CmdUI& ui);
  void OnGenerateClientAddressFile();
  void OnUpdateGenerateConfigurationWdx(nbx::ui::CmdUI& ui);
  void OnGenerateConfigurationWdx();
  // The full AES WDX keys of the client on the token: 1 when both are there, 0 after a reported failure.
  int WriteWdxFullAesKeys(CVpnClientGroup* group, CVpnClient* client);
  void OnUpdateRetrievePassword(nbx::ui::CmdUI& ui);
  void OnRetrievePassword();
  void OnUpdateRetrieveClientsPasswords(nbx::ui::CmdUI& ui);
  void OnRetrieveClientsPasswords();
  void OnUpdateMigrateFrom302(nbx::ui::CmdUI& ui);
  void OnMigrateFrom302();
  // Removes every client group shown under the view's root with its keys on every card slot, each
  // journalled, then marks the document modified.
  void RemoveAllClientGroups();

  // The device commands (views/devicecommands.h gives their dialogs and preconditions).
  void OnInstallDevice();
  void OnUpdateSelectedDevice();
  void OnChangeDeviceBaseKey();
  void OnRebootDevice();
  void OnUninstallCryptographicCard();
  void DepersonalizeDevice(CVpnDevice* device, CVpnBaseManager* manager);
  void OnDisplayStatistics();
  void OnGenerateSmartCard();
  void OnEditFilters();
  void OnQosManagement();
  void OnVrrpGroupsManagement();
  void OnZrtCdromManagement();
  void OnZodCdromManagement();
  void OnDevicesNotManageable();
  void OnInstallHalvexSoftwareFiles();
  void OnChangeSystemsKeysAt();
  void OnRetryChangeSystemsKeysAt();
  void OnCancelChangeSystemsKeysAt();
  void OnChangeSystemsKeysAtLatestResults();
  void OnChangeDevicesBaseKeys();
  void OnRetryChangeDevicesBaseKeys();
  void OnChangeDevicesBaseKeysLatestResults();
  // Marks, hide/show, expand/collapse and sort.
  void OnMarkObjectInstances();
  void OnShowNextMarked();
  void OnShowPreviousMarked();
  void OnHideShowDevices();
  void OnExpandCollapseItems();
  void OnSortTopology();
  int GetExpandMode() const { return m_nExpandMode; }
  // The upgrade request, the software installers, the polling and version dialogs, the tools.
  void OnGenerateUpgradeRequestFile();
  void OnApplyUpgradeFromCdrom();
  // The polling (kind 2) or version (kind 3) dialog of the selected devices, or of all (allDevices).
  void OpenOperationDialog(int kind, int allDevices);
  void OnEventManager();
  void OnCheckAndCorrectKeys();
  // The users and profiles file and the LKC1 format (source or kind 0 the file, 1 LKC1), the
  // Administrator's password.
  void ImportUsersAndProfiles(int source);
  void ExportUsersAndProfiles(int kind);
  void OnAdministratorPassword();
  // The removals with keys, users and profiles.
  void OnRemoveDeviceAndKey();
  void OnRemoveUnsupportedDevice();
  void OnRemoveClientGroupAndKey();
  void OnRemoveUnsupportedClientGroup();
  void OnProfilesManagement();
  void OnUsersManagement();
  // The security level commands (7 Tunnel AES down to 1 Forward) on the selected domain or system.
  void OnDomainSecurityPolicy(std::uint16_t level);
  void OnSystemMinimalSecurity(std::uint16_t level);
  // A first run of the change of devices base keys, or its retry for ID_VIEW_RETRY_DEVICES_BASE_KEYS.
  void ChangeDevicesBaseKeys(unsigned commandId);

  // Test hook: the drop target's registration fails.
  static bool s_failDropTarget;

  // ---- the CIK and Register commands and their answers, handled by the registration host ----
  // The commands (at the construction) and the window's messages (at the creation), when a host
  // that handles them is installed.
  void RegisterRegistrationCommands();
  void RegisterRegistrationMessages();

  // ---- moving objects: drop rules, move and copy, drag and drop, cut and paste ----
  // Planes: 1 topology (view kinds 1 and 4), 2 domain (kinds 2 and 3). Effects: 0 none, 1 place
  // under the target, 2 move, 4 reorder (or, after a right-button drag, the Copy popup). The
  // interactive flag is 1 for drops and pastes (rights asked, refusals reported) and 0 for the
  // configuration scripts; none of these needs the view on screen.
  int GetDropEffect(int sourcePlane, int targetPlane, CXelTreeItem* source, CXelTreeItem* target, unsigned keyState,
                    int rightButton);
  // 1 when the object was placed or already stood there, 0 when refused (nothing changed then).
  int MoveOrCopyItem(int sourcePlane, int targetPlane, CXelTreeItem* source, CXelTreeItem* target, int effect,
                     int interactive);
  // A further placement of a system (a clone) or a manager (a second item) behind the target's
  // device, else on the Internet; 1 when the copy exists afterwards.
  int CopyObjectBehind(CXelTreeItem* source, CXelTreeItem* target, int interactive);
  // The same with the tips off during the call, then restored and all views refreshed.
  int RunMoveOrCopy(int sourcePlane, int targetPlane, CXelTreeItem* source, CXelTreeItem* target, int effect,
                    int interactive);
  int RunCopyBehind(CXelTreeItem* source, CXelTreeItem* target, int interactive);

  // View-item helpers of the moves.
  static CXelTreeItem* CopyItemBranch(CXelTreeItem* parent, CXelTreeItem* source, CXelTreeItem* position);
  static CXelTreeItem* FindChildItemForObject(CXelTreeItem* parent, int recursive, CXelObject* object,
                                              CXelObject* parentObject);
  // The direct child showing the object, or a new last child; true when it was made.
  static bool FindOrAddChildItem(CXelTreeItem* parent, CXelObject* object, CXelTreeItem*& item);
  // The chain from the domain at or above the target down to the topology source's object along
  // its path below the Internet; the first item added (null when none), *parent the item above it.
  static CXelTreeItem* BuildDomainBranch(CXelTreeItem* target, CXelTreeItem* source, CXelTreeItem** parent);
  static CXelTreeItem* InsertItemForObject(CXelTreeItem* parent, CXelObject* object, CXelTreeItem* position);
  static void AddTunnelChannels(CXelTreeItem* item);

  // Drag and drop: the drop of a right-button drag's Copy, the timers' ticks.
  virtual int CopyDroppedObject(const QMimeData* data);
  void OnAutoScrollTick();
  void OnHoverExpandTick();
  // The drag data source's mime data for a view item of this view's plane.
  QMimeData* MakeDragData(CXelTreeItem* item);
  int GetRemoveAfterMove() const { return m_bRemoveAfterMove; }
  int GetDraggingViewKind() const { return m_nDraggingViewKind; }
  // Test hooks: the drag loop (the default runs QDrag); the choice of the right-drop popup (the
  // default shows it at the point); each answers what the real one would.
  static std::function<unsigned(CQuendalTreeView& view, QMimeData* data, unsigned effects)> s_runDrag;
  static std::function<int(QMenu* popup)> s_chooseDropPopup;
  // The timers of a drag over the view (0 when not running) and the auto-scroll tick count.
  int GetScrollTimer() const { return m_nScrollTimer; }
  int GetHoverTimer() const { return m_nHoverTimer; }
  unsigned GetScrollTicks() const { return m_nScrollTicks; }
  // Scroll period in ticks for a cursor `y` in a client area from `top` to `bottom`; 0 inside.
  static int AutoScrollPeriod(int y, int top, int bottom);

  // Cut and Paste (57635, 57637) and the right-drop popup's items (32933, 32834).
  void OnEditCut();
  void OnEditPaste();
  void OnUpdateEditPaste(nbx::ui::CmdUI& ui);
  // Cut's availability, by view kind.
  virtual void OnUpdateEditCut(nbx::ui::CmdUI& ui);

  // TreeOwner: the drag start and the drop target.
  void OnBeginDrag(nbx::ui::TreeCtrl&, HTreeItem item, bool rightButton) override;
  unsigned OnDragEnter(nbx::ui::TreeCtrl&, const nbx::ui::TreeDrag& drag) override;
  unsigned OnDragOver(nbx::ui::TreeCtrl&, const nbx::ui::TreeDrag& drag) override;
  void OnDragLeave(nbx::ui::TreeCtrl&) override;
  unsigned OnDrop(nbx::ui::TreeCtrl&, const nbx::ui::TreeDrag& drag) override;

 protected:
  // The gate of an update handler: configuration loaded, the label edit (when guarded), the right.
  bool PassGate(nbx::ui::CmdUI& ui, bool labelGuard = true, bool askRight = true);
  // Registers a command of the view with its update handler.
  void OnCommandWithGate(int id, std::function<void()> command, std::function<void(nbx::ui::CmdUI&)> update);
  virtual bool RegisterDropTarget();
  void focusInEvent(QFocusEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  // The domain above an item (the item itself excluded) and its name.
  CXelTreeItem* DomainAbove(HTreeItem item, bool includeSelf) const;
  void ProcessRemovalMap();
  void ForgetMarks(CXelObject* object, bool byName);
  // Shows the box with the views' string `id`; its answer.
  int ViewMessage(unsigned id, unsigned style, const std::vector<std::string>& args = {});

  CQuendalDocument* m_pDocument;
  nbx::win::Wnd m_wnd;
  int m_bBusy = 0;
  int m_bFindMode = 0;
  std::vector<std::pair<CXelObject*, HTreeItem>> m_removalMap;

  // The drag state: the plane of the view dragged over, the key state at the entry, the result of
  // the last drop's move, the hovered item and the timers.
  int m_nDraggingViewKind = 0;
  unsigned m_nDragKeyState = 0;
  int m_bRemoveAfterMove = 0;
  CXelTreeItem* m_pHoverItem = nullptr;
  std::uint32_t m_nHoverHandle = 0;  // the hovered item's record handle, which outlives no item
  unsigned m_nLastDropEffect = 0;
  int m_nHoverTimer = 0;
  int m_nScrollTimer = 0;
  unsigned m_nScrollTicks = 0;
  void timerEvent(QTimerEvent* e) override;
  void StopDragTimers();
  // The drag's record read from the data; false when it is not a live record of this console.
  bool ReadDragRecord(const QMimeData* data, int& plane, CXelTreeItem*& item) const;
  void RegisterMoveCommands();

 private:
  class DocLink;
  std::unique_ptr<DocLink> m_link;
  void RegisterCommonCommands();
  void RegisterDeviceCommands();
  void RegisterDisplayCommands();
  void RegisterSecurityCommands();
  void RegisterRemovalCommands();
  void RegisterToolCommands();
  void RegisterUserCommands();
  // The topology view made active, the selection kept visible, then the dialog.
  void RunRemovalDialog(const std::function<int()>& dialog);
  int m_nExpandMode = 0;  // 0: the next Expand/Collapse collapses
  // Sends the date, the time and `command` (the shell line, or the depersonalization's zero word)
  // to the device; false after 184 when the request cannot be built.
  bool SendDeviceShellRequest(CVpnDevice* device, CVpnBaseManager* manager, unsigned reportMessage,
                              const std::string& command, bool depersonalize);
  void RegisterClientMediaCommands();
  void RegisterTransferCommands();
  void RegisterSoftwareCommands();
  void RegisterRouteCommands();
  // The display of one device's store contents of a file kind (the open-window rule).
  void OpenDeviceStoreWindow(int kind);
  // The choice of devices and files of a kind (CA, CRL, OCSP), then their push.
  void RunDeviceFileChoice(int kind);
  // One run over many devices of the software commands (the table's column).
  void RunMultipleSoftware(int command);
  // The selected client and its group (null when the selection is none).
  CVpnClient* SelectedClient(CVpnClientGroup** group) const;
  // The card login again before a password is shown; false (journalled) when it fails.
  bool ReauthenticateForPasswords(unsigned actionStringId);
  int WriteWdxKey(CVpnClientGroup* group, CVpnClient* client);
  void RenameCompleted(CXelObject* object, const std::string& oldName);
};

// ---- the domain views ----------------------------------------------------------------------

class CQuendalDomainView : public CQuendalTreeView {
 public:
  explicit CQuendalDomainView(CQuendalDocument* document, QWidget* parent = nullptr);
  CXelTreeItem* GetRootTreeItem() override;
  void ClearTree() override;
  unsigned GetContextMenuId(CXelObject* object) override;
  int GetViewKind() override { return 2; }
  HTreeItem BuildTree(HTreeItem parent) override;
  void OnInitialUpdate() override;
  void OnCreateSecurityDomain();
  void OnUpdateEditCut(nbx::ui::CmdUI& ui) override;
  // Asks 126, then removes every domain.
  void OnRemoveAllDomains();
};

class CQuendalRealDomainView : public CQuendalDomainView {
 public:
  using CQuendalDomainView::CQuendalDomainView;
  CXelTreeItem* GetRootTreeItem() override;
  int GetViewKind() override { return 3; }
  HTreeItem BuildTree(HTreeItem parent) override;
};

// ---- the topology views ---------------------------------------------------------------------

class CQuendalTopologyView : public CQuendalTreeView {
 public:
  explicit CQuendalTopologyView(CQuendalDocument* document, QWidget* parent = nullptr);
  CXelTreeItem* GetRootTreeItem() override;
  void ClearTree() override;
  void SortTree() override;
  int RemovesFromConfiguration(CXelObject*, HTreeItem) override { return 1; }
  unsigned GetContextMenuId(CXelObject* object) override;
  int GetViewKind() override { return 1; }
  HTreeItem BuildTree(HTreeItem parent) override;
  void OnInitialUpdate() override;
  int ManagerMode() const { return m_nManagerMode; }
  // The placement of the new-object dialogs: the object shown under the parent item.
  int OnNewObjectCreated(CXelObject* object, HTreeItem parent);
  void OnUpdateEditCut(nbx::ui::CmdUI& ui) override;

 private:
  void OnNewClientGroup();
  void OnNewClient();
  void SortLevel(HTreeItem item);
  int m_nManagerMode = 0;
};

class CQuendalRealTopologyView : public CQuendalTopologyView {
 public:
  using CQuendalTopologyView::CQuendalTopologyView;
  CXelTreeItem* GetRootTreeItem() override;
  int GetViewKind() override { return 4; }
  HTreeItem BuildTree(HTreeItem parent) override;
};

// The views the frame made (null before): the main domain and topology views.
CQuendalTreeView* GetMainDomainView();
CQuendalTreeView* GetMainTopologyView();
void SetMainViews(CQuendalTreeView* domainView, CQuendalTreeView* topologyView);
// A view item is going: the drag and clipboard records' handle of it resolves to null from now on.
void ForgetItemHandle(CXelTreeItem* item);
// Rebuilds the domain and topology views of the active plane (the selective display's activation)
// and selects again the item of the object selected before, else the root.
void RebuildActiveViewPair();
// Shows an object in the topology view: the first item in depth-first order whose name matches
// (whole name or part, case by `matchCase`) is marked selected and selected; 1 when found.
int FindAndSelectObjectInTopology(const std::string& text, int matchCase, int wholeName);

// The answers of the command gate for the document and application commands the views' menus show.
void RegisterDocumentCommandUpdates(nbx::ui::CmdTarget& documentTarget);
// The rows the gate gives them (tests read them): id, right (-1 always allowed, 0 none), guard.
struct DocumentCommandRow {
  unsigned id;
  int right;
  bool labelGuard;
};
const std::vector<DocumentCommandRow>& DocumentCommandRows();
