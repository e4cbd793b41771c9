// The configuration script commands of the document's File menu: the imports of one script or of
// both, the export of both, the waits for their worker threads and the post-import processing.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <unistd.h>

#include "app/accessors.h"
#include "app/commandids.h"
#include "app/checks.h"
#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/resource.h"
#include "app/rights.h"
#include "document/document.h"
#include "document/host.h"
#include "document/resource.h"
#include "dravit/dravit.h"
#include "model/domain.h"
#include "model/objectparams.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/base/format.h"
#include "platform/base/time.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "platform/win/win.h"
#include "qjournal/writers.h"
#include "scripts/applyhost.h"
#include "scripts/engine.h"
#include "scripts/export.h"
#include "scripts/reader.h"
#include "scripts/xconfcommands.h"
#include "document/selectivedisplay.h"
#include "xconf_resource.h"

namespace fs = std::filesystem;
namespace win = nbx::win;
namespace ui = nbx::ui;
using namespace nbx::scripts;

namespace {

// Carries out the File menu's script imports and export. Each command sets an in-progress marker,
// asks for its file paths and hands the parsing or writing to a worker thread, while the calling
// thread keeps handling messages. A reading fills the registry, which ApplyDescriptors then turns
// into configuration objects; a snapshot file taken beforehand allows a failed apply to be rolled
// back. The registry has to be cleared before reading, and the apply type set before applying,
// because ProcessImportedConfiguration branches on that type. Both imports finish in closingSteps
// once their paths are chosen.
constexpr std::size_t kWorkerStack = 624904;

std::string fileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

// The chosen path; nothing when the operator cancelled (the dialogs of this stand-in report no
// extended error).
std::optional<std::string> askScriptFile(bool save, unsigned title, const std::string& initial) {
  ui::FileRequest r;
  r.save = save;
  r.caption = ScriptText::text(title);
  r.filter = ScriptText::text(IDS_SCRIPT_FILTER);
  r.initialPath = initial;
  auto chosen = ui::presenter().chooseFile(r);
  if (!chosen || chosen->empty()) return std::nullopt;
  // Only a name without any extension gets one, so an extension the operator typed is kept.
  if (save && fs::path(*chosen).extension().empty()) *chosen += "." + ScriptText::text(IDS_SCRIPT_EXTENSION);
  return chosen;
}

// Empties the message queue without blocking. The peek leaves each message in place for
// PumpMessage to take out and dispatch, and a false result from PumpMessage ends the loop.
void pumpMessages() {
  win::MSG msg;
  win::WinThread* thread = win::CurrentThread();
  while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE))
    if (!thread->PumpMessage()) break;
}

// Starts the worker and waits for it while the thread's messages keep moving; its exit code.
win::DWORD runScriptWorker(const char* handler, win::DWORD (*worker)(void*), void* param) {
  win::WinThread* thread = BeginThreadOrExit(worker, param, win::THREAD_PRIORITY_NORMAL, kWorkerStack);
  win::HANDLE handle = thread->m_hThread;
  for (;;) {
    // The queue is emptied before each wait because MsgWaitForMultipleObjects wakes for newly
    // arrived input, not for messages an earlier peek has already seen.
    pumpMessages();
    // With one handle, WAIT_OBJECT_0 means that the thread has ended and WAIT_OBJECT_0 + 1 that
    // messages have arrived. Any other result is reported as a failed wait and leads to
    // ExitProgram.
    const win::DWORD r = win::MsgWaitForMultipleObjects(1, &handle, 0, win::INFINITE, 0x1CFF);
    if (r == win::WAIT_OBJECT_0) break;
    if (r == win::WAIT_OBJECT_0 + 1) continue;
    std::string text;
    FormatStringNumber(text, IDS_WAIT_FAILED, static_cast<int>(r));
    ReportRecord(DRAVIT_ERROR, "quendaldocument_xconf", __LINE__, std::string(handler) + "() : " + text);
    ui::messageBox(text, ui::kMbIconError, AppTitle());
    GetDocumentServices().ExitProgram(2);
  }
  win::DWORD code = 0;
  // The exit code has to be fetched before the thread object that supplied the handle is deleted.
  win::GetExitCodeThread(handle, &code);
  delete thread;
  return code;
}

