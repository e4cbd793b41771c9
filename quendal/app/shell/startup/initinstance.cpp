// CQuendalApp::InitInstance: the start-up from an empty application object to a logged-in operator.
#include <filesystem>

#include "app/accessors.h"
#include "app/frameparts.h"
#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/settings.h"
#include "app/startup.h"
#include "certificates/packages.h"
#include "keys/installed.h"
#include "registration/database.h"
#include "kelvet/comrequest.h"
#include "kelvet/keyindex.h"
#include "kelvet/pkcscontext.h"
#include "model/classlist.h"
#include "platform/tools/tools.h"
#include "platform/ui/cursor.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/rq7300tools.h"
#include "document/selectivedisplay.h"

namespace win = nbx::win;
namespace tools = nbx::tools;
using nbx::ui::kMbIconError;

namespace {

// Empties and removes `folder` when it exists.
void RemoveFolder(const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return;
  tools::CleanDirectory(folder);
  tools::RemoveDirectoryTree(folder);
}

// The temporary folders of an earlier run are removed and the common data folder of the system
// disk moved onto the common one; FALSE when that move fails.
BOOL CleanTemporaryFolders() {
  std::string temp;
  GetTempFolderPath(temp);
  RemoveFolder(temp);
  RemoveFolder(temp + ".old");
  std::string systemWork = tools::GetSystemDiskTempWorkDirectory(0, 0);
  std::string work = tools::GetTempWorkDirectory(0, 0);
  if (systemWork != work) RemoveFolder(systemWork);
  std::string systemCommon = tools::GetSystemDiskVeldmarkCommonDirectory(0, 0);
  std::string common = tools::GetVeldmarkCommonDirectory(0, 0);
  std::error_code ec;
  if (systemCommon != common && std::filesystem::is_directory(systemCommon, ec))
    if (!tools::MoveDirectory(systemCommon, common, 1)) return 0;
  return 1;
}

}  // namespace

BOOL CQuendalApp::LoadSettings() {
  LoadColorSettings(m_Colors, 3);
  LoadApplicationSettings();
  m_bShowDomainDevices = 1;
  m_bSettingsLoaded = 1;
  return 1;
}

BOOL CQuendalApp::InitInstance(const std::vector<std::string>& args) {
  // The threads, register database and delegate mutexes.
  m_hThreadsMutex = win::CreateMutex(nullptr, 0, nullptr);
  if (!m_hRegisterDatabaseMutex) m_hRegisterDatabaseMutex = win::CreateMutex(nullptr, 0, nullptr);
  m_pDelegateMutex = new CMutex;
  if (!InitATL()) return 0;
  m_pszRegistryKey = ConsoleText::text(IDS_MAKER);
  m_pszProfileName = ConsoleText::text(IDS_PRODUCT);
  // A second instance leaves before it touches anything of the first's (its TFTP server above all).
  if (!CheckSingleInstance()) return 0;
  tools::StopSvc(tools::kInetdService);
  win::GetSystemInfo(&m_SystemInfo);

  // Command line.
  m_CmdInfo.SetDefaultDocumentPath();
  m_CmdInfo.SetDefaultServicesPath();
  m_CmdInfo.ParseCommandLine(args);
  if (m_CmdInfo.m_bInstall) return 0;

  if (!CleanTemporaryFolders()) return 0;
  if (!tools::ConfigureTftp()) return 0;
  LoadSettings();
  SetClientsIpsecSupport();
  if (!DefaultDocumentExists()) {
    SetNewConfigurationMode(1);
    m_CmdInfo.SetDefaultDocumentPath();
  }
  if (!m_CmdInfo.Validate()) return 0;
  if (tools::UninstallInetdService() != 0 || tools::InstallInetdService() != 0) return 0;
  m_hResources = kConsoleStrings;
  g_bLoadingConfiguration = 1;
  if (!OpenTrapLink()) return 0;
  ReadSpecialBehaviour(*this);

  // The card: sessions, delegate threads, rights keys.
  if (!OpenCardSessions()) return 0;
  // From here to the configuration's keys, the searches by identifier answer from one listing of the
  // card's keys (made again once the login shows the private ones).
  const CSecretKeyIndexScope keyIndex;
  CheckRightsKeys();

  // Users, profiles and the login.
  std::string configurationFolder;
  if (!GetConfigurationDirectory(configurationFolder)) {
    MessageBoxId(IDS_RESTORE_USERS_FAILED, kMbIconError);
    ExitApplication(1);
  }
  CCryptoSession* session = SlotCryptoSession(0);
  std::string preset;
  if (RestoreProfilesAndUsersFromFile(*session, RightsNbx, m_ProfileList, m_UserList) != 0) {
    MessageBoxId(IDS_INVALID_USERS_FILE);
    ClearUsers(m_UserList);
    ClearProfiles(m_ProfileList);
    preset = GetAdministratorLogin();
  }
  std::uint32_t address = GetLocalIpAddress();
  {
    // The login is only what an authentication gives: the preset never survives a cancelled or
    // closed dialog.
    std::string login = preset;
    CUserLoginDlg dlg(session, &m_ProfileList, &m_UserList, RightsNbx, login, ConsoleText::text(IDS_APP_TITLE),
                      nullptr, address);
    if (dlg.DoModal() != nbx::ui::kIdOk) login.clear();
    m_strLogin = login;
  }
  if (m_strLogin.empty()) ExitApplication(2);
  // The work after the login (the console's keys, folders, lists, the configuration) takes seconds
  // on a first start: the wait cursor and the processing window show it until the frame is up.
  nbx::ui::WaitCursor wait;
  CreateProcessingDialog();
  ShowProcessingDialog();
  CUser* user = FindUser(m_UserList, m_strLogin);
  m_strUserName = user ? user->m_login : std::string("Administrator");
  JournalLaunchApplication(m_strUserName, user ? user->m_profileName : std::string(), address);
  if (CPkcsContext::IsLKC4()) {
    DestroyPrivateRightsSignatureKey(*session, RightsNbx);
    DestroyPrivateRightsEncryptionKey(*session, RightsNbx);
  }

  // Personalisation keys, working folders, memory, display families, register lists, the console's
  // keys, services, SPI table.
  std::string persoKeys;
  CheckZodPersoKeysInstalled(persoKeys);
  if (!CreateZodKeysDirectories() || !CreateUserDirectories()) ExitApplication(2);
  if (!PreallocateRecordPool()) {
    MessageBoxId(IDS_APP_MEMORY_ERROR, kMbIconError);
    ExitApplication(2);
  }
  ResetSelectiveDisplayFamilies();
  if (!LoadToRegisterList(m_ToRegisterList) || !LoadSerialBlackList(m_SerialBlackList) ||
      !LoadSerialWhiteList(m_SerialWhiteList))
    ExitApplication(2);
  OpenManagerKeys();
  if (!LoadServicesFile(m_CmdInfo.m_strServicesPath)) return 0;
  ClearSpiAllocationTable();
  RemoveDeadPackageWorkFolders();

  // The document, the main frame and the configuration.
  if (!OpenStartupConfiguration()) return 0;
  m_hIdleWaitEvent = win::CreateEvent(nullptr, 0, 0, nullptr);
  FinishStartupConfiguration();
  LoadTypeNames(*this);
  CreateDummySessionKeys();
  return 1;
}
