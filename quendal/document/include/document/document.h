#pragma once
// The topology document: the program-wide lists and values it owns, resets, saves and reloads;
// the reader and writer of the topology and groups files; the safe save with its daily backup
// copies; the marked and cut tree items; the device list file of the trap relay. Free of Qt.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/classlist.h"
#include "platform/archive/archive.h"

class CQuendalTasks;
class CXelTreeItem;
class CXelObject;
class CVpnObject;
class CZephDevice;
class CVpnDevice;
class CVpnDomain;
class CQuendalMirrorFile;
class CVpnClientGroup;
class CVpnQuilGroup;
class CVpnSystem;
class CVpnSubManager;
class CVpnYrt;
class CVpnClient;
class CVpnBaseManager;
class COsmalDevice;
class COsmalConf;
class COsmalPort;
template <class T>
class CObjectList;

// ---- What the document asks of the views and the frame -----------------------------------------

// A tree view as the document sees it; the views register themselves by kind (1 topology, 2 domain,
// 3 real domain, 4 real topology).
class CDocumentView {
 public:
  virtual ~CDocumentView() = default;
  virtual CXelTreeItem* GetRootItem() = 0;
  // Update hints: 1 redraw, 2 tool tips, 3 both, 0x8000 delete every item.
  virtual void OnUpdate(long hint) = 0;
  // Tree-control operations on an item's handle.
  virtual bool HasItemRect(void* handle) = 0;
  virtual void InvalidateItem(void* handle) = 0;
  virtual unsigned GetItemState(void* handle, unsigned mask) = 0;
  virtual void SetItemState(void* handle, unsigned state, unsigned mask) = 0;
  virtual void SelectItem(void* handle) = 0;
  // Drops the marks that point at the item's object, then deletes the item and its subtree.
  virtual void ReleaseItem(CXelTreeItem* item) = 0;
  // While held (holds nest), released items leave the control's rows together when the hold ends.
  virtual void HoldRemovals(bool) {}
};
void SetDocumentView(int kind, CDocumentView* view);
CDocumentView* GetDocumentView(int kind);
// Holds the removals of every registered view for its lifetime: a run of releases across the
// trees lays each tree out once.
class CViewRemovalHold {
 public:
  CViewRemovalHold();
  ~CViewRemovalHold();
  CViewRemovalHold(const CViewRemovalHold&) = delete;
  CViewRemovalHold& operator=(const CViewRemovalHold&) = delete;

 private:
  CDocumentView* m_views[5] = {};
};

// The services of the frame and the application that the document uses. Each has a working
// default; the console installs its own.
class CDocumentServices {
 public:
  virtual ~CDocumentServices() = default;
  // 1 when the logged-in user holds the right of the command (92: save).
  virtual int GetCurrentUserCommandRights(int command) { return 0; }
  virtual bool IsTftpServerRunning() { return false; }
  virtual void StopTftpServer() {}
  virtual void EmptyClipboard() {}
  virtual void SetWaitCursor(bool wait) {}
  // The frame's title shows the modified state.
  virtual void OnUpdateFrameTitle() {}
  // Makes the view of that kind the frame's active view.
  virtual void SetActiveView(int kind);
  // The number of card sessions opened.
  virtual int GetCryptoSlotCount();
  // Ends the program at once (an archive error of the topology or groups file).
  [[noreturn]] virtual void ExitProgram(int code);
  // The Processing... window with the main window minimised, and back.
  virtual void BeginProcessingMode() {}
  virtual void EndProcessingMode() {}
  // The main window shown restored and in front.
  virtual void RestoreMainWindow() {}
  // Closes every object window without asking.
  virtual void CloseAllObjectWindows() {}
  // The views built again from the roots just read.
  virtual void RebuildViews() {}
  // The list of the devices whose base keys the card lacks; the list of the devices whose smart
  // card must be made again.
  virtual void ShowDevicesWithoutBaseKey() {}
  virtual void ShowSmartcardRegeneration() {}
};
// Writes a text of the probe log through the document host.
void WriteDocumentProbeLog(const std::string& text);
CDocumentServices& GetDocumentServices();
// Installs the services (not owned); null restores the defaults.
void SetDocumentServices(CDocumentServices* services);

