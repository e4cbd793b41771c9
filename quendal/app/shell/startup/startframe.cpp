// The start-up from the document template to the main frame and its timer: the document and the
// frame made and the configuration opened, the modeless windows of the shell, timer 2010 and the
// processing mode around the opening.
#include <filesystem>
#include <memory>

#include "app/accessors.h"
#include "app/frameparts.h"
#include "app/helpers.h"
#include "app/mainframe.h"
#include "app/migration.h"
#include "app/rights.h"
#include "app/startup.h"
#include "docdialogs/systemrulesdlg.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "kelvet/pkcscontext.h"
#include "keys/kipa.h"
#include "keys/zodpools.h"
#include "model/clients.h"
#include "model/slotnumber.h"
#include "platform/tools/tools.h"
#include "platform/ui/cursor.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "views/treeview.h"
#include "app/viewsearch.h"

namespace {

// The console's model host: the application's answers with the document's.
class CConsoleModelHost : public DocumentModelHostOf<CTreeViewSearch<CQuendalModelHost>> {
 public:
  explicit CConsoleModelHost(CQuendalApp& app) : DocumentModelHostOf<CTreeViewSearch<CQuendalModelHost>>(app) {}
  // The selected item of the main frame's active view.
  CXelTreeItem* activeViewSelectedItem() override {
    CQuendalMainFrame* frame = GetMainFrameWindow();
    CQuendalTreeView* view = frame ? frame->GetActiveView() : nullptr;
    return view ? view->GetXelTreeItem(view->GetSelectedItem()) : nullptr;
  }
  void rebuildDomainView() override {
    if (CQuendalTreeView* view = GetMainDomainView()) view->ClearTree();
  }
  void refreshAllObjectWindows() override { RefreshObjectWindows(); }
  void refreshDevicesWithoutBaseKeyWindow() override { RefreshObjectWindows(ObjectWindowDevicesWithoutBaseKey); }
  void treeItemDestroyed(CXelTreeItem* item) override { ForgetItemHandle(item); }
};

struct StartupParts {
  std::unique_ptr<CConsoleModelHost> host;
  ModelHost* previousHost = nullptr;
  std::unique_ptr<CQuendalDocument> document;
  std::unique_ptr<CQuendalMainFrame> frame;
};
StartupParts& parts() {
  static StartupParts p;
  return p;
}

void EndOpening() { WriteProbeLog("END   : open current configuration"); }

// Opens `path` in the document as the framework's open command does; false when it cannot be read.
bool OpenDocumentFile(CQuendalDocument& document, const std::string& path) {
  document.DeleteContents();
  // The reader lists again the devices whose base keys the card lacks; the devices of the contents
  // just deleted (with the opening flag set, which skips their list clean-up) leave it here.
  ClearDevicesWithoutBaseKey();
  if (!document.OnOpenDocument(path)) return false;
  document.SetPathName(path);
  return true;
}

}  // namespace

// Releases the frame, the document and the model host the start-up installed.
void ReleaseStartupFrame() {
  if (CQuendalApp* app = GetQuendalApp()) app->m_pReleaseFrame = nullptr;
  StartupParts& p = parts();
  if (p.frame) p.frame->hide();
  p.frame.reset();
  if (CQuendalApp* app = GetQuendalApp()) app->m_pDocument = nullptr;
  if (p.document) {
    SetOpeningDocument(1);
    p.document->DeleteContents();
    ClearDevicesWithoutBaseKey();
    SetOpeningDocument(0);
  }
  p.document.reset();
  if (p.host) {
    if (&modelHost() == p.host.get()) setModelHost(p.previousHost);
    p.host.reset();
  }
}

