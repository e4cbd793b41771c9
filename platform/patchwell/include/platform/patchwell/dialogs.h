#pragma once
// Stands in for the software install and apply dialogs of the outside library Patchwell: one device
// updated at once, and runs over many devices that download software, apply it, or both. The
// software a run sends is a version folder (its "update directory") chosen below the software
// folder of each family; its files are copied into the console's TFTP folder, the console's TFTP
// server is started, and each device receives one secured SET of the software objects (the server,
// the folder and files, the action) and fetches the files itself. Each record's result is 1 when the
// device answered that it took the software. The objects are written down beside the secured
// protocol (VQ_Kelvet/PROTOCOL.md, "Software transfer"); the requests go through the console's
// answers (requests.h). Key parameters are the handles of the device's keys on the card.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/patchwell/requests.h"
#include "platform/tools/base_dialog.h"
#include "platform/win/wnd.h"

class CQuendalTasksDialog;

// Update targets by device model (namespaced: the software installer has targets of the same names).
namespace nbx::patchwell {
enum UpdateTarget : std::int32_t {
  UpdateTargetApply = 1,
  UpdateTargetHalvex = 31,
  UpdateTargetZeph = 111,
  UpdateTargetZeph2 = 112,
  UpdateTargetZeph3 = 121,
  UpdateTargetMorl = 131,
  UpdateTargetMorl2 = 132,
  UpdateTargetMorl3 = 133,
};
}  // namespace nbx::patchwell

// A callback of the dialogs: 1 go on, 0 stop.
using PatchwellCallback = int (*)(long argument);

// One device of a download (the caller fills the fields in this order; the dialog the results).
struct CDeviceInstallInfo {
  std::string deviceName;
  std::uint32_t deviceAddress = 0;  // host order
  std::int32_t updateTarget = 0;
  std::uint32_t softwareServerAddress = 0;
  std::uint32_t gatewayAddress = 0;
  std::int32_t cardSlot = 0;
  std::uint32_t primaryBaseKey = 0;
  std::uint32_t secondBaseKey = 0;
  std::string baseKeyId;
  std::int32_t aesMode = 0;
  std::string currentSoftwareVersion;
  std::int32_t word12 = 0;
  std::int32_t installResult = 0;  // 1: the device took the software
  std::int32_t word14 = 0;
  std::int32_t word15 = 0;
  std::string text;
  void* device = nullptr;  // the model's device, set by the caller
};

// One device of an apply.
struct CDeviceApplyInfo {
  std::string deviceName;
  std::uint32_t deviceAddress = 0;
  std::int32_t updateTarget = 0;
  std::int32_t cardSlot = 0;
  std::uint32_t primaryBaseKey = 0;
  std::uint32_t secondBaseKey = 0;
  std::int32_t aesMode = 0;
  std::string text;
  std::int32_t applyResult = 0;  // 1: the device applied the software
  std::int32_t word10 = 0;
  std::int32_t word11 = 0;
};

namespace nbx::patchwell {

// Controls of the dialogs.
enum : int {
  IDC_PW_VERSION = 1001,   // combo of the update directories of the first family taking part
  IDC_PW_TIMEOUT = 1002,   // download time-out, seconds
  IDC_PW_DEVICES = 1003,   // one row per record with its state
  IDC_PW_START = 1004,
  IDC_PW_STATUS = 1005,
};
// Actions of the software request.
enum : std::int32_t { kActionDownload = 1, kActionApply = 2, kActionUpdate = 3 };
enum : unsigned { WM_PW_ANSWER = 0x7E1 };

// The run shared by the dialogs: one request at a time to each target, answers on a hidden window.
class SoftwareRun {
 public:
  SoftwareRun();
  ~SoftwareRun();
  // Copies the update directory's files into the TFTP folder (below the directory's own name) and
  // starts the TFTP server; false when the folder or the server cannot be had.
  static bool PrepareServer(const std::string& updateDirectory, std::vector<std::string>& files);
  // Sends the request to each target in turn; `done(i, ok)` for each answer, `finished()` at the end.
  void Start(std::vector<SoftwareTarget> targets, std::int32_t action, const std::string& folder,
             const std::vector<std::string>& files, unsigned timeout, unsigned attempts,
             std::function<void(std::size_t, bool)> done, std::function<void()> finished);
  void Cancel();

 private:
  void SendNext();
  std::vector<SoftwareTarget> m_targets;
  std::int32_t m_action = 0;
  std::string m_folder;
  std::vector<std::string> m_files;
  unsigned m_timeout = 0, m_attempts = 0;
  std::size_t m_next = 0;
  bool m_cancelled = false;
  std::function<void(std::size_t, bool)> m_done;
  std::function<void()> m_finished;
  nbx::win::Wnd m_wnd;
};

// The update directories (version folders) found below a software folder, sorted.
std::vector<std::string> ListUpdateDirectories(const std::string& softwareFolder);

}  // namespace nbx::patchwell

