/*
 * Builds the profile dialogs and runs the one with behaviour, the management dialog. A view radio
 * refills the profile list, each row carrying its profile's pointer. Selecting a row makes that
 * profile current, and its kind decides whether devices or systems from the topology tree go into
 * the lower list. The filter radios narrow that list through kUsedByGroups, whose order also sets
 * the order of the rows. The remaining dialogs only lay out their controls, and the menu commands
 * are registered at the end.
 */
#include "profiles/profiledialogs.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPixmap>

#include <cstdint>
#include <iterator>
#include <string>

#include "model/services.h"
#include "model/system.h"
#include "model/ui/treeimages.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "platform/ui/frame.h"
#include "platform/ui/image_list.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "profiles/profiles.h"
#include "profiles/resource.h"

using namespace nbx::profiles;
using namespace nbx::ui::layout;

namespace {

// Registers the strings before every load, so no caller depends on an earlier start-up step. The
// registration therefore has to tolerate being repeated, once per row in the "All Profiles" view.
std::string profileText(unsigned id) {
  RegisterProfileStrings();
  return nbx::ui::loadString(kModule, id);
}

// The used-by filter by radio button: the values 0..3, 5..7 (4 has no button).
int filterOfButton(int button) { return button < 0 ? -1 : button <= 3 ? button : button + 1; }
// Inverse of filterOfButton for the values that have a button: filter 6 gives button 5, and button
// 5 gives 6 again. Filter 4 gives -1, no button checked, and -1 passes through both functions
// unchanged.
int buttonOfFilter(int filter) { return filter <= 3 ? filter : filter == 4 ? -1 : filter - 1; }

// The object groups of the Used by list: MORL, ZEPH, ZEPH2, ZEPH3, hosts, subnets, supervisors.
struct UsedByGroup {
  int filter;
  // Index into the tree image strip that OnInitDialog gives the lower list.
  int image;
  bool (*test)(CXelObject*);
};
// The cast yields null for an object that is not a device, so the model query is made on devices
// only and everything else counts as no match.
bool isModel(CXelObject* o, int (CVpnDevice::*is)() const) {
  auto* d = dynamic_cast<CVpnDevice*>(o);
  return d && (d->*is)();
}
// A mask of all ones covers a single address, which makes the system a host. isSubnet takes every
// other mask, so a CVpnSystem passes exactly one of the two tests.
bool isHost(CXelObject* o) {
  auto* s = dynamic_cast<CVpnSystem*>(o);
  return s && s->GetRawMask() == 0xFFFFFFFFu;
}
bool isSubnet(CXelObject* o) {
  auto* s = dynamic_cast<CVpnSystem*>(o);
  return s && s->GetRawMask() != 0xFFFFFFFFu;
}
bool isSupervisor(CXelObject* o) { return dynamic_cast<CVpnSupervisor*>(o) != nullptr; }
// The position matters as much as the filter value: ListUsedByDevices takes filter - 1 as an index
// here, and ListUsedBySystems counts from kFirstSystemGroup. Devices must stay in front and
// systems behind, with each entry at index filter - 1, so ZEPH2 with filter 3 sits at index 2. A
// new entry in the middle would shift both calculations.
const UsedByGroup kUsedByGroups[] = {
    {1, 53, [](CXelObject* o) { return isModel(o, &CVpnDevice::IsMorl); }},
    {2, 20, [](CXelObject* o) { return isModel(o, &CVpnDevice::IsZeph); }},
    {3, 32, [](CXelObject* o) { return isModel(o, &CVpnDevice::IsZeph2); }},
    {4, 49, [](CXelObject* o) { return isModel(o, &CVpnDevice::IsZeph3); }},
    {5, 7, isHost},
    {6, 6, isSubnet},
    {7, 8, isSupervisor},
};
// Index of the hosts entry, the first one that is not a device model. It has to move along when a
// device group is added or removed.
constexpr int kFirstSystemGroup = 4;

// Passed through WalkSubtree's untyped context pointer, so the callback must cast to exactly this
// type. The collected pointers are borrowed from the tree items.
struct UsedByWalk {
  std::uint32_t typeCode;
  const UsedByGroup* group;  // null: every object of the type
  std::vector<CXelObject*> objects;
};

// Items without an object are skipped. The type code is read from the tree item, while the group
// test looks at the object itself. The return value is the same whether or not the object was
// taken.
int collectUsedBy(CXelTreeItem*, CXelTreeItem* item, void* context) {
  auto& walk = *static_cast<UsedByWalk*>(context);
  CXelObject* o = item->GetObject();
  if (o && item->GetObjectTypeCode() == walk.typeCode && (!walk.group || walk.group->test(o)))
    walk.objects.push_back(o);
  return 1;
}

}  // namespace

