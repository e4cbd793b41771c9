// The commands every tree view shares: the popup, Properties, Rename and the label edit, Remove,
// Remove all, Remove all systems, Remove all devices, Find, and the removal workers.
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/rights.h"
#include "app/quendalapp.h"
#include "document/document.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/deviceparams.h"
#include "model/host.h"
#include "model/manager.h"
#include "model/objectparams.h"
#include "model/slotnumber.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "sheetsdlg/searchdialog.h"
#include "views/treeview.h"
#include "networkdlg/vrrpgroupsdialog.h"
#include "views/viewids.h"
#include "views/walkcallbacks.h"
#include "views/host.h"
#include "viewsupport.h"

namespace {

// Rights of the removals.
enum : int {
  // Numbers of the user rights that the update handlers below hand to
  // GetCurrentUserCommandRights().
  kRightRemoveDevice = 50,
  kRightRemoveHost = 51,
  kRightRemoveSubnet = 52,
  kRightRemoveManager = 53,
  kRightRemoveYrt = 54,
  kRightRemoveDomain = 73,
  kRightRemoveFromDomain = 77,
  kRightRemoveClient = 79,
  kRightRemoveClientGroup = 86,
  kRightRemoveQuil = 176,
};
// State bit of an object created but not yet named. OnEndLabelEdit clears it once the first name
// is accepted, and until then an abandoned edit deletes the item.
constexpr std::uint32_t kStateUnnamedBit = 1;
// Bit of a system's role mask that makes it a supervisor.
constexpr std::uint32_t kSupervisorRole = 0x8;


bool IsNewUnnamed(const CXelObject* o) { return o && (o->GetState() & kStateUnnamedBit); }

// Strips spaces and tabs at both ends and leaves inner ones. For two spaces, "a b" and a tab, b is
// 2 and e is 4, so 3 characters from position 2 are kept. A text of blanks alone gives an empty
// string, which the label edit treats as no name.
std::string Trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The type is tested before the cast, so any object or null may be passed.
bool IsSupervisor(const CXelObject* o) {
  return o && o->GetTypeCode() == kTypeSystem && (static_cast<const CVpnObject*>(o)->GetRoles() & kSupervisorRole);
}

// The right a removal asks in the topology view; 0 when the kind is not removable.
int TopologyRemoveRight(CXelObject* o) {
  switch (o->GetTypeCode()) {
    case kTypeDevice: return kRightRemoveDevice;
    case kTypeSystem: {
      auto* s = static_cast<CVpnSystem*>(o);
      if (IsSupervisor(o)) return kRightRemoveHost;  // supervisors are systems: the host right
      return s->IsSubnet() ? kRightRemoveSubnet : kRightRemoveHost;
    }
    case kTypeManager: return static_cast<CVpnBaseManager*>(o)->IsYrt() ? kRightRemoveYrt : kRightRemoveManager;
    case kTypeClientGroup: return kRightRemoveClientGroup;
    case kTypeClient: return kRightRemoveClient;
    case kTypeQuilGroup: return kRightRemoveQuil;
    default: return 0;
  }
}

// Every domain of the view item and below leaves the lists of the objects shown there.
void RemoveDomainFromSubtree(CXelTreeItem* item, CVpnDomain* domain, bool devicesOnly, bool countTransparent) {
  // Calls with a null domain end here, which OnRemove relies on for items under a tunnel or a
  // forward.
  if (!item || !domain) return;
  CXelObject* o = item->GetObject();
  if (o && (!devicesOnly || o->GetTypeCode() == kTypeDevice)) {
    auto& list = o->GetDomainList();
    // Noted before the erase, so that a transparent device shown twice below the item lowers the
    // domain's count once: at the second visit the domain is no longer in its list.
    const bool had = std::find(list.begin(), list.end(), domain) != list.end();
    std::erase(list, domain);
    if (had && countTransparent && o->GetTypeCode() == kTypeDevice && static_cast<CVpnDevice*>(o)->IsTransparent())
      domain->DecrementTransparentDevices();
  }
  // Goes on below objects that were themselves skipped, so with devicesOnly set a device deeper
  // down is still reached.
  for (CXelTreeItem* c : item->GetChildren()) RemoveDomainFromSubtree(c, domain, devicesOnly, countTransparent);
}

int CollectSystemsNamed(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  // The context is a pair: the wanted name and the list to fill. The callback returns 1 in every
  // case, so the walk runs to its end and gathers all items of that name.
  auto* c = static_cast<std::pair<std::string, std::vector<CXelTreeItem*>>*>(ctx);
  CXelObject* o = item->GetObject();
  const char* name = o ? o->GetName() : nullptr;
  if (!name || c->first != name) return 1;
  auto* s = dynamic_cast<CVpnSystem*>(o);
  // The "any system" object is left out even when its name matches, so a removal by name cannot
  // take it.
  if (s && !s->IsAnySystem()) c->second.push_back(item);
  return 1;
}

// The items of systems whose names are keys of the map, under their names.
int CollectSystemsByName(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  // The caller fills the map with the names it wants before the walk; other names are ignored
  // rather than added. One walk thus serves all names, where CollectSystemsNamed would need one
  // for each.
  auto* byName = static_cast<std::unordered_map<std::string, std::vector<CXelTreeItem*>>*>(ctx);
  CXelObject* o = item->GetObject();
  const char* name = o ? o->GetName() : nullptr;
  if (!name) return 1;
  auto found = byName->find(name);
  if (found == byName->end()) return 1;
  auto* s = dynamic_cast<CVpnSystem*>(o);
  if (s && !s->IsAnySystem()) found->second.push_back(item);
  return 1;
}

// Gathers the items first so that callers can delete them afterwards, when the walk is no longer
// standing on them.
int CollectItem(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  static_cast<std::vector<CXelTreeItem*>*>(ctx)->push_back(item);
  return 1;
}

// Name to dotted address of the managers, devices and systems below the item.
void CollectObjectAddresses(CXelTreeItem* item, JournalObjectAddressMap& out) {
  // Starts with the children, so the item passed in is not recorded itself. The map is keyed by
  // name: of two objects with one name the later visited stays. A kind without an address is
  // entered with an empty text.
  for (CXelTreeItem* c : item->GetChildren()) {
    CXelObject* o = c->GetObject();
    if (o && o->GetName()) {
      std::uint32_t address = 0;
      bool known = true;
      switch (o->GetTypeCode()) {
        case kTypeManager: address = static_cast<CVpnBaseManager*>(o)->GetAddress(); break;
        case kTypeDevice: address = static_cast<CVpnDevice*>(o)->GetMainAddress(); break;
        case kTypeSystem: address = static_cast<CVpnSystem*>(o)->GetAddress(); break;
        default: known = false; break;
      }
      out[o->GetName()] = known ? FormatIpAddress(address) : std::string();
    }
    CollectObjectAddresses(c, out);
  }
}

// The systems below a domain item, each with the device it stands behind (none directly under the
// domain), and its client groups.
void CollectDomainObjects(CXelTreeItem* item, std::vector<JournalDeviceSystem>& systems,
                          std::vector<CVpnClientGroup*>& groups) {
  for (CXelTreeItem* c : item->GetChildren()) {
    CXelObject* o = c->GetObject();
    // A system is taken only when its direct parent is a device or a domain. One under another
    // kind of parent is passed over, though its own children are still visited.
    const std::uint32_t parentType = item->GetObjectTypeCode();
    if (o && o->GetTypeCode() == kTypeSystem && (parentType == kTypeDevice || parentType == kTypeDomain))
      systems.push_back({parentType == kTypeDevice ? static_cast<CVpnDevice*>(item->GetObject()) : nullptr,
                         static_cast<CVpnSystem*>(o)});
    if (o && o->GetTypeCode() == kTypeClientGroup) groups.push_back(static_cast<CVpnClientGroup*>(o));
    CollectDomainObjects(c, systems, groups);
  }
}

// Filters handed to WalkSubtree. The callers cast what they receive to the matching class without
// a test, so a filter must not let another kind through.
constexpr std::uint32_t kWalkSystems = 0x40001;
constexpr std::uint32_t kWalkDevices = 0x20001;
constexpr std::uint32_t kWalkDomains = 0x10001;

}  // namespace