// The reading's result as the thread's exit code: a failure has its high bit set; E_FAIL means
// that its cause has been shown.
constexpr std::uint32_t kReadFailed = static_cast<std::uint32_t>(SCRIPT_E_FAIL);
bool readingFailed(std::uint32_t code) { return (code & 0x80000000u) != 0; }

// The reader's failure other than one it has shown.
void showParsingFailure(std::uint32_t code) {
  if (!readingFailed(code) || code == kReadFailed) return;
  const std::uint32_t c = code;
  // Splits the code in the HRESULT manner: 0x80070002 shows code 0x00000002 and facility
  // 0x00000007. The severity is a constant 1 because only codes with the high bit set get this
  // far.
  ui::messageBox(nbx::format("\nParsing failure.\n\nCode  = 0x%08X\nFacility  = 0x%08X\nSeverity  = 0x%08X", c & 0xFFFF,
                             (c >> 16) & 0x1FFF, 1u),
                 ui::kMbIconError, AppTitle());
}

std::uint32_t readScript(const char* handler, const std::string& path) {
  // The worker receives a pointer to this local string, which stays alive because runScriptWorker
  // returns only after the thread has ended.
  std::string copy = path;
  return runScriptWorker(handler, ParseScriptFileThread, &copy);
}

// Removes the domains and the devices placed under the special domains of the domain view.
void removeDomainItems() {
  CScriptApplyHost& host = GetScriptApplyHost();
  CXelTreeItem* root = host.DomainRoot();
  if (!root) return;
  std::vector<CVpnDomain*> domains;
  // A copy of the child list, since DeleteTreeItem changes the root's children while the loop is
  // running.
  const std::vector<CXelTreeItem*> children = root->GetChildren();
  for (CXelTreeItem* item : children) {
    const std::uint32_t type = item->GetObjectTypeCode();
    if (type == kTypeDomain) {
      // Deleting an object's last tree item deletes the object: only a domain shown elsewhere too
      // is left to delete here.
      auto* domain = static_cast<CVpnDomain*>(item->GetObject());
      // The count must be read before DeleteTreeItem: at 1, that call deletes the domain as well
      // and the pointer is no longer valid.
      if (domain && domain->GetTreeItemCount() > 1) domains.push_back(domain);
      host.DeleteTreeItem(item);
    } else if (type == kTypeTunnel || type == kTypeForward) {
      // The tunnel and forward items themselves stay; only the devices directly beneath them are
      // removed.
      const std::vector<CXelTreeItem*> devices = item->GetChildren();
      for (CXelTreeItem* device : devices)
        if (device->GetObjectTypeCode() == kTypeDevice) host.DeleteTreeItem(device);
    }
  }
  for (CVpnDomain* d : domains) CVpnObject::Delete(d);
}

// The configuration before an apply, in a private file, read back when the apply fails.
class CConfigurationSnapshot {
 public:
  explicit CConfigurationSnapshot(CQuendalDocument& document)
      : m_document(document), m_modified(document.IsModified()) {
    // Without a work directory the system's temporary folder is used. The process id keeps two
    // running programs apart, but two snapshots alive in one process would share a file, so one
    // must end before the next is taken.
    const std::string folder = nbx::tools::GetTempWorkDirectory(0, 0);
    m_path = (fs::path(folder.empty() ? fs::temp_directory_path().string() : folder) /
              ("script_import_" + std::to_string(::getpid()) + ".nbx"))
                 .string();
    // When saving fails, Restore returns false and the callers start a new configuration instead.
    m_saved = document.SaveSnapshot(m_path);
  }
  ~CConfigurationSnapshot() {
    // The error_code overloads keep the destructor from throwing, for instance when a file cannot
    // be removed. The second file is the groups file that SaveSnapshot writes beside the first.
    std::error_code ec;
    fs::remove(m_path, ec);
    fs::remove(m_path + "grp", ec);
  }
  CConfigurationSnapshot(const CConfigurationSnapshot&) = delete;
  CConfigurationSnapshot& operator=(const CConfigurationSnapshot&) = delete;
  // The configuration read back, marked modified as it was when taken (unsaved changes, or the
  // network part of a combined import, stay to be saved); false when there was none to read.
  bool Restore() {
    if (!m_saved || !m_document.RestoreSnapshot(m_path)) return false;
    // Has to follow RestoreSnapshot, which ends by setting the flag to 0.
    m_document.SetModifiedFlag(m_modified);
    return true;
  }

