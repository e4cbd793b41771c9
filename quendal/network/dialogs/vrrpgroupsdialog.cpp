/*
 * Runs the VRRP groups window, of which Show keeps one per plane in g_windows. m_set holds the
 * working copy, and a list row's number equals the group's key in m_set.map, so the list is
 * refilled and reselected when groups come or go. The add, modify, edit and delete handlers get a
 * new record from a modal dialog, or an empty one for a deletion, and hand it with the old one to
 * ApplyGroupChange. Changes reach the devices when OnOK calls Apply; OnCancel drops them. The
 * window deletes itself in PostNcDestroy.
 */
#include "networkdlg/vrrpgroupsdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <unordered_set>

#include "addressfields.h"
#include "app/apphost.h"
#include "app/rights.h"
#include "model/zephdevice.h"
#include "network/resource.h"
#include "networkdlg/groupeditdialog.h"
#include "networkdlg/groupmodifydialog.h"
#include "platform/ui/image_list.h"
#include "platform/ui/layout.h"

namespace ui = nbx::ui;
using namespace nbx::network;

namespace {

constexpr int kRightModifyVrrpGroups = 97;
constexpr int kMasterImage = 1;

// Non-owning: the constructor fills a plane's slot and the destructor empties it.
CDevicesVrrpGroups* g_windows[CDevicesVrrpGroups::kPlanes] = {};

std::string lowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The strip of the list's images (16 pixels each, teal transparent): none, then the master's mark.
QPixmap MasterImageStrip() {
  QPixmap strip(32, 16);
  strip.fill(QColor(0, 128, 128));
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(128, 64, 0));
  p.setBrush(QColor(255, 200, 0));
  // The x values 18 to 30 lie in the second 16-pixel cell (16 to 31), which is image 1. The first
  // cell stays plain teal and so shows nothing.
  const QPointF crown[] = {{18, 13}, {18, 5}, {21, 9}, {24, 3}, {27, 9}, {30, 5}, {30, 13}};
  p.drawPolygon(crown, 7);
  return strip;
}

class CVrrpGroupsWindows : public CObjectWindowKind {
 public:
  bool IsOpen() override {
    return std::any_of(std::begin(g_windows), std::end(g_windows), [](CDevicesVrrpGroups* w) { return w != nullptr; });
  }
  void Close() override {
    for (CDevicesVrrpGroups*& w : g_windows)
      if (CDevicesVrrpGroups* open = w) {
        // The slot is emptied before the window goes, because destroying it leads to its deletion;
        // the pointer is not used afterwards.
        w = nullptr;
        open->DestroyWindow();
      }
  }
  void Refresh() override {
    if (CDevicesVrrpGroups* w = g_windows[0]) w->Refresh();
  }
};

}  // namespace

CObjectWindowKind& VrrpGroupsWindows() {
  static CVrrpGroupsWindows windows;
  return windows;
}

CDevicesVrrpGroups* CDevicesVrrpGroups::Instance(int plane) {
  return plane >= 0 && plane < kPlanes ? g_windows[plane] : nullptr;
}

// Returns the open window of the plane or creates one; null for a plane out of range or a failed
// Create. The constructor has already registered the window by then, and the delete on failure
// unregisters it.
CDevicesVrrpGroups* CDevicesVrrpGroups::Show(int plane) {
  if (plane < 0 || plane >= kPlanes) return nullptr;
  if (CDevicesVrrpGroups* open = g_windows[plane]) {
    open->BringToForeground();
    return open;
  }
  auto* w = new CDevicesVrrpGroups(plane);
  if (!w->Create(nullptr)) {
    delete w;
    return nullptr;
  }
  w->ShowWindow(true);
  return w;
}

