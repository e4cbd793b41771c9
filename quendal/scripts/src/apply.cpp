// The apply of the object and network commands of the network script.
#include <algorithm>
#include <cstdio>

#include "app/helpers.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "resource.h"
#include "scripts/applyhost.h"
#include "scripts/applysupport.h"
#include "scripts/commands.h"
#include "scripts/engine.h"
#include "scripts/vocabulary.h"

using namespace nbx::scripts;

namespace {

// As the value of "behind" this means the topology root, just like leaving the parameter out.
const char* const kInternet = "the_internet";

// Always false, so that an Apply can report and fail in one return statement.
bool failWith(unsigned id, const std::vector<std::string>& args) {
  ShowScriptMessage(id, args);
  return false;
}

bool placedBehindDevice(const CParameterString& behind) { return behind.IsSet() && behind.GetValue() != kInternet; }

// A plain message box without icon, from the module table.
void showPlain(unsigned id, const std::vector<std::string>& args) { ScriptText::message(id, nbx::ui::kMbOk, args); }

// The first item of the object under the topology root; null when none.
CXelTreeItem* firstItemUnderRoot(CXelObject* object) {
  CXelTreeItem* root = GetScriptApplyHost().TopologyRoot();
  if (!object || !root) return nullptr;
  const std::vector<CXelTreeItem*>* items = object->GetTreeItems(root);
  return items && !items->empty() ? items->front() : nullptr;
}

// The parent item of a new object: the "behind" device's first item, or the root. Null after 61375
// (or our message when the device has no item), having deleted the new object.
CXelTreeItem* parentItemFor(const CParameterString& behind, const std::string& name, CVpnObject* created) {
  CScriptApplyHost& host = GetScriptApplyHost();
  if (!placedBehindDevice(behind)) return host.TopologyRoot();
  CZephDevice* device = CZephDevice::FindByName(behind.GetValue());
  if (!device) {
    ShowScriptMessage(IDS_SCRIPT_BEHIND_UNDECLARED, {behind.GetValue(), name});
    CVpnObject::Delete(created);
    return nullptr;
  }
  CXelTreeItem* item = firstItemUnderRoot(device);
  if (!item) {
    ShowScriptMessage(IDS_SCRIPT_APPLY_ITEM_MISSING, {"behind", name, "the item of device \"" + behind.GetValue() + "\""});
    CVpnObject::Delete(created);
  }
  return item;
}

// Places a new object under its parent item; false (the object deleted) when that fails.
bool placeObject(const CParameterString& behind, const std::string& name, CVpnObject* object) {
  CXelTreeItem* parent = parentItemFor(behind, name, object);
  // After a message parentItemFor has already deleted the object, so deleting it here as well
  // would free it twice.
  if (!parent) return false;
  if (!GetScriptApplyHost().InsertObjectUnderItem(object, parent)) {
    CVpnObject::Delete(object);
    return false;
  }
  return true;
}

// Holds an object's journal parameters from before a change, so that modify can record the old and
// the new state together. Call take once the object exists and before the setters to be recorded:
// the members have no initial values, and modify reads both. Nothing is recorded on destruction,
// so an Apply that returns early leaves no modify record.
struct JournalScope {
  CXelObject* object;
  CScriptJournalParams before;
  void take(CXelObject* o) {
    object = o;
    before = GetScriptApplyHost().JournalParams(o);
  }
  void modify(const std::string& record) {
    CScriptApplyHost& host = GetScriptApplyHost();
    host.JournalModify(record, object, before, host.JournalParams(object));
  }
};

}  // namespace

// ---- Conversions ----------------------------------------------------------------------------------

bool ParseScriptAddressText(const std::string& text, std::uint32_t& value) {
  unsigned parts[4];
  char rest;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest) != 4) return false;
  // %u alone would skip leading blanks and accept a sign, so the first character must be a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  value = 0;
  for (unsigned p : parts) {
    if (p > 255) return false;
    value = value << 8 | p;
  }
  return true;
}

