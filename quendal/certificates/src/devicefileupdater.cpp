// The push of files to Halvex devices through the console's TFTP server: the run on the task window,
// its worker, the requests and the reception of the devices' answers.
#include "certificates/devicefileupdater.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <system_error>

#include "app/helpers.h"
#include "app/startup.h"
#include "certificates/helpers.h"
#include "certificates/resource.h"
#include "certificates/stores.h"
#include "document/document.h"
#include "document/host.h"
#include "document/update.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/pkcscontext.h"
#include "model/osmaldevice.h"
#include "model/vpndevice.h"
#include "platform/base/address.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "quendaltask/tasks.h"

namespace win = nbx::win;
namespace fs = std::filesystem;

namespace nbx::certificates {

namespace {

constexpr unsigned kFileRequestOptions = 6;

// The rows follow the push kinds 0 to 4, which index this table and the two below it, so a new
// kind needs a row in all three and a wider range test in the three getters. Row 2 serves the
// configurations.
const SSnmpMibObjectProfile kNames[] = {
    {KELVET_ARC ".128.90.17.1.1", SNMP_SYNTAX_OCTETS}, {KELVET_ARC ".128.90.17.1.2", SNMP_SYNTAX_OCTETS},
    {KELVET_ARC ".128.90.18.1", SNMP_SYNTAX_OCTETS},   {KELVET_ARC ".128.90.17.1.7", SNMP_SYNTAX_OCTETS},
    {KELVET_ARC ".128.90.23.4", SNMP_SYNTAX_OCTETS}};
// Kinds 0, 1 and 3 share one address object, and below one digest object; what tells their pushes
// apart is the name object the request writes.
const SSnmpMibObjectProfile kAddresses[] = {
    {KELVET_ARC ".128.90.17.1.3", SNMP_SYNTAX_IPADDR}, {KELVET_ARC ".128.90.17.1.3", SNMP_SYNTAX_IPADDR},
    {KELVET_ARC ".128.90.18.2", SNMP_SYNTAX_IPADDR},   {KELVET_ARC ".128.90.17.1.3", SNMP_SYNTAX_IPADDR},
    {KELVET_ARC ".128.90.23.2", SNMP_SYNTAX_IPADDR}};
const SSnmpMibObjectProfile kDigests[] = {
    {KELVET_ARC ".128.90.17.1.6", SNMP_SYNTAX_OCTETS}, {KELVET_ARC ".128.90.17.1.6", SNMP_SYNTAX_OCTETS},
    {KELVET_ARC ".128.90.18.3", SNMP_SYNTAX_OCTETS},   {KELVET_ARC ".128.90.17.1.6", SNMP_SYNTAX_OCTETS},
    {KELVET_ARC ".128.90.23.3", SNMP_SYNTAX_OCTETS}};
const SSnmpMibObjectProfile kSnatState = {KELVET_ARC ".128.90.23.1", SNMP_SYNTAX_INT};
const SSnmpMibObjectProfile kSnatApply = {KELVET_ARC ".128.90.23.5", SNMP_SYNTAX_INT};

struct KindTexts {
  unsigned logPrefix, running, done;
};
// The log-file prefix and the status texts while running and at the end (0: an empty text).
KindTexts TextsOf(int kind, bool deletion) {
  switch (kind) {
    case kPushCaCertificates: return {IDS_PUSH_LOG_CA, IDS_PUSH_RUNNING_CA, IDS_PUSH_DONE_CA};
    case kPushCrls: return {IDS_PUSH_LOG_CRL, IDS_PUSH_RUNNING_CRL, IDS_PUSH_DONE_CRL};
    case kPushConfigurations:
      return deletion ? KindTexts{IDS_PUSH_LOG_CONFIGURATION, IDS_PUSH_RUNNING_DELETION, IDS_PUSH_DONE_DELETION}
                      : KindTexts{IDS_PUSH_LOG_CONFIGURATION, IDS_PUSH_RUNNING_CONFIGURATION,
                                  IDS_PUSH_DONE_CONFIGURATION};
    case kPushOcspCertificates: return {IDS_PUSH_LOG_OCSP, IDS_PUSH_RUNNING_OCSP, IDS_PUSH_DONE_OCSP};
    case kPushSnatByDscp: return {IDS_PUSH_LOG_SNAT, IDS_PUSH_RUNNING_SNAT, 0};
    default: return {0, 0, 0};
  }
}
std::string Text(unsigned id) { return id ? CertificateText::text(id) : std::string(); }

// Cuts after the last slash of either sort, so "/a/b\c.crt" gives "c.crt"; a path with no slash
// comes back whole and one ending in a slash gives an empty name.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Four bytes in the host's order, unlike the server address, which SendNextDeviceFile turns to
// network order itself.
CBuffer IntegerValue(std::int32_t v) { return CBuffer(&v, sizeof v); }

COsmalDevice* AsHalvex(CVpnDevice* d) { return HalvexObjectOf(d); }

// A list holding one empty path stands for a deletion; an empty list does not. The copy step skips
// that path, while the list stays non-empty so that Run still prepares an entry for the device.
bool IsDeletion(const std::vector<std::string>& files) { return files.size() == 1 && files.front().empty(); }

// Hands the request over, waiting while every exchange context is busy: the user-interface thread
// keeps its messages moving meanwhile, since its answers' handlers free the contexts. Gives up on Stop.
void FlushOrWait(CComRequest& request, const std::function<bool()>& stopped) {
  for (;;) {
    try {
      request.Flush();
      return;
    } catch (const CDravitException& e) {
      // The busy case is known by the exception's text alone, so the wording here must stay the
      // same as the one thrown. Other failures, and a busy context after Stop, go on to the
      // caller.
      if (std::strstr(e.what(), "No free communication context") == nullptr || stopped()) throw;
    }
    win::MSG msg;
    // On the thread that owns the reception window this dispatch can enter OnFileResult for
    // another device before the current send has returned, so the sender's state must be
    // consistent by then.
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      win::TranslateMessage(&msg);
      win::DispatchMessage(&msg);
    }
    win::Sleep(10);
  }
}

// The one run in progress, for the task procedure (Execute's parameter is 32 bits wide).
std::atomic<DeviceFileUpdateJob*> g_job{nullptr};

}  // namespace

