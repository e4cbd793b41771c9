// The five manager backup commands of the document.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "document/backup.h"
#include "document/backupcommands.h"
#include "document/document.h"
#include "document/host.h"
#include "document/resource.h"
#include "dravit/dravit.h"
#include "model/services.h"
#include "platform/base/format.h"
#include "platform/base/time.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "qjournal/writers.h"
#include "rq7300tools/rq7300tools.h"

namespace fs = std::filesystem;
namespace win = nbx::win;

namespace {


// The parts are joined as they come and callers append a file or folder name directly, so the
// directory part must already end with a separator.
std::string backupAppFolder() { return nbx::tools::GetAppDrive() + nbx::tools::GetAppDirectory(); }

// Gives local time as hours and minutes, such as "14:05". The colon is not kept in file names:
// MakeBackupFileName turns it into a space.
std::string timeWithoutSecondsText() {
  std::time_t t = static_cast<std::time_t>(nbx::time::now());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

std::string fileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

// The chosen path, with the default extension when it has none; nothing when cancelled.
std::optional<std::string> askFile(bool save, unsigned title, unsigned filter, const std::string& initial,
                                   const std::string& extension) {
  nbx::ui::FileRequest r;
  r.save = save;
  r.caption = ConsoleText::text(title);
  r.filter = ConsoleText::text(filter);
  r.initialPath = initial;
  auto chosen = nbx::ui::presenter().chooseFile(r);
  // A dialog that returns an empty path counts as cancelled, so callers only have to test the
  // optional.
  if (!chosen || chosen->empty()) return std::nullopt;
  // The dot is added here, so the extension is passed without one: "/tmp/keys" with "mkb" becomes
  // "/tmp/keys.mkb", while "/tmp/keys.old" stays as typed. The import commands pass an empty
  // extension and get the path exactly as chosen.
  if (!extension.empty() && fs::path(*chosen).extension().empty()) *chosen += "." + extension;
  return chosen;
}

// Peeks without removing, because PumpMessage takes the message from the queue itself. The loop
// ends when the queue is empty or when PumpMessage returns false.
void pumpBackupMessages() {
  win::MSG msg;
  win::WinThread* thread = win::CurrentThread();
  while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE))
    if (!thread->PumpMessage()) break;
}

// Starts the worker with the frame busy and waits for it, keeping messages moving; its exit code.
// The frame stays busy: the caller restores the arrow cursor.
win::DWORD runBackupWorker(const char* handler, win::DWORD (*worker)(void*), void* param) {
  DocumentHost().SetFrameCursor(true);
  win::WinThread* thread = BeginThreadOrExit(worker, param);
  // The handle is read after the thread has started, which works because each worker clears
  // m_bAutoDelete before doing anything else. The thread object therefore outlives the thread and
  // is deleted at the end of this function.
  win::HANDLE handle = thread->m_hThread;
  for (;;) {
    // The queue is emptied before each wait. MsgWaitForMultipleObjects wakes for input that is new
    // since the last look at the queue, so a message left there could stay unhandled until the
    // next one arrives.
    pumpBackupMessages();
    win::DWORD r = win::MsgWaitForMultipleObjects(1, &handle, 0, win::INFINITE, win::QS_ALLINPUT);
    // The first value means the thread has ended, the next one that input is waiting. Any other
    // value is logged, shown and followed by ExitProgram, since the worker still uses parameters
    // on the caller's stack and the command cannot simply return.
    if (r == win::WAIT_OBJECT_0) break;
    if (r == win::WAIT_OBJECT_0 + 1) continue;
    DocumentHost().SetFrameCursor(false);
    std::string text = nbx::insertArgs(ConsoleText::text(IDS_WAIT_FAILED), {std::to_string(static_cast<int>(r))});
    ReportRecord(DRAVIT_ERROR, "quendaldocument_workstationbackup", __LINE__, std::string(handler) + "() : " + text);
    nbx::ui::messageBox(text, nbx::ui::kMbIconError, AppTitle());
    GetDocumentServices().ExitProgram(2);
  }
  // Starts at 0, the workers' failure value, and is read before the thread object is deleted.
  win::DWORD code = 0;
  win::GetExitCodeThread(handle, &code);
  delete thread;
  return code;
}

// Only exit code 1 is success. Any other code ends the command here without a message or a journal
// entry, so error texts have to come from the operation itself.
void finishCommand(win::DWORD code, unsigned success, int (*journal)(const std::string&), const std::string& path) {
  if (code != 1) return;
  MessageBoxId(success, nbx::ui::kMbIconInformation);
  journal(path);
}

