#pragma once
// The polling before an action: every multiple-device command's run. The run first asks each
// device its software version and applies the operation's version gate, then sends each remaining
// device the operation's requests. It runs on the task list's worker thread; its answers come to a
// hidden window created there and are served inside the run's message-pumping waits. Free of Qt.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "document/devicetasks.h"
#include "platform/win/win.h"

class CQuendalTasks;
class CVpnDevice;
class CZephDevice;
class CComRequest;
class CComContextRegister;
struct UpdateAtJob;

// Messages of the answers window: wParam the exchange's slot, lParam the device's record.
enum : nbx::win::UINT {
  WM_POLL_LOCAL_CRYPTO_ERROR = 1045,  // wParam 0
  WM_POLL_VERSION_ANSWER = 1046,
  WM_POLL_NEW_KEYS_ANSWER = 1047,
  WM_POLL_BASE_KEY_ANSWER = 1051,
  WM_POLL_REGISTER_ZEPH_ANSWER = 1055,
  WM_POLL_REGISTER_MORL_ANSWER = 1056,
  WM_POLL_ROUTE_TABLE_ANSWER = 1061,
  WM_POLL_ROUTE_STATUS_ANSWER = 1062,
  WM_POLL_FRONT_END_ANSWER = 1063,
  WM_POLL_RESTART_ANSWER = 1065,
  WM_POLL_POLLING_ANSWER = 1066,
  WM_POLL_GET_VERSION_ANSWER = 1067,
  WM_POLL_UPDATE_AT_ANSWER = 1070,
  WM_POLL_CANCEL_UPDATE_AT_ANSWER = 1071,
  WM_POLL_REGISTER_HALVEX_ANSWER = 1072,
  WM_POLL_UPDATE_AT_ENDED = 1073,  // lParam the device's update-at job: it failed before any answer
};

// Operation codes of a run.
enum EPollOperation : int {
  PollChangeSystemKeys = 1,
  PollAuditCollect = 2,
  PollChangeBaseKeys = 3,
  PollRegisterZeph = 4,
  PollRegisterMorl = 5,
  PollSecurizationRestart = 6,
  PollFrontEndAfterExchange = 7,
  PollFrontEndUpdate = 8,
  PollApplyRoutes = 9,
  PollPolling = 10,
  PollGetVersion = 11,
  PollUpdateAt = 12,
  PollCancelUpdateAt = 13,
  PollRegisterHalvex = 14,
  PollOcspCertificates = 15,
  PollExternalDevices = 16,
  PollSnatByDscp = 17,
};

// One answered version.
struct CDeviceNameVersion {
  CDeviceNameVersion(std::string deviceName, std::string answered)
      : version(std::move(answered)), name(std::move(deviceName)) {}
  std::string version;  // "NN.NN.NN" or empty
  std::string name;
  int adequate = 0;
};

// ---- the version gate ---------------------------------------------------------------------------

// The operation's minimum software version, empty when it has none. packageId: operation 16's
// identifier of the external-device VPN package assigned to the device.
std::string PollingMinimumVersion(int operation, int packageId = 0);
// Not below the minimum in plain character order; with no minimum every version (even "") passes.
bool IsVersionAdequate(const std::string& version, const std::string& minimum);
// The identifier of an external-device VPN package; 0 for no package.
int GetPackageId(const CVpnDevice* device);

// ---- the latest-results lists (operations 7 and 8 share one) ------------------------------------

// Each effective change marks the document modified once; a device already there, a device not
// on the list, a null device or an empty list change nothing. Non-ZEPH devices are never listed.
void AddLatestResult(int operation, CVpnDevice* device);
void RemoveLatestResult(int operation, CVpnDevice* device);
void ClearLatestResults(int operation);
bool IsLatestResult(int operation, const CVpnDevice* device);
// A copy taken under the threads mutex.
std::vector<CZephDevice*> LatestResults(int operation);

// ---- the invalid-versions dialog ----------------------------------------------------------------

