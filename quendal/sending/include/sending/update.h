#pragma once
// The two-phase update run: every device of the run is first asked its software version, then sent
// its whole configuration, built for that version on the delegate thread of its card slot, in one
// secured SET. The answers arrive as messages on the run's hidden window, which decides each
// device's end; devices behind another device are asked once that device is done. Free of Qt.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/update.h"
#include "document/updateparams.h"
#include "kelvet/comrequest.h"
#include "platform/win/win.h"

class CVpnBaseManager;
class CVpnDevice;
struct CVpnClass;
class CXelTreeItem;
class VpnMibBase;
class CVlan;
class CVpnQuilGroup;
enum class MibField;

// Messages of the run.
inline constexpr nbx::win::UINT WM_UPDATE_VERSION_ANSWER = 1042;   // wParam slot, lParam device
inline constexpr nbx::win::UINT WM_UPDATE_CONFIG_ANSWER = 30000;   // wParam slot, lParam device
inline constexpr nbx::win::UINT WM_UPDATE_AT_CONFIG_ANSWER = 1070;  // the scheduled run's window
inline constexpr nbx::win::UINT WM_UPDATE_FIRST_ENDED = 1037;       // lParam device
inline constexpr nbx::win::UINT WM_UPDATE_SECOND_ENDED = 1038;      // lParam device
// Thread messages of the delegate threads.
inline constexpr nbx::win::UINT WM_DELEGATE_UPDATE = 0x433;     // lParam CVpnInterrogationsBeforeUpdate*
inline constexpr nbx::win::UINT WM_DELEGATE_UPDATE_AT = 0x434;  // wParam UpdateAtParameters*, lParam UpdateAtJob*

// The devices whose configuration was accepted (SucceededDevices), and those that failed, were
// refused or cancelled (FailedDevices), are the document's lists.

// The software version text ("NN.NN.NN") of a version object's value. firstPhase: the upgrade model
// character V[41] of a long value goes to *upgradeModel (when given) and "00.00.00" is not yet
// replaced (the caller does it for the run). A value too short for its form gives "".
std::string ParseVersionValue(const unsigned char* value, std::size_t length, char* upgradeModel = nullptr);

// Version gates: texts compared byte by byte.
inline bool VersionAtLeast(const std::string& v, const char* threshold) { return v.compare(threshold) >= 0; }

// The scheduled "update at" run's parameters and one device's job (posted with 0x434).
struct UpdateAtParameters {
  CVpnClassList* classList = nullptr;
  CQuendalTasks* tasks = nullptr;
  std::list<CVpnDevice*>* retryList = nullptr;  // devices to retry
};
struct UpdateAtJob {
  CQuendalTasks* tasks = nullptr;
  unsigned taskRow = 0;
  CVpnDevice* device = nullptr;
  nbx::win::HWND reportWindow = nullptr;
  // When set, posted to the report window (lParam the job) by a job that fails before any answer.
  nbx::win::UINT endedMessage = 0;
};

// What the class builder reads of one class entry (the only place that reads class fields).
struct ClassEntryKeys {
  std::string des3Name, aesName;
  CBuffer des3Blob, aesBlob;
  unsigned char iv[8] = {};
};
struct ClassEntryView {
  std::uint32_t address = 0, inverseMask = 0, gateway = 0;
  std::uint16_t spi = 0, action = 0, mtu = 0, portSets = 0;
  char channel = 'A';
  bool des3Keys = false, allPorts = false, compress = false, allIp = false, attribute16 = false;
  std::uint32_t attribute4 = 0;  // the supervisor mark: set, or 1 exactly
  ClassEntryKeys kd, ka;
  std::uint32_t highestDomain = 0;
  std::uint32_t bitmap[40] = {};
};
ClassEntryView ReadClassEntry(CVpnClassList& list, CVpnClass& entry);

// The device's VRRP priority in its group: 200 for the master, then 50 less for each member
// before it in the list (the master not counted when it is not the first); 0 outside a group.
int GetVrrpPriority(CVpnDevice* device);

// One device's state in the run.
class CVpnInterrogationsBeforeUpdate {
 public:
  CVpnInterrogationsBeforeUpdate(CVpnDevice* device, UpdateRunParameters* params, nbx::win::HWND reportWindow);
  ~CVpnInterrogationsBeforeUpdate();
  CVpnInterrogationsBeforeUpdate(const CVpnInterrogationsBeforeUpdate&) = delete;
  CVpnInterrogationsBeforeUpdate& operator=(const CVpnInterrogationsBeforeUpdate&) = delete;