 private:
  CQuendalDocument& m_document;
  const int m_modified;
  std::string m_path;
  bool m_saved = false;
};

// Applies the read commands; false (and the configuration of the snapshot, or a new one) when the
// apply fails.
bool applyImported(CQuendalDocument& document, const std::string& path, bool clearWhenDone) {
  WriteScriptProbeLog("BEGIN : creating GUI configuration from " + path);
  // Taken before the first descriptor is applied, so a rollback returns to the state the caller
  // had prepared.
  CConfigurationSnapshot snapshot(document);
  bool ok = false;
  {
    // The braces end the checks pass with the apply itself, before any rollback or view update.
    CQuendalDocument::ScriptChecksPass checks;
    ok = ApplyDescriptors(1, clearWhenDone);
  }
  if (!ok) {
    // Cleared first, so that a half-applied configuration does not count as unsaved work if
    // NewConfiguration has to run.
    document.SetModifiedFlag(0);
    if (!snapshot.Restore()) document.NewConfiguration();
  }
  document.UpdateAllViews(1);
  WriteScriptProbeLog("END   : creating GUI configuration from " + path);
  return ok;
}

// The common end of both imports once their paths are chosen, also after a failed reading or a
// later Cancel, so it may end modes that were never begun. A new early return past that point must
// call it too, or the import marker and the loading mark could stay set.
void closingSteps() {
  ScriptImportInProgress() = 0;
  ClearRegistry(1, true);
  if (IsHideGuiXml()) GetDocumentServices().EndProcessingMode();
  MarkConfigurationReady();
  GetDocumentServices().RestoreMainWindow();
}

// The save question before the commands are added to the current configuration: false on Cancel.
bool askSaveFirst(CQuendalDocument& document) {
  if (!document.IsModified()) return true;
  const int answer = MessageBoxId(IDS_SAVE_CURRENT_QUESTION, ui::kMbYesNoCancel | ui::kMbIconQuestion);
  // Only Cancel stops the import. After No the changes remain in the document, still unsaved.
  if (answer == ui::kIdCancel) return false;
  if (answer == ui::kIdYes) document.SaveConfigurationAs();
  return true;
}

// Collapses an item's subtree in the view.
struct SCollapse {
  CDocumentView* view;
};
int collapseItem(CXelTreeItem*, CXelTreeItem* item, void* context) {
  auto* c = static_cast<SCollapse*>(context);
  // Items without a handle are skipped. State 0 under the mask clears the bit instead of setting
  // it.
  if (void* handle = item->GetTreeItemHandle()) c->view->SetItemState(handle, 0, 0x20);
  return 1;
}

}  // namespace

// Returns a reference into the shared operation markers, so callers set and clear the marker by
// assigning to the result.
int& ScriptCommandInProgress() { return GetOperationMarkers().scriptCommand; }

bool CQuendalDocument::SaveSnapshot(const std::string& path) {
  const int modified = m_modified;
  const std::string groups = m_groupsFileName;
  // WriteDocument is pointed at a private groups file, so the snapshot does not write over the
  // user's own. A path ending in "import_42.nbx" gives "import_42.nbxgrp". The real name is put
  // back whether or not the writing succeeds.
  m_groupsFileName = path + "grp";
  DocumentFileError error;
  const bool ok = WriteDocument(path, &error);
  m_groupsFileName = groups;
  // Puts the earlier flag back, so taking a snapshot never makes unsaved changes look saved.
  SetModifiedFlag(modified);
  return ok;
}