CDevicesVrrpGroups::CDevicesVrrpGroups(int plane) : Dialog(IDD_VRRP_GROUPS, nullptr), m_plane(plane) {
  using namespace ui::layout;
  build(*this, "VRRP groups management",
        column({
            row({label(IDC_VRRP_SEARCH_LABEL, "Search for device:"), combo(IDC_VRRP_SEARCH).grow(1)}),
            group(IDC_VRRP_GROUPS_BOX, "VRRP groups",
                  {row({report(IDC_VRRP_GROUPS_LIST, kNoSortHeader).grow(1),
                        column({button(IDC_VRRP_ADD, "Add"), button(IDC_VRRP_MODIFY, "Modify"),
                                button(IDC_VRRP_EDIT, "Edit"), button(IDC_VRRP_DELETE, "Delete"), stretch()})})}),
            row({stretch(), button(ui::kIdOk, "Close", kDefault)}),
        }));
  resize(640, 380);
  m_list = item<ui::ListCtrl>(IDC_VRRP_GROUPS_LIST);
  m_search = item<QComboBox>(IDC_VRRP_SEARCH);
  m_search->setEditable(true);
  m_search->setInsertPolicy(QComboBox::NoInsert);
  m_list->setOwner(this);
  m_list->SetSingleSelection(true);
  on(IDC_VRRP_SEARCH, ui::kCbnEditChange, [this] { OnSearchTyped(); });
  on(IDC_VRRP_SEARCH, ui::kCbnSelChange, [this] { OnSearchChosen(); });
  if (m_search->lineEdit())
    QObject::connect(m_search->lineEdit(), &QLineEdit::returnPressed, this, [this] {
      // This match ignores case and takes the first hit, so "ro" and Enter go to the group of a
      // device named "Router1".
      const int i = m_search->findText(m_search->currentText(), Qt::MatchStartsWith);
      if (i >= 0) SelectGroupOfDevice(reinterpret_cast<CZephDevice*>(ui::itemData(m_search, i)));
    });
  onCommand(IDC_VRRP_ADD, [this] { OnAdd(); });
  onCommand(IDC_VRRP_MODIFY, [this] { OnModify(); });
  onCommand(IDC_VRRP_EDIT, [this] { OnEdit(); });
  onCommand(IDC_VRRP_DELETE, [this] { OnDelete(); });
  g_windows[m_plane] = this;
}

CDevicesVrrpGroups::~CDevicesVrrpGroups() {
  if (m_list) m_list->setOwner(nullptr);
  // The slot may already be empty when Close started the destruction, so it is cleared only if it
  // still names this window.
  if (g_windows[m_plane] == this) g_windows[m_plane] = nullptr;
}

bool CDevicesVrrpGroups::OnInitDialog() {
  Dialog::OnInitDialog();
  m_list->SetImageList(ui::ImageList::fromStrip(MasterImageStrip(), 16, QColor(0, 128, 128)));
  if (QLayout* l = layout()) l->activate();  // the list's width before the columns share it
  // Column 0 has no width and its text stays empty; the members take columns 1 to 4.
  m_list->InsertColumn(0, "", ui::kLvcfmtLeft, 0);
  const int arrow = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // Leaves room for a vertical scroll bar, then gives each column 4 pixels back: a 600-pixel
  // viewport and a 16-pixel bar give (600 - 16) / 4 + 4 = 150.
  const int width = (m_list->viewport()->width() - arrow) / 4 + 4;
  std::istringstream titles(NetworkText::text(IDS_GROUPS_COLUMNS));
  int c = 1;
  // The resource text holds one title per line. Fewer than four lines give fewer columns, and
  // further lines are ignored.
  for (std::string t; c <= 4 && std::getline(titles, t); ++c) m_list->InsertColumn(c, t, ui::kLvcfmtLeft, width);
  m_canModify = GetCurrentUserCommandRights(kRightModifyVrrpGroups) == 1;
  Refresh();
  UpdateButtons();
  return true;
}

// Build comes first, since the rows and the search box are both read from the map. The last group
// ends up selected.
void CDevicesVrrpGroups::Refresh() {
  m_set.Build();
  FillRows();
  if (m_set.RowCount() > 0) SelectRow(m_set.RowCount() - 1);
  FillSearchCombo();
  UpdateButtons();
}

// Emptying the list loses the selection, so callers select a row again afterwards.
void CDevicesVrrpGroups::FillRows() {
  m_list->DeleteAllItems();
  for (int row = 0; row < m_set.RowCount(); ++row) {
    m_list->InsertItem(row, "");
    RefreshRow(row);
  }
}

void CDevicesVrrpGroups::RefreshRow(int row) {
  const VrrpGroupStruct* r = m_set.Row(row);
  if (!r || row >= m_list->GetItemCount()) return;
  m_list->SetItemData(row, reinterpret_cast<std::uintptr_t>(r->members[0]));
  for (std::size_t k = 0; k < r->members.size(); ++k) {
    CZephDevice* m = r->members[k];
    m_list->SetItemText(row, static_cast<int>(k) + 1, DeviceName(m));
    // The null test matters for an empty member slot: in a group without a master, both pointers
    // would be null and the slot would get the mark.
    m_list->SetSubItemImage(row, static_cast<int>(k) + 1, m && m == r->master ? kMasterImage : -1);
  }
}