  int AddVersionObject(CVpnDevice* device);
  int FlushVersionRequest(CVpnDevice* device);
  // `checkStopAfter` false: the run may end as soon as the request is out (its answer closes the
  // record), so nothing of the run is touched after the flush.
  int FlushConfigurationRequest(bool checkStopAfter = true);
  void PrepareConfigurationRequest(const std::string& version);
  void SetVersion(const std::string& version) { m_version = version; }
  const std::string& GetVersion() const { return m_version; }

  // The configuration of the device into the configuration request; 0 after the rows were marked
  // failed (or, stopped before the start, unmarked).
  int FormatConfiguration(int withActivationTime);
  int FormatConfigurationWithActivationTime() { return FormatConfiguration(1); }
  int FormatClasses();
  int AddConfigurationState(int state);
  int AddDateTime();
  int AddActivationTime();
  int AddSecurityClassRecord(const ClassEntryView& entry);
  int AddClientGroups();
  int AddPortSets();
  int AddClassCounts();
  int AddDeviceOptionBlock();
  int AddBasicParameters();
  int AddManagers();
  int AddServerLists();  // SNMP supervisors, the device in front, the audit servers
  int AddAlarms();
  int AddOtherServers();  // syslog and DHCP servers
  int AddUpdateDomainDevices();
  int AddYrtDomainDevices();
  int AddOcspServers();
  int AddCrlPolicy();  // for a Halvex device whose stored version is 06.01.10 or later
  int AddSupervisorServers();
  int AddDeviceFlags();  // the MIB2 restriction
  int AddMorlPlusMode();
  int AddFullIpsecDrMode();
  int AddDomains();
  int AddQosRules();
  int AddVrrp();
  int AddVlans();
  int AddVlanMemberServers();  // a Halvex device's
  int AddInterfaces();
  int AddPortAddresses();  // a Halvex device's
  int AddQuilGroups();     // a Halvex device's
  int AddQuilGroupEntry(CVpnDevice* device, const CVpnQuilGroup& group, int index);

  CVpnDevice* GetDevice() const { return m_device; }
  UpdateRunParameters* GetParams() const { return m_params; }
  CComRequest* GetVersionRequest() const { return m_versionRequest.get(); }
  CComRequest* GetConfigurationRequest() const { return m_configRequest.get(); }
  VpnMibBase* GetMibImage() const { return m_image.get(); }
  unsigned GetTaskRow() const { return m_taskRow; }

  std::uint32_t m_classRecordCounter = 0;
  unsigned m_taskRow = 0;
  int m_classCount = 0;  // the device's counted classes in this configuration

 private:
  CComRequest* makeRequest(int pduType, unsigned message, unsigned options, bool aes);
  CComRequest& config() { return *m_configRequest; }
  void Append(const SSnmpMibObjectProfile& profile, const CBuffer& value);
  void AppendRow(const SSnmpMibObjectProfile& profile, int row, const CBuffer& value);
  struct PortVlan {
    const CVlan& vlan;
    std::uint32_t port;  // the Halvex port the VLAN is on
  };
  // "<arc>.1.0" and the rows of "<arc>.2.1.N", each row recorded in the image.
  void AddVlanTable(const std::vector<PortVlan>& vlans, const std::string& arc, bool withPorts, MibField rows,
                    MibField count, std::size_t imageRowSize);
  // An object below the devices' arc ("128.65.1.0").
  void AppendScalar(const std::string& oid, int syntax, const CBuffer& value);
  int AddRoleDomainDevices(std::uint32_t role, const SSnmpMibObjectProfile& profile, MibField rows, MibField count,
                           std::uint32_t bit);
  int AddNamedServers(const SSnmpMibObjectProfile& profile, const std::vector<std::string>& names, MibField rows,
                      MibField count, std::uint32_t bit);
  // Records a field in the image (while audit files are generated) and marks its changed class.
  void Record(MibField field, const std::string& bytes, std::uint32_t bit = 0);
  void RecordRows(MibField rows, MibField count, const std::string& bytes, int n, std::uint32_t bit);
  void UpdateMibImage(int state);
  std::unique_ptr<VpnMibBase> m_image;

  UpdateRunParameters* m_params;
  CVpnDevice* m_device;
  std::unique_ptr<CComRequest> m_versionRequest;
  std::unique_ptr<CComRequest> m_configRequest;
  nbx::win::HWND m_reportWindow;
  std::string m_version;
  int m_keyRecordCount = 0;
  // The keys re-wrapped for the configuration being formatted, by what each re-wrap was made of:
  // the wraps are deterministic, so a key that many class records name is wrapped once.
  std::unordered_map<std::string, CBuffer> m_rewrapped;
  friend struct BuilderAccess;