// The message is shown before the throw, so callers catch CScriptValueRefused and just return,
// without a message of their own.
std::uint32_t ConvertScriptAddress(const std::string& text) {
  std::uint32_t v = 0;
  if (!ParseScriptAddressText(text, v)) {
    MessageBoxId(IDS_INVALID_IP_ADDRESS, kScriptWarningBox);
    throw CScriptValueRefused();
  }
  return v;
}

std::uint32_t ConvertScriptMask(const std::string& text, bool refuseAllOnes) {
  // An empty text stands for the mask of a single address, but only where all ones are allowed.
  // With refuseAllOnes it goes on to the parser, which refuses it. Holes in the mask are not
  // looked for here; that is the job of CheckContiguousMask.
  if (text.empty() && !refuseAllOnes) return 0xFFFFFFFFu;
  std::uint32_t v = 0;
  if (!ParseScriptAddressText(text, v) || (refuseAllOnes && v == 0xFFFFFFFFu)) {
    MessageBoxId(IDS_INVALID_MASK, kScriptWarningBox);
    throw CScriptValueRefused();
  }
  return v;
}

void CheckContiguousMask(std::uint32_t mask) {
  // The inverted mask must be a run of ones at the low end, so that adding one shares no bit with
  // it. For 0xFFFF0000 the inverse is 0x0000FFFF, plus one is 0x00010000, and the AND is 0. For
  // 0xFF00FF00 they are 0x00FF00FF and 0x00FF0100, and the AND leaves 0x00FF0000, so the mask is
  // refused.
  if (mask != 0 && ((~mask + 1) & ~mask) != 0) {
    ShowScriptMessage(IDS_SCRIPT_MASK_HOLES, {}, true);
    throw CScriptValueRefused();
  }
}

void CheckIntegerRange(int value, int min, int max) {
  // Both limits belong to the range: with 1 and 10, the values 1 and 10 pass while 0 and 11 are
  // refused.
  if (value < min || value > max) {
    MessageBoxId2(IDS_INTEGER_RANGE, std::to_string(min), std::to_string(max), kScriptWarningBox);
    throw CScriptValueRefused();
  }
}

// Compares with both addresses of each device and stops at the first match, whose name goes into
// the message. An empty list accepts any address.
void DDV_VirtualAddressNotDeviceAddress(std::uint32_t address, const std::vector<CZephDevice*>& devices) {
  for (CZephDevice* d : devices)
    if (address == d->GetIpAddress() || address == d->GetInterfaceBAddress()) {
      ShowScriptMessage(IDS_SCRIPT_VIRTUAL_IS_DEVICE, {d->GetName()}, true);
      throw CScriptValueRefused();
    }
}

// context must be the address of a CXelTreeItem pointer, which receives the item. A further call
// with the same context would overwrite it.
int GetFirstTreeItemHandleCallback(CXelTreeItem*, CXelTreeItem* item, void* context) {
  *static_cast<CXelTreeItem**>(context) = item;
  return 0;
}