// Null outside 0 to 4. SendNextDeviceFile dereferences the result of these getters without a test,
// so a job that sends files needs a kind in that range.
const SSnmpMibObjectProfile* GetFileNameProfile(int kind) { return kind >= 0 && kind <= 4 ? &kNames[kind] : nullptr; }
const SSnmpMibObjectProfile* GetFileAddressProfile(int kind) {
  return kind >= 0 && kind <= 4 ? &kAddresses[kind] : nullptr;
}
const SSnmpMibObjectProfile* GetFileDigestProfile(int kind) {
  return kind >= 0 && kind <= 4 ? &kDigests[kind] : nullptr;
}

// The state of one device during the run. Its address travels with each request as the LPARAM and
// comes back with the answer, so the infos are held by unique_ptr: they stay in place while
// m_infos grows.
struct DeviceFileUpdateJob::DeviceInfo {
  CVpnDevice* device = nullptr;
  // Set on the user-interface thread; read by the worker's journal, also after a stop.
  std::atomic<int> result{0};
  // Set once by FinishDevice, so that a device is counted a single time.
  bool finished = false;
  unsigned task = 0;
  std::shared_ptr<std::vector<CFilenameAndDigest>> files;
  // Index of the file to send next; equal to the list's size once the last one has gone out, which
  // is how OnFileResult knows the last answer.
  std::size_t next = 0;
};

// The devices are kept as plain pointers and used up to the journal at the end, so they must
// outlive the run.
DeviceFileUpdateJob::DeviceFileUpdateJob(unsigned timeout, int kind, CQuendalTasksDialog* tasks,
                                         std::uint32_t tftpAddress, std::vector<CVpnDevice*> devices,
                                         std::vector<std::string> files)
    : m_timeout(timeout), m_kind(kind), m_dialog(tasks), m_address(tftpAddress), m_devices(std::move(devices)),
      m_files(std::move(files)) {}

// Defined here, where DeviceInfo is complete: the unique_ptrs in m_infos cannot be destroyed where
// it is merely declared.
DeviceFileUpdateJob::~DeviceFileUpdateJob() = default;

