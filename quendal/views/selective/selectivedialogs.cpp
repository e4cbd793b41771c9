/*
 * Lets the operator create, edit, delete and activate named sets of devices that decide what is
 * displayed. The management dialog lists the families and opens a two-page sheet to add or edit
 * one; the pages hold the edited text and member rows, and only the sheet's ApplyChanges carries
 * them into a family, creating it when there was none. After the sheet closes, the management
 * dialog puts a created family into the global list and updates the toolbar buttons through the
 * document host. List rows carry raw pointers as item data, so a family pointer read from a row is
 * looked up in the global list before use.
 */
#include "views/selectivedialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>

#include "app/helpers.h"
#include "app/resource.h"
#include "document/host.h"
#include "document/selectivedisplay.h"
#include "model/host.h"
#include "model/zephdevice.h"
#include "platform/base/text.h"
#include "platform/tools/regexp.h"
#include "platform/ui/layout.h"
#include "platform/ui/moduletext.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "views/resource.h"

namespace ui = nbx::ui;

namespace {

constexpr char kSelectiveStrings[] = "nbx_views_selective";

// The strings are registered by the initialiser of a function-local static, so repeated calls
// register them once.
void registerSelectiveStrings() {
  static const bool done = [] {
    ui::registerStrings(kSelectiveStrings,
                        {
                            {IDS_SELFAM_ENTER_NAME, "Please enter a name."},
                            {IDS_SELFAM_BAD_EXPRESSION, "Invalid regular expression: \"%1\"."},
                            {IDS_SELFAM_NAME_TAKEN, "A selective display family with that name already exists."},
                            {IDS_SELFAM_NO_FREE_SLOT,
                             "No more selective display families can be created: all %1 are in use (\"All\" "
                             "included).\nDelete a family first."},
                        });
    return true;
  }();
  (void)done;
}

using SelectiveText = ui::ModuleText<kSelectiveStrings, registerSelectiveStrings, AppTitle>;

// Compares addresses only and never reads through f, so it may be asked about a family that has
// already been deleted. Null gives false.
bool isListedFamily(const CSelectiveDisplayFamily* f) {
  const auto& list = GetSelectiveDisplayFamilies();
  return f && std::find(list.begin(), list.end(), f) != list.end();
}

}  // namespace

// ---- management dialog ---------------------------------------------------------------------------

CSelectiveDisplayFamilyManagementDialog::CSelectiveDisplayFamilyManagementDialog(QWidget* parent)
    : Dialog(IDD_SELECTIVE_DISPLAY_MANAGEMENT, parent) {
  using namespace ui::layout;
  build(*this, "Selective display management",
        row({listBox(IDC_SELFAM_LIST).grow(1),
             column({button(IDC_SELFAM_ADD, "Add"), button(IDC_SELFAM_EDIT, "Edit"),
                     button(IDC_SELFAM_DELETE, "Delete"), button(IDC_SELFAM_ACTIVATE, "Activate"), stretch(),
                     button(ui::kIdOk, "Close", kDefault)})}));
  // Deletion belongs to PostNcDestroy; Qt must not delete the object on close as well.
  setAttribute(Qt::WA_DeleteOnClose, false);
  onCommand(IDC_SELFAM_ADD, [this] { OnAdd(); });
  onCommand(IDC_SELFAM_EDIT, [this] { OnEdit(); });
  onCommand(IDC_SELFAM_DELETE, [this] { OnDelete(); });
  onCommand(IDC_SELFAM_ACTIVATE, [this] { OnActivate(); });
  on(IDC_SELFAM_LIST, ui::kLbnSelChange, [this] { EnableButtons(); });
}

bool CSelectiveDisplayFamilyManagementDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  FillList();
  EnableButtons();
  return true;
}

// The dialog is modeless, so both ways out destroy the window instead of ending a modal loop.
void CSelectiveDisplayFamilyManagementDialog::OnOK() { DestroyWindow(); }
void CSelectiveDisplayFamilyManagementDialog::OnCancel() { DestroyWindow(); }
// Deferred to the event loop, because the dialog's own handler may still be running when its
// window goes.
void CSelectiveDisplayFamilyManagementDialog::PostNcDestroy() { deleteLater(); }

