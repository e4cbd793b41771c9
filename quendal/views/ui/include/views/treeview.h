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

#include "platform/ui/frame.h"
#include "platform/ui/tree_ctrl.h"
#include "platform/win/wnd.h"

class QMenu;
class CQuendalDocument;
class CXelObject;
class CXelTreeItem;
class CVpnClient;
class CVpnClientGroup;
class CVpnDevice;
class CQuendalTreeView;

using nbx::ui::HTreeItem;

// What the views ask of the main frame; the frame installs its own (the default does nothing).
class CViewFrameHooks {
 public:
  virtual ~CViewFrameHooks() = default;
  virtual void SetFrameCursor(int /*cursorId*/) {}
  virtual void EnableMainWindow(bool /*enable*/) {}
  // Makes the view the frame's active view.
  virtual void ActivateView(CQuendalTreeView* /*view*/) {}
  // One idle pass, so that the command states are current.
  virtual void RunIdle() {}
  virtual QWidget* MainWindow() { return nullptr; }
  // The frame's command routing of a popup's choice.
  virtual void SendCommand(int /*id*/) {}
  // Off while a label is edited, so that keys typed in the edit box are not taken as commands.
  virtual void SetAcceleratorsEnabled(bool /*on*/) {}
};
void SetViewFrameHooks(CViewFrameHooks* hooks);
CViewFrameHooks& ViewFrameHooks();

// ---- the dialogs the views open, one factory each --------------------------------------------

// The context a new-object dialog calls back with: the view and the parent's control item.
struct CViewCreationContext {
  CQuendalTreeView* view = nullptr;
  HTreeItem parent = nullptr;
};
// A new-object dialog's callback with the new object; 1 when shown.
using NewObjectCallback = std::function<int(CXelObject* object, const CViewCreationContext& context)>;
enum class ENewObjectDialog { System, Subnet, Supervisor, Manager, SubManager, Yrt, Quil, Client, Zeph, Osmal };
// Runs the dialog modally (parent object null under the Internet object; the model code for the
// device dialogs); the dialog calls back once it created the object.
using NewObjectDialogFactory = std::function<void(CXelObject* parentObject, int modelCode,
                                                  const CViewCreationContext& context, NewObjectCallback callback)>;
void SetNewObjectDialogFactory(ENewObjectDialog dialog, NewObjectDialogFactory factory);
bool HasNewObjectDialogFactory(ENewObjectDialog dialog);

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
// Runs the search dialog from the start item: modal, or (findNext) one search with the kept state.
using SearchDialogFactory = std::function<void(CQuendalTreeView* view, HTreeItem start, CXelTreeItem* startItem,
                                               CViewSearchState& state, bool findNext)>;
void SetSearchDialogFactory(SearchDialogFactory factory);

// The popup menus by id (the frame's resources); a missing one shows nothing.
using PopupMenuFactory = std::function<std::vector<nbx::ui::MenuItem>(unsigned menuId)>;
void SetPopupMenuFactory(PopupMenuFactory factory);

// The handler of the trap relay's notifications (0x658, 0x659) reaching a view's window.
using TrapNotificationHandler = std::function<void(unsigned message, std::uintptr_t entry)>;
void SetTrapNotificationHandler(TrapNotificationHandler handler);

// A VRRP groups window, one per plane (the views of kinds 1 and 2, the views of kinds 3 and 4); its
// dialog fills its slot when shown and empties it when destroyed.
class CVrrpGroupsRegistry {
 public:
  virtual ~CVrrpGroupsRegistry() = default;
  // A device was renamed in a tree view: the row of its group shows the new name.
  virtual void RefreshDeviceRow(CVpnDevice* device) = 0;
};
// The window of the view kind's plane; null when none is open.
CVrrpGroupsRegistry* GetVrrpGroupsWindow(int viewKind);
void SetVrrpGroupsWindow(int viewKind, CVrrpGroupsRegistry* window);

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
  void OnProperties();
  void OnRemove();
  void OnRemoveAll();
  void OnRemoveAllSystems();
  void OnRemoveAllDevices();
  void OnFind(bool next);
  void RemoveAllDomains();
  void RemoveForwardingDevices();

  // The completion messages of device requests (wParam: the exchange's slot); their result.
  long OnRebootAnswer(std::uintptr_t slot);
  long OnUninstallAnswer(std::uintptr_t slot);
  long OnProfileUpgradeAnswer(std::uintptr_t slot);
  long OnSnatResetAnswer(std::uintptr_t slot);

  // TreeOwner.
  void OnGetDispInfo(nbx::ui::TreeCtrl&, nbx::ui::TreeDispInfo& di) override;
  bool OnItemExpanding(nbx::ui::TreeCtrl&, HTreeItem item, int action) override;
  void OnDeleteItem(nbx::ui::TreeCtrl&, HTreeItem item, std::uintptr_t data) override;
  bool OnBeginLabelEdit(nbx::ui::TreeCtrl&, HTreeItem item) override;
  bool OnEndLabelEdit(nbx::ui::TreeCtrl&, HTreeItem item, const std::string* text) override;
  void OnRClick(nbx::ui::TreeCtrl&, HTreeItem item, int screenX, int screenY) override;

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

  // Test hook: the drop target's registration fails.
  static bool s_failDropTarget;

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

 private:
  class DocLink;
  std::unique_ptr<DocLink> m_link;
  void RegisterCommonCommands();
  void RegisterClientMediaCommands();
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
  // The callback of the new-object dialogs: the object shown under the parent item.
  int OnNewObjectCreated(CXelObject* object, const CViewCreationContext& context);

 private:
  void RunNewObjectDialog(ENewObjectDialog dialog, int modelCode, bool passParent);
  void OnNewClientGroup();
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