// Joins the job's own flag, raised by EndEarly, with the Stop of the task window. The pointer is
// tested because it is set just for the duration of Run.
bool DeviceFileUpdateJob::IsStopped() const { return m_stopped || (m_tasks && m_tasks->IsStopped()); }

// ---- copies into the TFTP folder --------------------------------------------------------------------

int CopyFilesToTftpDirectory(int kind, const std::vector<std::string>& paths) {
  // Gives 1 when all files are in place, else 0 after a message at the first failure. Files placed
  // before that one stay in the folder until EndEarly has it cleaned.
  const std::string folder = nbx::tools::GetTftpDirectory();
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    // A stored copy's path is read from a store file that can be edited by hand.
    if (kind == kPushCaCertificates || kind == kPushCrls || kind == kPushOcspCertificates) {
      const StoreKind store = kind == kPushCrls ? StoreKind::Crls : CertificateKind(kind == kPushOcspCertificates);
      if (!IsStoredCopyPath(store, path)) {
        CertificateText::message(IDS_PATH_OUTSIDE_STORE, nbx::ui::kMbIconError, {path});
        return 0;
      }
    }
    const std::string destination = folder + "/" + FileNameOf(path);
    std::error_code ec;
    if (kind == kPushConfigurations) {
      // A configuration is moved, the other kinds keep their source. A rename cannot cross file
      // systems, so that one error falls back to copy and remove; the source goes only after a
      // complete copy, and a failed remove counts as a failed move.
      fs::rename(path, destination, ec);
      if (ec == std::errc::cross_device_link) {
        ec.clear();
        if (fs::copy_file(path, destination, fs::copy_options::overwrite_existing, ec)) fs::remove(path, ec);
      }
    } else {
      fs::copy_file(path, destination, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
      char code[16];
      // The system's error number in hexadecimal: 13 is shown as "0xD".
      std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(ec.value()));
      CertificateText::message(kind == kPushConfigurations ? IDS_PUSH_MOVE_FAILED : IDS_PUSH_COPY_FAILED,
                               nbx::ui::kMbIconError, {path, destination, code});
      return 0;
    }
    // Readable by the server, writable by nobody but the owner.
    if (::chmod(destination.c_str(), 0644) != 0) {
      CertificateText::message(IDS_PUSH_ATTRIBUTES_FAILED, nbx::ui::kMbIconError, {destination});
      return 0;
    }
  }
  return 1;
}

// ---- the worker -------------------------------------------------------------------------------------

struct DeviceFileUpdateJob::Worker {
  DeviceFileUpdateJob& job;
  std::vector<CFilenameAndDigest> shared;  // kinds 0, 1, 3, 4: the same files for every device
  // Raised once all files have a digest; later devices then reuse `shared`. A failure on the way
  // ends the run, so a half-filled list is not used.
  bool sharedReady = false;

  // The digests of a device's files (kind 2: its own package's; the others: computed once per run).
  bool PrepareDeviceFileDigests(DeviceInfo& info) {
    // Hashes the copies in the TFTP folder, the very bytes the devices will fetch, so
    // CopyFilesToTftpDirectory must have run first. False means a digest could not be made;
    // ComputeFileDigest has shown the message and Run ends.
    const std::string folder = nbx::tools::GetTftpDirectory();
    if (job.m_kind == kPushConfigurations) {
      CFilenameAndDigest entry;
      COsmalDevice* halvex = AsHalvex(info.device);
      const CExternalPackage* package = halvex ? halvex->GetAttachedPackage().get() : nullptr;
      // With no package, or one with no archive path, the entry keeps an empty name and digest.
      // SendNextDeviceFile then leaves out the digest object and writes an empty file name.
      if (package && !package->GetArchivePath().empty()) {
        entry.name = FileNameOf(package->GetArchivePath());
        // The archive's name plus ".ss" is the name under which the pushed file must lie in the
        // folder; the entry holds it without the suffix, which SendNextDeviceFile adds again.
        entry.digest = ComputeFileDigest(folder + "/" + entry.name + ".ss", CKM_SHA256);
        if (entry.digest.IsEmpty()) return false;
      }
      info.files = std::make_shared<std::vector<CFilenameAndDigest>>(1, entry);
      return true;
    }
    if (job.m_kind > kPushSnatByDscp) return true;
    if (!sharedReady) {
      for (const std::string& path : job.m_files) {
        CFilenameAndDigest entry;
        entry.name = FileNameOf(path);
        entry.digest = ComputeFileDigest(folder + "/" + entry.name, CKM_SHA256);
        if (entry.digest.IsEmpty()) return false;
        shared.push_back(std::move(entry));
      }
      sharedReady = true;
    }
    return true;
  }

