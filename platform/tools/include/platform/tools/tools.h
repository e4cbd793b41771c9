#pragma once
// Stands in for the outside tools library and for the Windows services it controls: the program's
// folders (all under the home folder), folder copy, move and clean, system commands run without a
// shell, the wait for a worker thread's end that keeps the user interface alive, the comparison of
// two lists, the service control queries, and the "inetd" service with its TFTP server.
//
// Services. A service "<name>" is installed when the machine key
// "SYSTEM\CurrentControlSet\Services\<name>" exists in the settings store; its DWORD value "State"
// is its state (kServiceRunning 4 when it runs; missing: stopped). The card software's installation
// (registry values "History", "V_CD_rq7300", "V_SoftCard" under "SOFTWARE\Corvane\rq7300", the
// history file it names, the "Compatibility" key of the application) is plain data in the same store.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nbx::tools {

inline constexpr unsigned long kServiceStopped = 1;
inline constexpr unsigned long kServiceRunning = 4;
inline constexpr unsigned long kErrorServiceDoesNotExist = 1060;
inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// The program's folder is the home folder (nbx::paths::home()): GetAppDrive() is "" (no drives
// here) and GetAppDirectory() the home folder with a trailing "/", so the two joined name it and a
// folder name can be appended directly.
std::string GetAppDrive();
std::string GetAppDirectory();

// The product's common data folder (made when missing); the arguments are the original's and unused.
std::string GetVeldmarkCommonDirectory(int kind, int create);

// Waits until `thread` has ended (it sets `finished` last) and joins it. Meanwhile the pump set by the
// user-interface layer keeps its events moving; without one it simply joins.
void WaitForThreadTermination(std::thread& thread, const std::atomic<bool>& finished);
// The user-interface layer's pump: called repeatedly while waiting, with the time left in ms.
void setEventPump(std::function<void(int)> pump);

// True when both ranges hold equal elements in the same order.
template <class A, class B>
bool AreListsEqual(const A& a, const B& b) {
  auto i = a.begin();
  auto j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j)
    if (!(*i == *j)) return false;
  return i == a.end() && j == b.end();
}

// ---- folders of the program (each made when missing)
std::string GetLogDirectory(int kind, int create);                  // <home>/VQlog
// The folder the report files are written below (their "VQlog" folder inside it): the home folder.
std::string GetReportDirectory();
std::string GetTempWorkDirectory(int kind, int create);             // <home>/Temp
std::string GetSystemDiskTempWorkDirectory(int kind, int create);   // the same
std::string GetSystemDiskVeldmarkCommonDirectory(int kind, int create);  // the common data folder
// The folder that holds the tar program.
std::string GetCygwinDirectory();

// ---- folder operations. None of them follows a symbolic link, and an empty path is refused
// (it never stands for the current folder or the root).
// Deletes everything inside `folder`; true when it is empty afterwards. Refused (false, nothing
// touched) when `folder` is a symbolic link, not a folder, or not owned by the user: a link inside
// is removed, never what it points to.
bool CleanDirectory(const std::string& folder);
// Removes `folder` and everything inside it under the same rules; true when it is gone (or was
// never there).
bool RemoveDirectoryTree(const std::string& folder);
// Copy or move the tree `source` to `target`, replacing what is there; non-zero on success.
int CopyDirectory(const std::string& source, const std::string& target, int replace);
int MoveDirectory(const std::string& source, const std::string& target, int replace);

// Runs argv[0] (searched in PATH) with the arguments as they stand, no shell, in `workingFolder`
// (set in the child alone; empty: the current folder) and waits; its exit status, -1 when it
// could not be run or was killed by a signal.
int ExecuteSystemCommand(const std::vector<std::string>& argv, const std::string& workingFolder = {});

// ---- CD-ROM drives. A drive is a folder (a mount point) listed in the machine key kCdromKey,
// string "Drives", folders separated by ';' (none: no drive). Its root text is the folder with a
// trailing "/", so a file name can be appended directly. A medium is in when the folder exists
// and can be read; there is nothing to eject. Burning writes an ISO 9660 image with Rock Ridge
// names to the file named by the string "Image" of the same key; an existing image is a medium
// that is not blank.
inline constexpr const char* kCdromKey = "SOFTWARE\\Corvane\\Veldmark Domain Manager\\CDROM";
// The root texts of the drives, in the order of the setting.
std::vector<std::string> GetCdromDrives();
// Non-zero when a readable medium is in the drive (its root text).
int IsCdromInserted(const std::string& drive);
// Nothing to eject: always non-zero.
int EjectMedia(char drive);
// Writes `folder`'s whole tree as the image (xorriso, no shell): first beside it under a temporary
// name (owner-only), renamed once xorriso ended with 0. Non-zero when written; otherwise `error`
// (when given) says why. Refused when no image is configured or the image already exists. `window`
// is the original's progress window, unused.
int BurnCDROM(const std::string& folder, const void* window, std::string* error = nullptr);

// ---- the TFTP server. The service "inetd" (installed in the service store above) stands for the
// TFTP server: in.tftpd of tftpd-hpa, standalone, on the address, port and folder of the machine key
// kTftpKey ("Address", default "0.0.0.0"; DWORD "Port", default 69; "Folder", default <home>/TFTP).
// Starting the service starts the server and records its process id and start time in the runtime
// folder; stopping it (or killing "tftpd.exe") ends that process alone, and only while the recorded
// id still names it, so an unrelated process of the same name is never touched.
inline constexpr const char* kInetdService = "inetd";
inline constexpr const char* kTftpProcessName = "tftpd.exe";
inline constexpr const char* kTftpKey = "SOFTWARE\\Corvane\\Veldmark Domain Manager\\TFTP";
inline constexpr unsigned long kErrorServiceAlreadyRunning = 1056;
inline constexpr unsigned long kErrorServiceNotActive = 1062;
inline constexpr unsigned long kErrorServiceStartFailed = 1053;
struct TftpSettings {
  std::string address;
  unsigned port = 69;
  std::string folder;
};
TftpSettings GetTftpSettings();
std::string GetTftpDirectory();
// Non-zero when the TFTP server program of this stand-in (in.tftpd) can be run; the original's
// program name is not used.
int SetProperTftp(const std::string& program);
// Makes the TFTP folder; non-zero on success.
int ConfigureTftp();
// Install and remove the "inetd" service (removing it stops the server first); 0 on success.
int InstallInetdService();
int UninstallInetdService();
// 0 on success, else a service error code (kErrorServiceDoesNotExist, ...).
unsigned long StartSvc(const std::string& name);
unsigned long StopSvc(const std::string& name);
// "tftpd.exe": the recorded TFTP server runs. Another name: a process of the user with that name runs.
bool IsProcessRunning(const std::string& name);
// "tftpd.exe": ends the recorded TFTP server (true when none runs afterwards). Other names are refused.
bool KillProcess(const std::string& name);

// Service control: 0 with the state, or kErrorServiceDoesNotExist.
unsigned long QueryServiceState(const std::string& name, unsigned long& state);
// Test and set-up support: installs (or removes, with installed false) a service and sets its state.
bool SetServiceState(const std::string& name, bool installed, unsigned long state);

}  // namespace nbx::tools
