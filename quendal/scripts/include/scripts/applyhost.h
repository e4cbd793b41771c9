#pragma once
// What the commands' apply needs of the document, the views, the application and the journal,
// through one host in the manner of the model's: the console installs one that answers from its
// document, views and journal writers; the default answers from the model alone (its lists and
// tree items, the uniqueness it can see, no journal). Tests derive from it and install it for a
// scope with ScopedScriptApplyHost.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/scoped.h"

class COsmalConf;
class CVpnBaseManager;
class CVpnClientGroup;
class CQOSRulesList;
class CVpnDevice;
class CVpnDomain;
class CVpnObject;
class CVpnQuilGroup;
class CXelObject;
class CXelTreeItem;

// An object's journal fields, label and value, in the order of its record.
using CScriptJournalParams = std::vector<std::pair<std::string, std::string>>;

class CScriptApplyHost {
 public:
  virtual ~CScriptApplyHost() = default;

  // ---- Document checks: 1 accepts; 0 after their own message ------------------------------------
  virtual int CheckNewSystem(std::uint32_t address, const std::string& name, std::uint32_t mask);
  virtual int CheckNewSubnet(std::uint32_t address, const std::string& name, std::uint32_t mask);
  virtual int CheckManagerNameUnique(const std::string& name);
  virtual int CheckManagerAddressUnique(std::uint32_t address);
  virtual int CheckNewSubManager(std::uint32_t address, const std::string& name);
  virtual int CheckNewYrt(std::uint32_t address, const std::string& name);
  virtual int CheckNewDevice(std::uint32_t admin, std::uint32_t audit, std::uint32_t supervision, std::uint32_t a,
                             std::uint32_t b, std::uint32_t ipsec, const std::string& name);
  // A new Halvex device: its name, then every port address and role address given in its ports.
  virtual int CheckNewOsmalDevice(const COsmalConf& conf);
  // An address of a device being changed: against the hosts and stations, and the other devices too.
  virtual int CheckDeviceAddressUnique(std::uint32_t address, bool devicesToo);
  virtual int CheckClientGroupNameUnique(const std::string& name);
  virtual int CheckQuilGroupNameUnique(const std::string& name);

  // ---- Views -------------------------------------------------------------------------------------
  // The apply of the read commands begins and ends (both passes and the post-import step): the
  // views may hold back their scrolling in between.
  virtual void BeginApply() {}
  virtual void EndApply() {}
  // Makes the topology view the main frame's active view.
  virtual void ActivateTopologyView() {}
  virtual CXelTreeItem* TopologyRoot();
  // Inserts the object's item under the parent unless it is there; shows and selects it and marks
  // the document modified. False when the view refuses the object.
  virtual bool InsertObjectUnderItem(CXelObject* object, CXelTreeItem* parent);
  // A new top-level item (client groups, client VPN groups) at the view's insert position.
  virtual bool InsertTopLevelItem(CXelObject* object);
  // Drops a copy of the source item's object on the target item, as a drag and drop does (a
  // device dropped on a special domain gets its two channels); an object already there counts as
  // placed. False when the view refuses the drop.
  virtual bool DropItem(CXelTreeItem* source, CXelTreeItem* target);
  // The drop effect the domain view allows for a topology item on a domain view item: 0 none,
  // 1 copy.
  virtual int CanDropItem(CXelTreeItem* source, CXelTreeItem* target);
  // Shows the object of a topology item once more under another topology item.
  virtual bool CopyItem(CXelTreeItem* source, CXelTreeItem* target) { return DropItem(source, target); }
  // Makes the domain view the main frame's active view.
  virtual void ActivateDomainView() {}
  virtual CXelTreeItem* DomainRoot();
  // A new domain's item under the domain view's root, before the two special domains.
  virtual bool InsertDomainItem(CVpnDomain* domain);
  // Deletes an item and its tree-control item.
  virtual void DeleteTreeItem(CXelTreeItem* item);
  // Appends the group to the list of the plane that the active view shows; true when it was not
  // there yet.
  virtual bool AddToActiveClientGroupList(CVpnClientGroup* group);
  virtual bool AddToActiveQuilGroupList(CVpnQuilGroup* group);

  // ---- Domains: the document's checks and level --------------------------------------------------
  // 1 accepts a new domain's name; 0 after 246 for a name of more than 32 characters.
  virtual int CheckDomainNameLength(const std::string& name);
  // Sets the domain's level and marks the devices concerned and the document.
  virtual void SetDomainSecurityType(CVpnDomain* domain, std::uint16_t level);
  // The bits of the levels allowed for a domain's item (bit 1 Forward, 8 Transport DES3, 16
  // Transport AES, 32 Tunnel DES3, 64 Tunnel AES); every level by default.
  virtual std::uint16_t GetAllowedSecurityTypes(CXelTreeItem* domainItem) { return 0xFFFF; }

  // ---- Application -------------------------------------------------------------------------------
  // The start-up option that lets interfaces A and B of a ZEPH3 share a sub-network.
  virtual int IsZeph3PromiscuousEnabled() { return 0; }
  // Marks the devices concerned by a device's change of mode.
  virtual void MarkDevicesConcernedByObject(CVpnDevice*) {}
  // The document was changed.
  virtual void SetModified() {}
  // The application's QoS rules.
  virtual CQOSRulesList& QosRules();
  // The application's processing mode around an import: its option, and its start and end (off
  // and nothing done by default).
  virtual bool ImportProcessingModeOn() { return false; }
  virtual void BeginImportProcessingMode() {}
  virtual void EndImportProcessingMode() {}
  // The document's processing after an import's second pass: false stops the import. Nothing to do
  // by default.
  virtual bool PostImportProcessing(int /*registry*/) { return true; }
  // A line of the probe log, from the script threads too (none kept by default).
  virtual void WriteProbeLog(const std::string& /*text*/) {}

  // ---- Journal -----------------------------------------------------------------------------------
  // The object's journal fields.
  virtual CScriptJournalParams JournalParams(CXelObject* object);
  // Over a run of commands that change no device's server lists: the journal fields of the hosts
  // may keep what they read of the devices in between.
  virtual void HoldDeviceJournal(bool hold) {}
  // A creation record ("Create System", ...) and a modification record from two field lists.
  virtual void JournalCreate(const std::string& record, CXelObject* object) {}
  virtual void JournalModify(const std::string& record, CXelObject* object, const CScriptJournalParams& before,
                             const CScriptJournalParams& after) {}
};

CScriptApplyHost& GetScriptApplyHost();
// Installs a host (not owned); null restores the default. Returns the previous one (null for the
// default).
CScriptApplyHost* SetScriptApplyHost(CScriptApplyHost* host);

using ScopedScriptApplyHost = nbx::ScopedInstall<CScriptApplyHost, SetScriptApplyHost>;