bool CQuendalDocument::RestoreSnapshot(const std::string& path) {
  const std::string groups = m_groupsFileName;
  m_groupsFileName = path + "grp";
  // The current contents go before the file is read. If the reading then fails there is nothing to
  // return to, which is why callers fall back to NewConfiguration on false.
  DeleteContents();
  // ProcessImportedConfiguration may have filled this list with devices of the configuration being
  // dropped.
  ClearDevicesWithoutBaseKey();
  DocumentFileError error;
  const bool ok = ReadDocument(path, &error);
  m_groupsFileName = groups;
  GetDocumentServices().RebuildViews();
  SetModifiedFlag(0);
  return ok;
}

int& ScriptImportInProgress() { return GetOperationMarkers().scriptImport; }

std::string MakeScriptFileName(const std::string& base, const std::string& date, const std::string& time,
                               const std::string& extension) {
  std::string name = nbx::format("%s[%s %s].%s", base.c_str(), date.c_str(), time.c_str(), extension.c_str());
  // The replacement covers the whole name, base included: "10:30" becomes "10 30" and a base "a/b"
  // becomes "a-b". A folder must therefore be joined afterwards, as OnFileSaveToScript does.
  for (char& c : name) {
    if (c == ':') c = ' ';
    if (c == '/' || c == '\\') c = '-';
  }
  return name;
}

// ---- Post-import processing --------------------------------------------------------------------------

bool ProcessImportedConfiguration(int registry) {
  // A false return here or further down needs no undoing on the spot, because the import commands
  // roll back to their snapshot when the apply fails.
  if (!CheckFullIpsecDrMode(IsFullIPsecDRMode(), 1)) return false;
  CQuendalDocument* document = GetAppDocument();
  const bool network = GetApplyConfigurationType() == "network";
  if (!network) {
    ClearRegistry(registry, true);
    if (!CheckManagerFrontEnds()) return false;
    bool regeneration = false;
    if (CZephDevice::List* devices = GetZephDeviceList()) {
      const CBaseKeyIndexScope keyIndex;
      for (CZephDevice* device : *devices) {
        // A device that is neither in smart card mode nor has a serial number skips the slot
        // search and goes straight to the key check.
        const bool lookUp = device->IsSmartCardMode() || !device->GetSerialNumber().empty();
        if (lookUp)
          for (int slot = 0; slot < GetCryptoSlotCount(); ++slot) {
            // The first slot that yields the keys wins. With three slots and the keys in slot 1,
            // slot 0 is passed over, slot 1 is recorded and slot 2 is not tried.
            if (!device->LookUpBaseKeys(slot)) continue;
            device->SetSlotNumber(slot);
            device->InitSlotResources();
            if (const int pending = device->GetPendingKeyNumber()) {
              // The identifier is set in the slot first; only when that succeeds does the number
              // become the admin address and the pending number return to 0, so that it is not
              // applied twice.
              if (!device->SetBaseKeyIdentifier(slot, static_cast<std::uint32_t>(pending))) return false;
              device->SetAdminAddress(static_cast<std::uint32_t>(pending));
              device->SetPendingKeyNumber(0);
            }
            break;
          }
        // Also reached when no slot matched. A device failing this check does not fail the import;
        // it is collected and shown after the loop.
        if (!device->CheckKeysAndRegistration(1)) AddDeviceWithoutBaseKey(device);
        if (device->IsSmartCardRegenerationNeeded()) {
          GetDocumentServices().ShowSmartcardRegeneration();
          regeneration = true;
        }
        device->SetCikAttempts(GetCikMaxAttempts());
        device->SetRegisterAttempts(GetRegisterMaxAttempts());
      }
    }
    if (!NoDeviceWithoutBaseKey()) GetDocumentServices().ShowDevicesWithoutBaseKey();
    if (regeneration) GetDocumentServices().ShowSmartcardRegeneration();
    if (document) document->SetSessionCount(static_cast<std::uint32_t>(GetCryptoSlotCount()));
  } else if (!HasEarlyCommands()) {
    // Reached only by a network script without early commands, for which the import commands began
    // with a new configuration, so all its devices are marked.
    MarkAllDevicesToUpdate();
    MarkDevicesByModelState();
    if (document) document->UpdateAllViews(3);
  }
  // 1 is the view that goes with the topology tree and 2 the one with the domain tree; the root
  // chosen below must match. A missing view or root only skips the collapsing.
  const int kind = network ? 1 : 2;
  GetDocumentServices().SetActiveView(kind);
  CScriptApplyHost& host = GetScriptApplyHost();
  CXelTreeItem* root = network ? host.TopologyRoot() : host.DomainRoot();
  if (CDocumentView* view = GetDocumentView(kind); view && root) {
    SCollapse c{view};
    root->WalkSubtree(collapseItem, 0xFFFF0001u, &c);
    if (void* handle = root->GetTreeItemHandle()) view->SelectItem(handle);
  }
  if (document) document->SetModifiedFlag(1);
  return true;
}