class CInvalidDevicesVersions {
 public:
  void Add(const CDeviceNameVersion& record) { m_records.push_back(record); }
  const std::list<CDeviceNameVersion>& Records() const { return m_records; }
  std::size_t GetCount() const { return m_records.size(); }
  // Shows the list modally through the sending host (the default shows nothing).
  int DoModal();

 private:
  std::list<CDeviceNameVersion> m_records;
};

// ---- the run ------------------------------------------------------------------------------------

class CSendInterrogationsBeforeAction;

// One device of the run; the cookie of every request sent for it.
class CVpnInterrogationsBeforeAction {
 public:
  CVpnInterrogationsBeforeAction(CSendInterrogationsBeforeAction* run, CQuendalTasks* tasks, CVpnDevice* device,
                                 int interrogateFirst, int operation, int single);
  CSendInterrogationsBeforeAction* m_pRun;
  CQuendalTasks* m_pTasks;
  unsigned m_task;
  CVpnDevice* m_pDevice;
  int m_interrogateFirst;
  int m_operation;
  int m_single;
  UpdateAtJob* m_pUpdateAtJob = nullptr;  // operation 12: the job handed to the delegate thread
  ~CVpnInterrogationsBeforeAction();
};

// The hidden answers window of a run ("SendInterrogationsBeforeActionWindow").
class CWndSendInterrogationBeforeAction {
 public:
  CWndSendInterrogationBeforeAction(CQuendalTasks* tasks, CSendInterrogationsBeforeAction* run);
  ~CWndSendInterrogationBeforeAction();
  CWndSendInterrogationBeforeAction(const CWndSendInterrogationBeforeAction&) = delete;
  CWndSendInterrogationBeforeAction& operator=(const CWndSendInterrogationBeforeAction&) = delete;
  nbx::win::HWND GetSafeHwnd() const { return m_hWnd; }