// ---- Program-wide values owned by the document --------------------------------------------------

enum ERootSlot { RootSlotDomain = 0, RootSlotTopology = 1, RootSlotRealDomain = 2, RootSlotRealTopology = 3 };
// The five root pointers: the four views' roots and the fifth slot cleared with them.
CXelTreeItem*& DocumentRoot(int slot);

// One retry list per multi-device operation code 1 to 17; 7 and 8 share one.
using CRetryList = std::vector<CZephDevice*>;
CRetryList& GetRetryList(int operationCode);
// Entries read from a file stay opaque 4-byte values.
std::vector<std::uint32_t>& GetReservedDeviceList();

// The client groups of a plane (1 normal, 2 real) that the groups file holds, and the QUIL groups.
CObjectList<CVpnClientGroup>* GetClientGroupListOfPlane(int plane);
CObjectList<CVpnQuilGroup>* GetQuilGroupListOfPlane(int plane);
CObjectList<CVpnClientGroup>* GetActiveClientGroupList();
CObjectList<CVpnQuilGroup>* GetActiveQuilGroupList();

std::vector<CXelTreeItem*>& GetPendingTreeItems();
std::map<std::uint32_t, std::vector<CXelTreeItem*>>& GetTreeItemListMap();

struct FamilySoftwareState {
  std::string installToken;
  std::uint32_t installTokenNumber = 0;
  std::string updateDirectory;
  std::string softwareFolder;
  bool operator==(const FamilySoftwareState&) const = default;
};
enum EFamily { FamilyZeph = 0, FamilyZeph3 = 1, FamilyHalvex = 2, FamilyMorl = 3 };
FamilySoftwareState& GetFamilySoftwareState(int family);

struct DocumentValues {
  std::int64_t changeKeysAtDate = -1;
  std::int64_t updateAtDate = -1;
  std::int64_t reservedTime = 0;
  std::uint32_t reservedWord = 0;
  std::uint32_t currentFileVersion = 0;
};
DocumentValues& GetDocumentValues();
// 1 while the reader is on the groups file (the model's reading flag).
int IsGroupsFileInProgress();
// 1 while the contents are cleared and the views empty themselves (the model's flag).
int IsClearingViews();

// The long operations' in-progress markers.
struct OperationMarkers {
  int update = 0;  // update, update all, retry and "update at"
  int polling = 0;  // polling and version reading
  int newKeysUpdate = 0;
  int changeSystemKeys = 0;
  int softwareUpdate = 0;
  int background = 0;  // base keys, registering, securization, key distribution
  int scriptImport = 0;
  int reserved[5] = {};  // tested, never set
  int scriptCommand = 0;  // one of the script commands of the File menu runs
  int selectedUpdate = 0;  // update of the selected device
};
OperationMarkers& GetOperationMarkers();
int IsDeviceOperationInProgress();
int IsScriptImportInProgress();
// Also true while a background operation of the application runs.
int IsDocumentOperationInProgress();

constexpr std::uint32_t kCurrentFileFormatVersion = 58;
std::uint32_t GetCurrentFileFormatVersion();
std::uint32_t GetArchiveFileVersion();

// ---- The document -------------------------------------------------------------------------------

// Why a topology or groups file could not be read or written.
struct DocumentFileError {
  int cause = 0;             // archive cause 1 to 8, or 0 for none
  bool groupsFile = false;   // raised while the reader was on the groups file
  std::string fileName;
  unsigned messageId = 0;    // 399 to 412, 426 or 431
  int fileError = 0;         // the file-system cause when cause is 0
};
// The message of an archive error by cause and file.
unsigned ArchiveErrorMessageId(int cause, bool groupsFile);

class CQuendalDocument : public nbx::archive::Object {
  NBX_DECLARE_CLASS(CQuendalDocument)
 public:
  static constexpr const char* kNoGroupsFile = "__dummy__group__";
  CQuendalDocument();
  ~CQuendalDocument() override;
  CQuendalDocument(const CQuendalDocument&) = delete;
  CQuendalDocument& operator=(const CQuendalDocument&) = delete;