  // The server on the configured address and port; its address must be every address or the run's.
  bool StartServer() {
    const std::string configured = nbx::tools::GetTftpSettings().address;
    const std::string ours = FormatIpAddress(job.m_address);
    if (configured != "0.0.0.0" && configured != ours) {
      CertificateText::message(IDS_PUSH_TFTP_ADDRESS, nbx::ui::kMbIconError, {configured, ours});
      return false;
    }
    // The success values differ: non-zero for the first two calls, 0 for StartSvc. A failed step
    // keeps the later ones from running.
    return nbx::tools::SetProperTftp("in.tftpd1024.exe") != 0 && nbx::tools::ConfigureTftp() != 0 &&
           nbx::tools::StartSvc(nbx::tools::kInetdService) == 0;
  }

  // Leaves without ComposeEnd, hence without a journal. The stop flag makes the task procedure in
  // DeviceFileUpdateJob::Run show the cancelled text and complete the task.
  unsigned EndEarly() {
    StopTftpServerAndCleanFiles();
    job.SetStopped();
    return 1;
  }

  unsigned Run() {
    CQuendalTasks* tasks = job.m_tasks;
    // All infos exist before the first request goes out, because the reception window searches
    // m_infos at every answer and must not meet a vector that is still growing.
    for (CVpnDevice* d : job.m_devices) {
      auto info = std::make_unique<DeviceInfo>();
      info->device = d;
      info->task = tasks->CreateTask(d->GetName(), d->GetAdminAddress(), 100, 1, kTaskStateNone);
      tasks->SetTaskState(info->task, kTaskStateExecuting);
      job.m_infos.push_back(std::move(info));
    }
    // The server and the files come before any request: a device may start its download as soon as
    // it has been asked.
    if (!StartServer()) return EndEarly();
    if (!CopyFilesToTftpDirectory(job.m_kind, job.m_files)) return EndEarly();

    bool stoppedWhileSending = false;
    unsigned sent = 0;
    const unsigned count = static_cast<unsigned>(job.m_infos.size());
    for (auto& info : job.m_infos) {
      // After a stop the remaining devices are marked and passed over. They never reach
      // FinishDevice, so the finished count cannot come up to `count` and the wait below must be
      // skipped.
      if (job.IsStopped()) {
        tasks->SetTaskState(info->task, kTaskStateDown,
                            CertificateText::format(IDS_PUSH_DEVICE_CANCELLED, {info->device->GetName()}),
                            kTaskLevelError);
        tasks->SetTaskStateLabel(info->task, CertificateText::text(IDS_PUSH_CANCELLED));
        stoppedWhileSending = true;
        continue;
      }
      if (!job.m_files.empty()) {
        if (!PrepareDeviceFileDigests(*info)) return EndEarly();
        if (job.m_kind != kPushConfigurations)
          info->files = std::make_shared<std::vector<CFilenameAndDigest>>(shared);
      }
      // OnFileResult reads the list's size without a null test, so a device always gets a list, if
      // only an empty one.
      if (!info->files) info->files = std::make_shared<std::vector<CFilenameAndDigest>>();
      job.SendNextDeviceFile(*info, true);
      tasks->SetExternalTaskProgress(count, ++sent);
    }
    if (!stoppedWhileSending) WaitForAnswers(count);
    ComposeEnd(stoppedWhileSending, count);
    return 0;
  }