std::string FormatScriptMessage(unsigned id, const std::vector<std::string>& args) {
  const std::string format = ScriptText::text(id);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Each %s takes the next argument, or nothing once they run out: "%s in %s" with just "a"
    // gives "a in ". Other percent signs are copied as they are, surplus arguments are ignored,
    // and inserted text is not scanned again, so a name containing %s stays intact.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      out += next < args.size() ? args[next] : std::string();
      ++next;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

void ShowScriptFormatted(unsigned id, const std::vector<std::string>& args) {
  nbx::ui::messageBox(FormatScriptMessage(id, args), kScriptErrorBox);
}

// ---- Hosts ----------------------------------------------------------------------------------------

namespace {

// Supervisor, system and subnet: the host with its roles, or null after a message.
CVpnSystem* createHost(const std::string& name, const CParameterString& address, const CParameterString* mask) {
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  // Without a mask parameter the host is a single address, hence all ones. With one,
  // ConvertScriptMask refuses all ones, so a subnet cannot turn into a single host.
  std::uint32_t a = 0, m = 0xFFFFFFFFu;
  try {
    a = ConvertScriptAddress(address.GetValue());
    if (mask) m = ConvertScriptMask(mask->GetValue(), true);
  } catch (const CScriptValueRefused&) {
    return nullptr;
  }
  // Checked before Create, so that a refusal leaves no object to delete.
  if (!(mask ? host.CheckNewSubnet(a, name, m) : host.CheckNewSystem(a, name, m))) return nullptr;
  return CVpnSystem::Create(name, a, m, 7);
}

}  // namespace

bool CSupervisorDescriptor::Apply(int, int pass) {
  // Other passes, and calls before processing has started, return true: having nothing to do must
  // not count as a failure.
  if (!m_afterProcessingStart || pass != 1) return true;
  CVpnSystem* s = createHost(m_name.GetValue(), m_ipAddr, nullptr);
  if (!s) return false;
  s->AddRole(1);
  s->AddRole(8);
  if (m_comments.IsSet()) s->SetComments(m_comments.GetValue());
  return placeObject(m_behind, m_name.GetValue(), s);
}

bool CSystemDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  // A single role is not checked against the list. With two or more, each must be one of the four,
  // so one outsider refuses the whole command. This comes before createHost, so nothing has to be
  // undone.
  if (m_objectRole.GetCount() > 1) {
    static const std::vector<std::string> together = {"system", "server_syslog", "supervisor", "server_OCSP"};
    for (const auto& role : m_objectRole.GetValues())
      if (std::find(together.begin(), together.end(), role) == together.end())
        return failWith(IDS_SCRIPT_ROLES_TOGETHER, {m_name.GetValue(), together[0], together[1], together[2], together[3]});
  }
  CVpnSystem* s = createHost(m_name.GetValue(), m_ipAddr, nullptr);
  if (!s) return false;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.JournalCreate("Create System", s);
  JournalScope journal;
  // Taken after the creation record and before roles and comments change, so that the modify
  // record can show the difference.
  journal.take(s);
  if (m_objectRole.IsSet()) {
    // The listed roles replace those the host was created with; without this they would be added
    // to them. When the script gives no roles, the created ones stay.
    s->SetRoles(0);
    for (const auto& role : m_objectRole.GetValues()) s->AddRole(ParseObjectRoleKeyword(role));
  }
  if (m_comments.IsSet()) s->SetComments(m_comments.GetValue());
  // On failure the object may already be deleted, so return before journal.modify reads it.
  if (!placeObject(m_behind, m_name.GetValue(), s)) return false;
  journal.modify("Set System Properties");
  return true;
}

bool CSubnetDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  // Passing the mask, rather than null, makes createHost run the subnet check and refuse
  // 255.255.255.255.
  CVpnSystem* s = createHost(m_name.GetValue(), m_ipAddr, &m_ipMask);
  if (!s) return false;
  GetScriptApplyHost().JournalCreate("Create Subnet", s);
  JournalScope journal;
  journal.take(s);
  if (m_comments.IsSet()) s->SetComments(m_comments.GetValue());
  if (!placeObject(m_behind, m_name.GetValue(), s)) return false;
  journal.modify("Set Subnet Properties");
  return true;
}

// ---- Stations -------------------------------------------------------------------------------------

void CStationDescriptor::ApplyCommunication(CVpnBaseManager& station) {
  // Parameters missing from the script leave the station's present values alone.
  if (m_timeout.IsSet()) station.SetAcknowledgementTimeout(static_cast<std::uint32_t>(m_timeout.GetValue()));
  if (m_numberOfAttempts.IsSet()) station.SetNumberOfAttempts(static_cast<std::uint32_t>(m_numberOfAttempts.GetValue()));
  if (m_comments.IsSet()) station.SetComments(m_comments.GetValue());
}