CProfileManagementDialog::CProfileManagementDialog(QWidget* parent) : Dialog(IDD_PROFILES_MANAGEMENT, parent) {
  // The order of the radios is part of the data exchange: the view buttons count 0 to 3 and the
  // filter buttons 0 to 6 from the first of their group. Reordering them means changing
  // filterOfButton and the view numbers too.
  build(*this, "Profiles Mangement",
        column({
            row({group("Profiles View", {radio(IDC_VIEW_ALL_PROFILES, "All Profiles"),
                                         radio(IDC_VIEW_NETWORK, "Network ZEPH Profiles"),
                                         radio(IDC_VIEW_ZEPH_SECURITY, "Security Policy ZEPH Profles "),
                                         radio(IDC_VIEW_HOST_SECURITY, "Security Policy Host Profiles"), stretch()}),
                 report(IDC_PROFILE_LIST).grow(1)}),
            group("Used by", {row({group("View", {radio(IDC_FILTER_ALL, "All"), label("Only"),
                                                  radio(IDC_FILTER_MORL, "MORL"), radio(IDC_FILTER_ZEPH, "ZEPH"),
                                                  radio(IDC_FILTER_ZEPH2, "ZEPH2"), label("Only"),
                                                  radio(IDC_FILTER_SYSTEMS, "Systems"),
                                                  radio(IDC_FILTER_SUBNETS, "Subnets"),
                                                  radio(IDC_FILTER_SUPERVISORS, "Supervisors"), stretch()}),
                                   report(IDC_USED_BY_LIST, kNoSortHeader).grow(1)})})
                .grow(1),
            row({button(IDC_PROFILE_NEW, "New"), button(IDC_PROFILE_EDIT, "Edit"), button(IDC_PROFILE_DELETE, "Delete"),
                 stretch(), button(nbx::ui::kIdOk, "Close", kDefault)}),
        }));
  // The lookups must follow build, which creates the controls that these pointers refer to.
  m_profileList = item<nbx::ui::ListCtrl>(IDC_PROFILE_LIST);
  m_usedByList = item<nbx::ui::ListCtrl>(IDC_USED_BY_LIST);
  m_profileList->SetSingleSelection(true);
  // Makes this dialog receive OnItemChanged for the profile list. The lower list gets no owner
  // here, as its selection drives nothing.
  m_profileList->setOwner(this);
  // The Used by list shows names only.
  m_usedByList->InsertColumn(0, "", nbx::ui::kLvcfmtLeft, nbx::ui::dluX(160));
  m_usedByList->header()->hide();
  const std::pair<int, int> views[] = {{IDC_VIEW_ALL_PROFILES, 0}, {IDC_VIEW_NETWORK, 1}, {IDC_VIEW_ZEPH_SECURITY, 2},
                                       {IDC_VIEW_HOST_SECURITY, 3}};
  // The init-capture copies the number into the handler: the loop variable is gone by the time of
  // a click, and C++17 does not let a lambda capture a structured binding by its own name.
  for (auto [id, view] : views) onCommand(id, [this, v = view] { OnProfilesView(v); });
  // These are filter values, not button positions, so they jump from 3 to 5. OnFilter compares
  // them with m_usedByFilter, which DoDataExchange has already converted.
  const std::pair<int, int> filters[] = {{IDC_FILTER_ALL, 0},     {IDC_FILTER_MORL, 1},    {IDC_FILTER_ZEPH, 2},
                                         {IDC_FILTER_ZEPH2, 3},   {IDC_FILTER_SYSTEMS, 5}, {IDC_FILTER_SUBNETS, 6},
                                         {IDC_FILTER_SUPERVISORS, 7}};
  for (auto [id, filter] : filters) onCommand(id, [this, f = filter] { OnFilter(f); });
  // "New", "Edit" and "Delete" have no handler.
  for (int id : {IDC_PROFILE_NEW, IDC_PROFILE_EDIT, IDC_PROFILE_DELETE}) onCommand(id, [] {});
  onCommand(nbx::ui::kIdOk, [this] { EndDialog(nbx::ui::kIdOk); });
  resize(nbx::ui::dluX(330), nbx::ui::dluY(230));
}