  void WaitForAnswers(unsigned count) {
    // The loop ends on the count alone: a device that was asked must reach FinishDevice, whether
    // its answer was good, bad or its request never left.
    while (static_cast<unsigned>(job.m_finishedCount.load()) < count) {
      win::MSG msg;
      if (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        win::TranslateMessage(&msg);
        win::DispatchMessage(&msg);
        continue;
      }
      // With no handles, WAIT_OBJECT_0 says that a message has come. The answers are counted on
      // another thread without a message to this one, so the 100 ms limit is what brings the loop
      // back to the count.
      const win::DWORD r = win::MsgWaitForMultipleObjects(0, nullptr, 0, 100, win::QS_ALLINPUT);
      if (r == win::WAIT_TIMEOUT || r == win::WAIT_OBJECT_0) continue;
      const std::string text = CertificateText::format(IDS_PUSH_WAIT_FAILED, {std::to_string(r)});
      ReportRecord(DRAVIT_ERROR, "devicefileupdater", __LINE__, text);
      nbx::ui::messageBox(text, nbx::ui::kMbIconError);
      std::abort();
    }
  }

  void ComposeEnd(bool stoppedWhileSending, unsigned count) {
    CQuendalTasks* tasks = job.m_tasks;
    const bool deletion = IsDeletion(job.m_files);
    // The SNAT push has no closing text, so its status line ends up empty.
    const std::string status = stoppedWhileSending ? CertificateText::text(IDS_PUSH_OPERATION_CANCELLED)
                                                   : Text(TextsOf(job.m_kind, deletion).done);
    // A stopped run still records the devices whose last answer succeeded before the stop.
    if (!(job.m_kind == kPushConfigurations && deletion)) Journal();
    tasks->SetMessage(status);
    tasks->SetExternalTaskProgress(count, count);
    tasks->TaskIsCompleted(1);
    StopTftpServerAndCleanFiles();
  }

  // One record per file and device whose last answer succeeded.
  void Journal() {
    const int kind = job.m_kind;
    // The stores are read once, before the walk over the devices. The stored copies carry the
    // record's name, so the pushed file's name finds the record; a name no longer in the store
    // leaves no journal record.
    CACertificateList certificates;
    CRLList crls;
    if (kind == kPushCaCertificates || kind == kPushOcspCertificates)
      LoadCaCertificateStore(certificates, kind == kPushOcspCertificates);
    if (kind == kPushCrls) LoadCrlStore(crls);
    for (const auto& info : job.m_infos) {
      // The result is 1 only after the last file was accepted. If the third of three files fails,
      // the first two are not recorded either.
      if (info->result != 1) continue;
      // One record per device here, whatever the number of files.
      if (kind == kPushSnatByDscp) {
        if (COsmalDevice* h = AsHalvex(info->device)) JournalUpdateSNATByDSCPConfigurationInDevice(h);
        continue;
      }
      for (const CFilenameAndDigest& entry : *info->files) {
        if (kind == kPushCaCertificates || kind == kPushOcspCertificates) {
          const CACertificate* r = FindCaCertificateByName(certificates, entry.name);
          if (!r) continue;
          const JournalCertificateValues v{r->GetName(), r->GetIssuer(), r->GetSubject()};
          if (kind == kPushCaCertificates)
            JournalUpdateCACertificateInDevice(info->device, v);
          else
            JournalUpdateOCSPCertificateInDevice(info->device, v);
        } else if (kind == kPushCrls) {
          const CRL* r = FindCrlByName(crls, entry.name);
          if (r)
            JournalUpdateCRLInDevice(info->device, {r->GetName(), r->GetIssuer(), r->GetNumber(), r->GetLastUpdate(),
                                                    r->GetNextUpdate()});
        } else if (kind == kPushConfigurations) {
          // The file pushed is the device's own package's archive.
          COsmalDevice* halvex = AsHalvex(info->device);
          const CExternalPackage* package = halvex ? halvex->GetAttachedPackage().get() : nullptr;
          if (package) JournalUpdateVpnPackageInDevice(package->GetName(), info->device->GetName());
        }
      }
    }
  }
};

// ---- the requests -----------------------------------------------------------------------------------

