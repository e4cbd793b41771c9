// The File commands of the document: New, Open, Save and Save as, the reset to an empty
// configuration from the template, and the checks run after a configuration was read. The program
// always works on one working file: a chosen file is read under a "-dummy" path, then the document
// takes the working file's path again, so that a later Save never writes the chosen file.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/accessors.h"
#include "app/checks.h"
#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "document/document.h"
#include "document/host.h"
#include "document/resource.h"
#include "document_internal.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/keys.h"
#include "model/manager.h"
#include "model/resource.h"
#include "model/objectparams.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/base/paths.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "document/selectivedisplay.h"

namespace fs = std::filesystem;
namespace ui = nbx::ui;

int ConfigurationSwitchInProgress = 0;
int ReadingChosenFile = 0;

namespace {

constexpr const char* kFcTemplateName = "nbx_data.nbx-new";
constexpr const char* kFcDummySuffix = "-dummy";

// The chosen path with the default extension when it has none; nothing when cancelled.
std::optional<std::string> fcAskFile(bool save, unsigned title, unsigned filter, const std::string& initial,
                                     const std::string& extension) {
  ui::FileRequest r;
  r.save = save;
  r.caption = ConsoleText::text(title);
  r.filter = ConsoleText::text(filter);
  r.initialPath = initial;
  auto chosen = ui::presenter().chooseFile(r);
  if (!chosen || chosen->empty()) return std::nullopt;
  if (!extension.empty() && fs::path(*chosen).extension().empty()) *chosen += "." + extension;
  return chosen;
}

bool fcExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void fcRemove(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void fcEnterProgramFolder() {
  std::error_code ec;
  const std::string folder = GetProgramFolder();
  if (!folder.empty()) fs::current_path(folder, ec);
}

// The cause of a failed read, in words.
std::string fcReadFailureCause(const DocumentFileError& e) {
  static const char* const kCauses[] = {"",
                                        "the file is damaged",
                                        "the file is read-only",
                                        "the file ends too early (it is truncated)",
                                        "the file is write-only",
                                        "the file holds a bad reference",
                                        "the file holds an unknown kind of object",
                                        "the file holds an object of an unknown version",
                                        "the file is not a configuration file"};
  if (e.cause >= 1 && e.cause <= 8) return kCauses[e.cause];
  return FormatFileExceptionCause(e.fileError);
}

std::vector<std::string> fcGroupsWithoutKeyNames() {
  std::vector<std::string> names;
  for (CVpnClientGroup* g : CVpnClientGroup::GetGroupsWithoutKey()) names.push_back(g->GetName());
  return names;
}

// New Kd and Ka keys for an object whose key names are empty.
template <class T>
void fcGiveMissingKeys(T* object) {
  if (object->GetKd().GetKdName().empty()) object->GetKd().Generate(1);
  if (object->GetKa().GetKaName().empty()) object->GetKa().Generate(1, 1);
}

}  // namespace

std::string GetNewConfigurationTemplatePath() { return nbx::paths::join(GetProgramFolder(), kFcTemplateName); }

bool WriteNewConfigurationTemplate(const std::string& path) {
  // An empty configuration: the root manager at the domain root and in the topology, the default
  // display family; nothing of the running configuration is written.
  CQuendalDocument document;
  ResetSelectiveDisplayFamilies();
  CVpnManager* manager = CVpnManager::CreateRoot(ModelText::text(IDS_TYPE_MANAGER), 0, 30, 3, 600);
  if (!manager) return false;
  auto* topology = new CXelTreeItem(GetInternet(), nullptr);
  topology->AddChild(manager);
  DocumentRoot(RootSlotTopology) = topology;
  DocumentRoot(RootSlotDomain) = GetDomainViewRootItem();
  document.GroupsFileName().clear();
  DocumentFileError error;
  const bool ok = document.WriteDocument(path, &error);
  document.DeleteContents();
  ClearSelectiveDisplayFamilies();
  return ok;
}

// ---- Save as ------------------------------------------------------------------------------------------

int CQuendalDocument::SaveConfigurationAs() {
  const int wasModified = IsModified();
  std::string proposal;
  GetTimedBackupPath(proposal);
  const auto file = fcAskFile(true, IDS_BACKUP_CONFIGURATION_TITLE, IDS_CONFIGURATION_FILTER, proposal, "nbx");
  if (!file) return 0;
  m_groupsFileName.clear();
  std::string groupsFile;
  CObjectList<CVpnClientGroup>* groups = GetClientGroupListOfPlane(1);
  if (AreClientGroupsLoaded() || (groups && !groups->empty())) {
    std::string proposed = *file;
    if (proposed.size() >= 4 && proposed.compare(proposed.size() - 4, 4, ".nbx") == 0) proposed += "grp";
    if (MessageBoxId(IDS_SAVE_GROUPS_QUESTION, ui::kMbYesNo | ui::kMbIconQuestion) == ui::kIdYes) {
      const auto chosen = fcAskFile(true, IDS_BACKUP_CONFIGURATION_TITLE, IDS_GROUPS_FILTER, proposed, "nbxgrp");
      if (!chosen) return 0;
      groupsFile = *chosen;
    }
  }
  // Only the files this attempt creates go when it fails: a file it replaces stays as it was.
  const bool fileExisted = fcExists(*file);
  const bool groupsExisted = !groupsFile.empty() && fcExists(groupsFile);
  m_groupsFileName = groupsFile;
  const int saved = OnSaveDocument(*file);
  m_groupsFileName.clear();
  if (saved) {
    MessageBoxId(IDS_CONFIGURATION_SAVED, ui::kMbIconInformation);
    SetModifiedFlag(wasModified);
    if (m_saveAs) JournalFileSaveAs(*file, groupsFile);
  } else {
    MessageBoxId(IDS_CONFIGURATION_NOT_SAVED, ui::kMbIconError);
    if (!fileExisted) fcRemove(*file);
    if (!groupsFile.empty() && !groupsExisted) fcRemove(groupsFile);
  }
  fcEnterProgramFolder();
  return saved ? 1 : 0;
}

void CQuendalDocument::OnFileSaveAs() {
  m_saveAs = 1;
  SaveConfigurationAs();
  m_saveAs = 0;
}

void CQuendalDocument::OnFileSave() {
  WriteDocumentProbeLog("BEGIN : save current configuration");
  SaveConfiguration();
  WriteDocumentProbeLog("END   : save current configuration");
  JournalFileSave();
}

// ---- New ----------------------------------------------------------------------------------------------

namespace {
// The save question before the configuration is replaced: 7 when nothing was asked, 6 when the
// copy was written, 7 for No, 2 when the operator cancelled or the copy was not written.
int fcAskSaveBeforeReplacing(CQuendalDocument& document) {
  if (!document.IsModified()) return ui::kIdNo;
  const int answer = MessageBoxId(IDS_SAVE_CURRENT_QUESTION, ui::kMbYesNoCancel | ui::kMbIconQuestion);
  if (answer == ui::kIdYes && !document.SaveConfigurationAs()) return ui::kIdCancel;
  return answer;
}

// The running configuration's contents go. Client groups go with their tree items; those no view
// has shown yet (a reset before the views' first build) go here, with their clients.
void fcReleaseContents(CQuendalDocument& document) {
  document.DeleteContents();
  ClearDevicesWithoutBaseKey();
  for (int kind = 1; kind <= 2; ++kind)
    for (CObjectList<CVpnClientGroup>* list : {CVpnClientGroup::GetListOfKind(kind), GetClientGroupListOfPlane(kind)})
      while (list && !list->empty()) delete list->front();
}

// Reads `path` as the framework opens a document (its contents replaced).
int fcOpenDocumentFile(CQuendalDocument& document, const std::string& path) {
  fcReleaseContents(document);
  const int ok = document.OnOpenDocument(path);
  GetDocumentServices().RebuildViews();
  return ok;
}
}  // namespace

void CQuendalDocument::resetToNewConfiguration() {
  CDocumentServices& services = GetDocumentServices();
  services.CloseAllObjectWindows();
  SetNewConfigurationMode(1);
  const std::string templatePath = GetNewConfigurationTemplatePath();
  // Delivered with the program; made again with the writer when it went missing. The writer builds
  // the blank configuration in the document's roots and the model's lists: the running
  // configuration leaves them first, or its objects would outlive it unreachable.
  if (!fcExists(templatePath)) {
    fcReleaseContents(*this);
    WriteNewConfigurationTemplate(templatePath);
  }
  EmptyClassList(m_classList);
  m_groupsFileName.clear();
  ClearDevicesWithoutBaseKey();
  CVpnClientGroup::GetGroupsWithoutKey().clear();
  SetPathName(templatePath + kFcDummySuffix);
  SetModifiedFlag(0);
  ReadingChosenFile = 0;
  g_bOpeningStartupDocument = 0;
  m_groupsFileName = kNoGroupsFile;
  fcOpenDocumentFile(*this, templatePath);
  m_groupsFileName.clear();
  SetNewConfigurationMode(0);
  SetPathName(AppDocumentPath());
  ResetKeyNameCounters();
  ClearSpiAllocationTable();
  GetDocumentValues().changeKeysAtDate = -1;
  GetDocumentValues().updateAtDate = -1;
}

int CQuendalDocument::NewConfiguration() {
  const int answer = fcAskSaveBeforeReplacing(*this);
  if (answer == ui::kIdCancel) return answer;
  resetToNewConfiguration();
  return answer;
}

void CQuendalDocument::OnFileNew() {
  // Asked before anything changes: Cancel leaves the configuration, the display families and the
  // journal as they were.
  if (fcAskSaveBeforeReplacing(*this) == ui::kIdCancel) return;
  CDocumentServices& services = GetDocumentServices();
  WriteDocumentProbeLog("BEGIN : new blank configuration");
  MarkConfigurationLoading();
  services.BeginProcessingMode();
  ResetSelectiveDisplayFamilies();
  ConfigurationSwitchInProgress = 1;
  resetToNewConfiguration();
  ConfigurationSwitchInProgress = 0;
  services.EndProcessingMode();
  MarkConfigurationReady();
  WriteDocumentProbeLog("END   : new blank configuration");
  JournalFileNew();
}

// ---- Open ---------------------------------------------------------------------------------------------

void CQuendalDocument::OnFileOpen() {
  if (fcAskSaveBeforeReplacing(*this) == ui::kIdCancel) return;
  const int processing = DocumentHost().CountProcessingTrapRequests();
  if (processing >= 1) {
    MessageBoxIdNumber(IDS_TRAPS_IN_PROCESS, processing, ui::kMbIconWarning);
    return;
  }
  std::string folder;
  GetConfigurationDirectory(folder);
  GetDocumentServices().CloseAllObjectWindows();
  const auto file =
      fcAskFile(false, IDS_RESTORE_CONFIGURATION_TITLE, IDS_CONFIGURATION_FILTER, nbx::paths::join(folder, "*.nbx"), "");
  if (!file) return;
  std::string groupsFile;
  if (!IsFullIPsecDRMode() && MessageBoxId(IDS_OPEN_GROUPS_QUESTION, ui::kMbYesNo | ui::kMbIconQuestion) == ui::kIdYes) {
    const std::string near = nbx::paths::join(fs::path(*file).parent_path().string(), "*.nbxgrp");
    const auto chosen = fcAskFile(false, IDS_RESTORE_CONFIGURATION_TITLE, IDS_GROUPS_FILTER, near, "");
    if (!chosen) return;
    groupsFile = *chosen;
  }
  OpenChosenConfiguration(*file, groupsFile);
}

void CQuendalDocument::OpenChosenConfiguration(const std::string& file, const std::string& groupsFile) {
  CDocumentServices& services = GetDocumentServices();
  // The running configuration's class list and key names go only once a file is certain to be read.
  EmptyClassList(m_classList);
  ResetKeyNameCounters();
  ClearSpiAllocationTable();
  m_groupsFileName.clear();
  const bool withGroups = !groupsFile.empty();
  const std::string probe = withGroups ? file + ", " + groupsFile : file;

  ConfigurationSwitchInProgress = 1;
  ClearDevicesWithoutBaseKey();
  CVpnClientGroup::GetGroupsWithoutKey().clear();
  SetPathName(file + kFcDummySuffix);
  SetModifiedFlag(0);
  m_groupsFileName = withGroups ? groupsFile : kNoGroupsFile;
  if (!withGroups) SetOpeningDocument(1);
  ReadingChosenFile = 1;
  WriteDocumentProbeLog("BEGIN : opening " + probe);
  MarkConfigurationLoading();
  services.BeginProcessingMode();
  ResetSelectiveDisplayFamilies();

  DocumentFileError error;
  DeleteContents();
  ClearDevicesWithoutBaseKey();
  const bool read = ReadDocument(file, &error);
  services.RebuildViews();
  if (!read) {
    // What was half read is released; the console goes on with a new configuration.
    if (!withGroups) SetOpeningDocument(0);
    ReadingChosenFile = 0;
    m_groupsFileName.clear();
    SetPathName(AppDocumentPath());
    services.EndProcessingMode();
    MarkConfigurationReady();
    WriteDocumentProbeLog("END   : opening " + probe);
    MessageBoxId2(IDS_CONFIGURATION_UNREADABLE, error.fileName.empty() ? file : error.fileName,
                  fcReadFailureCause(error), ui::kMbIconError);
    resetToNewConfiguration();
    ConfigurationSwitchInProgress = 0;
    UpdateAllViews(3);
    return;
  }
  JournalFileOpen(file, withGroups ? groupsFile : std::string(), fcGroupsWithoutKeyNames());
  if (!withGroups) SetOpeningDocument(0);
  m_groupsFileName.clear();
  if (withGroups) {
    if (!NoDeviceWithoutBaseKey()) services.ShowDevicesWithoutBaseKey();
    if (!CVpnClientGroup::GetGroupsWithoutKey().empty())
      MessageBoxId(IDS_KBG_KEYS_NOT_FOUND, ui::kMbIconInformation);
  }
  SetPathName(AppDocumentPath());
  if (!WarnUnsupportedDevicesAndPolicies()) {
    services.EndProcessingMode();
    MarkConfigurationReady();
    WriteDocumentProbeLog("END   : opening " + probe);
    resetToNewConfiguration();
    ConfigurationSwitchInProgress = 0;
    UpdateAllViews(3);
    return;
  }
  WriteDocumentProbeLog("END   : opening " + probe);
  ConfigurationSwitchInProgress = 0;
  fcEnterProgramFolder();
  MarkAllDevicesToUpdate();
  MarkDevicesByModelState();
  services.EndProcessingMode();
  MarkConfigurationReady();
  UpdateAllViews(3);
}

// ---- After a configuration was read -------------------------------------------------------------------

int WarnUnsupportedDevicesAndPolicies() {
  constexpr unsigned kWarning = ui::kMbIconWarning;
  if (CVpnDevice::List* older = GetConfigDeviceList())
    for (CVpnDevice* d : *older)
      if (!dynamic_cast<CZephDevice*>(d)) return MessageBoxId(IDS_JXB_NOT_SUPPORTED, kWarning), 0;
  auto unsupported = [](std::uint16_t level) { return level == 2 || level == 3; };
  if (CVpnDomain::List* domains = CVpnDomain::GetListOfKind(1))
    for (CVpnDomain* d : *domains)
      if (unsupported(d->GetSecurityLevel())) return MessageBoxId(IDS_DOMAIN_POLICY_NOT_SUPPORTED, kWarning), 0;
  if (CVpnSystem::List* systems = CVpnSystem::GetListOfKind(1))
    for (CVpnSystem* s : *systems)
      if (unsupported(s->GetMinimalSecurity())) return MessageBoxId(IDS_SYSTEM_POLICY_NOT_SUPPORTED, kWarning), 0;
  if (CVpnSupervisor::List* supervisors = CVpnSupervisor::GetListOfKind(1))
    for (CVpnSupervisor* s : *supervisors)
      if (unsupported(s->GetMinimalSecurity())) return MessageBoxId(IDS_SYSTEM_POLICY_NOT_SUPPORTED, kWarning), 0;

  // The card numbers of the configuration within the slots present.
  if (CQuendalDocument* document = AppDocument()) {
    const std::uint32_t present = static_cast<std::uint32_t>(std::max(0, GetDocumentServices().GetCryptoSlotCount()));
    if (present < document->GetSessionCount()) {
      document->SetSessionCount(present);
      document->SetModifiedFlag(1);
    }
    if (document->GetNextSessionIndex() >= present && document->GetNextSessionIndex() != 0) {
      document->SetNextSessionIndex(0);
      document->SetModifiedFlag(1);
    }
  }
  if (!CheckManagerFrontEnds()) return 0;
  ShowSelectiveDisplayFamilyButtons();

  CZephDevice::List* devices = GetZephDeviceList();
  if (devices)
    for (CZephDevice* d : *devices) {
      const bool promiscuous = !d->IsRouterMode() && ((d->IsZeph3() && !IsZeph3PromiscuousEnabled()) || d->IsMorlFamily());
      if (promiscuous) {
        MessageBoxId1(IDS_PROMISCUOUS_NOT_SUPPORTED, d->GetTypeName(), ui::kMbIconError);
        return 0;
      }
      d->SetCikAttempts(GetCikMaxAttempts());
      d->SetRegisterAttempts(GetRegisterMaxAttempts());
      fcGiveMissingKeys(d);
    }
  if (!CheckFullIpsecDrMode(IsFullIPsecDRMode(), 1)) return 0;
  if (CVpnYrt::List* yrts = CVpnYrt::GetListOfKind(1))
    for (CVpnYrt* y : *yrts) fcGiveMissingKeys(y);

  // Files of versions 11 to 22: a group with a client whose smart-card configuration was generated
  // is of client type 1.
  const std::uint32_t version = GetArchiveFileVersion();
  if (version > 10 && version < 23)
    if (CObjectList<CVpnClientGroup>* groups = GetClientGroupListOfPlane(1))
      for (CVpnClientGroup* g : *groups) {
        CVpnClientGroup::ClientMap clients;
        g->GetClients(clients);
        for (const auto& [client, excluded] : clients)
          if (client && client->IsSmartCardConfigurationGenerated()) {
            g->SetClientType1();
            g->SetMigrationMark(1);
            break;
          }
      }
  if (!NoDeviceWithoutBaseKey()) GetDocumentServices().ShowDevicesWithoutBaseKey();
  if (devices)
    for (CZephDevice* d : *devices)
      if (d->IsSmartCardRegenerationNeeded()) {
        GetDocumentServices().ShowSmartcardRegeneration();
        break;
      }
  if (CQuendalDocument* document = AppDocument()) document->UpdateAllViews(1);
  return 1;
}
