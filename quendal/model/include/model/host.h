#pragma once
// What the managed-object model asks of the application, the document and the views, through one
// interface in the manner of the presenter: the console installs one host that answers from its
// application, document and views; DefaultModelHost answers as the model does on its own (state it
// holds, no-op notifications, every name accepted); tests derive from it, override what they watch
// and install it for a scope with ScopedModelHost. Nothing here includes Qt.
//
//   struct Host : DefaultModelHost {
//     int modified = 0;
//     void documentModified() override { ++modified; }
//   } host;
//   ScopedModelHost scope(host);
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/services.h"
#include "platform/base/scoped.h"

class CCryptoSession;
class COsmalConf;
class COsmalDevice;
class CVpnObject;
class CXelTreeItem;
class CZephDevice;
namespace nbx::ui {
class TreeCtrl;
struct TreeNode;
}  // namespace nbx::ui
namespace nbx::win {
class WinThread;
}

// What a search walks: a tree view's control and the handles of its items.
using CSearchView = nbx::ui::TreeCtrl;
using CSearchItem = nbx::ui::TreeNode*;

class ModelHost {
 public:
  virtual ~ModelHost() = default;

  // ---- Application -----------------------------------------------------------------------------

  // The application's flags and settings the model reads.
  // The kind of the main frame's active view: 1 topology, 2 domain, 3 real domain, 4 real topology.
  virtual int activeViewKind() = 0;
  // 1 while a configuration is opened or reset: object destructors skip their card and list clean-up.
  virtual int openingDocument() = 0;
  virtual void setOpeningDocument(int value) = 0;
  // Non-zero once the program is closing.
  virtual int closing() = 0;
  // Non-zero in the set-up run (the "install" option).
  virtual int setupRun() = 0;
  // Non-zero once start-up opened the crypto sessions (cleared while a new configuration is made).
  virtual int cardReady() = 0;
  // Clear from the start of New, Open and a script import until they end.
  virtual int configurationReady() = 0;
  // The Full IPsec DR mode setting.
  virtual int fullIpsecDrMode() = 0;
  // The number of worker threads that may run at once.
  virtual int maxParallelThreads() = 0;
  // The personalisation program is installed on the workstation.
  virtual int clientPersonalisationStationInstalled() = 0;
  // The display colour of a security code (0x00BBGGRR).
  virtual std::uint32_t securityLevelColor(unsigned securityCode) = 0;
  // The services table: port number to service name, in port order.
  virtual const std::map<std::uint16_t, std::string>& services() = 0;
  // Non-zero while a long operation runs; the objects then refuse modification and deletion.
  virtual int operationInProgress() = 0;
  // The workstation's IPv4 addresses in host order, in the resolver's order; false when the host
  // name does not resolve.
  virtual bool workstationAddresses(std::vector<std::uint32_t>& addresses) = 0;
  // The crypto session of a card slot: the one LKC4 session for any slot, else that of LKC2 slot 0 to
  // 3; null otherwise.
  virtual CCryptoSession* slotCryptoSession(int slot) = 0;
  // The handle of the manager's token key in the session of slot 0 to 3; 0 when none.
  virtual unsigned long slotManagerKey(int slot) = 0;
  // The delegate thread that runs the card jobs of a slot (the one LKC4 thread for any slot); null
  // when none.
  virtual nbx::win::WinThread* slotDelegateThread(int slot) = 0;
  // The client-password key start-up found or made on the slot-0 session; 0 when none.
  virtual unsigned long clientPasswordKey() = 0;
  // The serial number registration holds for a device address; empty when none.
  virtual std::string registeredSerial(std::uint32_t address) = 0;
  // Takes and gives back the mutex that guards the register database (counted per thread).
  virtual void lockRegisterDatabase() = 0;
  virtual void unlockRegisterDatabase() = 0;

  // ---- Document --------------------------------------------------------------------------------