bool CStationDescriptor::MoveBehindDevice(const std::string& stationName) {
  // A station that belongs under the root is already in place, so this is a success.
  if (!placedBehindDevice(m_behind)) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  const std::string& behind = m_behind.GetValue();
  // The device is looked up twice: first as an object, to report an undeclared name, then as a
  // tree item, which the drop needs.
  if (!CZephDevice::FindByName(behind)) return failWith(IDS_SCRIPT_BEHIND_UNDECLARED, {behind, m_name.GetValue()});
  CXelTreeItem* root = host.TopologyRoot();
  CXelTreeItem* device = FindFirstNamedItem(root, behind, 0x20000 | 0x1);
  if (!device)
    return failWith(IDS_SCRIPT_APPLY_ITEM_MISSING,
                    {GetTagName(), m_name.GetValue(), "the item of device \"" + behind + "\""});
  // A root without an object or a name is passed on as an empty string, not as null.
  const char* rootName = root->GetObject() ? root->GetObject()->GetName() : nullptr;
  CXelTreeItem* station = FindFirstNamedItem(root, stationName, 0x80000 | 0x1, rootName ? rootName : "");
  if (!station)
    return failWith(IDS_SCRIPT_APPLY_ITEM_MISSING,
                    {GetTagName(), m_name.GetValue(), "the item of station \"" + stationName + "\" under the Internet"});
  if (!host.DropItem(station, device))
    return failWith(IDS_SCRIPT_APPLY_ITEM_MISSING,
                    {GetTagName(), m_name.GetValue(), "a place behind device \"" + behind + "\""});
  // DropItem has put the station behind the device, so the old item goes last. If the drop fails,
  // this line is not reached and the old item is not removed.
  host.DeleteTreeItem(station);
  return true;
}

// Changes the existing root manager rather than creating one. Pass 2 only moves it behind its
// device; the other passes check and set its name, address and communication values.
bool CManagerDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  CVpnManager* root = GetRootManager();
  if (!root) return failWith(IDS_SCRIPT_APPLY_ITEM_MISSING, {GetTagName(), m_name.GetValue(), "the root manager"});
  // Searches by the root's current name, which the earlier pass has set from the script.
  if (pass == 2) return MoveBehindDevice(root->GetName());
  // Name and address are both checked before the first setter, so a refused address does not leave
  // the root renamed.
  if (!host.CheckManagerNameUnique(m_name.GetValue())) return false;
  std::uint32_t address = 0;
  if (m_ipAddr.IsSet()) {
    try {
      address = ConvertScriptAddress(m_ipAddr.GetValue());
    } catch (const CScriptValueRefused&) {
      return false;
    }
    if (!host.CheckManagerAddressUnique(address)) return false;
  }
  root->SetName(m_name.GetValue());
  // The root has just been renamed, so remembered names are dropped before anything is looked up
  // by name again, as MoveBehindDevice does in pass 2.
  CNamedItemIndex::Forget();
  if (m_ipAddr.IsSet()) {
    // Must be read before SetAddress, because the answer is compared with the one after it. A root
    // that is now this workstation becomes the local manager, one that no longer is clears it, and
    // one that never was leaves the local manager untouched.
    const bool wasLocal = root->IsThisWorkstation();
    root->SetAddress(address);
    if (root->IsThisWorkstation())
      SetLocalManager(root);
    else if (wasLocal)
      SetLocalManager(nullptr);
  }
  ApplyCommunication(*root);
  return true;
}

bool CSubmanagerDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  if (pass == 2) return MoveBehindDevice(m_name.GetValue());
  constexpr int kLimit = 8;
  // No list counts as no submanagers. With seven the command goes on, with eight it is refused
  // before anything is created.
  if (CVpnSubManager::GetList() && static_cast<int>(CVpnSubManager::GetList()->size()) >= kLimit)
    return failWith(IDS_SCRIPT_SUBMANAGER_LIMIT, {std::to_string(kLimit)});
  std::uint32_t address;
  try {
    address = ConvertScriptAddress(m_ipAddr.GetValue());
  } catch (const CScriptValueRefused&) {
    return false;
  }
  if (!host.CheckNewSubManager(address, m_name.GetValue())) return false;
  CVpnSubManager* station = CVpnSubManager::Create(m_name.GetValue(), address, 0);
  if (!station) return false;
  host.JournalCreate("Create Manager", station);
  JournalScope journal;
  journal.take(station);
  ApplyCommunication(*station);
  // Every submanager first goes directly under the root; pass 2 then moves it if the script names
  // a device. That is why MoveBehindDevice looks for the station there.
  if (!host.InsertObjectUnderItem(station, host.TopologyRoot())) return false;
  journal.modify("Set Manager Properties");
  return true;
}