// The view's button index is the stored value itself, but the filter goes through a local because
// its numbers have a gap. When loading, filter 5 checks button 4; when saving, button 4 is stored
// as 5. The member is written only when saving.
void CProfileManagementDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Radio(dx, IDC_VIEW_ALL_PROFILES, m_profilesView);
  int button = buttonOfFilter(m_usedByFilter);
  nbx::ui::DDX_Radio(dx, IDC_FILTER_ALL, button);
  if (dx.m_bSaveAndValidate) m_usedByFilter = filterOfButton(button);
}

bool CProfileManagementDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  SetupProfileColumns();
  m_usedByList->SetImageList(nbx::ui::ImageList::fromStrip(TreeImageStrip(), 16, QColor(0, 128, 128)));
  return true;
}

// Splits one string resource at its line feeds into the headings. The first column fits its
// heading plus 60 pixels and the other two share the rest: with a width of 400 and a heading of
// 40, the columns are 100, 150 and 150.
void CProfileManagementDialog::SetupProfileColumns() {
  const int clientWidth = m_profileList->viewport()->width();
  std::vector<std::string> headings;
  const std::string text = profileText(IDS_PROFILE_COLUMNS);
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find('\n', from);
    headings.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  // Guarantees that the three indexes below exist: missing headings become empty and surplus ones
  // are dropped.
  headings.resize(3);
  const int first = m_profileList->fontMetrics().horizontalAdvance(QString::fromStdString(headings[0])) + 60;
  m_profileList->InsertColumn(0, headings[0], nbx::ui::kLvcfmtLeft, first);
  m_profileList->InsertColumn(1, headings[1], nbx::ui::kLvcfmtLeft, (clientWidth - first) / 2);
  m_profileList->InsertColumn(2, headings[2], nbx::ui::kLvcfmtLeft, (clientWidth - first) / 2);
}

// The pointer is converted to CVpnProfile before it is stored as an integer, because the readers
// cast it back to that same type. The row does not own the profile, which must outlive it.
void CProfileManagementDialog::addProfileRow(CVpnProfile* profile, const std::string& kindText) {
  const int row = m_profileList->InsertItem(m_profileList->GetItemCount(), profile->m_name);
  m_profileList->SetItemText(row, 1, kindText);
  m_profileList->SetItemText(row, 2, profile->m_description);
  m_profileList->SetItemData(row, reinterpret_cast<std::uintptr_t>(profile));
}

template <class Profile>
void CProfileManagementDialog::FillProfileList(const std::vector<Profile*>& list, int kind) {
  // An empty list leaves the earlier rows and the current profile as they are, and guarantees that
  // row 0 exists for the selection below.
  if (list.empty()) return;
  // The kind texts must have consecutive ids in the order of the kinds: kind 1 loads
  // IDS_PROFILE_KIND_NETWORK itself, kind 3 the id two above it.
  const std::string kindText = profileText(IDS_PROFILE_KIND_NETWORK + static_cast<unsigned>(kind - 1));
  m_profileList->DeleteAllItems();
  for (Profile* p : list) addProfileRow(p, kindText);
  SelectProfileRow(0);
}