  // Both files; the archive is on the topology file.
  void Serialize(nbx::archive::Archive& ar) override;

  // Framework operations.
  virtual void SetModifiedFlag(int modified = 1);
  int IsModified() const { return m_modified; }
  virtual void DeleteContents();
  virtual int OnNewDocument();
  // Reads the file; an archive error shows its message and ends the program with exit code 2.
  virtual int OnOpenDocument(const std::string& path);
  virtual int OnSaveDocument(const std::string& path);
  // The same without ending the program: false with the cause and the file in *error. What was
  // half read is released.
  bool ReadDocument(const std::string& path, DocumentFileError* error);
  bool WriteDocument(const std::string& path, DocumentFileError* error);
  virtual std::unique_ptr<CQuendalMirrorFile> GetFile(const std::string& name, unsigned flags,
                                                      nbx::archive::FileException* error);
  virtual void ReleaseFile(std::unique_ptr<CQuendalMirrorFile> file, bool abort);
  virtual int CanCloseFrame();
  virtual int SaveModified();
  virtual void SaveConfiguration();

  // The title the frame gives the document.
  const std::string& GetTitle() const { return m_title; }
  void SetTitle(const std::string& title) { m_title = title; }
  const std::string& GetPathName() const { return m_pathName; }
  void SetPathName(const std::string& path) { m_pathName = path; }

  std::string& GroupsFileName() { return m_groupsFileName; }
  std::uint32_t GetSessionCount() const { return m_sessionCount; }
  void SetSessionCount(std::uint32_t n) { m_sessionCount = n; }
  std::uint32_t GetNextSessionIndex() const { return m_nextSessionIndex; }
  void SetNextSessionIndex(std::uint32_t i) { m_nextSessionIndex = i; }
  int NextCryptoSessionIndex();
  void ResetCryptoSessionIndex() { m_nextSessionIndex = 0; }
  int IsNewDocument() const { return m_newDocument; }
  CVpnClassList& GetClassList() { return m_classList; }

  // Marks and cut state.
  int MarkObjectInstances(int operation, CXelTreeItem* item);
  CXelObject* GetMarkedObject() const;
  CXelTreeItem* GetMarkedItem() const { return m_markedItem; }
  int SetCutItem(unsigned state, CXelTreeItem* item);
  CXelObject* GetCutObject() const;

  // Applies an operation to every tree item of the object: 1 redraw, 2 bold, 3 not bold, 4 remove.
  int UpdateObjectItems(CVpnObject* object, int operation, CVpnObject* context);
  void UpdateAllViews(long hint);
  int RefreshAllViews();

  // The security types that may be chosen for the item's object (a system or a domain; 0 for any
  // other); `flag` goes to the domain's computation.
  std::uint16_t GetAllowedSecurityTypes(CXelTreeItem* item, int flag);
  // Marks the devices the domain concerns, then gives it the security type; 1.
  int SetDomainSecurityType(CVpnDomain* domain, std::uint16_t type);
  // Whether a domain item's SAs may be generated by IKE: every device below it is a Halvex and no
  // client group or QUIL group is a direct child.
  int CanGenerateSasByIke(CXelTreeItem* item);
  // Opens the properties of the item's object; when they changed, redraws its items and marks the
  // document modified. 1 when changed.
  int EditObjectProperties(CXelTreeItem* item);

  // Takes the item's object out of the root devices of the nearest domain above it, unless the item
  // lies under a tunnel or forward object.
  void RemoveDomainRootDevice(CXelTreeItem* item);
  // Forgets the marks, lets the views empty themselves, frees the trap table, clears the roots
  // and deletes the special objects.
  void ClearViewRootsAndSpecialObjects();

  // The backup copy of one saved file; 1 on success, 0 on any failure.
  static int BackupSavedFile(const std::string& path);
  static int BackupSavedFiles(const std::vector<std::string>& paths);

