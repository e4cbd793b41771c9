#pragma once
// The console's host of the script commands' apply: the document's checks, the main frame's active
// view, the domain and topology views' own insertions, drops and copies (as a user's drag and drop
// does them, without questions), and the journal writers. The main frame installs one over the
// application's document once its views exist; an import applied while it is installed acts
// through the document and the views.
#include <cstdint>
#include <memory>
#include <string>

#include "scripts/applyhost.h"

class CQuendalDocument;
class CQuendalTreeView;

class CConsoleScriptApplyHost : public CScriptApplyHost {
 public:
  // The document (not owned) whose checks and modified flag the commands use; the views are the
  // main frame's (GetMainDomainView, GetMainTopologyView) at the time of each call.
  explicit CConsoleScriptApplyHost(CQuendalDocument* document);
  // Over the application's document at the time of each call (the composition root's host).
  CConsoleScriptApplyHost();
  ~CConsoleScriptApplyHost() override;
  CConsoleScriptApplyHost(const CConsoleScriptApplyHost&) = delete;
  CConsoleScriptApplyHost& operator=(const CConsoleScriptApplyHost&) = delete;

  int CheckNewSystem(std::uint32_t address, const std::string& name, std::uint32_t mask) override;
  int CheckNewSubnet(std::uint32_t address, const std::string& name, std::uint32_t mask) override;
  int CheckManagerNameUnique(const std::string& name) override;
  int CheckManagerAddressUnique(std::uint32_t address) override;
  int CheckNewSubManager(std::uint32_t address, const std::string& name) override;
  int CheckNewYrt(std::uint32_t address, const std::string& name) override;
  int CheckNewDevice(std::uint32_t admin, std::uint32_t audit, std::uint32_t supervision, std::uint32_t a,
                     std::uint32_t b, std::uint32_t ipsec, const std::string& name) override;
  int CheckNewOsmalDevice(const COsmalConf& conf) override;
  int CheckDeviceAddressUnique(std::uint32_t address, bool devicesToo) override;
  int CheckClientGroupNameUnique(const std::string& name) override;
  int CheckQuilGroupNameUnique(const std::string& name) override;

  void BeginApply() override;
  void EndApply() override;
  void ActivateTopologyView() override;
  bool InsertObjectUnderItem(CXelObject* object, CXelTreeItem* parent) override;
  bool InsertTopLevelItem(CXelObject* object) override;
  bool DropItem(CXelTreeItem* source, CXelTreeItem* target) override;
  int CanDropItem(CXelTreeItem* source, CXelTreeItem* target) override;
  bool CopyItem(CXelTreeItem* source, CXelTreeItem* target) override;
  void ActivateDomainView() override;
  bool InsertDomainItem(CVpnDomain* domain) override;
  void DeleteTreeItem(CXelTreeItem* item) override;
  bool AddToActiveClientGroupList(CVpnClientGroup* group) override;
  bool AddToActiveQuilGroupList(CVpnQuilGroup* group) override;

  // The document's check of a new domain's name; a name another domain bears passes here, for the
  // command's own message.
  int CheckDomainNameLength(const std::string& name) override;
  void SetDomainSecurityType(CVpnDomain* domain, std::uint16_t level) override;
  std::uint16_t GetAllowedSecurityTypes(CXelTreeItem* domainItem) override;

  int IsZeph3PromiscuousEnabled() override;
  void MarkDevicesConcernedByObject(CVpnDevice* device) override;
  void SetModified() override;

  // The object's parameter list of its modification record, kept by the host until the record is
  // written; the fields name it.
  CScriptJournalParams JournalParams(CXelObject* object) override;
  void HoldDeviceJournal(bool hold) override;
  void JournalCreate(const std::string& record, CXelObject* object) override;
  void JournalModify(const std::string& record, CXelObject* object, const CScriptJournalParams& before,
                     const CScriptJournalParams& after) override;

  CQuendalDocument* GetDocument() const;

 private:
  // Every constructor's: the document or the application's, and the holders of the journal's lists
  // and of the views.
  CConsoleScriptApplyHost(CQuendalDocument* document, bool appDocument);
  // The main view showing the item's tree, or null.
  CQuendalTreeView* ViewOf(CXelTreeItem* item) const;
  CQuendalDocument* m_document;
  bool m_appDocument;
  struct JournalLists;
  std::unique_ptr<JournalLists> m_lists;
  struct HeldViews;
  std::unique_ptr<HeldViews> m_held;
};