// Needs an existing row; both callers add at least one first. The current profile and the lower
// list are set here directly, but the filter radios are enabled or disabled only in
// OnProfileListNotify.
void CProfileManagementDialog::SelectProfileRow(int row) {
  m_profileList->SetItemState(row, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused);
  m_currentProfile = reinterpret_cast<CVpnProfile*>(m_profileList->GetItemData(row));
  RefreshUsedBy(m_currentProfile);
}

void CProfileManagementDialog::OnProfilesView(int view) {
  UpdateData(true);
  // UpdateData has just read the checked radio into m_profilesView. A click from a button that is
  // not the checked one ends here without refilling the list.
  if (m_profilesView != view) return;
  switch (view) {
    case 1: FillProfileList(NetworkProfileList(), CVpnProfile::kNetwork); break;
    case 2: FillProfileList(DeviceSecurityProfileList(), CVpnProfile::kDeviceSecurity); break;
    case 3: FillProfileList(HostSecurityProfileList(), CVpnProfile::kHostSecurity); break;
    default: {
      // Same rule as in FillProfileList: with nothing to show, the old rows stay, and
      // SelectProfileRow is never asked for a row that does not exist.
      if (NetworkProfileList().empty() && DeviceSecurityProfileList().empty() && HostSecurityProfileList().empty())
        return;
      m_profileList->DeleteAllItems();
      for (auto* p : NetworkProfileList()) addProfileRow(p, profileText(IDS_PROFILE_KIND_NETWORK));
      for (auto* p : DeviceSecurityProfileList()) addProfileRow(p, profileText(IDS_PROFILE_KIND_ZEPH_SECURITY));
      for (auto* p : HostSecurityProfileList()) addProfileRow(p, profileText(IDS_PROFILE_KIND_HOST_SECURITY));
      SelectProfileRow(0);
    }
  }
}

void CProfileManagementDialog::OnItemChanged(nbx::ui::ListCtrl& list, int, unsigned oldState, unsigned newState) {
  // The exclusive or keeps only the bits that changed, so a row that merely gains or loses the
  // focus does not rebuild the lower list.
  if (&list == m_profileList && ((oldState ^ newState) & nbx::ui::kLvisSelected)) OnProfileListNotify();
}

// Takes the current profile from the selection, not from the changed row, so a deselection that
// leaves nothing selected clears the lower list through RefreshUsedBy.
void CProfileManagementDialog::OnProfileListNotify() {
  const int mark = m_profileList->GetNextItem(-1, nbx::ui::kLvniSelected);
  if (mark == -1) {
    m_currentProfile = nullptr;
  } else {
    m_currentProfile = reinterpret_cast<CVpnProfile*>(m_profileList->GetItemData(mark));
    // Kind 0 stands for a row without a profile and falls outside the range below, which leaves
    // the radios as they were.
    const int kind = m_currentProfile ? m_currentProfile->GetKind() : 0;
    if (kind >= 1 && kind <= 3) {
      // Network and device security profiles go with device filters, host security profiles with
      // system filters. "All" stays enabled for both.
      const bool devices = kind != CVpnProfile::kHostSecurity;
      for (int id : {IDC_FILTER_MORL, IDC_FILTER_ZEPH, IDC_FILTER_ZEPH2}) GetDlgItem(id)->setEnabled(devices);
      for (int id : {IDC_FILTER_SYSTEMS, IDC_FILTER_SUBNETS, IDC_FILTER_SUPERVISORS}) GetDlgItem(id)->setEnabled(!devices);
    }
  }
  RefreshUsedBy(m_currentProfile);
}