  // The manager backup commands of the File menu; each asks for the file, runs its worker while the
  // frame is busy and reports the outcome.
  // Distributes the device and group keys over the card slots after the operator's yes; the
  // document is marked modified whatever the result.
  void OnFileBalanceKeysOnHsms();
  void OnFileNbxWorkstationBackupManagementImportKeys();
  void OnFileNbxWorkstationBackupManagementExportKeys();
  void OnFileNbxWorkstationBackupManagementImportKeysAndFiles();
  void OnFileNbxWorkstationBackupManagementExportKeysAndFiles();
  void OnFileYrtManagementImportSmartCardBaseKeys();
  // 1 when the command may run: a configuration is loaded and the user holds the command's right.
  int OnUpdateManagerBackupCommand(unsigned commandId);

  // The update commands of the Devices menu.
  void OnDevicesUpdate();
  void OnDevicesUpdateAll();
  void OnDevicesUpdateAllWithNewKeys();
  // One update run over the modified devices (1) or all devices (0), and the run with new keys.
  void RunClassesUpdate(int modifiedOnly);
  void RunClassesUpdateWithNewKeys();
  // One update run for one device (the caller has made its checks and set UpdateInProgress).
  void UpdateDevice(CVpnDevice* device);
  // The single-device command: the device's checks, the run, the save.
  void OnUpdateSelectedDevice(CVpnDevice* device);
  // The scheduled updates: "Update at..." (UpdateModifiedOnly 1) and "Update all at..." (0), their
  // retry and cancel, and the update-at task window shown or hidden.
  void OnUpdateAt();
  void OnUpdateAllAt();
  void RunUpdateAt();
  void OnRetryUpdateAt();
  void OnCancelUpdateAt();
  void OnLatestUpdateAtResults();
  // 1 when the update command may be chosen; *checked (when given) gets the check mark.
  int OnUpdateUpdateCommand(unsigned commandId, int* checked = nullptr);
  // ---- Name and address checks: 1 when the name or address is free; else one stop box and 0.
  // `self` is the object being edited (null for a new one): finding it does not count. Nothing
  // changes in the topology. Every name holding a control character is refused first.
  static int CheckManagerNameUnique(const std::string& name);
  static int CheckManagerAddressUnique(std::uint32_t address);
  static int CheckSubManagerNameUnique(CVpnSubManager* self, const std::string& name);
  static int CheckManagerAddressUniqueForSubManager(CVpnSubManager* self, std::uint32_t address);
  static int CheckYrtNameUnique(CVpnYrt* self, const std::string& name);
  static int CheckYrtAddressUnique(CVpnYrt* self, std::uint32_t address);
  // Name and address at once, as the configuration scripts create them.
  static int CheckNewSubManager(CVpnSubManager* self, std::uint32_t address, const std::string& name);
  static int CheckNewYrt(CVpnYrt* self, std::uint32_t address, const std::string& name);
  static int CheckDeviceNameUnique(CVpnDevice* self, const std::string& name);
  // The devices are looked at only when `devicesToo` is set.
  static int CheckDeviceAddressUnique(CVpnDevice* self, std::uint32_t address, int devicesToo);
  // The script's device: administration, audit, supervision, A, B and IPsec addresses, in that
  // order; the first three are compared with the other devices' role addresses.
  static int CheckScriptDeviceUnique(CVpnDevice* self, const std::uint32_t (&addresses)[6], const std::string& name);
  // While one lives, the script's device and host checks look the systems' and devices' names and
  // addresses up in an index instead of walking the lists; it follows objects joining and leaving
  // the lists and the model's name and address setters, and is dropped with the last one.
  class ScriptChecksPass {
   public:
    ScriptChecksPass();
    ~ScriptChecksPass();
    ScriptChecksPass(const ScriptChecksPass&) = delete;
    ScriptChecksPass& operator=(const ScriptChecksPass&) = delete;
  };
  static int CheckOsmalNameUnique(CVpnDevice* self, const std::string& name);
  static int CheckOsmalPortAddressUnique(CVpnDevice* self, std::uint32_t address, int devicesToo);
  // The ports of a Halvex configuration (null entries are absent ports) and its name.
  static int CheckOsmalPortAddresses(CVpnDevice* self, COsmalPort* const (&ports)[24], const std::string& name);
  static int CheckScriptOsmalUnique(CVpnDevice* self, const COsmalConf& conf);
  static int CheckSystemNameUnique(CVpnSystem* self, const std::string& name);
  static int CheckSystemAddressUnique(CVpnSystem* self, std::uint32_t address, std::uint32_t mask);
  static int CheckSubnetAddressUnique(CVpnSystem* self, std::uint32_t address, std::uint32_t mask);
  // The script's host (exact address and mask) and subnet (networks compared) checks.
  static int CheckScriptSystemUnique(CVpnSystem* self, std::uint32_t address, std::uint32_t mask,
                                     const std::string& name);
  static int CheckScriptSystemNameUnique(CVpnSystem* self, std::uint32_t address, std::uint32_t mask,
                                         const std::string& name);
  // A duplicate answers 0 without a message (the caller words it).
  static int CheckDomainNameUnique(CVpnDomain* self, const std::string& name);
  static int CheckQuilGroupNameUnique(CVpnQuilGroup* self, const std::string& name);
  static int CheckClientGroupNameUnique(CVpnClientGroup* self, const std::string& name);
  static int CheckClientNameUnique(CVpnClient* self, const std::string& name, const std::string& selfGroupName);