// The workstation's manager, under secure administration, stands directly behind the device in the
// topology.
int IsBehindLocalManager(CVpnDevice* device) {
  CVpnBaseManager* local = GetLocalManager(1);
  CXelTreeItem* root = DocumentRoot(RootSlotTopology);
  // Without a topology root, a local manager or secure administration there is nothing to compare,
  // and the answer is 0.
  const auto* items = root && local && IsSecureAdminMode() ? device->GetTreeItems(root) : nullptr;
  if (!items) return 0;
  // Checks each place where the device stands, but just the direct children there: a manager
  // behind a second device does not count.
  for (CXelTreeItem* v : *items)
    for (CXelTreeItem* c : v->GetChildren())
      if (c->GetObject() == local) return 1;
  return 0;
}

// The first two entries of each of the devices' seven system-name lists equal to the old name
// take the new one.
void ReplaceSystemNameInDevices(const std::string& oldName, const std::string& newName) {
  // The limit of two counts afresh for each list. Renaming A to C turns the list A, B, A, A into
  // C, B, C, A.
  auto replace = [&](CVpnDevice* d) {
    std::vector<std::string>* lists[] = {&d->GetSupervisorServers(), &d->GetSyslogServers(), &d->GetDhcpServers(),
                                         &d->GetUpdateServers(),     &d->GetAuditServers(),  &d->GetSnmpSupervisorList(),
                                         &d->GetOcspServerList()};
    for (auto* l : lists) {
      int replaced = 0;
      for (std::string& n : *l)
        if (replaced < 2 && n == oldName) {
          n = newName;
          ++replaced;
        }
    }
  };
  // The ZEPH family keeps a list of its own.
  if (CVpnDevice::List* devices = CVpnDevice::GetList())
    for (CVpnDevice* d : *devices) replace(d);
  if (CZephDevice::List* devices = CZephDevice::GetList())
    for (CZephDevice* d : *devices) replace(d);
}

// The tips are off while the tree changes (the application's current Glimmerbox state), then back
// to the saved option, every view told with hint 3.
void SuspendViewTips() {
  // Pair this with RestoreViewTips() on every path that follows, or the tips stay off although the
  // saved option says otherwise.
  if (CQuendalApp* app = GetQuendalApp()) app->m_bDisplayGlimmerbox[0] = 0;
}
void RestoreViewTips() {
  if (CQuendalApp* app = GetQuendalApp()) app->m_bDisplayGlimmerbox[0] = app->m_bDisplayGlimmerbox[1];
  for (CQuendalTreeView* v : {GetMainDomainView(), GetMainTopologyView()})
    if (v) v->OnUpdate(3);
}

// ---- the command table -----------------------------------------------------------------------------

void CQuendalTreeView::RegisterCommonCommands() {
  // Registers most commands with an action and an update handler. The update handlers decide from
  // the selection, the root's type and the user's rights. The same handlers serve the popup, which
  // asks them through UpdatePopupItems().
  OnCommandWithGate(ID_VIEW_PROPERTIES, [this] { OnProperties(); }, [this](nbx::ui::CmdUI& ui) {
    if (PassGate(ui)) ui.Enable(CanShowSelectionProperties(GetSelectedItemObject()) != 0);
  });
  OnCommandWithGate(ID_VIEW_RENAME, [this] { EditItemLabel(GetSelectedItem()); }, [this](nbx::ui::CmdUI& ui) {
    if (!PassGate(ui)) return;
    CXelObject* o = GetSelectedItemObject();
    // Client groups and clients may be renamed without asking CanModifySelection().
    const bool client = o && (o->GetTypeCode() == kTypeClientGroup || o->GetTypeCode() == kTypeClient);
    ui.Enable(o && (client || CanModifySelection(o)));
  });
  OnCommandWithGate(ID_VIEW_REMOVE, [this] { OnRemove(); }, [this](nbx::ui::CmdUI& ui) {
    // Off by default, so that each early return below leaves the command disabled.
    ui.Enable(false);
    CXelObject* o = GetSelectedItemObject();
    CXelObject* root = GetRootObject();
    if (!IsConfigurationLoaded() || !IsEditableDisplay() || !o || !root || IsLabelEditing()) return;
    int right;
    // A root of manager type means the domain view. There the caption and the right depend on
    // whether the selection is a domain, tunnel or forward, or an object standing inside one.
    if (root->GetTypeCode() == kTypeManager) {
      const std::uint32_t t = o->GetTypeCode();
      const bool domainLevel = t == kTypeDomain || t == kTypeTunnel || t == kTypeForward;
      ui.SetText(ViewText::text(domainLevel ? IDS_VIEW_REMOVE_DOMAIN : IDS_VIEW_REMOVE_FROM_DOMAIN));
      right = domainLevel ? kRightRemoveDomain : kRightRemoveFromDomain;
    } else {
      ui.SetText(ViewText::text(IDS_VIEW_REMOVE_FROM_TOPOLOGY));
      right = TopologyRemoveRight(o);
    }
    // A right of 0 means the kind cannot be removed and disables the command without a rights
    // query.
    ui.Enable(right && GetCurrentUserCommandRights(right) && CanDeleteSelection(o));
  });
  OnCommandWithGate(ID_VIEW_REMOVE_ALL, [this] { OnRemoveAll(); }, [this](nbx::ui::CmdUI& ui) {
    ui.Enable(false);
    if (!IsConfigurationLoaded() || IsLabelEditing()) return;
    CXelObject* root = GetRootObject();
    const bool topology = root && root->GetTypeCode() == kTypeInternet;
    ui.SetText(ViewText::text(topology ? IDS_VIEW_REMOVE_ALL_FROM_TOPOLOGY : IDS_VIEW_REMOVE_ALL_FROM_DOMAIN));
    CXelObject* o = GetSelectedItemObject();
    if (!o || o->GetTypeCode() != kTypeSystem) return;
    int right;
    // Supervisors are tested first because they are systems too. In the topology they ask the host
    // right; in a domain they get 0, which disables the command.
    if (topology) right = IsSupervisor(o) ? kRightRemoveHost : (static_cast<CVpnSystem*>(o)->IsSubnet() ? kRightRemoveSubnet : kRightRemoveHost);
    else right = IsSupervisor(o) ? 0 : kRightRemoveFromDomain;
    ui.Enable(right && GetCurrentUserCommandRights(right) && CanDeleteSelection(o));
  });
  OnCommandWithGate(ID_VIEW_REMOVE_ALL_SYSTEMS, [this] { OnRemoveAllSystems(); }, [this](nbx::ui::CmdUI& ui) {
    ui.Enable(false);
    if (!IsConfigurationLoaded() || IsLabelEditing()) return;
    CXelObject* root = GetRootObject();
    if (!root || root->GetTypeCode() != kTypeInternet) return;
    // Hosts need right 51 and subnets right 52: each kind the document holds asks its own.
    bool hosts = false, subnets = false;
    // Finds out which kinds are present, as a user lacking the subnet right may still clear a
    // document that holds hosts alone. With no system at all neither right is asked.
    if (CVpnSystem::List* list = CVpnSystem::GetList())
      for (CVpnSystem* s : *list) (s->IsSubnet() ? subnets : hosts) = true;
    ui.Enable((!hosts || GetCurrentUserCommandRights(kRightRemoveHost)) &&
              (!subnets || GetCurrentUserCommandRights(kRightRemoveSubnet)));
  });
  OnCommandWithGate(ID_VIEW_REMOVE_ALL_DEVICES, [this] { OnRemoveAllDevices(); }, [this](nbx::ui::CmdUI& ui) {
    if (!PassGate(ui)) return;
    CXelObject* root = GetRootObject();
    ui.Enable(root && root->GetTypeCode() == kTypeInternet);
  });
  // This entry sets only the state of the command; its action is not registered here.
  onUpdate(ID_VIEW_DISPLAY_SNAT_BY_DSCP, [this](nbx::ui::CmdUI& ui) {
    ui.Enable(false);
    CXelObject* o = GetSelectedItemObject();
    if (!o || !IsConfigurationLoaded() || IsLabelEditing()) return;
    if (o->GetTypeCode() == kTypeDevice) {
      auto* d = static_cast<CVpnDevice*>(o);
      // Devices of list kind 2, uninstalled ones and transparent ones are refused. Objects that
      // are not devices go straight to the rights check.
      if (d->GetDeviceListKind() == 2 || d->IsUninstalled() || d->IsTransparent()) return;
    }
    ui.Enable(CheckCommandUIRight(ID_VIEW_DISPLAY_SNAT_BY_DSCP) != 0);
  });
  OnCommandWithGate(ID_VIEW_FIND, [this] { OnFind(false); }, [this](nbx::ui::CmdUI& ui) { PassGate(ui, false); });
  OnCommandWithGate(ID_VIEW_FIND_NEXT, [this] { OnFind(true); }, [this](nbx::ui::CmdUI& ui) { PassGate(ui, false); });
}