bool CYrtDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  constexpr int kLimit = 10;
  // The same rule as for submanagers, with ten as the limit: an eleventh station is refused.
  if (CVpnYrt::GetList() && static_cast<int>(CVpnYrt::GetList()->size()) >= kLimit)
    return failWith(IDS_SCRIPT_YRT_LIMIT, {std::to_string(kLimit)});
  std::uint32_t address;
  try {
    address = ConvertScriptAddress(m_ipAddr.GetValue());
  } catch (const CScriptValueRefused&) {
    return false;
  }
  if (!host.CheckNewYrt(address, m_name.GetValue())) return false;
  CVpnYrt* station = CVpnYrt::Create(m_name.GetValue(), address);
  if (!station) return false;
  host.JournalCreate("Create YRT", station);
  JournalScope journal;
  journal.take(station);
  ApplyCommunication(*station);
  // Unlike a submanager, this station goes straight behind its device in pass 1 and needs no move
  // later.
  if (!placeObject(m_behind, m_name.GetValue(), station)) return false;
  journal.modify("Set YRT Properties");
  return true;
}

bool CSetNetworkManagerDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  GetScriptApplyHost().ActivateTopologyView();
  const std::string& name = m_name.GetValue();
  CVpnBaseManager* station = nullptr;
  bool yrt = false;
  // The root manager is tried first, then the submanagers, then the YRT list, and the first match
  // wins. The yrt flag only selects the name of the journal record.
  if (CVpnManager* root = GetRootManager(); root && name == root->GetName())
    station = root;
  else if (CVpnSubManager* sub = CVpnSubManager::FindByName(name))
    station = sub;
  else if (CVpnYrt* y = CVpnYrt::FindByName(name))
    station = y, yrt = true;
  if (!station) return failWith(IDS_SCRIPT_DEVICE_UNDECLARED, {name, GetTagName()});
  JournalScope journal;
  // Nothing is created here, so the journal gets a modify record alone, with the values from
  // before the two setters.
  journal.take(station);
  if (m_timeout.IsSet()) station->SetAcknowledgementTimeout(static_cast<std::uint32_t>(m_timeout.GetValue()));
  if (m_numberOfAttempts.IsSet()) station->SetNumberOfAttempts(static_cast<std::uint32_t>(m_numberOfAttempts.GetValue()));
  journal.modify(yrt ? "Set YRT Properties" : "Set Manager Properties");
  return true;
}

// ---- Clients --------------------------------------------------------------------------------------

bool CClientGroupDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  constexpr int kLimit = 100;
  // A missing list counts as empty; with 100 groups present the next one is refused.
  if (CVpnClientGroup::GetList() && static_cast<int>(CVpnClientGroup::GetList()->size()) >= kLimit)
    return failWith(IDS_SCRIPT_CLIENT_GROUP_LIMIT, {std::to_string(kLimit)});
  const std::string& name = m_name.GetValue();
  if (!host.CheckClientGroupNameUnique(name)) return false;
  CVpnClientGroup* group;
  if (m_identifier.IsSet()) {
    // Two groups of one identifier would share one key.
    if (CVpnClientGroup* other = CVpnClientGroup::FindByIdentity(m_identifier.GetValue()); other && name != other->GetName())
      return failWith(IDS_SCRIPT_CLIENT_GROUP_IDENTIFIER, {std::to_string(m_identifier.GetValue()), name, other->GetName()});
    // The script's identifier is used as given; without one, the other branch creates the group
    // from its name alone.
    group = CVpnClientGroup::CreateWithIdentity(name, m_identifier.GetValue());
  } else {
    group = CVpnClientGroup::Create(name);
  }
  if (!group) return false;
  group->SetNewGroup(1);
  // A text other than these three leaves the client type as creation set it.
  const std::string& csp = m_csp.GetValue();
  if (csp == "wdx")
    group->SetClientType1();
  else if (csp == "software")
    group->SetSoftwareClientType();
  else if (csp == "full aes wdx")
    group->SetFullAesClientType();
  host.JournalCreate("Create Client Group", group);
  JournalScope journal;
  journal.take(group);
  group->ModifyStateBits(0, 0x1);
  if (m_timeout.IsSet()) group->SetSessionTimeout(m_timeout.GetValue());
  if (m_comments.IsSet()) group->SetComments(m_comments.GetValue());
  // The group joins the active list and gets its modify record only after it has its place in the
  // tree.
  if (!host.InsertTopLevelItem(group)) return false;
  host.AddToActiveClientGroupList(group);
  journal.modify("Set Client Group Properties");
  return true;
}