// ---- The commands ---------------------------------------------------------------------------------

int CQuendalDocument::OnUpdateScriptCommand(unsigned commandId) {
  // The imports and the export mark the configuration as loading while they work on it, which
  // keeps these commands disabled for that time.
  if (IsConfigurationNotReady()) return 0;
  if (commandId == ID_FILE_NEW_FROM_SCRIPT_BOTH)
    return GetDocumentServices().GetCurrentUserCommandRights(22) && GetDocumentServices().GetCurrentUserCommandRights(23)
               ? 1
               : 0;
  // The network import needs right 22 and the security import 23; other ids, such as the export's,
  // fall to 24. The combined import above needs both 22 and 23.
  const int right = commandId == ID_FILE_NEW_FROM_SCRIPT_NETWORK ? 22 : commandId == ID_FILE_NEW_FROM_SCRIPT_SECURITY ? 23 : 24;
  return GetDocumentServices().GetCurrentUserCommandRights(right) ? 1 : 0;
}

void CQuendalDocument::OnFileNewFromScriptNetwork() {
  // The worker's wait keeps dispatching messages, so a second script command can arrive while the
  // first is still running; it is dropped here.
  if (ScriptCommandInProgress()) return;
  ScriptCommandInProgress() = 1;
  SetExpectedConfigurationType("network");
  FileNewFromScript(ID_FILE_NEW_FROM_SCRIPT_NETWORK);
  ScriptCommandInProgress() = 0;
  UpdateAllViews(3);
}

void CQuendalDocument::OnFileNewFromScriptSecurity() {
  if (ScriptCommandInProgress()) return;
  ScriptCommandInProgress() = 1;
  SetExpectedConfigurationType("security_policy");
  FileNewFromScript(ID_FILE_NEW_FROM_SCRIPT_SECURITY);
  ScriptCommandInProgress() = 0;
  UpdateAllViews(3);
}

void CQuendalDocument::OnFileNewFromScriptNetworkAndSecurity() {
  if (ScriptCommandInProgress()) return;
  // No expected type is set here, because the combined import sets one before each of its two
  // readings.
  ScriptCommandInProgress() = 1;
  FileNewFromScriptNetworkAndSecurity();
  ScriptCommandInProgress() = 0;
  UpdateAllViews(3);
}

