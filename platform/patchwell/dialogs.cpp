/*
 * Offers the software versions found on disk, copies the chosen one below the TFTP folder and
 * tells devices one by one to take it. The three dialogs share SoftwareRun: PrepareServer must
 * succeed before a download or update is started, while an apply starts without it because nothing
 * is fetched. Start sends to the first target, and each answer, arriving as a window message, is
 * reported through a callback and sets off the next send. Results therefore arrive after the
 * button handler has returned, or inside Start when a request cannot be made, so dialogs and
 * records must outlive their runs.
 */
#include "platform/patchwell/dialogs.h"

#include <arpa/inet.h>

#include <QComboBox>
#include <QListWidget>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/tools/tools.h"
#include "platform/ui/layout.h"

namespace fs = std::filesystem;

namespace nbx::patchwell {

namespace {

using namespace nbx::ui::layout;

// The device's software objects: the server, the folder and its files, the action.
const std::string kServerOid = "1.3.6.1.4.1.61234.128.95.1.0";
const std::string kFilesOid = "1.3.6.1.4.1.61234.128.95.2.0";
const std::string kActionOid = "1.3.6.1.4.1.61234.128.95.3.0";
// Must equal the sizes of m_families and m_directories in the header, which loops up to this count
// index.
constexpr int kFamilies = 4;

std::string Dotted(std::uint32_t address) {
  const std::uint32_t n = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &n, text, sizeof text);
  return text;
}

// The last path component: "/sw/4.2" gives "4.2". A path ending in a slash gives an empty name, so
// callers pass none.
std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }

// A null combo is normal: a family without a folder has no control. When the preferred version is
// no longer on disk, the combo stays on its first entry.
void FillVersions(QComboBox* combo, const std::string& folder, const std::string& preferred) {
  if (!combo) return;
  combo->clear();
  for (const std::string& d : ListUpdateDirectories(folder)) combo->addItem(QString::fromStdString(d));
  const int at = combo->findText(QString::fromStdString(preferred));
  if (at >= 0) combo->setCurrentIndex(at);
}

// Empty when the control does not exist or lists nothing; callers take that as no software to
// serve.
std::string ChosenVersion(nbx::ui::Dialog& d, int id) {
  auto* combo = d.item<QComboBox>(id);
  return combo ? combo->currentText().toStdString() : std::string();
}

}  // namespace

// A folder that cannot be opened yields an empty list rather than an exception, because the error
// code makes the iterator start at its end. Links to directories are left out, which matches
// PrepareServer refusing them.
std::vector<std::string> ListUpdateDirectories(const std::string& softwareFolder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(softwareFolder, ec))
    if (e.is_directory(ec) && !e.is_symlink(ec)) out.push_back(e.path().filename().string());
  // Plain text order, not version order: "10.0" comes before "9.0".
  std::sort(out.begin(), out.end());
  return out;
}

// The handler captures this, so a run must keep its address for life; the dialogs hold it as a
// member or behind a unique_ptr.
SoftwareRun::SoftwareRun() {
  m_wnd.Create("PatchwellSoftwareWindow");
  m_wnd.On(WM_PW_ANSWER, [this](nbx::win::WPARAM slot, nbx::win::LPARAM) -> nbx::win::LRESULT {
    // Report also releases the slot, so it is called once for each answer, even after a cancel.
    const bool ok = SoftwareRequests().Report(slot) == 1;
    // Only one request is out at a time and SendNext has already stepped past it, so the answer
    // belongs to m_next - 1. If m_next were 0 this would wrap to the largest value, which the
    // bounds test below rejects.
    const std::size_t index = m_next - 1;
    if (m_done && index < m_targets.size()) m_done(index, ok);
    SendNext();
    return ok;
  });
}

SoftwareRun::~SoftwareRun() = default;