// Adapts an operation that takes an archive path to the thread signature. The parameter must point
// to a std::string that lives until the thread ends; the commands pass a local and runBackupWorker
// waits for the thread.
template <class F>
win::DWORD runOnThread(void* param, F operation) {
  win::CurrentThread()->m_bAutoDelete = false;
  return operation(*static_cast<const std::string*>(param)) ? 1 : 0;
}

win::DWORD ImportKeysThread(void* p) { return runOnThread(p, ImportKeysFromArchive); }
win::DWORD ExportKeysThread(void* p) { return runOnThread(p, ExportKeysToArchive); }
win::DWORD ImportSmartCardKeysThread(void* p) { return runOnThread(p, ImportSmartCardKeysFromArchive); }
// Clears automatic deletion first, as runOnThread does, because runBackupWorker still needs the
// thread object for the handle and the exit code.
win::DWORD ImportAllWorker(void* p) {
  win::CurrentThread()->m_bAutoDelete = false;
  return ImportAllThread(p);
}
win::DWORD ExportAllWorker(void* p) {
  win::CurrentThread()->m_bAutoDelete = false;
  return ExportAllThread(p);
}

// Links each command to the right number handed to GetCommandUserRights. A new backup command
// needs a row here, otherwise CheckBackupCommandRight answers 0 and the command stays disabled.
constexpr struct {
  unsigned command;
  unsigned right;
} kBackupRights[] = {{ID_BACKUP_IMPORT_KEYS, 6}, {ID_BACKUP_EXPORT_KEYS, 7}, {ID_BACKUP_IMPORT_ALL, 10},
                     {ID_BACKUP_EXPORT_ALL, 11}, {ID_BACKUP_IMPORT_SMART_CARD_KEYS, 12}};

}  // namespace

int CDocumentHost::CheckBackupCommandRight(unsigned commandId) {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return 0;
  for (const auto& r : kBackupRights)
    if (r.command == commandId) return GetCommandUserRights(r.right, app->m_strLogin, 0, app->m_ProfileList, app->m_UserList);
  return 0;
}


// Builds a bare file name, not a path, since slashes are replaced too. Base "Keys", date
// "3/5/2024", time "14:05" and extension "mkb" first give "Keys[3/5/2024 14:05].mkb", then
// "Keys[3-5-2024 14 05].mkb". A slash from the locale's date would otherwise be read as a folder
// separator.
std::string MakeBackupFileName(const std::string& base, const std::string& date, const std::string& time,
                               const std::string& extension) {
  std::string name = nbx::format("%s[%s %s].%s", base.c_str(), date.c_str(), time.c_str(), extension.c_str());
  for (char& c : name) {
    if (c == ':') c = ' ';
    if (c == '/') c = '-';
  }
  return name;
}

int CQuendalDocument::OnUpdateManagerBackupCommand(unsigned commandId) {
  // Readiness is tested first, so no right is looked up while the configuration is not ready.
  if (IsConfigurationNotReady()) return 0;
  return DocumentHost().CheckBackupCommandRight(commandId) ? 1 : 0;
}

void CQuendalDocument::OnFileNbxWorkstationBackupManagementImportKeys() {
  auto chosen = askFile(false, IDS_IMPORT_KEYS_TITLE, IDS_MKB_FILTER, {}, {});
  if (!chosen) return;
  std::string path = FoldAccentedLetters(*chosen);
  // When folding changes the path, the import works on a copy under the folded name. The journal
  // and the messages still use the path the user chose.
  const bool copied = path != *chosen;
  if (copied) {
    std::error_code ec;
    fs::copy_file(*chosen, path, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) {
      MessageBoxId3(IDS_COPY_FILE_FAILED, *chosen, path, nbx::format("0x%X", static_cast<unsigned>(ec.value())),
                    nbx::ui::kMbIconError);
      return;
    }
  }
  win::DWORD code = runBackupWorker("CQuendalDocument::OnFileNbxWorkstationBackupManagementImportKeys",
                                    ImportKeysThread, &path);
  // The copy is removed whether or not the import succeeded, and a failure to remove it does not
  // change the result.
  if (copied) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  DocumentHost().SetFrameCursor(false);
  // Views are refreshed even after a failure: ImportKeysFromArchive can import some key files and
  // rebind the document before it returns 0 for another.
  UpdateAllViews(1);
  finishCommand(code, IDS_KEYS_IMPORTED, JournalImportKeys, *chosen);
}