// ---- popup -------------------------------------------------------------------------------------

void CQuendalTreeView::OnRClick(nbx::ui::TreeCtrl&, HTreeItem item, int screenX, int screenY) {
  // Selected first, because the commands of the popup act on the selection and not on the item
  // clicked.
  if (item) TreeCtrl::SelectItem(item);
  // The menu runs an event loop of its own, so it is opened once the tree has finished handling
  // the click. With this as context object, Qt drops the call if the view is destroyed meanwhile.
  QTimer::singleShot(0, this, [this, item, screenX, screenY] { OnContextMenuAt(item, screenX, screenY); });
}

namespace {
// Removes the commands from the popup and from its submenus at any depth, as findChildren searches
// recursively.
void RemoveIds(QMenu* menu, std::initializer_list<int> ids) {
  for (int id : ids) {
    nbx::ui::RemoveMenuItemById(menu, id);
    for (QMenu* sub : menu->findChildren<QMenu*>()) nbx::ui::RemoveMenuItemById(sub, id);
  }
}
// The captions are the same submenu in the two languages of the program. The search stops at the
// first one found, so a call removes one submenu at most.
void RemoveSubmenu(QMenu* menu, std::initializer_list<const char*> captions) {
  for (const char* c : captions) {
    int pos = nbx::ui::FindMenuItemPosition(menu, c);
    if (pos >= 0) {
      nbx::ui::RemoveMenuItemAt(menu, pos);
      return;
    }
  }
}
}  // namespace