// The default family is left out, so it cannot be edited, deleted or activated from here.
// Rebuilding the rows loses the selection, which is why the callers go on to EnableButtons.
void CSelectiveDisplayFamilyManagementDialog::FillList() {
  auto* list = item<QListWidget>(IDC_SELFAM_LIST);
  list->clear();
  for (CSelectiveDisplayFamily* f : GetSelectiveDisplayFamilies())
    if (!f->IsDefault()) ui::addStringWithData(list, f->GetName(), reinterpret_cast<std::uintptr_t>(f));
}

// Edit, Delete and Activate need a selected family that still exists. Add is left alone: a full
// slot table is reported when it is clicked.
void CSelectiveDisplayFamilyManagementDialog::EnableButtons() {
  const bool selected = item<QListWidget>(IDC_SELFAM_LIST)->count() > 0 && GetSelectedFamily();
  for (int id : {IDC_SELFAM_EDIT, IDC_SELFAM_DELETE, IDC_SELFAM_ACTIVATE}) EnableDlgItem(id, selected);
}

CSelectiveDisplayFamily* CSelectiveDisplayFamilyManagementDialog::GetSelectedFamily() const {
  auto* list = item<QListWidget>(IDC_SELFAM_LIST);
  const int row = list->currentRow();
  // Qt can keep a current row that is not selected, so both are checked; an empty list gives row
  // -1.
  if (row < 0 || !list->item(row)->isSelected()) return nullptr;
  // A family may have gone (its last member deleted) while the dialog was open.
  auto* f = reinterpret_cast<CSelectiveDisplayFamily*>(ui::itemData(list, row));
  return isListedFamily(f) ? f : nullptr;
}

void CSelectiveDisplayFamilyManagementDialog::OnAdd() {
  // Asked before the sheet opens, so that the operator does not fill in a family that cannot be
  // created.
  if (!HasFreeSelectiveDisplaySlot()) {
    SelectiveText::message(IDS_SELFAM_NO_FREE_SLOT, ui::kMbIconWarning, {std::to_string(CSelectiveDisplayFamily::kSlots)});
    return;
  }
  // A null family puts the sheet into create mode.
  CSelectiveDisplayFamilyPropertySheet sheet(nullptr, this);
  sheet.DoModal();
  // A family made by Apply stays, whichever button closed the sheet.
  if (CSelectiveDisplayFamily* f = sheet.GetFamily(); f && sheet.CreatedFamily()) {
    auto& families = GetSelectiveDisplayFamilies();
    CDocumentHost& host = DocumentHost();
    // With one family in the list its button is not shown yet, so it appears together with the
    // second family's. This has to come before push_back, after which the size would be 2.
    if (families.size() == 1) host.ShowDisplayFamilyButton(families.front()->GetSlotIndex(), families.front()->GetName());
    // From here on the list owns the family: ClearSelectiveDisplayFamilies deletes what it finds
    // there.
    families.push_back(f);
    // The slot is -1 when the constructor found none free, and then there is no button to show.
    if (f->GetSlotIndex() >= 0) host.ShowDisplayFamilyButton(f->GetSlotIndex(), f->GetName());
    modelHost().documentModified();
  }
  FillList();
  EnableButtons();
}

void CSelectiveDisplayFamilyManagementDialog::OnEdit() {
  CSelectiveDisplayFamily* f = GetSelectedFamily();
  // The row's family is gone or nothing is selected: refreshing the list drops the stale row.
  if (!f) return FillList(), EnableButtons();
  CSelectiveDisplayFamilyPropertySheet sheet(f, this);
  sheet.DoModal();
  // Done whatever DoModal returned, since Apply may have renamed the family before a Cancel. The
  // lookup comes first because the family may have been deleted while the sheet was open.
  if (isListedFamily(f)) DocumentHost().RenameDisplayFamilyButton(f->GetSlotIndex(), f->GetName());
  FillList();
  EnableButtons();
}

// The list is refilled even when nothing was deleted, which clears out a row whose family has
// already gone.
void CSelectiveDisplayFamilyManagementDialog::OnDelete() {
  if (CSelectiveDisplayFamily* f = GetSelectedFamily()) {
    DeleteSelectiveDisplayFamily(f);
    modelHost().documentModified();
  }
  FillList();
  EnableButtons();
}