// A row out of range is ignored, so callers may pass the -1 of ApplyGroupChange. Selection and
// focus are set together because UpdateButtons looks for the selected row, while the handlers act
// on the focused one.
void CDevicesVrrpGroups::SelectRow(int row) {
  if (row < 0 || row >= m_list->GetItemCount()) return;
  m_list->setFocus();
  m_list->SetItemState(row, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
  m_list->EnsureVisible(row);
}

void CDevicesVrrpGroups::RefreshDeviceRow(CVpnDevice* device) {
  const CGroupsMap::Entry* e = m_set.map.FindDevice(dynamic_cast<CZephDevice*>(device));
  if (!e) return;
  // The entry's key serves directly as the row number.
  RefreshRow(e->key);
  SelectRow(e->key);
}

void CDevicesVrrpGroups::BringToForeground() {
  ShowWindow(true);
  raise();
  activateWindow();
}

int CDevicesVrrpGroups::SelectGroupOfDevice(CZephDevice* device) {
  const int row = m_set.RowOfDevice(device);
  if (row < 0) return 0;
  SelectRow(row);
  return 1;
}

void CDevicesVrrpGroups::FillSearchCombo() {
  m_search->clear();
  std::unordered_set<std::string> names;
  for (const CGroupsMap::Entry* e : m_set.map.Entries())
    for (CZephDevice* m : e->record.members) {
      if (!m) continue;
      const std::string name = DeviceName(m);
      // Names differing only in case share one entry, which leads to the first device met: after
      // "Router1", "ROUTER1" is not added.
      if (names.insert(lowerCase(name)).second) ui::addStringWithData(m_search, name, reinterpret_cast<std::uintptr_t>(m));
    }
  // Leaves no entry chosen, so the box doesn't suggest a device the operator never searched for.
  m_search->setCurrentIndex(-1);
}

void CDevicesVrrpGroups::OnSearchTyped() {
  const int i = m_search->findText(m_search->currentText(), Qt::MatchStartsWith);
  if (i < 0) return;
  // Typing only opens the list of candidates; the group is selected on Enter or on choosing an
  // entry.
  if (m_search->isVisible()) m_search->showPopup();
}

void CDevicesVrrpGroups::OnSearchChosen() {
  const int i = m_search->currentIndex();
  if (i >= 0) SelectGroupOfDevice(reinterpret_cast<CZephDevice*>(ui::itemData(m_search, i)));
}

void CDevicesVrrpGroups::UpdateButtons() {
  const bool selected = m_list->GetNextItem(-1, ui::kLvniSelected) >= 0;
  const bool allowed = m_canModify && !m_busy;
  EnableDlgItem(IDC_VRRP_ADD, allowed);
  EnableDlgItem(IDC_VRRP_MODIFY, allowed && selected);
  EnableDlgItem(IDC_VRRP_EDIT, allowed && selected);
  EnableDlgItem(IDC_VRRP_DELETE, allowed && selected);
  // This button applies the pending changes, so it needs the modify right like the others.
  EnableDlgItem(ui::kIdOk, allowed);
}

// Brackets a modal child dialog. The buttons are disabled meanwhile, and the handlers test m_busy
// themselves because a double click reaches them without a button.
void CDevicesVrrpGroups::SetBusy(bool busy) {
  m_busy = busy;
  UpdateButtons();
  if (!busy) activateWindow();
}

void CDevicesVrrpGroups::OnItemChanged(ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  if ((oldState ^ newState) & (ui::kLvisSelected | ui::kLvisFocused)) UpdateButtons();
}

void CDevicesVrrpGroups::OnDblClk(ui::ListCtrl&, int item) {
  if (item >= 0 && m_canModify && !m_busy) OnModify();
}

void CDevicesVrrpGroups::OnAdd() {
  if (!m_canModify || m_busy) return;
  SetBusy(true);
  // Row -1 stands for a group that has no row yet.
  CGroupModifyDialog dialog(this, -1, m_set.map);
  const int answer = dialog.DoModal();
  SetBusy(false);
  if (answer != ui::kIdOk || !dialog.m_record.IsGroup()) return;
  const int row = m_set.AddRow(dialog.m_record);
  // Compared with an empty record, the whole new group counts as a change. Taking its devices out
  // of other groups can remove rows and shift keys, so the row to select is the one returned here.
  const int selected = m_set.ApplyGroupChange(row, VrrpGroupStruct{}, dialog.m_record);
  FillRows();
  SelectRow(selected);
  FillSearchCombo();
  UpdateButtons();
}

// Shared by OnModify and OnEdit. Returns true only when the dialog was confirmed; before then
// holds the record as it was and after the dialog's version. The dialog type must take the parent,
// row and map and offer DoModal and m_record.
template <class Dialog>
bool CDevicesVrrpGroups::RunRowDialog(int& row, VrrpGroupStruct& before, VrrpGroupStruct& after) {
  if (!m_canModify || m_busy) return false;
  row = m_list->GetNextItem(-1, ui::kLvniFocused);
  const VrrpGroupStruct* r = m_set.Row(row);
  if (row < 0 || !r) return false;
  // Copied because r points into the map, which ApplyGroupChange alters later.
  before = *r;
  SelectRow(row);
  SetBusy(true);
  Dialog dialog(this, row, m_set.map);
  const int answer = dialog.DoModal();
  SetBusy(false);
  if (answer != ui::kIdOk) return false;
  after = dialog.m_record;
  return true;
}

void CDevicesVrrpGroups::OnModify() {
  int row = -1;
  VrrpGroupStruct old, modified;
  if (!RunRowDialog<CGroupModifyDialog>(row, old, modified)) return;
  bool changed = false;
  const int selected = m_set.ApplyGroupChange(row, old, modified, &changed);
  // Without a change the list keeps its rows and selection, and the returned row is -1.
  if (changed) {
    FillRows();
    SelectRow(selected);
  }
  FillSearchCombo();
  UpdateButtons();
}

void CDevicesVrrpGroups::OnEdit() {
  int row = -1;
  VrrpGroupStruct old, edited;
  if (!RunRowDialog<CGroupEditDialog>(row, old, edited)) return;
  bool changed = false;
  const int selected = m_set.ApplyGroupChange(row, old, edited, &changed);
  if (!changed && old.needsEdit) {
    // Confirmed without change: the interfaces now count as edited.
    VrrpGroupStruct cleared = old;
    cleared.needsEdit = 0;
    m_set.map.SetAt(row, cleared);
  }
  FillRows();
  // An unchanged record yields -1, so the original row is selected again after the refill.
  SelectRow(changed ? selected : row);
  FillSearchCombo();
  UpdateButtons();
}

void CDevicesVrrpGroups::OnDelete() {
  if (!m_canModify || m_busy) return;
  const int row = m_list->GetNextItem(-1, ui::kLvniFocused);
  if (row < 0) return;
  if (NetworkText::message(IDS_CONFIRM_GROUP_DESTRUCTION, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return;
  if (const VrrpGroupStruct* r = m_set.Row(row)) {
    const VrrpGroupStruct old = *r;
    // An empty new record makes the row go away. The old one is a copy because r would point at a
    // removed entry.
    m_set.ApplyGroupChange(row, old, VrrpGroupStruct{});
    FillRows();
    FillSearchCombo();
    // Deleting row 3 selects row 2; deleting row 0 passes -1 and selects nothing.
    SelectRow(row - 1);
  }
  UpdateButtons();
}

void CDevicesVrrpGroups::OnOK() {
  if (!m_canModify || m_busy) return;
  // A group still flagged for editing blocks the apply, and its row is selected so that the
  // operator can go straight to Edit.
  if (const int row = m_set.RowNeedingEdit(); row >= 0) {
    NetworkText::message(IDS_GROUP_SHOULD_BE_EDITED, ui::kMbIconWarning);
    SelectRow(row);
    return;
  }
  GotoDlgCtrl(ui::kIdOk);
  // When Apply returns false the window stays open with its working set, so the operator can
  // adjust the groups and try again.
  if (!m_set.Apply()) return;
  DestroyWindow();
}

void CDevicesVrrpGroups::OnCancel() { DestroyWindow(); }

// The object must therefore come from new, as in Show, and nothing may touch it after this call.
void CDevicesVrrpGroups::PostNcDestroy() { delete this; }