bool CQuilGroupDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  const std::string& name = m_name.GetValue();
  if (!host.CheckQuilGroupNameUnique(name)) return false;
  std::uint32_t minimum = 0, maximum = 0;
  try {
    minimum = ConvertScriptAddress(m_rangeMin.GetValue());
    maximum = ConvertScriptAddress(m_rangeMax.GetValue());
  } catch (const CScriptValueRefused&) {
    return false;
  }
  if (maximum < minimum) {
    MessageBoxId(IDS_CHK_QUIL_RANGE_ORDER, kScriptErrorBox);
    return false;
  }
  // The range has been checked by now, so a refused script neither creates a group nor changes
  // one.
  CVpnQuilGroup* group = CVpnQuilGroup::FindOrCreateByName(name);
  if (!group) return false;
  group->SetIdentityText(m_identifier.GetValue());
  group->SetMinimum(minimum);
  group->SetMaximum(maximum);
  group->SetDeadPeerDetection(m_deadPeerDetectionInterval.GetValue());
  group->SetIkeSaLifetime(m_ikeSaLifetime.GetValue());
  group->SetChildSaLifetime(m_espSaLifetime.GetValue());
  if (m_comments.IsSet()) group->SetComments(m_comments.GetValue());
  if (!host.InsertTopLevelItem(group)) return false;
  if (host.AddToActiveQuilGroupList(group)) host.JournalCreate("Create QUILC", group);
  // The earlier state is passed as empty, so this record carries the full set of values. It is
  // written even when the group was not newly added to the active list and has no creation record.
  host.JournalModify("Set QUILC Properties", group, {}, host.JournalParams(group));
  return true;
}

bool CClientDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  // For a client, "behind" names a client group, not a device, so "the_internet" has no special
  // meaning here.
  CVpnClientGroup* group = CVpnClientGroup::FindByName(m_behind.GetValue());
  if (!group) return failWith(IDS_SCRIPT_OBJECT_UNDECLARED, {m_behind.GetValue(), m_name.GetValue()});
  std::uint32_t address = 0;
  // The address is optional; without it the client is created with address 0.
  if (m_ipAddr.IsSet()) try {
      address = ConvertScriptAddress(m_ipAddr.GetValue());
    } catch (const CScriptValueRefused&) {
      return false;
    }
  // Looked up before Create, so that a group without an item in the tree leaves no client behind.
  CXelTreeItem* groupItem = firstItemUnderRoot(group);
  if (!groupItem)
    return failWith(IDS_SCRIPT_APPLY_ITEM_MISSING,
                    {GetTagName(), m_name.GetValue(), "the item of client group \"" + m_behind.GetValue() + "\""});
  CVpnClient* client = CVpnClient::Create(m_name.GetValue(), address, group);
  if (!client) return false;
  // Both floppy media select the same file configuration. A medium not listed here selects none of
  // the three.
  const std::string& medium = m_medium.GetValue();
  if (medium == "wdx")
    client->SetInstallerConfigurationGenerated();
  else if (medium == "smartcard")
    client->SetSmartCardConfigurationGenerated();
  else if (medium == "floppy" || medium == "floppy_certificate")
    client->SetFileConfigurationGenerated();
  if (m_comments.IsSet()) client->SetComments(m_comments.GetValue());
  return host.InsertObjectUnderItem(client, groupItem);
}
