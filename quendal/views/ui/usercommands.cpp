// The users, profiles and administrator password commands, and the import step that finds the
// console's keys on the card again after an import from the LKC1 format.
#include <unistd.h>

#include "app/accessors.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "app/settings.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "model/clients.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/rq7300tools.h"
#include "views/devicecommands.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/host.h"
#include "viewsupport.h"

namespace {

constexpr int kLkc1CardType = 2;

// Holds the replacement for the library's import. An empty function, the initial state, means
// LibraryImport is used.
ImportRightsProc& ImportProc() {
  static ImportRightsProc p;
  return p;
}
ExportRightsProc& ExportProc() {
  static ExportRightsProc p;
  return p;
}

// The library's calls with the program-wide lists; -1 without a card session or folder.
int LibraryImport(int source) {
  CQuendalApp* app = GetQuendalApp();
  CCryptoSession* session = app ? app->SlotCryptoSession(0) : nullptr;
  std::string folder;
  if (!session || !GetConfigurationDirectory(folder)) return -1;
  int* stored = GetLkc2MigrationMode();
  // The import works on a local copy of the mode, which starts as not chosen when no setting is
  // stored. The copy goes back into the setting whatever the result.
  EModeLKC2 mode = stored ? static_cast<EModeLKC2>(*stored) : ModeLKC2NotChosen;
  const int result =
      ImportRights(*session, folder, app->m_ProfileList, app->m_UserList, 0, source, ViewsHost().MainWindow(), mode);
  if (stored) *stored = mode;
  return result;
}

// Takes the session of slot 0 and the program's own lists like LibraryImport, but has no migration
// mode to carry.
int LibraryExport(int kind) {
  CQuendalApp* app = GetQuendalApp();
  CCryptoSession* session = app ? app->SlotCryptoSession(0) : nullptr;
  std::string folder;
  if (!session || !GetConfigurationDirectory(folder)) return -1;
  return ExportRights(*session, folder, app->m_ProfileList, app->m_UserList, 0, RightsNbx, kind,
                      ViewsHost().MainWindow());
}

// The length leaves out the terminating zero, so the buffer holds just the label's characters.
CBuffer Label(const char* text) { return CBuffer(text, std::strlen(text)); }

// The program's folder is the current folder again after the library's file dialogs.
void RestoreProgramFolder() {
  // An empty folder leaves the current one alone, and a failed change is ignored.
  const std::string folder = GetProgramFolder();
  if (folder.empty() || ::chdir(folder.c_str()) == 0) return;
}

}  // namespace

void SetImportRightsProc(ImportRightsProc proc) { ImportProc() = std::move(proc); }
void SetExportRightsProc(ExportRightsProc proc) { ExportProc() = std::move(proc); }

void CQuendalTreeView::RegisterUserCommands() {
  OnCommandWithGate(ID_VIEW_ADMINISTRATOR_PASSWORD, [this] { OnAdministratorPassword(); }, [](nbx::ui::CmdUI& ui) {
    // Three outcomes: disabled until the configuration is loaded, removed when the card is not
    // LKC4 or the user is not the administrator, enabled otherwise. PassGate is not used, so
    // neither a label edit nor the command right matters here.
    if (!IsConfigurationLoaded()) {
      ui.Enable(false);
      return;
    }
    if (!CPkcsContext::IsLKC4() || GetCurrentUserLogin() != GetAdministratorLogin()) {
      ui.Remove();
      return;
    }
    ui.Enable(true);
  });
  auto gate = [this](nbx::ui::CmdUI& ui) { PassGate(ui); };
  auto lkc1Gate = [this](nbx::ui::CmdUI& ui) {
    // When PassGate refuses, it has already disabled the command. Only after it agrees is the card
    // type checked, which can still switch the command off.
    if (PassGate(ui)) ui.Enable(!CPkcsContext::IsLKC4() && GetRq7300Type() == kLkc1CardType);
  };
  OnCommandWithGate(ID_VIEW_IMPORT_USERS, [this] { ImportUsersAndProfiles(0); }, gate);
  OnCommandWithGate(ID_VIEW_EXPORT_USERS, [this] { ExportUsersAndProfiles(0); }, gate);
  OnCommandWithGate(ID_VIEW_IMPORT_LKC1, [this] { ImportUsersAndProfiles(1); }, lkc1Gate);
  OnCommandWithGate(ID_VIEW_EXPORT_LKC1, [this] { ExportUsersAndProfiles(1); }, lkc1Gate);
}

void CQuendalTreeView::OnAdministratorPassword() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return;
  CChangePasswordDialog dialog(app->SlotCryptoSession(0), GetCurrentUserLogin(), &app->m_UserList,
                               &app->m_ProfileList, RightsNbx, 0, nullptr);
  dialog.DoModal();
}

// A result of 0 or more is success and -1 an error that is reported. Any other negative value ends
// without a message.
void CQuendalTreeView::ImportUsersAndProfiles(int source) {
  const int result = ImportProc() ? ImportProc()(source) : LibraryImport(source);
  RestoreProgramFolder();
  // After an import from LKC1 the key handles held by the program are looked up again on the card.
  // This happens before the result is examined and does not depend on it.
  if (source == 1) {
    try {
      CQuendalApp* app = GetQuendalApp();
      if (CCryptoSession* session = app ? app->SlotCryptoSession(0) : nullptr) {
        // The console's keys, as the LKC1 import left them on the card.
        SetSlotTokenKeyHandle(0, session->Find(Label("KNBX")).GetHandle());
        SetClientPasswordKey(session->Find(Label("KNBXCPSW")).GetHandle());
      }
      // The devices' base keys and the client groups' keys: one listing of the card answers them all.
      const CBaseKeyIndexScope keyIndex;
      if (CZephDevice::List* devices = GetZephDeviceList())
        for (CZephDevice* d : *devices) d->LookUpBaseKeys(0);
      if (CVpnClientGroup::List* groups = CVpnClientGroup::GetList())
        for (CVpnClientGroup* g : *groups)
          for (int slot = 0; slot < GetCryptoSlotCount(); ++slot)
            if (CCryptoSession* s = app ? app->SlotCryptoSession(slot) : nullptr) g->SetSlotKey(slot, s->Find(g->GetKeyLabel()));
    } catch (const CDravitException&) {
      // A card error ends the import here, so the migration mode is not saved and no success
      // message appears.
      ViewMessage(IDS_VIEW_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
      return;
    }
  }
  if (result >= 0) {
    SaveLkc2MigrationModeSetting();
    ViewMessage(IDS_VIEW_USERS_IMPORTED, nbx::ui::kMbIconInformation);
  } else if (result == -1) {
    ViewMessage(IDS_VIEW_USERS_IMPORT_ERROR, nbx::ui::kMbIconError);
  }
}

void CQuendalTreeView::ExportUsersAndProfiles(int kind) {
  // The result is read as for the import: 0 or more is success, -1 an error, and other negative
  // values stay silent.
  const int result = ExportProc() ? ExportProc()(kind) : LibraryExport(kind);
  RestoreProgramFolder();
  if (result >= 0)
    ViewMessage(IDS_VIEW_USERS_EXPORTED, nbx::ui::kMbIconInformation);
  else if (result == -1)
    ViewMessage(IDS_VIEW_USERS_EXPORT_ERROR, nbx::ui::kMbIconError);
}