BOOL CQuendalApp::OpenStartupConfiguration() {
  ReleaseStartupFrame();
  m_pReleaseFrame = ReleaseStartupFrame;
  StartupParts& p = parts();
  // The document template: the model host and the document's services of the console.
  p.host = std::make_unique<CConsoleModelHost>(*this);
  p.previousHost = setModelHost(p.host.get());
  // The modeless windows whose parent is the desktop.
  CreateProcessingDialog();
  if (m_bActiveProbePoints) OpenProbeLog();
  InstallClassDisplays();
  WriteProbeLog("BEGIN : open current configuration");
  MarkConfigurationLoading();
  ShowProcessingDialog();
  InitRegisterDatabase();
  // The LKC2 key migration (LKC4 only); it has shown its message when it fails.
  if (CPkcsContext::IsLKC4() && !MigrateLkc2SecretKeys(0)) {
    HideProcessingDialog();
    MarkConfigurationReady();
    return 0;
  }

  // The shell command: the frame and its views, then a new or the named configuration.
  g_bOpeningStartupDocument = 0;
  auto fail = [this] {
    HideProcessingDialog();
    MarkConfigurationReady();
    EndOpening();
    return 0;
  };
  p.document = std::make_unique<CQuendalDocument>();
  m_pDocument = p.document.get();
  p.frame = std::make_unique<CQuendalMainFrame>();
  if (p.frame->OnCreate() != 0) {
    ReleaseStartupFrame();
    return fail();
  }
  const std::string path = GetDocumentPath();
  std::error_code ec;
  const bool open = m_CmdInfo.m_nShellCommand == CQuendalCommandLineInfo::FileOpen ||
                    (!IsNewConfigurationMode() && std::filesystem::exists(path, ec));
  if (open ? !OpenDocumentFile(*p.document, m_CmdInfo.m_strFileName.empty() ? path : m_CmdInfo.m_strFileName)
           : !p.document->OnNewDocument()) {
    ReleaseStartupFrame();
    return fail();
  }
  p.frame->show();
  HideProcessingDialog();
  BeginProcessingMode();

  m_pTopologyView = p.frame->GetTopologyView();
  m_pDomainView = p.frame->GetDomainViewPane();
  m_pRealTopologyView = p.frame->GetRealTopologyView();
  m_pThirdPane = nullptr;

  // The configuration opened for good, now with the start-up's flags set.
  if (open) {
    const std::string file = p.document->GetPathName();
    p.document->GroupsFileName() = file + "grp";
    p.document->SetPathName(file + "-dummy");
    SetOpeningDocument(1);
    g_bOpeningStartupDocument = 1;
    OpenDocumentFile(*p.document, file);
    SetOpeningDocument(0);
    p.document->SetPathName(file);
  }
  SetKeysDeletionInProgress(0);
  if (IsNewConfigurationMode()) {
    SetNewConfigurationMode(0);
    m_CmdInfo.SetDefaultDocumentPath();
    p.document->SetPathName(GetDocumentPath());
  }
  JournalFileOpen(GetDocumentPath(), GetDocumentPath() + "grp");
  // Client groups whose key the card lacks: kept on the operator's yes, else an empty configuration.
  if (!CVpnClientGroup::GetGroupsWithoutKey().empty()) {
    if (MessageBoxId(IDS_KBG_KEYS_MISSING, nbx::ui::kMbYesNo | nbx::ui::kMbIconWarning) == nbx::ui::kIdYes)
      MessageBoxId(IDS_REMOVE_UNSUPPORTED_GROUPS, nbx::ui::kMbIconInformation);
    else
      p.document->NewConfiguration();
  }
  return CreateBackgroundMonitor() ? 1 : 0;
}

// The steps after the idle event: ZOD parameters and KIPA stores, timer 2010, the checks
// of the configuration read, the end of the loading.
void FinishStartupConfiguration() {
  CQuendalMainFrame* frame = GetMainFrameWindow();
  LoadZodParameters();
  OpenKipaKeyStores();
  if (frame) nbx::win::SetTimer(frame->GetSafeHwnd(), kFrameTimerId, kFrameTimerPeriod, nullptr);
  // A configuration the program no longer supports is replaced by a new one.
  if (CQuendalDocument* d = GetAppDocument())
    if (!WarnUnsupportedDevicesAndPolicies()) d->NewConfiguration();
  g_bLoadingConfiguration = 0;
  MarkConfigurationReady();
  EndProcessingMode();
  if (CQuendalDocument* d = GetAppDocument()) d->UpdateAllViews(1);
  if (frame) frame->RefreshViews();
  EndOpening();
}