  // ---- software-version predicates (Halvex devices pass most of them whatever their version) ----
 public:
  int IsAtLeast020000OrHalvex() const;
  int IsAtLeast020000() const;
  int IsAtLeast020400OrHalvex() const;
  int IsBetween020400And020503() const;
  int IsAtLeast020502OrHalvex() const;
  int IsAtLeast030200OrHalvex() const;
  int IsFrom020000Below040210() const;
  int IsAtLeast040210OrHalvex() const;
  int IsBelow040210() const;
  int IsAtMost040301() const;
  int IsBelow040301() const;
  int IsAtLeast040301OrHalvex() const;
  int IsAtLeast040601OrHalvex() const;
  int IsAtLeast040701OrHalvex() const;
  int IsHalvexAtLeast060110() const;
  // kind 1: version >= "04.08.01" for every device; else Halvex devices pass, others need "05.04.01".
  int IsAtLeastForFailOver(int kind) const;
};

// Name -> record; the lookup takes the threads mutex.
class CMapDevNameToInterrogation {
 public:
  CVpnInterrogationsBeforeUpdate* LookupLocked(const std::string& name);
  CVpnInterrogationsBeforeUpdate* Lookup(const std::string& name) const;
  void Set(const std::string& name, CVpnInterrogationsBeforeUpdate* r) { m_map[name] = r; }
  CVpnInterrogationsBeforeUpdate* Take(const std::string& name);
  bool IsEmpty() const { return m_map.empty(); }
  std::size_t GetCount() const { return m_map.size(); }
  std::map<std::string, CVpnInterrogationsBeforeUpdate*>& Items() { return m_map; }
  void DeleteAll();

 private:
  std::map<std::string, CVpnInterrogationsBeforeUpdate*> m_map;
};

// The run's program-wide state (one run at a time).
struct UpdateRunState {
  CMapDevNameToInterrogation firstPass, retry;
  std::map<std::string, std::list<CVpnDevice*>> devicesBehind;
  std::list<CVpnDevice*> leadingDevices;
  std::list<CVpnDevice*> managerGateways;
  std::map<CVpnDevice*, std::vector<CVpnBaseManager*>> managersBehindDevice;
  nbx::win::HWND updateWindow = nullptr;
  UpdateRunParameters* params = nullptr;
  int singleDeviceRun = 0;
  int retryAnswerCount = 0;
  int leadingAnswerCount = 0;
  int leadingReleased = 0;
  // Delay before the leading devices are released (ms); tests shorten it.
  unsigned leadingReleaseDelayMs = 3000;
  // When the last first-phase version answer and the last accepted configuration arrived.
  std::chrono::steady_clock::time_point lastVersionAnswer, lastConfigurationAnswer;
};
UpdateRunState& GetUpdateRunState();

class CSendInterrogationsBeforeUpdate {
 public:
  explicit CSendInterrogationsBeforeUpdate(UpdateRunParameters* params);
  ~CSendInterrogationsBeforeUpdate();
  void All_InterrogationsSend(UpdateRunParameters* params);
  void OneDevice_ClassesSendWithVersion(UpdateRunParameters* params);
  static void OrderDevices(UpdateRunParameters* params);
  static void OrderFromManagerItem(CXelTreeItem* root, CXelTreeItem* managerItem, CQuendalTasks* tasks);
  static void DeferDevicesBehind(CVpnDevice* device);
};

// Operations shared by the run, its window and the order.
int RemoveFirstPassInterrogation(CVpnDevice* device, CMapDevNameToInterrogation* destination);
void RemoveRetryInterrogation(CVpnDevice* device);
void ClearAllInterrogations();
void ClearRetryInterrogations();
void MarkDeviceTasksFailed(CVpnDevice* device, UpdateRunParameters* params);
// The update window's handler of one message (the window's procedure calls it).
nbx::win::LRESULT UpdateWindowMessage(nbx::win::UINT message, nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
void CreateUpdateWindow(UpdateRunParameters* params);
void DestroyUpdateWindow();

// The update commands' runs of every device and of one device (the document's entry points).
void RunUpdateSendingAllDevices(UpdateRunParameters* params);
void RunUpdateSendingOneDevice(UpdateRunParameters* params);

// The delegate threads' two jobs.
void DelegateUpdateJob(CVpnInterrogationsBeforeUpdate* record);
void DelegateUpdateAtJob(UpdateAtParameters* params, UpdateAtJob* job);

// Empties the audit data folder of earlier images, while a dump flag is set.
void CleanAuditDataFolder();