// Reads and confirms before it changes anything, so a script that fails to parse or a Cancel in
// the dialog leaves the current configuration as it was.
void CQuendalDocument::FileNewFromScript(unsigned commandId) {
  const bool network = commandId == ID_FILE_NEW_FROM_SCRIPT_NETWORK;
  const auto chosen =
      askScriptFile(false, network ? IDS_SCRIPT_OPEN_NETWORK_TITLE : IDS_SCRIPT_OPEN_SECURITY_TITLE, {});
  if (!chosen) return;
  const std::string path = *chosen;
  // Descriptors left from an earlier reading would otherwise be applied together with the new
  // ones.
  ClearRegistry(1, false);
  CDocumentServices& services = GetDocumentServices();
  services.SetWaitCursor(true);
  std::uint32_t outcome = readScript("CQuendalDocument::FileNewFromScript", path);
  services.SetWaitCursor(false);
  // Needed before the confirmation, whose text shows the type, and before the apply, whose closing
  // processing depends on it.
  SetApplyConfigurationType(network ? "network" : "security_policy");
  if (readingFailed(outcome)) {
    showParsingFailure(outcome);
  } else if (DocumentHost().ConfirmScriptImport(fileNameOf(path)) == ui::kIdOk) {
    services.CloseAllObjectWindows();
    bool go = true;
    if (network) {
      ScriptImportInProgress() = 1;
      // Without early commands the network script starts from a new configuration. With them it
      // adds to the current one, so only the save question is asked.
      if (!HasEarlyCommands())
        go = NewConfiguration() != ui::kIdCancel;
      else
        go = askSaveFirst(*this);
    } else {
      go = askSaveFirst(*this);
    }
    if (go) {
      SetReuseBaseKeys(1);
      MarkConfigurationLoading();
      if (IsHideGuiXml()) services.BeginProcessingMode();
      ResetSelectiveDisplayFamilies();
      services.SetWaitCursor(true);
      JournalBeginImportFromScriptFile(static_cast<int>(commandId));
      // Taken before the removals below, so that a failed security import also brings back what
      // they take away.
      CConfigurationSnapshot before(*this);
      if (!network && !HasEarlyCommands()) {
        removeDomainItems();
        GetScriptApplyHost().QosRules().RemoveAll();
      }
      WriteScriptProbeLog("BEGIN : creating GUI configuration from " + path);
      const bool applied = [] {
        CQuendalDocument::ScriptChecksPass checks;
        return ApplyDescriptors(1, true);
      }();
      if (!applied) {
        // Marks the apply as failed for the journal choice below, which tests this value.
        outcome = kReadFailed;
        SetModifiedFlag(0);
        if (!before.Restore()) NewConfiguration();
      }
      UpdateAllViews(1);
      WriteScriptProbeLog("END   : creating GUI configuration from " + path);
      services.SetWaitCursor(false);
      if (outcome == kReadFailed)
        JournalImportFromScriptFileFailed(path, static_cast<int>(commandId));
      else
        JournalImportFromScriptFile(path, static_cast<int>(commandId));
    }
  }
  closingSteps();
}

void CQuendalDocument::FileNewFromScriptNetworkAndSecurity() {
  // Both paths are asked for before any state changes, so cancelling either dialog leaves nothing
  // to undo.
  const auto networkPath = askScriptFile(false, IDS_SCRIPT_OPEN_NETWORK_TITLE, {});
  if (!networkPath) return;
  const auto securityPath = askScriptFile(false, IDS_SCRIPT_OPEN_SECURITY_TITLE, {});
  if (!securityPath) return;
  CDocumentServices& services = GetDocumentServices();
  ScriptImportInProgress() = 1;
  if (!askSaveFirst(*this)) {
    closingSteps();
    return;
  }
  services.CloseAllObjectWindows();
  ClearRegistry(1, false);
  MarkConfigurationLoading();
  if (IsHideGuiXml()) services.BeginProcessingMode();
  SetExpectedConfigurationType("network");
  // Both scripts are read into the same registry before anything is applied, so a faulty security
  // script is found while the configuration is still untouched.
  std::uint32_t outcome = readScript("CQuendalDocument::FileNewFromScriptNetworkAndSecurity", *networkPath);
  if (!readingFailed(outcome)) {
    SetExpectedConfigurationType("security_policy");
    outcome = readScript("CQuendalDocument::FileNewFromScriptNetworkAndSecurity", *securityPath);
  }
  if (readingFailed(outcome)) {
    showParsingFailure(outcome);
    closingSteps();
    return;
  }
  SetApplyConfigurationType("network");
  // The operator has already answered the save question, so NewConfiguration should not find the
  // old changes still marked as unsaved.
  SetModifiedFlag(0);
  if (!HasEarlyCommands()) {
    if (NewConfiguration() == ui::kIdCancel) {
      closingSteps();
      return;
    }
    if (IsHideGuiXml()) services.BeginProcessingMode();
  }
  SetReuseBaseKeys(1);
  ResetSelectiveDisplayFamilies();
  JournalBeginImportFromScriptFile(ID_FILE_NEW_FROM_SCRIPT_NETWORK);
  // Passing false keeps the registry after this apply; it still holds the security descriptors
  // that the second apply needs.
  const bool networkApplied = applyImported(*this, *networkPath, false);
  if (!networkApplied) outcome = kReadFailed;
  if (outcome == kReadFailed)
    JournalImportFromScriptFileFailed(*networkPath, ID_FILE_NEW_FROM_SCRIPT_NETWORK);
  else
    JournalImportFromScriptFile(*networkPath, ID_FILE_NEW_FROM_SCRIPT_NETWORK);
  // A failed network part leaves nothing for the security policy to apply to.
  if (networkApplied) {
    SetApplyConfigurationType("security_policy");
    if (!HasEarlyCommands()) {
      removeDomainItems();
      GetScriptApplyHost().QosRules().RemoveAll();
    }
    JournalBeginImportFromScriptFile(ID_FILE_NEW_FROM_SCRIPT_SECURITY);
    // The snapshot taken inside this call already contains the network part, so a failure here
    // undoes the security part alone.
    if (!applyImported(*this, *securityPath, true)) outcome = kReadFailed;
  }
  // After a failed network part the outcome is still kReadFailed, so the security script is
  // journalled as failed too, although it was not applied.
  if (outcome == kReadFailed)
    JournalImportFromScriptFileFailed(*securityPath, ID_FILE_NEW_FROM_SCRIPT_SECURITY);
  else
    JournalImportFromScriptFile(*securityPath, ID_FILE_NEW_FROM_SCRIPT_SECURITY);
  closingSteps();
}