bool DeviceFileUpdateJob::SendNextDeviceFile(DeviceInfo& info, bool first) {
  // Sends at most one file per call. The worker makes the first call and OnFileResult the
  // following ones, each after a good answer: with three files `next` goes 0, 1, 2, 3 and the
  // third answer finds nothing more to send.
  if (first) info.next = 0;
  m_tasks->SetTaskState(info.task, kTaskStateExecuting);
  if (!info.files || info.next >= info.files->size()) return true;
  CVpnDevice* device = info.device;
  COsmalDevice* halvex = AsHalvex(device);
  const bool snat = m_kind == kPushSnatByDscp;
  // A device that is no Halvex object counts as off and gets the state objects alone.
  const bool snatOn = snat && halvex && halvex->IsSNATByDSCPEnabled();
  try {
    const std::string target = FormatIpAddress(device->GetAdminAddress());
    // The answer is posted to the reception window as kFileResultMessage, with the address of
    // `info` to say whose it is.
    CComRequestAES request(device->GetSlotNumber(), SNMP_PDU_SET, target.c_str(), DevZeph,
                           static_cast<int>(m_timeout), 0, device->GetPrimaryBaseKey(), device->GetSecondBaseKey(),
                           m_window, kFileResultMessage, reinterpret_cast<win::LPARAM>(&info), kFileRequestOptions);
    // The objects go in this order: state 0, apply 1, then with the feature on the address, digest
    // and name of the file, and state 1 last. With it off the first two make up the whole request.
    // The suffix ".0" is SNMP's instance of a scalar object.
    if (snat) {
      CSnmpMibObject state(kSnatState, ".0"), apply(kSnatApply, ".0");
      state = IntegerValue(0);
      apply = IntegerValue(1);
      request << state << apply;
    }
    if (!snat || snatOn) {
      // The index moves before the request is handed over, since the answer may be handled while
      // FlushOrWait is still waiting or before this call returns.
      const CFilenameAndDigest entry = (*info.files)[info.next++];
      CSnmpMibObject address(*GetFileAddressProfile(m_kind), ".0");
      const std::uint32_t network = htonl(m_address);
      address = CBuffer(&network, sizeof network);
      request << address;
      if (!entry.digest.IsEmpty()) {
        CSnmpMibObject digest(*GetFileDigestProfile(m_kind), ".0");
        digest = entry.digest;
        request << digest;
        if (snat)
          SetSNATByDSCPFileDigest(
              std::string(reinterpret_cast<const char*>(entry.digest.Data()), entry.digest.Size()));
      }
      std::string name = entry.name;
      if (m_kind == kPushConfigurations && !name.empty()) name += ".ss";
      CSnmpMibObject file(*GetFileNameProfile(m_kind), ".0");
      // An empty name is sent as a single zero byte, not as a value of no length.
      file = name.empty() ? CBuffer("", 1) : CBuffer(name.data(), name.size());
      request << file;
    } else {
      info.next = info.files->size();  // the flag off: the state objects alone, no file
    }
    if (snatOn) {
      CSnmpMibObject state(kSnatState, ".0");
      state = IntegerValue(1);
      request << state;
    }
    FlushOrWait(request, [this] { return IsStopped(); });
    return true;
  } catch (const CDravitException&) {
    // Reached when the request cannot be built or handed over, and also when FlushOrWait gives up
    // after Stop.
    CertificateText::message(IDS_PUSH_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
    // No answer will come: the device ends failed, so that the run does not wait for it.
    m_tasks->SetTaskState(info.task, kTaskStateFailed,
                          CertificateText::format(IDS_PUSH_RESPONSE_ERROR, {device->GetName()}), kTaskLevelError);
    FinishDevice(info, 0);
    return false;
  }
}

void DeviceFileUpdateJob::FinishDevice(DeviceInfo& info, int result) {
  // The result is stored before the count rises, because the worker may start the journal as soon
  // as the count is complete. Later calls for the same device change nothing.
  if (info.finished) return;
  info.finished = true;
  info.result = result;
  ++m_finishedCount;
}

long DeviceFileUpdateJob::OnFileResult(win::WPARAM slot, DeviceInfo* info) {
  // Takes over the exchange behind `slot` and releases it when it goes.
  CComResponse response(slot);
  COsmalDevice* halvex = AsHalvex(info->device);
  // Read from the same flag as at sending, so the flag must not change between a request and its
  // answer.
  const bool snatOff = m_kind == kPushSnatByDscp && halvex && !halvex->IsSNATByDSCPEnabled();
  const bool more = !snatOff && info->next < info->files->size();
  // Done before the code is looked at, so a failed last answer fills the bar too, while a failure
  // earlier in the list leaves it.
  if (!more) m_tasks->SetTaskProgress(info->task, kTaskProgressComplete);
  const int code = response.ReportCode();
  if (code == Success) {
    if (more) {
      // The return value needs no test: a send that fails has already finished the device with 0.
      SendNextDeviceFile(*info, false);
      return 1;
    }
    m_tasks->SetTaskState(info->task, kTaskStateCompleted);
    FinishDevice(*info, 1);
    return 1;
  }
  // The device did not confirm the switch-off, so the flag goes back to on.
  if (snatOff) halvex->SetSNATByDSCPEnabled(1);
  const std::string name = info->device->GetName();
  if (code == FailTimeout)
    m_tasks->SetTaskState(info->task, kTaskStateTimeout, CertificateText::format(IDS_PUSH_TIMEOUT, {name}),
                          kTaskLevelError);
  else if (code == FailAborted)
    m_tasks->SetTaskState(info->task, kTaskStateCancelled, CertificateText::format(IDS_PUSH_REQUEST_ABORTED, {name}),
                          kTaskLevelError);
  else
    m_tasks->SetTaskState(info->task, kTaskStateFailed, CertificateText::format(IDS_PUSH_RESPONSE_ERROR, {name}),
                          kTaskLevelError);
  // A failure ends the device at once; files still left in its list are not sent.
  FinishDevice(*info, 0);
  return 0;
}

// ---- the run ----------------------------------------------------------------------------------------

int DeviceFileUpdateJob::Run() {
  // Gives 0 when nothing was run (no dialog, or stopped beforehand) and 1 after a run, whatever
  // the devices answered; their results are in the tasks and the journal.
  if (!m_dialog) return 0;
  const KindTexts texts = TextsOf(m_kind, IsDeletion(m_files));
  CQuendalTasks tasks(m_dialog);
  DocumentHost().PrepareTaskWindow(m_dialog, Text(texts.logPrefix));
  tasks.SetMessage(Text(texts.running));
  m_tasks = &tasks;
  // Created on the calling thread, which therefore handles the answers while the worker sends and
  // waits.
  m_window = win::CreateMessageWindow(
      [this](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
        if (m != kFileResultMessage) return win::DefWindowProc(h, m, w, l);
        // The LPARAM is compared with the live infos before it is used as a pointer, so an answer
        // for an unknown device is not followed into memory.
        for (const auto& info : m_infos)
          if (reinterpret_cast<win::LPARAM>(info.get()) == l) return OnFileResult(w, info.get());
        CComResponse released(w);  // not one of this run's devices
        return 0;
      },
      "ReceptionWindow");
  auto close = [&] {
    // Answers still queued for the window only release their exchanges.
    win::MSG msg;
    // Emptied before the window is destroyed, as its messages cannot be fetched afterwards and
    // their exchanges would stay taken.
    while (win::PeekMessage(&msg, m_window, kFileResultMessage, kFileResultMessage, win::PM_REMOVE))
      CComResponse released(msg.wParam);
    win::DestroyWindow(m_window);
    m_window = nullptr;
    m_tasks = nullptr;
    g_job = nullptr;
  };
  if (tasks.IsStopped()) {
    close();
    return 0;
  }
  tasks.EnableStop(1);
  // Set before Execute, whose procedure captures nothing and finds the job here. `tasks` is a
  // local too, so the steps after Execute count on the procedure having ended.
  g_job = this;
  tasks.Execute(0, [](CQuendalTasks* t, std::int32_t) -> unsigned {
    DeviceFileUpdateJob* job = g_job.load();
    Worker worker{*job, {}, false};
    worker.Run();
    // Replaces the text of ComposeEnd when Stop came during the wait, and gives the closing text
    // after EndEarly.
    if (job->IsStopped()) {
      t->SetMessage(CertificateText::text(IDS_PUSH_OPERATION_CANCELLED));
      t->TaskIsCompleted(1);
    }
    return 0;
  });
  tasks.TaskIsCompleted(1);
  SetFinished();
  StopTftpServerAndCleanFiles();
  close();
  return 1;
}

}  // namespace nbx::certificates