// Loads the popup for the object's kind and takes out what does not apply to it. Null means there
// is no menu to show. The caller deletes the result. Some entries are removed by position, counted
// after the removals before them, so changing the menu or the order of these steps shifts what is
// removed.
QMenu* CQuendalTreeView::BuildContextMenu(CXelObject* object, QWidget* parent) {
  if (!object) return nullptr;
  std::vector<nbx::ui::MenuItem> menus = DefaultPopupMenu(GetContextMenuId(object));
  if (menus.empty()) return nullptr;
  QMenu* popup = nbx::ui::buildPopupMenu(menus.front().children, parent);
  RemoveIds(popup, {ID_VIEW_NEW_JXB, ID_VIEW_NEW_SUPERVISOR});
  const int kind = GetViewKind();
  switch (object->GetTypeCode()) {
    case kTypeDomain:
      RemoveIds(popup, {ID_VIEW_DOMAIN_SECURITY_CIPHER, ID_VIEW_DOMAIN_SECURITY_AUTHENTICATE});
      break;
    case kTypeSystem:
      RemoveIds(popup, {ID_VIEW_SYSTEM_SECURITY_CIPHER, ID_VIEW_SYSTEM_SECURITY_AUTHENTICATE});
      break;
    case kTypeManager:
      // The first entry is removed by position after the submenu has been found by its caption.
      if (static_cast<CVpnBaseManager*>(object)->IsYrt()) {
        RemoveSubmenu(popup, {"Security policy", "Politique de sécurité"});
        nbx::ui::RemoveMenuItemAt(popup, 0);
      }
      break;
    case kTypeDevice: {
      auto* d = static_cast<CVpnDevice*>(object);
      if (HasSecurizedManager() && (kind == 1 || kind == 4)) {
        // The position is -1 when the popup has no such entry; the submenu is then not asked for.
        int create = nbx::ui::FindMenuItemPosition(popup, "Create");
        if (QMenu* sub = create >= 0 ? nbx::ui::subMenuAt(popup, create) : nullptr) RemoveSubmenu(sub, {"Device", "Equipement"});
      }
      if (!IsBehindLocalManager(d)) RemoveIds(popup, {ID_UPDATE_FRONT_END});
      if (d->HasProtectedSecurizedManager())
        RemoveIds(popup, {ID_VIEW_NEW_MANAGER, ID_VIEW_NEW_SUBNET, ID_VIEW_NEW_SYSTEM});
      // Null for a device that is not of the ZEPH family, so each later use tests it.
      auto* z = dynamic_cast<CZephDevice*>(object);
      const int model = d->GetDeviceModel();
      if (model != ModelHalvex)
        RemoveIds(popup, {ID_VIEW_CERTIFICATES, ID_VIEW_DISPLAY_CA_CERTIFICATES, ID_VIEW_DISPLAY_CRLS,
                          ID_VIEW_EXTERNAL_CONFIGURATION, ID_VIEW_DISPLAY_EXTERNAL_CONFIGURATION,
                          ID_VIEW_DELETE_EXTERNAL_CONFIGURATION, ID_VIEW_DISPLAY_OCSP_CERTIFICATES,
                          ID_SEPARATOR_DEVICE_PROFILE, ID_VIEW_UPGRADE_DEVICE_PROFILE});
      // These models lose the smart card command but keep the key sending and registration
      // commands; for the others it is the reverse, with further cuts by model.
      if (model == ModelMorl || model == ModelMorl2 || model == ModelMorl3 || model == ModelZeph3 || model == ModelHalvex) {
        RemoveIds(popup, {ID_VIEW_GENERATE_SMART_CARD});
      } else {
        RemoveIds(popup, {ID_SEND_CIK, ID_SEND_CIK_AND_REGISTER, ID_REGISTER_DEVICE});
        if (model == ModelZeph) {
          RemoveIds(popup, {ID_VIEW_CHANGE_DEVICE_BASE_KEY, ID_REGISTER});
          // Position 9 is counted in the menu as it stands after all the removals above, for this
          // model.
          nbx::ui::RemoveMenuItemAt(popup, 9);
        } else if (model == ModelZeph2 && d->IsSmartCardMode()) {
          RemoveIds(popup, {ID_REGISTER, ID_SEND_CIK_AND_REGISTER});
          nbx::ui::RemoveMenuItemAt(popup, 10);
        } else if (model == ModelZeph2) {
          RemoveIds(popup, {ID_VIEW_GENERATE_SMART_CARD});
        }
      }
      // Versions are compared as text, which works because their fields have a fixed width:
      // "04.02.09" sorts before "04.02.10". An empty version is treated as too old.
      if (model == ModelZeph)
        RemoveIds(popup, {ID_VIEW_DEFINE_ROUTES, ID_VIEW_APPLY_ROUTES});
      else if (z && (z->GetSoftwareVersion().empty() || z->GetSoftwareVersion() < "04.02.10"))
        RemoveIds(popup, {ID_VIEW_APPLY_ROUTES});
      // Finds the submenu by the upgrade command inside it, so neither its position nor its
      // caption matters.
      for (int i = 0; i < nbx::ui::menuItemCount(popup); ++i) {
        QMenu* sub = nbx::ui::subMenuAt(popup, i);
        bool upgrade = false;
        for (int j = 0; sub && j < nbx::ui::menuItemCount(sub); ++j)
          upgrade = upgrade || nbx::ui::menuItemId(sub, j) == static_cast<int>(ID_VIEW_GENERATE_UPGRADE_REQUEST);
        if (!upgrade) continue;
        if (model != ModelZeph3) {
          // The submenu goes first and the entry above it second. In the other order the first
          // removal would shift the submenu to i - 1.
          nbx::ui::RemoveMenuItemAt(popup, i);
          if (i > 0) nbx::ui::RemoveMenuItemAt(popup, i - 1);
        } else {
          const std::string up = z ? z->GetUpgradeModelName() : std::string();
          // Enabled for an installed, non-transparent ZEPH device from version 05.01.00 on, with
          // an upgrade model that is known and is not one of the two named.
          const bool ok = z && d->IsInstalled() && !d->IsTransparent() && z->GetSoftwareVersion() >= "05.01.00" &&
                          up != "ZEPH3_100" && up != "ZEPH3_600" && !up.empty();
          nbx::ui::EnableMenuItemAt(popup, i, ok);
        }
        // The positions may have changed, so the loop must not go on after a match.
        break;
      }
      RemoveIds(popup, {ID_VIEW_DISPLAY_AUDIT_ANOMALIES, ID_REMOVE_UNUSED_DEVICE_KEYS});
      break;
    }
    case kTypeClientGroup: {
      auto* g = static_cast<CVpnClientGroup*>(object);
      if (g->IsClientType1() || g->IsFullAesProvider()) RemoveIds(popup, {ID_VIEW_RETRIEVE_CLIENTS_PASSWORDS});
      // A group marked 1 loses creation, renaming and properties, plus the two top entries.
      // Position 1 is removed before position 0 so that the second index still means the same
      // entry.
      if (g->GetMigrationMark() == 1) {
        RemoveIds(popup, {ID_VIEW_NEW_CLIENT, ID_VIEW_RENAME, ID_VIEW_PROPERTIES});
        nbx::ui::RemoveMenuItemAt(popup, 1);
        nbx::ui::RemoveMenuItemAt(popup, 0);
      } else {
        RemoveIds(popup, {ID_VIEW_MIGRATE_FROM_302});
      }
      break;
    }
    case kTypeClient: {
      auto* c = static_cast<CVpnClient*>(object);
      // The client knows its group by name, and the lookup can fail. A client whose group is not
      // found falls to the last branch and gets the menu of an ordinary group.
      CVpnClientGroup* g = CVpnClientGroup::FindByName(c->GetGroupName());
      // Any non-zero mark counts here, whereas the group's own menu above tests for 1.
      if (g && g->GetMigrationMark()) {
        RemoveIds(popup,
                  {ID_VIEW_REMOVE, ID_VIEW_RENAME, ID_VIEW_GENERATE_CONFIGURATION_SMART_CARD,
                   ID_VIEW_GENERATE_CONFIGURATION_FILE, ID_VIEW_GENERATE_CONFIGURATION_WDX,
                   ID_VIEW_GENERATE_SERVER_LIST_FILE, ID_VIEW_GENERATE_CLIENT_ADDRESS_FILE, ID_VIEW_RETRIEVE_PASSWORD});
        RemoveSubmenu(popup, {"Generate configuration file with certificate",
                              "Générer un fichier de configuration au moyen d'un certificat"});
        nbx::ui::RemoveMenuItemAt(popup, 1);
        nbx::ui::RemoveMenuItemAt(popup, 0);
      } else if (g && (g->IsClientType1() || g->IsFullAesProvider())) {
        RemoveIds(popup, {ID_VIEW_GENERATE_CONFIGURATION_SMART_CARD, ID_VIEW_GENERATE_CONFIGURATION_FILE,
                          ID_VIEW_RETRIEVE_PASSWORD});
        RemoveSubmenu(popup, {"Generate configuration file with certificate",
                              "Générer un fichier de configuration au moyen d'un certificat"});
      } else {
        // The WDX command is thus left to clients of type 1 and full AES groups that bear no
        // migration mark.
        RemoveIds(popup, {ID_VIEW_GENERATE_CONFIGURATION_WDX});
      }
      break;
    }
    default: break;
  }
  return popup;
}

void CQuendalTreeView::UpdatePopupItems(QMenu* popup) {
  // Each entry carries its command number as its object name. A name that is not a number reads as
  // 0, which leaves out submenu captions and the like.
  for (QAction* a : popup->findChildren<QAction*>()) {
    const int id = a->objectName().toInt();
    if (!id || a->isSeparator()) continue;
    // A command that no handler answers yet stays in place, disabled.
    nbx::ui::CmdUI ui(id);
    // Asks the same update handlers as the main menu, through the normal command routing. An entry
    // is enabled if a handler answered and allowed it, and it takes the handler's caption if one
    // was set.
    const bool handled = OnCmdMsg(id, &ui);
    a->setEnabled(handled && ui.enabled);
    if (ui.textSet) a->setText(QString::fromStdString(ui.text));
  }
}

