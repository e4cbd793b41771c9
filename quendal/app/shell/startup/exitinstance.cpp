// CQuendalApp::ExitInstance: the shut-down after the main window closed, or after a start-up that
// answered FALSE. Each step that depends on the start-up tests what it needs first.
#include "app/accessors.h"
#include "app/frameparts.h"
#include "app/quendalapp.h"
#include "app/settings.h"
#include "app/startup.h"
#include "kelvet/cryptosession.h"
#include "platform/tools/tools.h"
#include "qjournal/writers.h"
#include "registration/database.h"
#include "document/selectivedisplay.h"

int CQuendalApp::ExitInstance() {
  ReleaseStartupFrame();
  // A run that stopped before its settings were loaded (a refused second instance) touches neither
  // the TFTP server of the running instance nor the saved settings.
  if (m_bSettingsLoaded) nbx::tools::StopSvc(nbx::tools::kInetdService);
  ClearSelectiveDisplayFamilies();
  if (m_bSettingsLoaded && !m_pszRegistryKey.empty()) SaveExitSettings();
  if (m_bSettingsLoaded) SaveRegisterDatabase();
  if (m_hTokenLibrary) FreeTokenLibrary();
  if (!m_strLogin.empty()) JournalExitApplication(GetLocalIpAddress());
  if (CCryptoSession* session = SlotCryptoSession(0))
    for (CCryptoKey& key : m_DummyKeys)
      if (static_cast<unsigned long>(key) != 0) session->Destroy(key);
  return 0;
}