void CSelectiveDisplayFamilyManagementDialog::OnActivate() {
  CSelectiveDisplayFamily* f = GetSelectedFamily();
  if (!f) return FillList(), EnableButtons();
  f->Activate();
  // The toolbar's check follows the family shown.
  if (f->IsActivated()) DocumentHost().CheckDisplayFamilyButton(f->GetSlotIndex());
  EnableButtons();
}

// The caller gets a pointer it does not own: the dialog deletes itself after it is closed, so a
// pointer kept for longer should be one that notices this, such as a QPointer.
CSelectiveDisplayFamilyManagementDialog* OpenSelectiveDisplayManagementDialog(QWidget* parent) {
  auto* d = new CSelectiveDisplayFamilyManagementDialog(parent);
  d->Create(parent);
  d->ShowWindow(true);
  return d;
}

// ---- page General --------------------------------------------------------------------------------

CSelectiveDisplayFamilyPropertyPageGeneral::CSelectiveDisplayFamilyPropertyPageGeneral()
    : _CPropertyPageEx(IDD_SELECTIVE_FAMILY_GENERAL) {
  using namespace ui::layout;
  build(*this, "General",
        column({form({field("Name:", edit(IDC_SELFAM_NAME)), field("Comments:", edit(IDC_SELFAM_COMMENTS))}),
                stretch()}));
  // The modified flags set here are what HasPendingChanges and ApplyChanges go by.
  on(IDC_SELFAM_NAME, ui::kEnChange, [this] { SetModified(true); });
  on(IDC_SELFAM_COMMENTS, ui::kEnChange, [this] { SetModified(true); });
}

void CSelectiveDisplayFamilyPropertyPageGeneral::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_SELFAM_NAME, m_name);
  ui::DDX_Text(dx, IDC_SELFAM_COMMENTS, m_comments);
  // Loading the controls ends here; what follows checks and normalises the operator's input.
  if (!dx.m_bSaveAndValidate) return;
  dx.PrepareEditCtrl(IDC_SELFAM_NAME);
  // Trimmed before both checks, so "   " counts as empty, and "  D  " is compared and stored as
  // "D".
  m_name = nbx::text::trim(m_name);
  if (m_name.empty()) {
    SelectiveText::message(IDS_SELFAM_ENTER_NAME, ui::kMbIconWarning);
    dx.Fail();
  }
  // A new family's name differs from every family's, an existing family's from every other one's.
  auto* sheet = dynamic_cast<CSelectiveDisplayFamilyPropertySheet*>(GetParentSheet());
  // The sheet's own family is left out of the search, so "B" may be saved again as "B" but not as
  // "A" when another family has that name. For a new family the exception is null and every family
  // counts.
  if (FindSelectiveDisplayFamily(m_name, sheet ? sheet->GetFamily() : nullptr)) {
    SelectiveText::message(IDS_SELFAM_NAME_TAKEN, ui::kMbIconWarning);
    dx.Fail();
  }
}

// ---- page Members --------------------------------------------------------------------------------