// Only the profile's kind is used, to choose between devices and systems; the stored filter is
// then applied. A profile of any other kind leaves the list unchanged.
void CProfileManagementDialog::RefreshUsedBy(CVpnProfile* profile) {
  // Without a profile there is no kind of object to list.
  if (!profile) {
    m_usedByList->DeleteAllItems();
    return;
  }
  if (profile->GetKind() == CVpnProfile::kNetwork || profile->GetKind() == CVpnProfile::kDeviceSecurity)
    ListUsedByDevices(m_usedByFilter);
  else if (profile->GetKind() == CVpnProfile::kHostSecurity)
    ListUsedBySystems(m_usedByFilter);
}

// "All" does not say whether devices or systems are meant, so it goes through the current profile
// and empties the list when there is none. The other values name their side themselves: up to 3
// devices, above that systems.
void CProfileManagementDialog::OnFilter(int filter) {
  UpdateData(true);
  if (m_usedByFilter != filter) return;
  if (filter == 0)
    RefreshUsedBy(m_currentProfile);
  else if (filter <= 3)
    ListUsedByDevices(filter);
  else
    ListUsedBySystems(filter);
}

// Filter 0 covers groups 0 to 3. Filter 2 starts at group 1 and still runs to 3, but the walk has
// then collected only objects that pass the ZEPH test.
void CProfileManagementDialog::ListUsedByDevices(int filter) {
  listUsedBy(filter, 0x20001, kTypeDevice, filter == 0 ? 0 : filter - 1, kFirstSystemGroup - 1);
}

// Filters 0 and 5 start at the hosts, 6 at the subnets and 7 at the supervisors, all running to
// the last group. With 5 the walk itself keeps everything but hosts out.
void CProfileManagementDialog::ListUsedBySystems(int filter) {
  const int first = filter == 6 ? kFirstSystemGroup + 1 : filter == 7 ? kFirstSystemGroup + 2 : kFirstSystemGroup;
  listUsedBy(filter, 0x40001, kTypeSystem, first, static_cast<int>(std::size(kUsedByGroups)) - 1);
}

// Walks the tree once to collect candidates, then passes over them once per group, so rows are
// ordered by group and within a group by the walk. An object that passes the tests of two groups
// in the range gets a row in each.
void CProfileManagementDialog::listUsedBy(int filter, std::uint32_t walkFlags, std::uint32_t typeCode, int firstGroup,
                                          int lastGroup) {
  m_usedByList->DeleteAllItems();
  UsedByWalk walk{typeCode, nullptr, {}};
  walk.objects.reserve(10);
  for (const UsedByGroup& g : kUsedByGroups)
    if (filter != 0 && g.filter == filter) walk.group = &g;
  // Without a topology root nothing is collected and the list stays empty.
  if (CXelTreeItem* root = GetTopologyViewRootItem()) root->WalkSubtree(collectUsedBy, walkFlags, &walk);
  for (int g = firstGroup; g <= lastGroup; ++g)
    for (CXelObject* o : walk.objects)
      if (kUsedByGroups[g].test(o))
        m_usedByList->InsertItem(m_usedByList->GetItemCount(), o->GetName() ? o->GetName() : "", kUsedByGroups[g].image);
}

// ---- Template-only dialogs ---------------------------------------------------------------------

CProfileNewDialog::CProfileNewDialog(QWidget* parent) : Dialog(IDD_PROFILE_NEW, parent) {
  build(*this, "New Profile",
        column({group("Profile type", {radio(IDC_NEW_NETWORK_ZEPH, "Network ZEPH"),
                                       radio(IDC_NEW_SECURITY_ZEPH, "Security Policy ZEPH"),
                                       radio(IDC_NEW_SECURITY_HOST, "Security Policy Host")}),
                check(IDC_CREATE_FROM_PROFILE, "Create from profile"), listBox(IDC_PROFILE_TYPES).grow(1),
                row({stretch(), button(nbx::ui::kIdOk, "OK", kDefault), button(nbx::ui::kIdCancel, "Cancel")})}));
}