void CQuendalTreeView::OnContextMenuAt(HTreeItem item, int screenX, int screenY) {
  // Makes this view the active one and lets pending idle work run before the menu is built, so
  // that the command chosen later reaches this view.
  ViewsHost().ActivateView(this);
  ViewsHost().RunIdle();
  QPoint at(screenX, screenY);
  // Without an item the menu opens for the selected one, scrolled into sight, at the middle of its
  // row. A row from 20 to 120 and from 40 to 56 gives the point 70, 48 of the viewport. A row with
  // no area gets no menu.
  if (!item) {
    item = GetSelectedItem();
    if (!item) return;
    EnsureVisible(item);
    nbx::ui::Rect r = GetItemRect(item);
    if (r.Width() <= 0 || r.Height() <= 0) return;
    at = viewport()->mapToGlobal(QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }
  RestoreAppResourceHandle();
  QMenu* popup = BuildContextMenu(GetItemObject(item), ViewsHost().MainWindow() ? ViewsHost().MainWindow() : this);
  if (!popup) return;
  UpdatePopupItems(popup);
  QAction* chosen = popup->exec(at);
  // Read before the popup is deleted, since the chosen action belongs to it.
  const int id = chosen ? chosen->objectName().toInt() : 0;
  delete popup;
  // Sent after the menu is gone, so a command that opens a dialog or removes the item does not run
  // with the popup still alive.
  if (id) ViewsHost().SendCommand(id);
}

// ---- Properties and the label edit ----------------------------------------------------------------

void CQuendalTreeView::OnProperties() {
  if (m_pDocument) m_pDocument->EditObjectProperties(GetXelTreeItem(GetSelectedItem()));
}

bool CQuendalTreeView::OnDblClk(nbx::ui::TreeCtrl&, HTreeItem item) {
  // Returns false when there is nothing to open, and true when the double click has been used for
  // the properties.
  if (!item || !m_pDocument || !GetXelTreeItem(item)) return false;
  TreeCtrl::SelectItem(item);
  OnProperties();
  return true;
}

bool CQuendalTreeView::OnBeginLabelEdit(nbx::ui::TreeCtrl&, HTreeItem item) {
  // True refuses the edit and false lets it start.
  if (!CanModifySelection(GetItemObject(item))) return true;
  // Off while the text field is open, so that keys typed there are not taken as commands.
  // OnEndLabelEdit turns them on again.
  ViewsHost().SetAcceleratorsEnabled(false);
  return false;
}

// Handles three outcomes: no usable name, the first name of a new object, and the renaming of an
// existing one. The return value tells the tree whether to accept the label.
bool CQuendalTreeView::OnEndLabelEdit(nbx::ui::TreeCtrl&, HTreeItem item, const std::string* text) {
  // Comes first so that no return below can leave the accelerators off.
  ViewsHost().SetAcceleratorsEnabled(true);
  auto* object = dynamic_cast<CVpnObject*>(GetItemObject(item));
  if (!object) return false;
  // A null text, as on a cancelled edit, and a blank one both become an empty name.
  const std::string name = text ? Trimmed(*text) : std::string();
  if (name.empty()) {
    // A new object that gets no name is dropped, while one that already has a name simply keeps
    // it.
    if (IsNewUnnamed(object))
      QTimer::singleShot(0, this, [this, item] {
        // Runs from the event loop, after the tree has finished ending the edit. The item is
        // looked up again as it may have gone in between.
        if (GetXelTreeItem(item)) DeleteItem(item);
      });
    return false;
  }
  // Opens the label again after a refused name, also from the event loop because the current edit
  // has not ended yet.
  auto reopen = [this, item] {
    QTimer::singleShot(0, this, [this, item] {
      if (GetXelTreeItem(item)) EditItemLabel(item);
    });
  };
  if (IsNewUnnamed(object)) {
    if (!RenameNewObject(object, name)) {
      reopen();
      return false;
    }
    TreeCtrl::SelectItem(item);
    // Cleared as soon as the name is accepted, before the properties open. Otherwise the next edit
    // would be handled as a first naming, and leaving it empty would delete the object.
    object->ModifyStateBits(kStateUnnamedBit, 0);
    if (m_pDocument) {
      m_pDocument->EditObjectProperties(GetXelTreeItem(item));
      m_pDocument->SetModifiedFlag(1);
    }
    // Written after the properties have closed, so the entry reflects what was set there.
    if (object->GetTypeCode() == kTypeClientGroup) JournalCreateClientGroup(static_cast<CVpnClientGroup*>(object));
    return true;  // the item keeps its callback text
  }
  // Kept before the renaming, as the journal and the devices' server lists need the former name
  // afterwards.
  const std::string oldName = ObjectName(object);
  if (!RenameObject(object, name)) {
    reopen();
    return false;
  }
  RenameCompleted(object, oldName);
  return true;
}

// Brings everything that shows or stores the name into line after a successful renaming. The
// object already bears its new name here, so the old one comes as a parameter.
void CQuendalTreeView::RenameCompleted(CXelObject* object, const std::string& oldName) {
  JournalChangeObjectName(object, oldName);
  if (object->GetTypeCode() == kTypeDevice)
    for (int plane = 0; plane < CDevicesVrrpGroups::kPlanes; ++plane)
      if (CDevicesVrrpGroups* window = CDevicesVrrpGroups::Instance(plane))
        window->RefreshDeviceRow(static_cast<CVpnDevice*>(object));
  // The devices hold their servers by name and not by reference, so the entries must be rewritten
  // or they would point to no system.
  if (object->GetTypeCode() == kTypeSystem) ReplaceSystemNameInDevices(oldName, ObjectName(object));
  modelHost().refreshAllObjectWindows();
  if (m_pDocument) m_pDocument->SetModifiedFlag(1);
  Invalidate();
}

// ---- Remove -------------------------------------------------------------------------------------

CXelTreeItem* CQuendalTreeView::DomainAbove(HTreeItem item, bool includeSelf) const {
  // Looks upward for the nearest domain; includeSelf lets a domain item be its own answer. Null if
  // the handle has no view item or no domain is above it.
  CXelTreeItem* v = GetXelTreeItem(item);
  return v ? v->FindAncestorOfType(kTypeDomain, includeSelf ? 1 : 0) : nullptr;
}

// Asks for confirmation, then either removes the object from the configuration or just takes it
// out of the domain shown, as RemovesFromConfiguration() decides. Names, addresses and lists for
// the journal are read before the removal, because the object may not exist afterwards.
void CQuendalTreeView::OnRemove() {
  HTreeItem item = nullptr;
  CXelObject* object = GetSelectedItemObject(&item);
  CXelTreeItem* viewItem = GetXelTreeItem(item);
  if (!object || !viewItem) return;
  // Without the item itself, so that a domain selected for removal is not named as its own
  // container in the question.
  CXelTreeItem* domainItem = DomainAbove(item, false);
  const std::string name = ObjectName(object);
  const std::string domainName = domainItem ? ObjectName(domainItem->GetObject()) : std::string();
  CXelObject* root = GetRootObject();
  const bool topology = root && root->GetTypeCode() == kTypeInternet;
  const bool underTunnel = viewItem->FindAncestorOfType(kTypeTunnel, 0) != nullptr;
  const std::uint32_t type = object->GetTypeCode();
  unsigned message;
  // Chooses among three texts: for the topology, for an item below a domain, and for an item
  // elsewhere in the domain view.
  auto pick = [&](unsigned top, unsigned inDomain, unsigned noDomain) {
    return topology ? top : (domainItem ? inDomain : noDomain);
  };
  switch (type) {
    case kTypeDevice:
      message = pick(IDS_VIEW_CONFIRM_REMOVE_DEVICE, IDS_VIEW_CONFIRM_DOMAIN_DEVICE,
                     underTunnel ? IDS_VIEW_CONFIRM_IPSEC_DEVICE : IDS_VIEW_CONFIRM_ADMIN_DEVICE);
      break;
    case kTypeSystem:
      message = pick(IDS_VIEW_CONFIRM_REMOVE_SYSTEM, IDS_VIEW_CONFIRM_DOMAIN_SYSTEM, IDS_VIEW_CONFIRM_IPSEC_SYSTEM);
      break;
    case kTypeManager:
      message = pick(IDS_VIEW_CONFIRM_REMOVE_MANAGER, IDS_VIEW_CONFIRM_DOMAIN_MANAGER, IDS_VIEW_CONFIRM_ADMIN_MANAGER);
      break;
    case kTypeClientGroup:
      message = pick(IDS_VIEW_CONFIRM_REMOVE_CLIENT_GROUP, IDS_VIEW_CONFIRM_DOMAIN_CLIENT_GROUP,
                     IDS_VIEW_CONFIRM_DOMAIN_CLIENT_GROUP);
      break;
    case kTypeClient:
      message = pick(IDS_VIEW_CONFIRM_REMOVE_CLIENT, IDS_VIEW_CONFIRM_DOMAIN_CLIENT, IDS_VIEW_CONFIRM_DOMAIN_CLIENT);
      break;
    case kTypeQuilGroup:
      message = pick(IDS_VIEW_CONFIRM_REMOVE_QUIL, IDS_VIEW_CONFIRM_DOMAIN_QUIL, IDS_VIEW_CONFIRM_DOMAIN_QUIL);
      break;
    case kTypeDomain: message = IDS_VIEW_CONFIRM_REMOVE_DOMAIN; break;
    default: message = IDS_VIEW_CONFIRM_REMOVE_OTHER; break;
  }
  if (ViewMessage(message, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion, {name, domainName}) != nbx::ui::kIdYes) return;
  // A device in a VRRP group asks a second question, in the topology only. That message is chosen
  // for devices alone, which makes the cast valid.
  if (message == IDS_VIEW_CONFIRM_REMOVE_DEVICE && static_cast<CVpnDevice*>(object)->IsInVrrpGroup() &&
      ViewMessage(IDS_VIEW_CONFIRM_VRRP_DEVICE, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion, {name}) != nbx::ui::kIdYes)
    return;
  // Placed after the last question: there is no return between here and RestoreViewTips() at the
  // end, so the tips cannot stay off.
  SuspendViewTips();
  auto* vpn = static_cast<CVpnObject*>(object);
  if (RemovesFromConfiguration(object, item)) {
    // The devices concerned are marked while the object still has its place in the tree.
    MarkDevicesConcernedByObject(vpn, 1);
    CXelObject* parentObject = GetParentItemObject(item);
    auto* parentDevice = parentObject && parentObject->GetTypeCode() == kTypeDevice ? static_cast<CVpnDevice*>(parentObject) : nullptr;
    JournalDeviceList parents;
    if (parentDevice) parents.push_back(parentDevice);
    CXelTreeItem* topologyRoot = GetRootTreeItem();
    const auto* instances = topologyRoot ? object->GetTreeItems(topologyRoot) : nullptr;
    // Counted now, as instances points to the object's own list, which the removal changes.
    const std::size_t placed = instances ? instances->size() : 0;
    // Done before the device's items go, for the managers below this item.
    if (type == kTypeDevice) LiftManagerItems(item);
    if (m_pDocument) {
      if (type == kTypeSystem) {
        auto* system = static_cast<CVpnSystem*>(object);
        // Copied because the journal entry is written after UpdateObjectItems(), when the system
        // may be gone.
        const std::uint32_t address = system->GetAddress(), mask = system->GetRawMask();
        // Another system of the name, or this one behind another parent, stays.
        bool instance = system->HasNamesake() != 0;
        // For a system behind devices A and B, removed at A, the item at B has another parent, so
        // instance is true and the journal entry gets 1.
        if (instances)
          for (CXelTreeItem* v : *instances)
            if (parentDevice && (!v->GetParent() || v->GetParent()->GetObject() != parentDevice)) instance = true;
        const bool supervisor = IsSupervisor(object);
        // Must come before the removal, since it works on the system itself.
        if (system->IsDhcpServer()) system->RemoveFromHalvexDhcp();
        m_pDocument->UpdateObjectItems(vpn, 4, parentDevice);
        if (supervisor) JournalDeleteSupervisor(name, address, parents);
        else JournalDeleteSystemOrSubnet(name, address, mask, instance ? 1 : 0, parents);
      } else if (type == kTypeManager) {
        auto* manager = static_cast<CVpnBaseManager*>(object);
        const std::uint32_t address = manager->GetAddress();
        const int yrt = manager->IsYrt() ? 1 : 0;
        // The conditional applies to the whole "or": the result is 1 for a CVpnManager or for a
        // manager placed at least twice, else 0.
        const int instance = dynamic_cast<CVpnManager*>(object) || placed >= 2 ? 1 : 0;
        // A manager concerns all devices, so they are all marked rather than only those related to
        // the object.
        MarkAllDevicesToUpdate();
        if (yrt)
          m_pDocument->UpdateObjectItems(vpn, 4, static_cast<CVpnObject*>(parentObject));
        else
          m_pDocument->UpdateObjectItems(vpn, 4, reinterpret_cast<CVpnObject*>(viewItem));
        m_pDocument->UpdateAllViews(1);
        JournalDeleteManager(name, address, instance, yrt, parents);
        // Placed twice, the manager stays: the domains it no longer stands under leave its list.
        if (placed >= 2)
          if (CXelTreeItem* domains = DocumentRoot(RootSlotDomain))
            domains->WalkSubtree(RemoveFromDomainListCallback, kWalkDomains, object);
      } else if (type == kTypeDevice) {
        auto* device = static_cast<CVpnDevice*>(object);
        const std::uint32_t address = device->GetMainAddress();
        const std::string typeName = device->GetTypeName();
        JournalObjectAddressMap children;
        // Gathered from each place of the device before its items go, so that the journal can list
        // what stood behind it.
        if (instances)
          for (CXelTreeItem* v : *instances) CollectObjectAddresses(v, children);
        m_pDocument->UpdateObjectItems(vpn, 4, nullptr);
        // A device without a type name is removed but not written to the journal.
        if (!typeName.empty()) JournalDeleteDevice(name, address, typeName, 0, children);
      } else {
        m_pDocument->UpdateObjectItems(vpn, 4, nullptr);
      }
    }
  } else {
    // Includes the item itself, so a selected domain finds its own object. Below a tunnel or a
    // forward the domain is dropped, and the steps that depend on it then do nothing or are
    // skipped.
    CXelTreeItem* ownDomain = viewItem->FindAncestorOfType(kTypeDomain, 1);
    if (viewItem->FindAncestorOfType(kTypeTunnel, 0) || viewItem->FindAncestorOfType(kTypeForward, 0)) ownDomain = nullptr;
    auto* domain = ownDomain ? dynamic_cast<CVpnDomain*>(ownDomain->GetObject()) : nullptr;
    if (type == kTypeDevice) {
      // Done while the view item still exists; it is deleted at the end of this branch.
      if (m_pDocument) m_pDocument->RemoveDomainRootDevice(viewItem);
      if (domain) {
        std::vector<JournalDeviceSystem> systems;
        std::vector<CVpnClientGroup*> groups;
        // Read before the domain is taken out of the lists, so the journal gets the systems behind
        // the device as they were.
        CollectDomainObjects(viewItem, systems, groups);
        JournalRemoveDeviceFromDomain(static_cast<CVpnDevice*>(object), domain, systems);
      }
      // Only the devices of this subtree leave the domain here, and the transparent ones lower its
      // count.
      RemoveDomainFromSubtree(viewItem, domain, true, true);
    } else if (type == kTypeDomain) {
      MarkDevicesConcernedByObject(vpn, 1);
      std::vector<JournalDeviceSystem> systems;
      std::vector<CVpnClientGroup*> groups;
      CollectDomainObjects(viewItem, systems, groups);
      RemoveDomainFromSubtree(viewItem, domain, false, false);
      // The entry needs the domain object, so it is written before the item is deleted below.
      JournalDeleteDomain(domain, systems, groups);
    } else {
      if (domain) JournalRemoveObjectFromDomain(object, domain);
      RemoveDomainFromSubtree(viewItem, domain, false, false);
      MarkDevicesConcernedByObject(vpn, 1);
      // Otherwise the domain would keep as its server an object that no longer stands in it.
      if (domain && domain->GetSelectedServer() == object) domain->SetRoleServer(nullptr);
    }
    // Last in this branch, as viewItem and the objects reached through it are used up to here.
    DeleteItem(item);
  }
  if (m_pDocument) {
    m_pDocument->SetModifiedFlag(1);
    m_pDocument->UpdateAllViews(1);
  }
  RestoreViewTips();
}

// Removes the objects that OnRemoveAll or OnRemoveAllSystems queued in m_removalMap, each with the
// row it was found at. Outside the topology nothing is removed: the document is marked as modified
// and the queue is emptied.
void CQuendalTreeView::ProcessRemovalMap() {
  CViewRemovalHold hold;
  const bool topology = RemovesFromConfiguration(nullptr, nullptr) != 0;
  for (auto& [object, handle] : m_removalMap) {
    if (topology && m_pDocument) {
      auto* vpn = static_cast<CVpnObject*>(object);
      MarkDevicesConcernedByObject(vpn, 1);
      // The parent is read before the removal. It is passed on when it is a device; for any other
      // parent null is passed.
      CXelObject* parent = GetParentItemObject(handle);
      auto* device = parent && parent->GetTypeCode() == kTypeDevice ? static_cast<CVpnObject*>(parent) : nullptr;
      m_pDocument->UpdateObjectItems(vpn, 4, device);
    }
    if (m_pDocument) m_pDocument->SetModifiedFlag(1);
  }
  // The entries are plain pointers and row handles that may be dead by now, so none may remain for
  // the next run.
  m_removalMap.clear();
}

// Removes the selected system at all its places. In the topology it goes through the removal
// queue; in a domain the items below that domain are deleted one by one.
void CQuendalTreeView::OnRemoveAll() {
  HTreeItem item = nullptr;
  CXelObject* object = GetSelectedItemObject(&item);
  if (!object || object->GetTypeCode() != kTypeSystem) return;
  const std::string name = ObjectName(object);
  if (ViewMessage(IDS_VIEW_CONFIRM_REMOVE_ALL, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion, {name}) != nbx::ui::kIdYes)
    return;
  // The context of CollectSystemsNamed. The match is by name, so systems that share the name are
  // taken together.
  std::pair<std::string, std::vector<CXelTreeItem*>> found{name, {}};
  if (RemovesFromConfiguration(object, item)) {
    auto* system = static_cast<CVpnSystem*>(object);
    // Copied now, because the journal entry is written after the system has been removed.
    const std::uint32_t address = system->GetAddress(), mask = system->GetRawMask();
    if (CXelTreeItem* root = GetRootTreeItem()) root->WalkSubtree(CollectSystemsNamed, kWalkSystems, &found);
    JournalDeviceList parents;
    for (CXelTreeItem* v : found.second) {
      CXelTreeItem* p = v->GetParent();
      auto* device = p && p->GetObjectTypeCode() == kTypeDevice ? static_cast<CVpnDevice*>(p->GetObject()) : nullptr;
      // Each device is listed once, even if it shows the system in several places.
      if (device && std::find(parents.begin(), parents.end(), device) == parents.end()) parents.push_back(device);
      // Queues an object once, and only from an item that has a row. A system shown behind A and B
      // gives two parents and one entry in the queue.
      if (v->GetTreeItemHandle() &&
          std::none_of(m_removalMap.begin(), m_removalMap.end(), [&](auto& e) { return e.first == v->GetObject(); }))
        m_removalMap.emplace_back(v->GetObject(), static_cast<HTreeItem>(v->GetTreeItemHandle()));
    }
    ProcessRemovalMap();
    JournalDeleteSystemOrSubnet(name, address, mask, 0, parents);
  } else {
    // The selection may be below the domain or be the domain's own item; without a domain there is
    // nothing to search.
    CXelTreeItem* domainItem = DomainAbove(item, true);
    if (!domainItem) return;
    domainItem->WalkSubtree(CollectSystemsNamed, kWalkSystems, &found);
    // Written while the system is alive: its last item may be among those deleted.
    if (auto* domain = dynamic_cast<CVpnDomain*>(domainItem->GetObject()))
      JournalRemoveAllObjectsFromDomain(static_cast<CVpnSystem*>(object), domain);
    for (CXelTreeItem* v : found.second) {
      // Marked first, as deleting the item may take the object with it.
      MarkDevicesConcernedByObject(static_cast<CVpnObject*>(v->GetObject()), 1);
      DeleteViewItem(v);
    }
  }
  if (m_pDocument) m_pDocument->SetModifiedFlag(1);
}

// Removes the systems name by name through the same queue as OnRemoveAll, but with a single walk
// of the tree for all names, so the cost does not grow with names times items.
void CQuendalTreeView::OnRemoveAllSystems() {
  if (ViewMessage(IDS_VIEW_CONFIRM_REMOVE_ALL_SYSTEMS, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes)
    return;
  CXelTreeItem* root = GetRootTreeItem();
  CVpnSystem::List* list = CVpnSystem::GetList();
  if (!root || !list) return;
  // A copy of the names, since the removals change the list they are read from.
  std::vector<std::string> names;
  for (CVpnSystem* s : *list) names.push_back(ObjectName(s));
  // One walk gathers the systems' items by name, in walk order; a removal releases only the items
  // of the system removed, so the others stay valid for the later names.
  std::unordered_map<std::string, std::vector<CXelTreeItem*>> byName;
  // The keys must be in the map before the walk, as CollectSystemsByName adds to existing names
  // only. A repeated name is entered once.
  for (const std::string& name : names) byName.emplace(name, std::vector<CXelTreeItem*>{});
  root->WalkSubtree(CollectSystemsByName, kWalkSystems, &byName);
  // Devices are marked once for the run and redrawn after the trees have let their rows go.
  CDeviceMarkBatch marks;
  // Declared after marks and so destroyed before it: the trees are released first and the devices
  // redrawn second. ProcessRemovalMap() takes a hold of its own inside this one, so holds must be
  // able to nest.
  CViewRemovalHold hold;
  for (const std::string& name : names) {
    auto group = byName.find(name);
    if (group == byName.end()) continue;  // a name met before: its items are gone
    // Moved out and erased before the removal, so that the pointers of this name cannot be met
    // again if the name comes twice.
    std::vector<CXelTreeItem*> found = std::move(group->second);
    byName.erase(group);
    // Finds repeated objects without searching the queue each time. As in OnRemoveAll, items
    // without a row are passed over.
    std::unordered_set<CXelObject*> queued;
    for (CXelTreeItem* v : found)
      if (v->GetTreeItemHandle() && queued.insert(v->GetObject()).second)
        m_removalMap.emplace_back(v->GetObject(), static_cast<HTreeItem>(v->GetTreeItemHandle()));
    ProcessRemovalMap();
  }
  if (m_pDocument) m_pDocument->SetModifiedFlag(1);
}

void CQuendalTreeView::OnRemoveAllDevices() {
  if (ViewMessage(IDS_VIEW_CONFIRM_REMOVE_ALL_DEVICES, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes)
    return;
  RemoveAllDevicesAndKeys();
}

// Collects the devices first and removes them afterwards, without a question; OnRemoveAllDevices
// has asked by then.
void CQuendalTreeView::RemoveAllDevicesAndKeys() {
  CXelTreeItem* root = GetRootTreeItem();
  if (!root) return;
  std::vector<CXelTreeItem*> items;
  root->WalkSubtree(CollectItem, kWalkDevices, &items);
  std::vector<CVpnObject*> devices;
  std::unordered_set<CVpnObject*> seen;
  for (CXelTreeItem* v : items) {
    CXelTreeItem* p = v->GetParent();
    auto* d = static_cast<CVpnObject*>(v->GetObject());
    // A device directly behind another device is not taken from that place, and one shown in
    // several places is listed once. With B behind A, this place yields A alone.
    if ((!p || p->GetObjectTypeCode() != kTypeDevice) && seen.insert(d).second) devices.push_back(d);
  }
  // Does nothing in a view whose removals leave the configuration untouched. Each device removed
  // this way is written to the journal.
  if (RemovesFromConfiguration(nullptr, nullptr) && m_pDocument)
    for (CVpnObject* d : devices) RemoveDeviceFromView(static_cast<CVpnDevice*>(d), true);
  if (m_pDocument) m_pDocument->SetModifiedFlag(1);
}

// Removes one device from all its places and reports whether there was anything to remove. False
// means no document, no root or a device that is not in this view's tree.
bool CQuendalTreeView::RemoveDeviceFromView(CVpnDevice* device, bool journalled) {
  CXelTreeItem* root = GetRootTreeItem();
  const auto* placed = root ? device->GetTreeItems(root) : nullptr;
  if (!m_pDocument || !placed || placed->empty()) return false;
  JournalObjectAddressMap children;
  // Works on a copy of the list, because lifting the managers can change the places while the loop
  // runs.
  for (CXelTreeItem* v : std::vector<CXelTreeItem*>(*placed)) {
    if (v->GetTreeItemHandle()) LiftManagerItems(static_cast<HTreeItem>(v->GetTreeItemHandle()));
    CollectObjectAddresses(v, children);
  }
  // Name, type and address are read here for the journal, as the device may be gone after
  // UpdateObjectItems().
  const std::string name = ObjectName(device), typeName = device->GetTypeName();
  const std::uint32_t address = device->GetMainAddress();
  m_pDocument->UpdateObjectItems(device, 4, nullptr);
  // Passes 1 where OnRemove passes 0, which keeps the two kinds of removal apart in the journal.
  if (journalled && !typeName.empty()) JournalDeleteDevice(name, address, typeName, 1, children);
  return true;
}

void CQuendalTreeView::RemoveAllDomains() {
  CXelTreeItem* root = GetRootTreeItem();
  if (!root) return;
  std::vector<CXelTreeItem*> domains;
  root->WalkSubtree(CollectItem, kWalkDomains, &domains);
  // One entry for the whole list, written while the domain objects still exist. No entry is made
  // when there are none.
  if (!domains.empty()) JournalDeleteAllDomains(domains);
  for (CXelTreeItem* v : domains) {
    auto* domain = static_cast<CVpnDomain*>(v->GetObject());
    MarkDevicesConcernedByObject(domain, 0);
    // Takes the domain out of the devices' lists before its item is deleted. Objects other than
    // devices are not touched here, and the transparent count is left alone since the domain
    // itself goes.
    RemoveDomainFromSubtree(v, domain, true, false);
    DeleteViewItem(v);
  }
  if (!domains.empty() && m_pDocument) m_pDocument->SetModifiedFlag(1);
}

// Deletes the devices that stand directly below the tunnels and forwards of the first level. They
// leave this view alone: the device is marked for update and redrawn, not removed from the
// configuration.
void CQuendalTreeView::RemoveForwardingDevices() {
  CXelTreeItem* root = GetRootTreeItem();
  if (!root) return;
  // Both loops run over copies, as DeleteViewItem changes the lists of children.
  for (CXelTreeItem* org : std::vector<CXelTreeItem*>(root->GetChildren())) {
    if (org->GetObjectTypeCode() != kTypeTunnel && org->GetObjectTypeCode() != kTypeForward) continue;
    for (CXelTreeItem* c : std::vector<CXelTreeItem*>(org->GetChildren())) {
      if (c->GetObjectTypeCode() != kTypeDevice) continue;
      auto* d = static_cast<CVpnDevice*>(c->GetObject());
      // Comes before the redraw, so that the views show the new state, and before the deletion,
      // while the device can still be reached through its item.
      SetDeviceUpdateNeeded(*d);
      if (m_pDocument) m_pDocument->UpdateObjectItems(d, 1, nullptr);
      DeleteViewItem(c);
      if (m_pDocument) m_pDocument->SetModifiedFlag(1);
    }
  }
}

// Returns 1 when no device is waiting for an update, and 0 after a message at the first that is.
// It looks at the domain tree whichever view is asked, and a missing tree counts as nothing to
// update.
int CQuendalTreeView::CheckNoDeviceNeedsUpdate() {
  CXelTreeItem* root = DocumentRoot(RootSlotDomain);
  if (!root) return 1;
  std::vector<CXelTreeItem*> items;
  root->WalkSubtree(CollectItem, kWalkDevices, &items);
  for (CXelTreeItem* v : items) {
    auto* d = static_cast<CVpnDevice*>(v->GetObject());
    // All four must hold: a device that is not installed, not displayed or lacks its keys or
    // registration does not block, even if it is modified.
    if (d->IsInstalled() && d->IsDisplayed() && d->CheckKeysAndRegistration(1) && d->IsModified(0)) {
      ViewMessage(IDS_VIEW_DEVICES_TO_UPDATE, nbx::ui::kMbIconError);
      return 0;
    }
  }
  return 1;
}

// ---- Find ---------------------------------------------------------------------------------------

void CQuendalTreeView::OnFind(bool next) {
  // Nothing selected: the search starts at the topology view's root.
  CQuendalTreeView* view = this;
  HTreeItem start = GetSelectedItem();
  // The dialog must be given the view that owns the start row, so view and start change together.
  if (!start)
    if (CQuendalTreeView* topology = GetMainTopologyView()) {
      view = topology;
      start = topology->GetRootItem();
    }
  // Set for the hidden search alone and cleared at the end for both kinds.
  if (next) m_bFindMode = 1;
  // Find is modal; Find Next runs one search, hidden, with the kept state.
  CViewSearchState& state = ViewSearchState();
  CSearchSettings settings;
  // The kept state has one number and the dialog three flags: 0 is the name, 1 the address and 2
  // the serial number.
  settings.byName = state.searchBy == 0;
  settings.byAddress = state.searchBy == 1;
  settings.bySerialNumber = state.searchBy == 2;
  settings.directionUp = state.directionUp;
  settings.matchCase = state.matchCase;
  settings.wholeName = state.wholeName;
  settings.lastText = state.lastText;
  settings.history = state.history;
  {
    // Lives in its own block, so the dialog is destroyed before its settings are read back.
    CSearchDialog dialog(view, start, settings, ViewsHost().MainWindow());
    if (next)
      dialog.FindNext();
    else
      dialog.DoModal();
  }
  // The way back to one number. The address is tested before the serial number, and with neither
  // set the search is by name.
  state.searchBy = settings.byAddress ? 1 : settings.bySerialNumber ? 2 : 0;
  state.directionUp = settings.directionUp;
  state.matchCase = settings.matchCase;
  state.wholeName = settings.wholeName;
  state.lastText = settings.lastText;
  state.history = settings.history;
  m_bFindMode = 0;
}

// Searches the topology by name from the top and selects the first match. Returns 1 when one was
// found, and 0 when none was or there is no topology view. The former selection mark is taken off
// even when nothing matches.
int FindAndSelectObjectInTopology(const std::string& text, int matchCase, int wholeName) {
  CQuendalTreeView* view = GetMainTopologyView();
  if (!view) return 0;
  auto upper = [](std::string s) {
    // The cast is needed because toupper is undefined for a negative char, which accented letters
    // can be.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // Rows in the order they appear in the tree, a parent before its children. The root is not among
  // them, so it cannot be found.
  std::vector<HTreeItem> order;
  std::function<void(HTreeItem)> collect = [&](HTreeItem h) {
    for (HTreeItem c = view->GetChildItem(h); c; c = view->GetNextSiblingItem(c)) {
      order.push_back(c);
      collect(c);
    }
  };
  collect(view->GetRootItem());
  // Clears the first selected row and stops there.
  for (HTreeItem h : order)
    if (view->GetItemState(h, nbx::ui::kTvisSelected)) {
      view->SetItemState(h, 0, nbx::ui::kTvisSelected);
      break;
    }
  int found = 0;
  for (HTreeItem h : order) {
    std::string name = ObjectName(view->GetItemObject(h));
    std::string t = text;
    bool match;
    if (wholeName) {
      match = matchCase ? name == t : upper(name) == upper(t);
    } else {
      if (!matchCase) {
        name = upper(name);
        t = upper(t);
      }
      // Without whole name any part will do: "gate" finds "North-Gateway" when case is ignored,
      // since both are put in capitals first.
      match = name.find(t) != std::string::npos;
    }
    if (match) {
      // The view is brought to the front before the row is marked, so the user sees the result.
      ViewsHost().ActivateView(view);
      view->SetItemState(h, nbx::ui::kTvisSelected, nbx::ui::kTvisSelected);
      view->SelectItem(h);
      found = 1;
      break;
    }
  }
  return found;
}