  // ---- Distinguished-name fields and QUIL groups (stop box and 0 on refusal).
  // Normalises `text` in place when it is well formed; `separator` gets "/" or ",".
  static int CheckQuilGroupFieldSyntax(const std::string& label, std::string& text, std::string& separator,
                                       int& cnIsStar);
  static int CheckQuilGroupAddresses(CVpnQuilGroup* self, std::uint32_t first, std::uint32_t last);
  // Kind 1 IKE, 2 child SA; any other kind passes.
  static int CheckQuilGroupLifetimes(int lifetime, int kind);
  static int CheckQuilGroupIdRange(std::uint32_t first, std::uint32_t last, int cnIsStar);
  static int CheckQuilGroupFields(CVpnQuilGroup* self, const std::string& label, std::string& groupId,
                                  std::uint32_t first, std::uint32_t last);

  // ---- The document's commands.
  // Resets to an empty configuration from the template; the answer to the save question (7 when
  // none was asked, 2 Cancel: nothing changed).
  int NewConfiguration();
  // Writes a copy of the configuration elsewhere; the working file and its modified state stay.
  // 1 when the copy was written.
  int SaveConfigurationAs();
  void OnFileNew();
  void OnFileOpen();
  void OnFileSave();
  void OnFileSaveAs();
  // Opens `file` (with its groups file when given) in place of the configuration, as Open does
  // after its questions.
  void OpenChosenConfiguration(const std::string& file, const std::string& groupsFile);

  // The configuration script commands of the File menu (33061, 33062, 33246, 33073), their update
  // handler (1 when the command may be chosen) and the two imports.
  void OnFileNewFromScriptNetwork();
  void OnFileNewFromScriptSecurity();
  void OnFileNewFromScriptNetworkAndSecurity();
  void OnFileSaveToScript();
  int OnUpdateScriptCommand(unsigned commandId);
  void FileNewFromScript(unsigned commandId);
  void FileNewFromScriptNetworkAndSecurity();
  // The configuration written to a private file, its modified state kept, and read back in place of
  // the current one (not modified); false when the file could not be written or read.
  bool SaveSnapshot(const std::string& path);
  bool RestoreSnapshot(const std::string& path);

  // Counts the changes marked on the document; the classes remember the count they were made at.
  std::uint64_t GetChangeCount() const { return m_changeCount; }

 private:
  // The classes computation and sending of an update run, with its task window and probe lines.
  void RunClassesUpdateTask(unsigned logPrefix, int modifiedOnly, unsigned (*proc)(CQuendalTasks*, std::int32_t),
                            const char* what);
  void storeDocument(nbx::archive::Archive& ar);
  void loadDocument(nbx::archive::Archive& ar);
  void storeGroupsFile();
  void loadGroupsFile(std::uint32_t version);
  void reportArchiveError(const DocumentFileError& e);
  int finishFileOperation(bool ok, const DocumentFileError& error, bool saving);
  bool runArchive(const std::string& path, bool storing, DocumentFileError* error);
  void abortFiles(std::unique_ptr<CQuendalMirrorFile> file);
  void ReleaseHalfRead();