  // The message table; each handler returns 1.
  nbx::win::LRESULT OnMessage(nbx::win::UINT message, nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnLocalCryptoError(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnVersionAnswer(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnPollingAnswer(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnGetVersionAnswer(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnNewKeysAnswer(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnCancelUpdateAtAnswer(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnUpdateAtAnswer(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnUpdateAtEnded(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnBaseKeyChangeAnswer(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnRouteTableAnswer(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnRouteStatusAnswer(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  // family 11 (1055), 13 (1056) or 3 (1072).
  nbx::win::LRESULT OnRegisterAnswer(int family, nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnSecurizationRestartAnswer(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);
  nbx::win::LRESULT OnFrontEndUpdateAnswer(nbx::win::WPARAM wParam, nbx::win::LPARAM lParam);

  CQuendalTasks* m_pTasks;
  CSendInterrogationsBeforeAction* m_pRun;

 private:
  nbx::win::HWND m_hWnd = nullptr;
};

class CSendInterrogationsBeforeAction {
 public:
  explicit CSendInterrogationsBeforeAction(CQuendalTasks* tasks);
  ~CSendInterrogationsBeforeAction();
  CSendInterrogationsBeforeAction(const CSendInterrogationsBeforeAction&) = delete;
  CSendInterrogationsBeforeAction& operator=(const CSendInterrogationsBeforeAction&) = delete;

  // 0 when requests of the operation went out and every answer was handled, else 1.
  int All_InterrogationsSend(SDeviceTaskRequest* request);

  // One record per entry of the request, in order.
  void BuildRecords(SDeviceTaskRequest* request);
  // Removes the record from the run and deletes it (under the threads mutex); 1.
  int RemoveRecord(CVpnInterrogationsBeforeAction* record);
  void Empty();
  bool IsEmpty() const;
  std::size_t GetRecordCount() const;
  // A copy of the records, taken under the threads mutex.
  std::vector<CVpnInterrogationsBeforeAction*> Records() const;
  bool HoldsRecord(const CVpnInterrogationsBeforeAction* record) const;
  // The record whose update-at job that is, or null.
  CVpnInterrogationsBeforeAction* RecordOfUpdateAtJob(const UpdateAtJob* job) const;

  // The version the device of that name answered in this run, or "".
  std::string GetAnsweredVersion(const std::string& name) const;
  std::list<CDeviceNameVersion>& AnsweredVersions() { return m_answeredVersions; }

  // The run's own completed and failed devices; an outermost run also appends to the program-wide
  // lists, a run started inside another one leaves those to the outer run.
  void AppendCompleted(CVpnDevice* device);
  void AppendFailed(CVpnDevice* device, bool unique = false);
  std::list<CVpnDevice*> CompletedDevices() const;
  std::list<CVpnDevice*> FailedDevicesOfRun() const;
  bool IsNested() const { return m_nested; }

  CWndSendInterrogationBeforeAction* GetWindow() const { return m_pWindow; }
  nbx::win::HWND GetWindowHandle() const { return m_pWindow ? m_pWindow->GetSafeHwnd() : nullptr; }
  CQuendalTasks* GetTasks() const { return m_pTasks; }

 private:
  CQuendalTasks* m_pTasks;
  CWndSendInterrogationBeforeAction* m_pWindow = nullptr;
  std::list<CVpnInterrogationsBeforeAction*> m_records;
  std::list<CDeviceNameVersion> m_answeredVersions;
  std::list<CVpnDevice*> m_completed, m_failed;
  bool m_nested;
};

// The run's job handed to CQuendalTasks::Execute; the result of All_InterrogationsSend.
int PollingRunJob(CQuendalTasks* tasks, SDeviceTaskRequest* request);
// The runner of every multiple-device command: 1 when the run went through, else 0.
int RunPollingBeforeAction(CQuendalTasksDialog* dialog, CQuendalDocument* document, SDeviceTaskRequest* request,
                           int showDialog);

// Waits for a worker of the run, pumping messages; its exit code (1 when unreadable). Deletes it.
nbx::win::DWORD WaitForPollingBeforeActionThreadEnd(nbx::win::WinThread* worker);

// Worker procedures of the run (lParam: the request).
nbx::win::DWORD VersionInterrogationJob(void* request);
nbx::win::DWORD SendPollingJob(void* request);
nbx::win::DWORD SendGetVersionJob(void* request);
nbx::win::DWORD SendCancelUpdateAtJob(void* request);
nbx::win::DWORD SendRoutesJob(void* request);
nbx::win::DWORD SendBaseKeyChangeJob(void* request);
nbx::win::DWORD SendUpdateAtJob(void* request);
// The Register sending step of operations 4, 5 and 14 (families 11, 13 and 3).
nbx::win::DWORD SendRegisterZephJob(void* request);
nbx::win::DWORD SendRegisterMorlJob(void* request);
nbx::win::DWORD SendRegisterHalvexJob(void* request);
nbx::win::DWORD SendSecurizationRestartJob(void* request);
nbx::win::DWORD SendFrontEndUpdateJob(void* request);
// The completion of a run's Register exchange (the communication thread): the serial lists, the
// register database and, in securized administration, the two administration-flow keys; the date
// and hour. 1 when the request may go; the checks run on the user-interface thread.
int CompleteRegisterRequest(CComContextRegister* context);
// The serial between the first "[" and the next "]" of a sysDescr text; empty without them.
std::string SerialOfSysDescr(const std::string& text);

// A secured request to the device as every polling request is built: AES or plain by the device's
// administration mode, its card slot and base keys, key environment DevZeph, options 2 (plus 4 for
// a HALVEX device). retries is passed as given.
CComRequest* NewDeviceRequest(CVpnDevice* device, int pduType, unsigned timeout, unsigned retries,
                              nbx::win::HWND window, nbx::win::UINT message, nbx::win::LPARAM cookie);
// Flushes, waiting while every exchange context is busy (until Stop when tasks are given); raises
// CDravitException as Flush does.
void FlushPollingRequest(CComRequest& request, CQuendalTasks* tasks = nullptr);