  // The format version of the document being read or written.
  virtual int documentVersion() = 0;
  // The document's four root items (null until set); the model sets the domain root when it
  // creates the root manager.
  virtual CXelTreeItem* viewRoot(ERootKind kind) = 0;
  virtual void setViewRoot(ERootKind kind, CXelTreeItem* item) = 0;
  // The domain and topology roots of the active view's plane.
  virtual CXelTreeItem* activeDomainRoot() = 0;
  virtual CXelTreeItem* activeTopologyRoot() = 0;
  // The document's current marked item; null when none.
  virtual CXelTreeItem* currentMarkedItem() = 0;
  // The document's modified flag is set (every applied change, every device edit).
  virtual void documentModified() = 0;
  // The name check of an object family (type code, object, new name): shows its own message and
  // answers 0 to refuse.
  virtual int checkObjectName(std::uint32_t typeCode, CVpnObject* object, const std::string& name) = 0;
  // Applies a display change to every tree item of the object (1 redraw).
  virtual void updateObjectItems(CVpnObject* object, int action, long extra) = 0;
  // Refreshes every view of the document with the hint.
  virtual void updateAllViews(long hint) = 0;
  // A system's name leaves the servers that name it (the system is destroyed).
  virtual void removeServerName(const std::string& name) = 0;
  // A ZEPH device's server list before and after a removal with the role.
  virtual void serverListChanged(CZephDevice* device, const std::vector<std::string>& before,
                                 const std::vector<std::string>& after, std::uint32_t role) = 0;
  // The check of a Halvex configuration's port addresses; 1 when they may stay.
  virtual int checkOsmalPortAddresses(COsmalDevice* device, COsmalConf* conf, const std::string& name) = 0;
  // A ZEPH device is being destroyed: whatever keeps a pointer to it lets go.
  virtual void deviceDestroyed(CZephDevice*) {}
  // A view item is being destroyed, before its links go: the holders of item references that
  // outlive a call (the drag and clipboard records) forget it.
  virtual void treeItemDestroyed(CXelTreeItem*) {}

  // ---- Views -----------------------------------------------------------------------------------

  // The selected item of the main frame's active view; null when none.
  virtual CXelTreeItem* activeViewSelectedItem() = 0;
  // Makes the view of that kind (1 topology, 2 domain, 3 real domain, 4 real topology) the main
  // frame's active view.
  virtual void setMainFrameActiveView(int viewKind) = 0;
  // Refreshes every open property sheet and object dialog.
  virtual void refreshAllObjectWindows() = 0;
  // Refreshes the open "Devices not manageable" window (the devices without a base key).
  virtual void refreshDevicesWithoutBaseKeyWindow() = 0;
  // The domain view rebuilds its tree control from its root item.
  virtual void rebuildDomainView() = 0;

  // A search's view of a tree control: the view's tree control and its item handles.
  // Makes the view the active view of its frame and selects the control item.
  virtual void findSelect(CSearchView* view, CSearchItem controlItem) = 0;
  // The tree item bound to a control item (null when none).
  virtual CXelTreeItem* findTreeItem(CSearchView* view, CSearchItem controlItem) = 0;
  // The main frame's topology view, and the first control item of a view (depth-first order).
  virtual CSearchView* findTopologyView() = 0;
  virtual CSearchItem findFirstControlItem(CSearchView* view) = 0;
  // The next (direction 0) or previous (1) control item in depth-first order; null past the end.
  virtual CSearchItem findWalk(CSearchView* view, CSearchItem controlItem, int direction) = 0;
  // The selected and bold states of a control item, and clearing the selection.
  virtual int findIsSelected(CSearchView* view, CSearchItem controlItem) = 0;
  virtual void findUnselect(CSearchView* view, CSearchItem controlItem) = 0;
  virtual int findIsBold(CSearchView* view, CSearchItem controlItem) = 0;
  // The control item that shows a tree item in a view (null when none).
  virtual CSearchItem findControlItemOf(CSearchView* view, CXelTreeItem* item) = 0;
  // The view of a kind (null when none).
  virtual CSearchView* findViewOfKind(int kind) = 0;
  // The kind of a view (1 topology, 2 domain, 3 real domain, 4 real topology), and its last control
  // item in depth-first order (null for an empty view).
  virtual int findKindOfView(CSearchView* view) = 0;
  virtual CSearchItem findLastControlItem(CSearchView* view) = 0;
  // Brings the main window back and redraws the view after a search.
  virtual void findFinish(CSearchView* view) = 0;
};

// The model on its own: the state below, kept here and settable; notifications go nowhere; every
// name and port address is accepted; the workstation's addresses come from the resolver; no view,
// sheet or search target exists.
class DefaultModelHost : public ModelHost {
 public:
  DefaultModelHost();
  ~DefaultModelHost() override;

  // Application: the values below, which tests set.
  struct AppValues {
    int activeViewKind = 1;
    int openingDocument = 0;
    int closing = 0;
    int setupRun = 0;
    int cardReady = 0;
    int configurationLoaded = 1;
    int clientPersonalisationStationInstalled = 0;
    int maxParallelThreads = 8;
    int fullIpsecDrMode = 0;
    // Forward, Transport DES3, Transport AES, Tunnel DES3, Tunnel AES: the factory colours.
    std::uint32_t securityColors[5] = {0x000000FF, 0, 0, 0, 0};
    std::map<std::uint16_t, std::string> services;
  } app;
  int activeViewKind() override { return app.activeViewKind; }
  int openingDocument() override { return app.openingDocument; }
  void setOpeningDocument(int value) override { app.openingDocument = value; }
  int closing() override { return app.closing; }
  int setupRun() override { return app.setupRun; }
  int cardReady() override { return app.cardReady; }
  int configurationReady() override { return app.configurationLoaded; }
  int fullIpsecDrMode() override { return app.fullIpsecDrMode; }
  int maxParallelThreads() override { return app.maxParallelThreads; }
  int clientPersonalisationStationInstalled() override { return app.clientPersonalisationStationInstalled; }
  std::uint32_t securityLevelColor(unsigned securityCode) override;
  const std::map<std::uint16_t, std::string>& services() override { return app.services; }
  int operationInProgress() override { return operationInProgress_; }
  bool workstationAddresses(std::vector<std::uint32_t>& addresses) override;
  CCryptoSession* slotCryptoSession(int slot) override;
  unsigned long slotManagerKey(int slot) override;
  nbx::win::WinThread* slotDelegateThread(int) override { return nullptr; }
  unsigned long clientPasswordKey() override { return clientPasswordKey_; }
  std::string registeredSerial(std::uint32_t) override { return {}; }
  void lockRegisterDatabase() override;
  void unlockRegisterDatabase() override;