// Copies only the regular files directly inside the directory; subfolders and links are skipped.
// Files left in the target folder by an earlier copy stay there, but only those copied now are
// returned in `files`. An update directory without files counts as a failure.
bool SoftwareRun::PrepareServer(const std::string& updateDirectory, std::vector<std::string>& files) {
  files.clear();
  std::error_code ec;
  if (!fs::is_directory(updateDirectory, ec) || fs::is_symlink(updateDirectory, ec)) return false;
  const fs::path target = fs::path(nbx::tools::GetTftpDirectory()) / NameOf(updateDirectory);
  fs::create_directories(target, ec);
  // The error code is tested, not the return value, since create_directories also returns false
  // when the folder already exists.
  if (ec) return false;
  for (const auto& e : fs::directory_iterator(updateDirectory, ec)) {
    if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
    fs::copy_file(e.path(), target / e.path().filename(), fs::copy_options::overwrite_existing, ec);
    // One failed copy gives up the whole version, so no device is sent a partial list; files
    // copied so far remain.
    if (ec) return false;
    files.push_back(e.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting makes the list sent to devices the same each
  // time.
  std::sort(files.begin(), files.end());
  const unsigned long started = nbx::tools::StartSvc(nbx::tools::kInetdService);
  // A server that is already running is as good as one just started.
  return !files.empty() && (started == 0 || started == nbx::tools::kErrorServiceAlreadyRunning);
}

// Call it only when no request is outstanding: a late answer would be counted against the new
// list. SendNext runs before this returns, so `done` and `finished` may already be called here,
// and an empty target list finishes at once.
void SoftwareRun::Start(std::vector<SoftwareTarget> targets, std::int32_t action, const std::string& folder,
                        const std::vector<std::string>& files, unsigned timeout, unsigned attempts,
                        std::function<void(std::size_t, bool)> done, std::function<void()> finished) {
  m_targets = std::move(targets);
  m_action = action;
  m_folder = folder;
  m_files = files;
  m_timeout = timeout;
  m_attempts = attempts;
  m_done = std::move(done);
  m_finished = std::move(finished);
  m_next = 0;
  m_cancelled = false;
  SendNext();
}

// Only stops further sends. A request already out still brings its answer, which is reported to
// `done` before `finished` is called.
void SoftwareRun::Cancel() { m_cancelled = true; }

// Loops past targets whose request cannot be made and returns as soon as one is under way. When
// the targets run out or the run is cancelled, it falls through to `finished`.
void SoftwareRun::SendNext() {
  while (!m_cancelled && m_next < m_targets.size()) {
    const SoftwareTarget& t = m_targets[m_next++];
    // The first send is not a retry: 3 attempts give 2 retries.
    const int retries = static_cast<int>(m_attempts) - 1;
    // A halvex target gets 2 | 4 = 6, the others 2.
    const unsigned options = 2u | (t.halvex ? 4u : 0u);
    const std::string server = Dotted(t.server) + ":" + std::to_string(nbx::tools::GetTftpSettings().port);
    // Folder first, then one file per line: version "4.2" with a.bin and b.bin gives
    // "4.2\na.bin\nb.bin". An apply has no files and sends the folder alone.
    std::string list = m_folder;
    for (const std::string& f : m_files) list += "\n" + f;
    // The action travels as the four raw bytes of the integer in this machine's byte order, so
    // whoever implements Send must read it back the same way.
    const std::vector<SoftwareObject> objects = {
        {kServerOid, false, server},
        {kFilesOid, false, list},
        {kActionOid, true, std::string(reinterpret_cast<const char*>(&m_action), sizeof m_action)},
    };
    if (SoftwareRequests().Send(t, objects, m_timeout, retries, options, m_wnd.m_hWnd, WM_PW_ANSWER))
      return;  // the answer sends the next one
    // No answer will come for this target, so it is reported as failed here and the loop goes on.
    if (m_done) m_done(m_next - 1, false);
  }
  if (m_finished) {
    // Moved out and cleared before the call, so it runs once per Start and may itself start the
    // run again without its new callback being wiped.
    auto finished = std::move(m_finished);
    m_finished = nullptr;
    finished();
  }
}

}  // namespace nbx::patchwell

using namespace nbx::patchwell;

// ---- one device ---------------------------------------------------------------------------------------

CPatchwellTokenDialog::CPatchwellTokenDialog(QWidget* parent, const std::string& deviceName, std::uint32_t address,
                                             int cardSlot, std::uint32_t primary, std::uint32_t second,
                                             const std::string&, int aesMode, int, unsigned timeout, unsigned attempts,
                                             std::uint32_t softwareServer, std::uint32_t, std::uint32_t,
                                             const std::string&, std::uint32_t, int, int,
                                             const std::string& softwareFolder,
                                             PatchwellCallback markForUpdate, long markArgument, int, int updateTarget)
    : CBaseDialog(0, parent),
      m_name(deviceName),
      m_timeout(timeout),
      m_attempts(attempts),
      m_folder(softwareFolder),
      m_server(softwareServer),
      m_mark(markForUpdate),
      m_markArgument(markArgument) {
  // Filled by position, so the order must follow the fields of SoftwareTarget.
  m_target = {deviceName, address, cardSlot, primary, second, aesMode, softwareServer,
              updateTarget == UpdateTargetHalvex};
  build(*this, "Update device software", column({
      label("Device: " + deviceName),
      form({field("Software version:", combo(IDC_PW_VERSION))}),
      label(IDC_PW_STATUS, "", kPlainText),
      row({stretch(), button(IDC_PW_START, "Update", kDefault), button(2, "Cancel")}),
  }));
  onCommand(IDC_PW_START, [this] { OnOK(); });
}

bool CPatchwellTokenDialog::OnInitDialog() {
  FillVersions(item<QComboBox>(IDC_PW_VERSION), m_folder, {});
  return true;
}

// Copies the version, then sends; the dialog stays open until the answer arrives. On any failure
// it remains open with a status text, so the user can choose again.
void CPatchwellTokenDialog::OnOK() {
  const std::string version = ChosenVersion(*this, IDC_PW_VERSION);
  std::vector<std::string> files;
  if (version.empty() || !SoftwareRun::PrepareServer(m_folder + "/" + version, files)) {
    SetDlgItemText(IDC_PW_STATUS, "The software cannot be served.");
    return;
  }
  SetDlgItemText(IDC_PW_STATUS, "Updating...");
  // With a single target the answer callback does all the closing work, so no `finished` is
  // passed. m_version is set before the dialog ends because the caller reads it afterwards, and it
  // stays empty if the device refuses.
  m_run.Start({m_target}, kActionUpdate, version, files, m_timeout, m_attempts,
              [this, version](std::size_t, bool ok) {
                if (!ok) {
                  SetDlgItemText(IDC_PW_STATUS, "The device did not take the software.");
                  return;
                }
                m_version = version;
                if (m_mark) m_mark(m_markArgument);
                EndDialog(1);
              },
              nullptr);
}

// ---- many devices: download or update --------------------------------------------------------------

CMultipleSoftwareInstallTokenDialog::CMultipleSoftwareInstallTokenDialog(
    QWidget* parent, Records* records, unsigned timeout, unsigned attempts, int, int,
    std::string zephFolder, std::string& zephVersion, int& zephTimeout, std::string zeph3Folder,
    std::string& zeph3Version, int& zeph3Timeout, std::string morlFolder, std::string& morlVersion, int& morlTimeout,
    std::string halvexFolder, std::string& halvexVersion, int& halvexTimeout, PatchwellCallback, int, int,
    CQuendalTasksDialog* tasks, int updateAndApply, PatchwellCallback zephVersionCheck,
    PatchwellCallback zeph3VersionCheck, PatchwellCallback morlVersionCheck, PatchwellCallback halvexVersionCheck,
    PatchwellCallback perRecord)
    : CBaseDialog(0, parent),
      m_records(records),
      m_timeout(timeout),
      m_attempts(attempts),
      m_families{{std::move(zephFolder), &zephVersion, &zephTimeout, zephVersionCheck},
                 {std::move(zeph3Folder), &zeph3Version, &zeph3Timeout, zeph3VersionCheck},
                 {std::move(morlFolder), &morlVersion, &morlTimeout, morlVersionCheck},
                 {std::move(halvexFolder), &halvexVersion, &halvexTimeout, halvexVersionCheck}},
      m_tasks(tasks),
      m_updateAndApply(updateAndApply),
      m_perRecord(perRecord) {
  // Same order as m_families, the results of FamilyOf and the m_directories getters; change them
  // together.
  static const char* names[kFamilies] = {"ZEPH", "ZEPH3", "MORL", "HALVEX"};
  // Each family's combo id is 10 above the last (1001, 1011, 1021, 1031), which keeps clear of the
  // other controls at 1002 to 1005. Families without a folder get no field.
  std::vector<Item> fields;
  for (int f = 0; f < kFamilies; ++f)
    fields.push_back(when(!m_families[f].folder.empty(),
                          field(std::string(names[f]) + " software version:", combo(IDC_PW_VERSION + 10 * f))));
  fields.push_back(field("Download time-out (s):", edit(IDC_PW_TIMEOUT).limit(5)));
  build(*this, updateAndApply ? "Update devices software" : "Download software",
        column({form(fields), listBox(IDC_PW_DEVICES).grow(1), label(IDC_PW_STATUS, "", kPlainText),
                row({stretch(), button(IDC_PW_START, "Start", kDefault), button(2, "Cancel")})}));
  onCommand(IDC_PW_START, [this] { OnOK(); });
}

CMultipleSoftwareInstallTokenDialog::~CMultipleSoftwareInstallTokenDialog() = default;

bool CMultipleSoftwareInstallTokenDialog::Create(QWidget* parent) { return CBaseDialog::Create(parent); }

bool CMultipleSoftwareInstallTokenDialog::OnInitDialog() {
  for (int f = 0; f < kFamilies; ++f)
    if (!m_families[f].folder.empty())
      FillVersions(item<QComboBox>(IDC_PW_VERSION + 10 * f), m_families[f].folder, *m_families[f].version);
  // One time-out field serves all families and starts from the first family's value, or 300 when
  // that is not positive.
  SetDlgItemText(IDC_PW_TIMEOUT, std::to_string(*m_families[0].timeout > 0 ? *m_families[0].timeout : 300));
  if (auto* list = item<QListWidget>(IDC_PW_DEVICES))
    for (CDeviceInstallInfo* r : *m_records) list->addItem(QString::fromStdString(r->deviceName));
  return true;
}

// The Zeph and Zeph2 targets, and values not listed here, fall to family 0.
int CMultipleSoftwareInstallTokenDialog::FamilyOf(std::int32_t target) {
  switch (target) {
    case UpdateTargetZeph3: return 1;
    case UpdateTargetMorl:
    case UpdateTargetMorl2:
    case UpdateTargetMorl3: return 2;
    case UpdateTargetHalvex: return 3;
    default: return 0;
  }
}

void CMultipleSoftwareInstallTokenDialog::OnOK() {
  // Stays set until Finish, so pressing Start again during a run does nothing.
  if (m_running) return;
  std::vector<std::string> versions(kFamilies);
  for (int f = 0; f < kFamilies; ++f)
    if (!m_families[f].folder.empty()) versions[f] = ChosenVersion(*this, IDC_PW_VERSION + 10 * f);
  bool ok = false;
  const int timeout = static_cast<int>(GetDlgItemInt(IDC_PW_TIMEOUT, &ok));
  // The families' checks of the chosen directory: one refusal keeps the dialog open.
  for (int f = 0; f < kFamilies; ++f) {
    if (m_families[f].folder.empty() || !m_families[f].check) continue;
    // The check gets the address of this local string as a long, so it may use it only during the
    // call. All checks pass before anything is copied or sent, even for families that have no
    // record in the list.
    std::string directory = m_families[f].folder + "/" + versions[f];
    if (!m_families[f].check(reinterpret_cast<long>(&directory))) {
      SetDlgItemText(IDC_PW_STATUS, "Run refused.");
      return;
    }
  }
  Run(versions, ok ? timeout : 300);
}

// Takes versions and time-out from the caller's variables, where Run stored the last choice, and
// asks no version check again. Those variables are held by pointer and must outlive the dialog.
void CMultipleSoftwareInstallTokenDialog::SendDevicesInterrogations() {
  std::vector<std::string> versions(kFamilies);
  for (int f = 0; f < kFamilies; ++f) versions[f] = *m_families[f].version;
  Run(versions, *m_families[0].timeout > 0 ? *m_families[0].timeout : 300);
}

// Gives each family with records its own SoftwareRun. The families proceed side by side, while
// inside a family the devices are served one after another.
void CMultipleSoftwareInstallTokenDialog::Run(const std::vector<std::string>& versions, int timeout) {
  m_running = true;
  SetDlgItemText(IDC_PW_STATUS, "Sending software...");
  // Called before the grouping, so changes the callback makes to a record, such as its target,
  // still count. Its result is ignored.
  for (CDeviceInstallInfo* r : *m_records)
    if (m_perRecord) m_perRecord(reinterpret_cast<long>(r));
  std::vector<std::vector<CDeviceInstallInfo*>> byFamily(kFamilies);
  for (CDeviceInstallInfo* r : *m_records) byFamily[FamilyOf(r->updateTarget)].push_back(r);
  // All families are counted before the first starts, because a run whose sends all fail ends
  // inside Start. With two such families the count goes 2, 1, 0 and Finish runs once; counting
  // along the way would reach 0 after the first.
  m_pendingFamilies = 0;
  for (int f = 0; f < kFamilies; ++f)
    if (!byFamily[f].empty()) ++m_pendingFamilies;
  for (int f = 0; f < kFamilies; ++f) {
    if (byFamily[f].empty()) continue;
    *m_families[f].version = versions[f];
    *m_families[f].timeout = timeout;
    const std::string directory = m_families[f].folder + "/" + versions[f];
    std::vector<std::string> files;
    std::vector<SoftwareTarget> targets;
    for (CDeviceInstallInfo* r : byFamily[f])
      targets.push_back({r->deviceName, r->deviceAddress, r->cardSlot, r->primaryBaseKey, r->secondBaseKey, r->aesMode,
                         r->softwareServerAddress, r->updateTarget == UpdateTargetHalvex});
    auto run = std::make_unique<SoftwareRun>();
    SoftwareRun* raw = run.get();
    // Kept until the dialog is destroyed, since answers still refer to the run; the unique_ptr
    // keeps its address fixed when the vector grows.
    m_runs.push_back(std::move(run));
    // Copied into the callback so that index i still finds its record after Run returns; targets
    // were built from the same list in the same order.
    auto records = byFamily[f];
    auto done = [records](std::size_t i, bool ok) { records[i]->installResult = ok ? 1 : 0; };
    auto finished = [this, f, directory] {
      // Recorded once the family's run ends, whatever its devices answered. A family that could
      // not be served does not get here.
      m_directories[f] = directory;
      if (--m_pendingFamilies == 0) Finish();
    };
    if (versions[f].empty() || !SoftwareRun::PrepareServer(directory, files)) {
      // Nothing can be served: every device of the family fails.
      for (CDeviceInstallInfo* r : records) r->installResult = 0;
      if (--m_pendingFamilies == 0) Finish();
      continue;
    }
    raw->Start(targets, m_updateAndApply ? kActionUpdate : kActionDownload, versions[f], files, m_timeout, m_attempts,
               done, finished);
  }
  // With no records at all, no callback would ever report the end. The m_completed test avoids a
  // second Finish when the runs already ended inside the loop.
  if (m_pendingFamilies == 0 && !m_completed) Finish();
}

void CMultipleSoftwareInstallTokenDialog::Finish() {
  m_running = false;
  SetDlgItemText(IDC_PW_STATUS, "Completed.");
  m_completed = true;
}

// Hides the dialog instead of destroying it, as outstanding answers still call back into it.
// Completed is set as well, so only the canceled flag tells a cancel from a normal end.
void CMultipleSoftwareInstallTokenDialog::OnCancel() {
  for (auto& run : m_runs) run->Cancel();
  m_canceled = true;
  m_completed = true;
  ShowWindow(false);
}

// ---- many devices: apply ------------------------------------------------------------------------------

CMultiplePatchwellTokenDialog::CMultiplePatchwellTokenDialog(QWidget* parent, Records* records, int, unsigned timeout,
                                                             unsigned attempts, int, CQuendalTasksDialog*, int,
                                                             std::string downloadFolder, std::string updateDirectory)
    : CBaseDialog(0, parent),
      m_records(records),
      m_timeout(timeout),
      m_attempts(attempts),
      m_folder(std::move(downloadFolder)),
      m_directory(std::move(updateDirectory)) {
  build(*this, "Apply downloaded software",
        column({label("Software: " + NameOf(m_directory)), listBox(IDC_PW_DEVICES).grow(1),
                label(IDC_PW_STATUS, "", kPlainText),
                row({stretch(), button(IDC_PW_START, "Apply", kDefault), button(2, "Cancel")})}));
  onCommand(IDC_PW_START, [this] { OnOK(); });
}

bool CMultiplePatchwellTokenDialog::Create(QWidget* parent) { return CBaseDialog::Create(parent); }

bool CMultiplePatchwellTokenDialog::OnInitDialog() {
  if (auto* list = item<QListWidget>(IDC_PW_DEVICES))
    for (CDeviceApplyInfo* r : *m_records) list->addItem(QString::fromStdString(r->deviceName));
  return true;
}

void CMultiplePatchwellTokenDialog::OnOK() { SendDevicesSoftwareApply(); }

// Nothing is copied to the TFTP folder here: the devices are only told to apply the named version.
void CMultiplePatchwellTokenDialog::SendDevicesSoftwareApply() {
  if (m_running) return;
  m_running = true;
  std::vector<SoftwareTarget> targets;
  // A vector copy of the list, so the answer's index leads straight to its record.
  std::vector<CDeviceApplyInfo*> records(m_records->begin(), m_records->end());
  for (CDeviceApplyInfo* r : records)
    targets.push_back({r->deviceName, r->deviceAddress, r->cardSlot, r->primaryBaseKey, r->secondBaseKey, r->aesMode, 0,
                       false});
  SetDlgItemText(IDC_PW_STATUS, "Applying software...");
  // The folder name must be the one sent with the download; both are the last component of the
  // update directory, "4.2" for "/sw/4.2".
  m_run.Start(targets, kActionApply, NameOf(m_directory), {}, m_timeout, m_attempts,
              [records](std::size_t i, bool ok) { records[i]->applyResult = ok ? 1 : 0; },
              [this] {
                m_running = false;
                m_completed = true;
                SetDlgItemText(IDC_PW_STATUS, "Completed.");
              });
}

// The request already out still writes its record's result and then sets the status to completed,
// so dialog and records must live until then.
void CMultiplePatchwellTokenDialog::OnCancel() {
  m_run.Cancel();
  m_canceled = true;
  m_completed = true;
  ShowWindow(false);
}