  CVpnClassList m_classList;
  std::uint64_t m_changeCount = 0;
  // The change count once the classes of the class list were computed and the run marked its own
  // changes.
  std::uint64_t m_classesChangeCount = ~std::uint64_t{0};
  void finishClassesRun() { m_classesChangeCount = m_changeCount; }
  std::string m_groupsFileName;
  std::string m_pathName;
  std::string m_title;
  int m_modified = 0;
  int m_newDocument = 0;
  CXelTreeItem* m_markedItem = nullptr;
  CXelTreeItem* m_cutItem = nullptr;
  std::uint32_t m_sessionCount = 0;
  std::uint32_t m_nextSessionIndex = 0;
  unsigned char m_saveAs = 0;
  // Reads the template in place of the configuration, without a question.
  void resetToNewConfiguration();
  // The groups file written by this save, replaced once the topology file is complete.
  std::unique_ptr<CQuendalMirrorFile> m_pendingGroupsFile;
  // Objects the running load has created, released when it fails.
  std::vector<nbx::archive::Object*> m_loaded;
  // The objects and classes of the last topology file read or written: the next run's tables are
  // made that size at once.
  std::size_t m_archivedObjects = 0;
};


// Per-item step of UpdateObjectItems: (document, key item, view item, hint, context).
int UpdateObjectItemCallback(CQuendalDocument* document, CXelTreeItem* keyItem, CXelTreeItem* viewItem, int hint,
                             CVpnObject* context);
// Walk callbacks over view items (start item, visited item, context); each answers 1.
// Detaches the item from its parent into GetPendingTreeItems().
int DetachTreeItemCallback(CXelTreeItem* start, CXelTreeItem* item, void* context);
// The same; a client group's item also leaves its parent in GetTreeItemListMap() under the group's
// identity number, for the views to rebuild the group's items under the same parents.
int DetachClientGroupItemCallback(CXelTreeItem* start, CXelTreeItem* item, void* context);
// Releases every pending item through the view of the kind *context points at (1 topology, 2 domain;
// the topology view when null), or deletes it when that view does not exist, and empties the list.
int ReleasePendingTreeItemsCallback(CXelTreeItem* start, CXelTreeItem* item, void* viewKind);
// Appends the object of an item shown bold in its view to the std::vector<CXelObject*> context.
int CollectBoldObjectCallback(CXelTreeItem* start, CXelTreeItem* item, void* objects);
// Appends the item to the std::vector<CXelTreeItem*> context.
int CollectTreeItemCallback(CXelTreeItem* start, CXelTreeItem* item, void* items);
// A system's item: the prepared next keys of its Kd and Ka emptied and their card handles dropped.
int ClearNextKeysCallback(CXelTreeItem* start, CXelTreeItem* item, void* context);
// The view whose root is the item's root, or null.
CDocumentView* GetViewOfTreeItem(CXelTreeItem* item);
// The kind (1 to 4) of the view whose root is the item's root, or 0.
int GetViewKindOfTreeItem(CXelTreeItem* item);

// ---- Secure administration: 1 when the topology obeys the rules; else one exclamation box and 0.
int CheckManagerFrontEnds();
// The rules on every device while a manager is securized.
int CheckSecureAdministration();
// The model rules of one manager front end, whatever the securization.
int CheckFrontEndDevice(CVpnDevice* device);
int CheckFrontEndDomains(CVpnDevice* device, CVpnDomain* domain);
int CheckFrontEndProtections(CVpnDevice* device);

// ---- The configuration switch.
// 1 while New or Open replaces the configuration.
extern int ConfigurationSwitchInProgress;
// 1 while Open reads the file the operator chose.
extern int ReadingChosenFile;
// The checks after a configuration was read; FALSE when it is refused.
int WarnUnsupportedDevicesAndPolicies();
// The blank configuration that New reads: "nbx_data.nbx-new" in the program's folder.
std::string GetNewConfigurationTemplatePath();
// Writes the blank configuration of the current format to `path`; false when it cannot be written.
bool WriteNewConfigurationTemplate(const std::string& path);

// "VpnDevices" in the home folder: one "<address> <name>" line per device of the main list, CR LF
// after each. 1 when written.
int WriteDeviceListFile();