CSelectiveDisplayFamilyPropertyPageMembers::CSelectiveDisplayFamilyPropertyPageMembers()
    : _CPropertyPageEx(IDD_SELECTIVE_FAMILY_MEMBERS) {
  using namespace ui::layout;
  build(*this, "Members",
        row({column({label("All devices:"), listBox(IDC_SELFAM_ALL_DEVICES, kMultiSelect).grow(1),
                     group("Selection filters",
                           {label("Name filter"), combo(IDC_SELFAM_FILTER),
                            row({button(IDC_SELFAM_APPLY_FILTER, "Apply"),
                                 button(IDC_SELFAM_CLEAR_HISTORY, "Clear history")})})})
                 .grow(1),
             column({stretch(), button(IDC_SELFAM_ADD_MEMBER, "Add >>"),
                     button(IDC_SELFAM_REMOVE_MEMBER, "<< Remove"), stretch()}),
             column({label("Members:"), report(IDC_SELFAM_MEMBERS, kMultiSelect | kNoSortHeader).grow(1)}).grow(1)}));
  item<QComboBox>(IDC_SELFAM_FILTER)->setEditable(true);
  // Enter must not add the typed text to the combo by itself; the entries come from m_history
  // through FillHistory.
  item<QComboBox>(IDC_SELFAM_FILTER)->setInsertPolicy(QComboBox::NoInsert);
  auto* members = item<ui::ListCtrl>(IDC_SELFAM_MEMBERS);
  // Makes this page the receiver of the list's item changes, on which OnItemChanged switches the
  // buttons.
  members->setOwner(this);
  members->InsertColumn(0, ConsoleText::text(IDS_ACTIVITY_NAME), ui::kLvcfmtLeft, 200);
  members->InsertColumn(1, ConsoleText::text(IDS_ACTIVITY_ADDRESS), ui::kLvcfmtLeft, 120);
  members->setMinimumWidth(330);  // both columns in view
  onCommand(IDC_SELFAM_APPLY_FILTER, [this] { OnApply_(); });
  onCommand(IDC_SELFAM_CLEAR_HISTORY, [this] { OnClearHistory(); });
  onCommand(IDC_SELFAM_ADD_MEMBER, [this] { OnAddMembers(); });
  onCommand(IDC_SELFAM_REMOVE_MEMBER, [this] { OnRemoveMembers(); });
  // Typing or choosing an expression makes it worth applying; OnApply_ turns the button off again
  // after success.
  on(IDC_SELFAM_FILTER, ui::kCbnEditChange, [this] { EnableDlgItem(IDC_SELFAM_APPLY_FILTER, true); });
  on(IDC_SELFAM_FILTER, ui::kCbnSelChange, [this] { EnableDlgItem(IDC_SELFAM_APPLY_FILTER, true); });
  on(IDC_SELFAM_ALL_DEVICES, ui::kLbnSelChange, [this] { OnAllDevicesSelChange(); });
}

std::string CSelectiveDisplayFamilyPropertyPageMembers::HistoryKey() {
  return "Software\\" + ConsoleText::text(IDS_MAKER) + "\\" + ConsoleText::text(IDS_PRODUCT) +
         "\\History\\SelectiveDisplay\\Filter";
}

bool CSelectiveDisplayFamilyPropertyPageMembers::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  EnableDlgItem(IDC_SELFAM_APPLY_FILTER, false);
  EnableDlgItem(IDC_SELFAM_ADD_MEMBER, false);
  EnableDlgItem(IDC_SELFAM_REMOVE_MEMBER, false);
  if (!m_history.Open(HistoryKey(), ".*")) return true;
  // FillHistory must run first: it puts the first history entry into the combo, and ApplyFilter
  // reads its expression from there. With a fresh history that is ".*", which lists all devices.
  FillHistory();
  ApplyFilter();
  auto* sheet = dynamic_cast<CSelectiveDisplayFamilyPropertySheet*>(GetParentSheet());
  // A sheet that is creating a family has none yet, so the member list starts empty.
  if (sheet && sheet->GetFamily())
    for (CZephDevice* d : sheet->GetFamily()->GetMembers()) AppendMember(d);
  return true;
}

// Reloads the combo and selects the first entry. Clearing an editable combo also empties its text,
// so with an empty history the text saved beforehand is put back.
void CSelectiveDisplayFamilyPropertyPageMembers::FillHistory() {
  auto* combo = item<QComboBox>(IDC_SELFAM_FILTER);
  const QString text = combo->currentText();
  combo->clear();
  for (const std::string& e : m_history.GetEntries()) combo->addItem(QString::fromStdString(e));
  combo->setCurrentIndex(combo->count() ? 0 : -1);
  if (combo->count() == 0) combo->setEditText(text);
}

// Compiles the expression before touching the device list, so a bad one leaves the old rows in
// place, shows a message, moves the focus to the combo and returns false.
bool CSelectiveDisplayFamilyPropertyPageMembers::ApplyFilter() {
  const std::string typed = item<QComboBox>(IDC_SELFAM_FILTER)->currentText().toStdString();
  // A leading star has nothing to repeat in a regular expression, so "*word" is compiled as
  // ".*word". The combo keeps what was typed.
  const std::string expression = !typed.empty() && typed[0] == '*' ? "." + typed : typed;
  CRegExp re;
  if (!re.RegComp(expression)) {
    SelectiveText::message(IDS_SELFAM_BAD_EXPRESSION, ui::kMbIconError, {expression});
    GotoDlgCtrl(IDC_SELFAM_FILTER);
    return false;
  }
  auto* all = item<QListWidget>(IDC_SELFAM_ALL_DEVICES);
  all->clear();
  if (CZephDevice::List* devices = GetZephDeviceList())
    for (CZephDevice* d : *devices) {
      const std::string name = d->GetName() ? d->GetName() : "";
      // The match need not span the whole name: ".*word" lists "password-gw" as well as "keyword".
      if (re.RegFind(name) != -1) ui::addStringWithData(all, name, reinterpret_cast<std::uintptr_t>(d));
    }
  return true;
}