void CQuendalDocument::OnFileNbxWorkstationBackupManagementExportKeys() {
  const std::string name = MakeBackupFileName(ConsoleText::text(IDS_KEYS_BACKUP_BASE),
                                              nbx::time::formatLocaleLongDate(nbx::time::now()),
                                              timeWithoutSecondsText(), ConsoleText::text(IDS_MKB_EXTENSION));
  auto chosen = askFile(true, IDS_EXPORT_KEYS_TITLE, IDS_MKB_FILTER, backupAppFolder() + name,
                        ConsoleText::text(IDS_MKB_EXTENSION));
  if (!chosen) return;
  // The worker receives a pointer to this local, which stays valid because runBackupWorker returns
  // only after the thread has ended.
  std::string path = *chosen;
  win::DWORD code = runBackupWorker("CQuendalDocument::OnFileNbxWorkstationBackupManagementExportKeys",
                                    ExportKeysThread, &path);
  DocumentHost().SetFrameCursor(false);
  finishCommand(code, IDS_KEYS_EXPORTED, JournalExportKeys, *chosen);
}

void CQuendalDocument::OnFileNbxWorkstationBackupManagementImportKeysAndFiles() {
  auto chosen = askFile(false, IDS_IMPORT_ALL_TITLE, IDS_MKFB_FILTER, {}, {});
  if (!chosen) return;
  ImportAllParams params;
  // ImportAll joins the two parts again with a slash: "/data/full.bin" is passed as "/data" and
  // "full.bin". The temporary folder is emptied by ImportAll before and after use.
  params.folder = fs::path(*chosen).parent_path().string();
  params.name = fileNameOf(*chosen);
  params.tempFolder = nbx::tools::GetTempWorkDirectory(0, 0);
  win::DWORD code = runBackupWorker("CQuendalDocument::OnFileNbxWorkstationBackupManagementImportKeysAndFiles",
                                    ImportAllWorker, &params);
  DocumentHost().SetFrameCursor(false);
  UpdateAllViews(1);
  finishCommand(code, IDS_ALL_IMPORTED, JournalImportAll, *chosen);
}

void CQuendalDocument::OnFileNbxWorkstationBackupManagementExportKeysAndFiles() {
  // Date and time are read once for both names, so the outer archive and the keys archive inside
  // it carry the same stamp even if the minute changes meanwhile.
  const std::string date = FoldAccentedLetters(nbx::time::formatLocaleLongDate(nbx::time::now()));
  const std::string time = timeWithoutSecondsText();
  const std::string name =
      MakeBackupFileName(ConsoleText::text(IDS_FULL_BACKUP_BASE), date, time, ConsoleText::text(IDS_MKFB_EXTENSION));
  const std::string inner =
      MakeBackupFileName(ConsoleText::text(IDS_KEYS_BACKUP_BASE), date, time, ConsoleText::text(IDS_MKB_EXTENSION));
  auto chosen = askFile(true, IDS_EXPORT_ALL_TITLE, IDS_MKFB_FILTER, backupAppFolder() + name,
                        ConsoleText::text(IDS_MKFB_EXTENSION));
  if (!chosen) return;
  ExportAllParams params;
  params.archivePath = *chosen;
  params.archiveName = fileNameOf(*chosen);
  params.tempFolder = nbx::tools::GetTempWorkDirectory(0, 0);
  // ExportAll uses only the last part of this path and creates the keys archive in its own staging
  // folder.
  params.keysArchivePath = params.tempFolder + "/" + inner;
  win::DWORD code = runBackupWorker("CQuendalDocument::OnFileNbxWorkstationBackupManagementExportKeysAndFiles",
                                    ExportAllWorker, &params);
  DocumentHost().SetFrameCursor(false);
  finishCommand(code, IDS_ALL_EXPORTED, JournalExportAll, *chosen);
}

void CQuendalDocument::OnFileYrtManagementImportSmartCardBaseKeys() {
  auto chosen = askFile(false, IDS_IMPORT_SCK_TITLE, IDS_SCK_FILTER, {}, {});
  if (!chosen) return;
  std::string path = *chosen;
  win::DWORD code = runBackupWorker("CQuendalDocument::OnFileYrtManagementImportSmartCardBaseKeys",
                                    ImportSmartCardKeysThread, &path);
  DocumentHost().SetFrameCursor(false);
  // Refreshes the views whatever the exit code, since an import that stops at a later key file has
  // already reloaded the earlier ones.
  UpdateAllViews(1);
  finishCommand(code, IDS_KEYS_IMPORTED, JournalImportKeysForYrt, *chosen);
}
