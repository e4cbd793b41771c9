#pragma once
// The push of files to Halvex devices: CA certificates, CRLs, OCSP certificates, external-device
// configurations and the SNAT-by-DSCP file. The files go into the console's TFTP folder, the "inetd"
// service serves them, and each device gets one secured SET per file naming the server's address,
// the file and its SHA-256 digest; the device fetches the file and its answer reports the outcome.
// One run serves one kind of file and any number of devices, one task row per device.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvet/buffer.h"
#include "kelvet/snmpmibobject.h"
#include "platform/win/win.h"

class CQuendalTasks;
class CQuendalTasksDialog;
class CVpnDevice;

namespace nbx::certificates {

// The kinds of a push.
enum : int { kPushCaCertificates = 0, kPushCrls = 1, kPushConfigurations = 2, kPushOcspCertificates = 3,
             kPushSnatByDscp = 4 };

// The request's objects by kind; null for a kind above 4.
const SSnmpMibObjectProfile* GetFileNameProfile(int kind);
const SSnmpMibObjectProfile* GetFileAddressProfile(int kind);
const SSnmpMibObjectProfile* GetFileDigestProfile(int kind);

// One file of a run: the name the device asks the TFTP server for, and its 32-byte SHA-256 digest
// (empty for the name-less entry of a configuration deletion).
struct CFilenameAndDigest {
  std::string name;
  CBuffer digest;
  CBuffer GetDigest() const { return digest; }
  void SetDigest(const CBuffer& d) { digest = d; }
};

// The device answers' message to the run's reception window.
inline constexpr unsigned kFileResultMessage = 0x0400 + 82;

class DeviceFileUpdateJob {
 public:
  // tftpAddress: the local manager's address in host order.
  DeviceFileUpdateJob(unsigned timeout, int kind, CQuendalTasksDialog* tasks, std::uint32_t tftpAddress,
                      std::vector<CVpnDevice*> devices, std::vector<std::string> files);
  ~DeviceFileUpdateJob();
  DeviceFileUpdateJob(const DeviceFileUpdateJob&) = delete;
  DeviceFileUpdateJob& operator=(const DeviceFileUpdateJob&) = delete;

  // Runs the push on the user-interface thread and returns once it ended: 1 when it took place
  // (whatever the devices answered), 0 when the task window was stopped before it began.
  int Run();

  bool IsStopped() const;
  void SetStopped() { m_stopped = true; }
  bool IsFinished() const { return m_finished; }
  void SetFinished() { m_finished = true; }

  struct DeviceInfo;
  struct Worker;

 private:
  friend struct Worker;
  bool SendNextDeviceFile(DeviceInfo& info, bool first);
  long OnFileResult(nbx::win::WPARAM slot, DeviceInfo* info);
  void FinishDevice(DeviceInfo& info, int result);

  unsigned m_timeout;
  int m_kind;
  CQuendalTasksDialog* m_dialog;
  std::uint32_t m_address;
  std::vector<CVpnDevice*> m_devices;
  std::vector<std::string> m_files;
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_finished{false};

  // The run's state, from Run's start to its end.
  CQuendalTasks* m_tasks = nullptr;
  nbx::win::HWND m_window = nullptr;
  std::atomic<int> m_finishedCount{0};
  std::vector<std::unique_ptr<DeviceInfo>> m_infos;
};

// Copies (kind 2: moves) the files into the TFTP folder, readable by all and writable by the owner
// only; 1 on success, else 0 after a message. The stored copies of kinds 0, 1 and 3 must lie in their
// store's folder of copies.
int CopyFilesToTftpDirectory(int kind, const std::vector<std::string>& paths);

}  // namespace nbx::certificates