void CQuendalDocument::OnFileSaveToScript() {
  if (ScriptCommandInProgress()) return;
  ScriptCommandInProgress() = 1;
  std::string folder;
  GetConfigurationDirectory(folder);
  const std::string extension = ScriptText::text(IDS_SCRIPT_EXTENSION);
  const std::string date = nbx::time::formatLocaleLongDate(nbx::time::now());
  std::time_t t = static_cast<std::time_t>(nbx::time::now());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char time[32];
  // Formatted once and used in both proposed names, so the pair carries the same time. The colon
  // later becomes a blank: 14:05 appears as "14 05".
  std::strftime(time, sizeof time, "%H:%M", &tm);
  const std::string networkName = MakeScriptFileName(ScriptText::text(IDS_SCRIPT_NETWORK_BASE), date, time, extension);
  const auto network =
      askScriptFile(true, IDS_SCRIPT_EXPORT_NETWORK_TITLE, (fs::path(folder) / networkName).string());
  if (!network) {
    // Each early return must reset the marker itself; left at 1, it would block all the script
    // commands.
    ScriptCommandInProgress() = 0;
    return;
  }
  // Proposed beside the network script: the pair is written, and replaced, in one folder.
  const auto security = askScriptFile(
      true, IDS_SCRIPT_EXPORT_SECURITY_TITLE,
      (fs::path(*network).parent_path() /
       MakeScriptFileName(ScriptText::text(IDS_SCRIPT_SECURITY_BASE), date, time, extension))
          .string());
  if (!security) {
    ScriptCommandInProgress() = 0;
    return;
  }
  ScriptFilePaths paths{*network, *security};
  CDocumentServices& services = GetDocumentServices();
  // The commands that change the configuration stay disabled while the thread reads it.
  MarkConfigurationLoading();
  services.SetWaitCursor(true);
  // The thread works on the local paths, which outlive it because this call waits for its end.
  const win::DWORD code = runScriptWorker("CQuendalDocument::OnFileSaveToScript", ExportScriptFilesThread, &paths);
  services.SetWaitCursor(false);
  MarkConfigurationReady();
  // 2: the export's own message named what it refused.
  if (code == 0)
    JournalExportToScriptFiles(paths.network, paths.security);
  else if (code == 1)
    ShowScriptMessage(IDS_SCRIPT_EXPORT_FAILED, {paths.network, paths.security});
  ScriptCommandInProgress() = 0;
}