  void setOperationInProgress(int value) { operationInProgress_ = value; }
  // Slots out of 0 to 3 are ignored.
  void setSlotCryptoSession(int slot, CCryptoSession* session);
  void setSlotManagerKey(int slot, unsigned long handle);
  void setClientPasswordKey(unsigned long handle) { clientPasswordKey_ = handle; }

  // Document.
  int documentVersion() override { return documentVersion_.load(std::memory_order_relaxed); }
  CXelTreeItem* viewRoot(ERootKind kind) override;
  void setViewRoot(ERootKind kind, CXelTreeItem* item) override;
  // The configuration plane's roots.
  CXelTreeItem* activeDomainRoot() override { return viewRoot(RootDomain); }
  CXelTreeItem* activeTopologyRoot() override { return viewRoot(RootTopology); }
  CXelTreeItem* currentMarkedItem() override { return markedItem_; }
  void documentModified() override {}
  int checkObjectName(std::uint32_t, CVpnObject*, const std::string&) override { return 1; }
  void updateObjectItems(CVpnObject*, int, long) override {}
  void updateAllViews(long) override {}
  void removeServerName(const std::string&) override {}
  void serverListChanged(CZephDevice*, const std::vector<std::string>&, const std::vector<std::string>&,
                         std::uint32_t) override {}
  int checkOsmalPortAddresses(COsmalDevice*, COsmalConf*, const std::string&) override { return 1; }

  void setDocumentVersion(int version) { documentVersion_.store(version, std::memory_order_relaxed); }
  void setCurrentMarkedItem(CXelTreeItem* item) { markedItem_ = item; }

  // Views. The default active view change records the kind in app.activeViewKind.
  CXelTreeItem* activeViewSelectedItem() override { return nullptr; }
  void setMainFrameActiveView(int viewKind) override { app.activeViewKind = viewKind; }
  void refreshAllObjectWindows() override {}
  void refreshDevicesWithoutBaseKeyWindow() override {}
  void rebuildDomainView() override {}
  void findSelect(CSearchView*, CSearchItem) override {}
  CXelTreeItem* findTreeItem(CSearchView*, CSearchItem) override { return nullptr; }
  CSearchView* findTopologyView() override { return nullptr; }
  CSearchItem findFirstControlItem(CSearchView*) override { return nullptr; }
  CSearchItem findWalk(CSearchView*, CSearchItem, int) override { return nullptr; }
  int findIsSelected(CSearchView*, CSearchItem) override { return 0; }
  void findUnselect(CSearchView*, CSearchItem) override {}
  int findIsBold(CSearchView*, CSearchItem) override { return 0; }
  CSearchItem findControlItemOf(CSearchView*, CXelTreeItem*) override { return nullptr; }
  CSearchView* findViewOfKind(int) override { return nullptr; }
  int findKindOfView(CSearchView*) override { return 0; }
  CSearchItem findLastControlItem(CSearchView*) override { return nullptr; }
  void findFinish(CSearchView*) override {}

 private:
  int operationInProgress_ = 0;
  CCryptoSession* slotSessions_[4] = {};
  unsigned long slotManagerKeys_[4] = {};
  unsigned long clientPasswordKey_ = 0;
  std::atomic<int> documentVersion_{kCurrentDocumentVersion};
  CXelTreeItem* roots_[4] = {};
  CXelTreeItem* markedItem_ = nullptr;
};

// The host in force: a process-wide DefaultModelHost until one is installed.
ModelHost& modelHost();
// The process-wide default host (the one in force when none is installed).
DefaultModelHost& defaultModelHost();
// The application values of the host in force when it derives from DefaultModelHost, else of the
// default host: what tests set.
DefaultModelHost::AppValues& DefaultAppValues();
// Installs `host` (not owned); nullptr restores the default. Returns the previous one (null when it
// was the default).
ModelHost* setModelHost(ModelHost* host);

// Installs a host for the life of the object and restores the previous one.
using ScopedModelHost = nbx::ScopedInstall<ModelHost, setModelHost>;