namespace {
// Returns a new layout item on each call, so each dialog that uses it gets radios of its own.
Item deviceViewGroup() {
  return group("View", {radio(IDC_FILTER_ALL, "All"), label("Only"), radio(IDC_FILTER_MORL, "MORL"),
                        radio(IDC_FILTER_ZEPH, "ZEPH"), radio(IDC_FILTER_ZEPH2, "ZEPH2")});
}
}  // namespace

// IDC_USED_BY_LIST is a plain list box here and in the group association dialog, but a report list
// in the management dialog, so code that looks it up by id must know which dialog it is in.
CProfileAssociationsDialog::CProfileAssociationsDialog(QWidget* parent) : Dialog(IDD_PROFILES_ASSOCIATIONS, parent) {
  build(*this, "Profiles Associations",
        column({report(IDC_ASSOCIATIONS_LIST).grow(1), group("Used by", {listBox(IDC_USED_BY_LIST)}), deviceViewGroup(),
                row({button(IDC_SELECTIVE_ASSOCIATION, "Selective Association"),
                     button(IDC_GROUP_ASSOCIATION, "Group Association")})}));
}

CProfileSelAssociation::CProfileSelAssociation(QWidget* parent) : Dialog(IDD_PROFILE_SEL_ASSOCIATION, parent) {
  build(*this, "Selective Association",
        column({row({stretch(), button(nbx::ui::kIdOk, "OK", kDefault), button(nbx::ui::kIdCancel, "Cancel")}),
                report(IDC_SEL_ASSOCIATION_LIST).grow(1), label("Profile Type")}));
}

CProfileGroupAssociation::CProfileGroupAssociation(QWidget* parent) : Dialog(IDD_PROFILE_GROUP_ASSOCIATION, parent) {
  build(*this, "Group Association",
        column({group("Used by", {listBox(IDC_USED_BY_LIST)}), deviceViewGroup(),
                group("Replace Profile by", {check(IDC_REPLACE_NONE, "none"), label("Available profiles"),
                                             combo(IDC_AVAILABLE_PROFILES)}),
                row({stretch(), button(nbx::ui::kIdOk, "OK", kDefault), button(nbx::ui::kIdCancel, "Cancel")})}));
}

// The only button carries the cancel id, so its "Close" ends the dialog as a cancel would.
CObjectsProfilesView::CObjectsProfilesView(QWidget* parent) : Dialog(IDD_OBJECTS_PROFILES_VIEW, parent) {
  build(*this, "Objects with profiles View",
        column({button(nbx::ui::kIdCancel, "Close"),
                group("View", {radio(IDC_FILTER_ALL, "All"), label("Only"), radio(IDC_FILTER_MORL, "MORL"),
                               radio(IDC_FILTER_ZEPH, "ZEPH"), radio(IDC_FILTER_ZEPH2, "ZEPH2"), label("Only"),
                               radio(IDC_FILTER_SYSTEMS, "Systems"), radio(IDC_FILTER_SUBNETS, "Subnets"),
                               radio(IDC_FILTER_SUPERVISORS, "Supervisors")}),
                report(IDC_OBJECTS_PROFILES_LIST).grow(1)}));
}

// ---- Commands ----------------------------------------------------------------------------------

void OnProfilesManagement() {
  // A new dialog for each opening: the view, the filter and the current profile start again from
  // their defaults.
  CProfileManagementDialog dialog(nullptr);
  dialog.DoModal();
}

// The handlers capture nothing, so they stay valid for as long as the target keeps them.
void RegisterProfileCommands(nbx::ui::CmdTarget& target) {
  target.onCommand(ID_PROFILES_MANAGEMENT, [] { OnProfilesManagement(); });
  target.onCommand(ID_PROFILES_DEVICE_ASSOCIATIONS, [] {});
  target.onCommand(ID_PROFILES_HOST_ASSOCIATIONS, [] {});
  for (int id : {ID_PROFILES_MANAGEMENT, ID_PROFILES_DEVICE_ASSOCIATIONS, ID_PROFILES_HOST_ASSOCIATIONS})
    target.onUpdate(id, [](nbx::ui::CmdUI&) {});
}