void CSelectiveDisplayFamilyPropertyPageMembers::OnApply_() {
  if (!ApplyFilter()) return;
  // Only an expression that compiled gets into the history, and it is stored as typed: "*word",
  // not ".*word".
  m_history.Add(item<QComboBox>(IDC_SELFAM_FILTER)->currentText().toStdString());
  FillHistory();
  // Switched off last, because refilling the combo may raise the change events that switch it on.
  EnableDlgItem(IDC_SELFAM_APPLY_FILTER, false);
}

// The text in the box outlives the history, and Apply is switched on so that it can be applied and
// recorded again.
void CSelectiveDisplayFamilyPropertyPageMembers::OnClearHistory() {
  auto* combo = item<QComboBox>(IDC_SELFAM_FILTER);
  const QString text = combo->currentText();
  m_history.Clear();
  FillHistory();
  combo->setEditText(text);
  EnableDlgItem(IDC_SELFAM_APPLY_FILTER, true);
}

void CSelectiveDisplayFamilyPropertyPageMembers::AppendMember(CZephDevice* device) {
  auto* members = item<ui::ListCtrl>(IDC_SELFAM_MEMBERS);
  const int row = members->InsertItem(members->GetItemCount(), device->GetName() ? device->GetName() : "");
  members->SetItemText(row, 1, FormatIpAddress(device->GetAdminAddress()));
  // The pointer is the row's identity: GetMemberDevices reads it back, while the two texts are
  // only for display.
  members->SetItemData(row, reinterpret_cast<std::uintptr_t>(device));
}

// Returns the devices in row order, which ApplyChanges makes the family's member order.
std::vector<CZephDevice*> CSelectiveDisplayFamilyPropertyPageMembers::GetMemberDevices() const {
  auto* members = item<ui::ListCtrl>(IDC_SELFAM_MEMBERS);
  std::vector<CZephDevice*> devices;
  for (int i = 0; i < members->GetItemCount(); ++i)
    devices.push_back(reinterpret_cast<CZephDevice*>(members->GetItemData(i)));
  return devices;
}

void CSelectiveDisplayFamilyPropertyPageMembers::OnAddMembers() {
  auto* all = item<QListWidget>(IDC_SELFAM_ALL_DEVICES);
  std::vector<CZephDevice*> present = GetMemberDevices();
  for (int i = 0; i < all->count(); ++i) {
    if (!all->item(i)->isSelected()) continue;
    auto* device = reinterpret_cast<CZephDevice*>(ui::itemData(all, i));
    // The device itself, not a name that merely begins like it.
    if (std::find(present.begin(), present.end(), device) != present.end()) continue;
    AppendMember(device);
    // Kept in step with the rows, so the duplicate check also covers devices added earlier in this
    // loop.
    present.push_back(device);
    SetModified(true);
  }
}

void CSelectiveDisplayFamilyPropertyPageMembers::OnRemoveMembers() {
  auto* members = item<ui::ListCtrl>(IDC_SELFAM_MEMBERS);
  // Deleting selected rows can report state changes; the flag keeps OnItemChanged from reacting
  // halfway through.
  m_syncing = true;
  // Runs from the last row up because a deletion shifts the rows below it. With rows 1 and 2
  // selected, going down would delete row 1, move row 2 into its place and then skip it.
  for (int i = members->GetItemCount() - 1; i >= 0; --i)
    if (members->GetItemState(i, ui::kLvisSelected) & ui::kLvisSelected) {
      members->DeleteItem(i);
      SetModified(true);
    }
  m_syncing = false;
  // OnItemChanged was silenced during the loop, so both buttons are set from the remaining
  // selections here.
  EnableDlgItem(IDC_SELFAM_REMOVE_MEMBER, members->GetSelectedCount() > 0);
  EnableDlgItem(IDC_SELFAM_ADD_MEMBER, !item<QListWidget>(IDC_SELFAM_ALL_DEVICES)->selectedItems().isEmpty());
}