// The update of one device, modal.
class CPatchwellTokenDialog : public CBaseDialog {
 public:
  CPatchwellTokenDialog(QWidget* parent, const std::string& deviceName, std::uint32_t address, int cardSlot,
                        std::uint32_t primary, std::uint32_t second, const std::string& baseKeyId, int aesMode,
                        int number900, unsigned timeout, unsigned attempts, std::uint32_t softwareServer,
                        std::uint32_t managerAddress, std::uint32_t gateway, const std::string& keyLabel,
                        std::uint32_t managerKey, int keyType, int environment, const std::string& softwareFolder,
                        PatchwellCallback markForUpdate, long markArgument, int zero, int updateTarget);
  bool OnInitDialog() override;
  void OnOK() override;
  // After IDOK: what was sent, and the server that served it.
  const std::string& GetSoftwareVersion() const { return m_version; }
  std::uint32_t GetSoftwareServerAddress() const { return m_server; }

 private:
  std::string m_name;
  nbx::patchwell::SoftwareTarget m_target;
  unsigned m_timeout, m_attempts;
  std::string m_folder, m_version;
  std::uint32_t m_server;
  PatchwellCallback m_mark;
  long m_markArgument;
  nbx::patchwell::SoftwareRun m_run;
};

// Download (and, for the multiple-device update, apply) over many devices, modeless.
class CMultipleSoftwareInstallTokenDialog : public CBaseDialog {
 public:
  using Records = std::list<CDeviceInstallInfo*>;
  CMultipleSoftwareInstallTokenDialog(QWidget* parent, Records* records, unsigned timeout, unsigned attempts,
                                      int keyType, int environment,
                                      std::string zephFolder, std::string& zephVersion, int& zephTimeout,
                                      std::string zeph3Folder, std::string& zeph3Version, int& zeph3Timeout,
                                      std::string morlFolder, std::string& morlVersion, int& morlTimeout,
                                      std::string halvexFolder, std::string& halvexVersion, int& halvexTimeout,
                                      PatchwellCallback unused, int zero1, int zero2, CQuendalTasksDialog* tasks,
                                      int updateAndApply, PatchwellCallback zephVersionCheck,
                                      PatchwellCallback zeph3VersionCheck, PatchwellCallback morlVersionCheck,
                                      PatchwellCallback halvexVersionCheck, PatchwellCallback perRecord);
  ~CMultipleSoftwareInstallTokenDialog() override;
  void SetRetryInstall(int retry) { m_retry = retry; }
  bool Create(QWidget* parent = nullptr) override;
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // Starts the run with the remembered choice (a retry).
  void SendDevicesInterrogations();
  bool isPatchwellInstallCompleted() const { return m_completed; }
  bool isPatchwellInstallCanceled() const { return m_canceled; }
  std::string GetZephUpdateDirectory() const { return m_directories[0]; }
  std::string GetZeph3UpdateDirectory() const { return m_directories[1]; }
  std::string GetMorlUpdateDirectory() const { return m_directories[2]; }
  std::string GetOsmalUpdateDirectory() const { return m_directories[3]; }

 private:
  struct Family {
    std::string folder;
    std::string* version;
    int* timeout;
    PatchwellCallback check;
  };
  // The family of a record's target (0 ZEPH, 1 ZEPH3, 2 MORL, 3 Halvex).
  static int FamilyOf(std::int32_t target);
  void Run(const std::vector<std::string>& versions, int timeout);
  void Finish();
  Records* m_records;
  unsigned m_timeout, m_attempts;
  Family m_families[4];
  std::string m_directories[4];
  CQuendalTasksDialog* m_tasks;
  int m_updateAndApply;
  PatchwellCallback m_perRecord;
  int m_retry = 0;
  bool m_completed = false, m_canceled = false, m_running = false;
  std::size_t m_pendingFamilies = 0;
  std::vector<std::unique_ptr<nbx::patchwell::SoftwareRun>> m_runs;
};

// Apply of downloaded software over many devices, modeless.
class CMultiplePatchwellTokenDialog : public CBaseDialog {
 public:
  using Records = std::list<CDeviceApplyInfo*>;
  CMultiplePatchwellTokenDialog(QWidget* parent, Records* records, int number200, unsigned timeout, unsigned attempts,
                                int zero, CQuendalTasksDialog* tasks, int updateTarget, std::string downloadFolder,
                                std::string updateDirectory);
  void SetRetryApply(int retry) { m_retry = retry; }
  bool Create(QWidget* parent = nullptr) override;
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void SendDevicesSoftwareApply();
  bool isPatchwellApplyCompleted() const { return m_completed; }
  bool isPatchwellApplyCanceled() const { return m_canceled; }

 private:
  Records* m_records;
  unsigned m_timeout, m_attempts;
  std::string m_folder, m_directory;
  int m_retry = 0;
  bool m_completed = false, m_canceled = false, m_running = false;
  nbx::patchwell::SoftwareRun m_run;
};