// Selecting devices clears the selection among the members, and OnItemChanged does the reverse.
// Each clearing raises the other list's event, so m_syncing stops the two handlers from undoing
// each other.
void CSelectiveDisplayFamilyPropertyPageMembers::OnAllDevicesSelChange() {
  if (m_syncing) return;
  m_syncing = true;
  EnableDlgItem(IDC_SELFAM_ADD_MEMBER, !item<QListWidget>(IDC_SELFAM_ALL_DEVICES)->selectedItems().isEmpty());
  EnableDlgItem(IDC_SELFAM_REMOVE_MEMBER, false);
  // Row -1 addresses every row, so the whole member selection is cleared in one call.
  item<ui::ListCtrl>(IDC_SELFAM_MEMBERS)->SetItemState(-1, 0, ui::kLvisSelected);
  m_syncing = false;
}

void CSelectiveDisplayFamilyPropertyPageMembers::OnItemChanged(ui::ListCtrl& list, int, unsigned oldState,
                                                               unsigned newState) {
  // The exclusive or leaves only the bits that changed: a row going from unselected to selected
  // passes, while one that merely gains the focus is ignored.
  if (m_syncing || !((oldState ^ newState) & ui::kLvisSelected)) return;
  m_syncing = true;
  EnableDlgItem(IDC_SELFAM_REMOVE_MEMBER, list.GetSelectedCount() > 0);
  EnableDlgItem(IDC_SELFAM_ADD_MEMBER, false);
  item<QListWidget>(IDC_SELFAM_ALL_DEVICES)->clearSelection();
  m_syncing = false;
}

// ---- the sheet -----------------------------------------------------------------------------------

CSelectiveDisplayFamilyPropertySheet::CSelectiveDisplayFamilyPropertySheet(CSelectiveDisplayFamily* family,
                                                                           QWidget* parent)
    : _CPropertySheetEx(std::string(), parent), m_family(family) {
  // The pages' fields are filled before their controls exist, and DoDataExchange later copies them
  // into the controls. A null family leaves them empty.
  if (family) {
    m_general.m_name = family->GetName();
    m_general.m_comments = family->GetComments();
  }
  // The order fixes the page numbers: General is 0 and Members is 1.
  AddPage(&m_general);
  AddPage(&m_members);
}

int CSelectiveDisplayFamilyPropertySheet::HasPendingChanges() {
  return m_general.IsModified() || m_members.IsModified();
}

// Returns 1 when the changes were taken and 0 when they were refused. A new family needs edits on
// both pages, so a name without members is refused without a message.
int CSelectiveDisplayFamilyPropertySheet::ApplyChanges() {
  const bool general = m_general.IsModified() != 0, members = m_members.IsModified() != 0;
  if (!m_family && !(general && members)) return 0;
  // An untouched Members page is not asked for its rows; the family's present members are used.
  // m_family cannot be null in that branch, since the line above returns unless both pages were
  // modified.
  std::vector<CZephDevice*> devices = members ? m_members.GetMemberDevices() : m_family->GetMembers();
  if (!m_family) {
    // Asked again here because the constructor takes a slot itself and would end up with -1 if
    // none were free.
    if (!HasFreeSelectiveDisplaySlot()) {
      SelectiveText::message(IDS_SELFAM_NO_FREE_SLOT, ui::kMbIconWarning, {std::to_string(CSelectiveDisplayFamily::kSlots)});
      return 0;
    }
    m_family = new CSelectiveDisplayFamily(m_general.m_name, m_general.m_comments);
    m_family->GetMembers() = std::move(devices);
    // Tells OnAdd to put the family into the global list. As m_family is now set, a second Apply
    // in the same sheet updates this object instead of creating another.
    m_created = true;
  } else {
    m_family->GetMembers() = std::move(devices);
    m_family->SetName(m_general.m_name);
    m_family->SetComments(m_general.m_comments);
    // Only the family on show is applied again, so that its new members appear; editing another
    // one leaves the display alone.
    if (m_family->IsActivated()) m_family->Activate();
  }
  if (general || members) modelHost().documentModified();
  return 1;
}
