/*
 * Fills three source lists and one edited list with device serials, lets the user copy serials
 * into the edited list or delete them there, and saves only on OK. The constructor reads the
 * registered serials; OnInitDialog turns them into rows and keeps the edited list's starting state
 * as a baseline. List callbacks lead to ClickedList, which sets the buttons, while code that
 * changes selections itself raises m_updating to keep those callbacks quiet. OnOK takes the
 * difference between the rows and the baseline, checks the rights for it, then applies it to the
 * current stored list.
 */
#include "blacklist.h"

#include <QColor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "app/quendalapp.h"
#include "app/resource.h"
#include "dialogs_resource.h"
#include "kelvet/pkcscontext.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/ui/image_list.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "qjournal/writers.h"
#include "registration/database.h"
#include "registration/traps.h"
#include "rq7300tools/rq7300tools.h"

using namespace nbx::registration;
namespace ui = nbx::ui;

namespace {

// Add and the typed-serial lookup walk only these three; the edited list is their target and must
// stay out, or OnAdd would walk the list it is appending to.
constexpr int kSourceLists[] = {IDC_REGISTERED_DEVICES, IDC_DEVICES_TO_REGISTER, IDC_EXTERNAL_LIST};
constexpr int kAllLists[] = {IDC_REGISTERED_DEVICES, IDC_DEVICES_TO_REGISTER, IDC_EXTERNAL_LIST, IDC_EDITED_LIST};
// The entry field is limited to 16 characters, so a typed serial can be added at a length of 15 or
// 16; 14 characters leave the Add button disabled.
constexpr std::size_t kMinTypedSerial = 15;
constexpr int kBlackListRight = 40;
constexpr int kWhiteListRight = 41;

// Bitmap 384: the one picture of the rows, a device front with its lights, on the mask colour.
const QColor kSerialRowMask(0, 128, 128);
QPixmap SerialRowStrip() {
  QPixmap strip(16, 16);
  // OnInitDialog hands the same colour to fromStrip as the mask, so pixels not drawn over below
  // count as background. A drawing colour equal to the mask would vanish with them.
  strip.fill(kSerialRowMask);
  QPainter p(&strip);
  p.setPen(Qt::black);
  p.setBrush(QColor(192, 192, 192));
  // With a one-pixel pen Qt draws the outline one pixel beyond the given size: 13 by 7 covers 14
  // by 8 pixels, x 1 to 14 and y 4 to 11, which still fits the 16-pixel strip.
  p.drawRect(1, 4, 13, 7);
  p.setBrush(QColor(0, 160, 0));
  p.drawRect(3, 6, 2, 2);
  p.setBrush(QColor(224, 160, 0));
  p.drawRect(7, 6, 2, 2);
  return strip;
}

// A serial with no matching device gives an empty name; its row is still added, so unknown devices
// can be listed too.
std::string deviceName(const std::string& serial) {
  CZephDevice* d = CZephDevice::FindBySerialNumber(serial);
  return d ? d->GetName() : "";
}

// Strings of `a` that are not in `b` (whole strings, exact).
std::list<std::string> notIn(const std::list<std::string>& a, const std::list<std::string>& b) {
  // Keeps the order and any repeats of the first list. OnOK calls it twice with the arguments
  // swapped, once for the added and once for the removed serials.
  std::list<std::string> out;
  for (const std::string& s : a)
    if (std::find(b.begin(), b.end(), s) == b.end()) out.push_back(s);
  return out;
}

// Travels through the integer argument of SortItems as an address, so the object has to stay alive
// until the sort returns.
struct SortOrder {
  const ui::ListCtrl* list;
  int column;
  bool descending;
};

// Row texts by the row's item data, for the sort.
std::vector<std::pair<std::string, std::string>>& rowTexts() {
  // Shared by the dialogs of both modes. Entries are only appended, so an index stored in a row
  // stays valid after other rows are deleted or sorted.
  static std::vector<std::pair<std::string, std::string>> rows;
  return rows;
}

// The two row values are indexes into rowTexts, not row positions, and at() throws on an index
// that AddRow did not hand out. Column 0 compares names, any other column serials, both
// case-sensitively.
int compareRows(std::uintptr_t a, std::uintptr_t b, std::uintptr_t order) {
  const auto& o = *reinterpret_cast<const SortOrder*>(order);
  const auto& ra = rowTexts().at(a);
  const auto& rb = rowTexts().at(b);
  int r = (o.column == 0 ? ra.first : ra.second).compare(o.column == 0 ? rb.first : rb.second);
  // Reduced to -1, 0 or 1 so that the sign can be flipped without overflow. Names "A" and "B"
  // compare as -1, which becomes 1 in descending order and puts "B" first.
  r = r < 0 ? -1 : r > 0 ? 1 : 0;
  return o.descending ? -r : r;
}

}  // namespace

// Returns a reference to the slot, so a caller can store the pointer as well as read it. Any
// nonzero mode shares slot 1, as in the constructor.
CDeviceBlackListDialog*& CDeviceBlackListDialog::Instance(int mode) {
  static CDeviceBlackListDialog* instances[2] = {};
  return instances[mode ? 1 : 0];
}

// The function object is static and returned by reference, so a replacement stays in force for
// later dialogs. OnOK reads a zero result as a refused login and anything else as success.
CDeviceBlackListDialog::CardLogin& CDeviceBlackListDialog::CardLoginHook() {
  static CardLogin login = [](QWidget* parent, const std::string& prompt, const std::string& user) {
    return WaitForRQ7300UserLogin(parent, prompt, user, 0, 0);
  };
  return login;
}

// Builds the controls and connects them, but adds no rows; that waits for OnInitDialog, which
// needs m_registeredSerials filled here. The mode is reduced to 0 or 1, which OnOK and Instance
// rely on.
CDeviceBlackListDialog::CDeviceBlackListDialog(int mode, QWidget* parent)
    : Dialog(IDD_DEVICE_BLACK_LIST, parent), m_mode(mode ? 1 : 0) {
  using namespace ui::layout;
  auto list = [](int id) { return report(id, kMultiSelect).grow(1); };
  build(*this, "Devices blacklist",
        column({
            label(IDC_LIST_INSTRUCTION, ""),
            row({
                column({label("Registered devices"), list(IDC_REGISTERED_DEVICES), label("Devices to register"),
                        list(IDC_DEVICES_TO_REGISTER), label("Enter other device serial number"),
                        edit(IDC_TYPED_SERIAL).limit(16)})
                    .grow(1),
                column({stretch(), button(IDC_ADD_DEVICES, "Add device(s)  >>"),
                        button(IDC_REMOVE_DEVICES, "Remove  <<"), stretch()}),
                column({label(IDC_EDITED_LIST_TITLE, ""), list(IDC_EDITED_LIST), list(IDC_EXTERNAL_LIST),
                        button(IDC_OPEN_EXTERNAL, "Open external black list file...")})
                    .grow(1),
            }),
            row({label("Search on serial number"), edit(IDC_SEARCH_TEXT).grow(1), button(IDC_CLEAR_SEARCH, "Clear search"),
                 button(IDC_SEARCH, "Search")}),
            row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Cancel")}),
        }));
  resize(900, 620);
  for (int id : kAllLists) {
    // Ownership here means receiving the list's callbacks, such as OnItemChanged; the event filter
    // is what brings the Ctrl+A key presses to this dialog.
    List(id)->setOwner(this);
    List(id)->installEventFilter(this);
  }
  onCommand(IDC_ADD_DEVICES, [this] { OnAdd(); });
  onCommand(IDC_REMOVE_DEVICES, [this] { OnRemove(); });
  onCommand(IDC_OPEN_EXTERNAL, [this] { OnOpenExternalFile(); });
  onCommand(IDC_SEARCH, [this] { OnSearch(); });
  onCommand(IDC_CLEAR_SEARCH, [this] {
    SetDlgItemText(IDC_SEARCH_TEXT, "");
    OnSearch();
  });
  on(IDC_TYPED_SERIAL, ui::kEnChange, [this] { OnTypedSerial(); });
  // Entering the field drops the selections in the lists, so Add then acts on the typed serial
  // alone. Text left from before is read again, and a long enough one enables Add at once.
  on(IDC_TYPED_SERIAL, ui::kEnSetFocus, [this] {
    m_updating = true;
    for (int id : kAllLists) SelectAll(id, false);
    m_updating = false;
    m_typedSerial = item<QLineEdit>(IDC_TYPED_SERIAL)->text().toStdString();
    EnableDlgItem(IDC_ADD_DEVICES, m_typedSerial.size() >= kMinTypedSerial);
    EnableDlgItem(IDC_REMOVE_DEVICES, false);
  });

  CQuendalApp& app = *GetQuendalApp();
  // The register database is read under its mutex, and the lock is held only for the copy; the
  // rows are later built from that copy.
  app.WaitOnRegisterDatabaseMutex();
  GetRegisteredSerials(m_registeredSerials);
  app.ReleaseRegisterDatabaseMutex();
}

CDeviceBlackListDialog::~CDeviceBlackListDialog() {
  // The list widgets are children that Qt destroys after this destructor has run, so they are
  // detached first; otherwise a late callback would reach a dialog that is already gone.
  for (int id : kAllLists)
    if (ui::ListCtrl* l = List(id)) l->setOwner(nullptr);
  // The slot is cleared only if it still points here, so destroying one dialog can't erase the
  // entry of another of the same mode.
  if (Instance(m_mode) == this) Instance(m_mode) = nullptr;
}

ui::ListCtrl* CDeviceBlackListDialog::List(int id) const { return item<ui::ListCtrl>(id); }

bool CDeviceBlackListDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  SetWindowText(DialogString(m_mode ? IDS_WHITE_LIST_TITLE : IDS_BLACK_LIST_TITLE));
  SetDlgItemText(IDC_LIST_INSTRUCTION, DialogString(m_mode ? IDS_WHITE_LIST_INSTRUCTION : IDS_BLACK_LIST_INSTRUCTION));
  SetDlgItemText(IDC_EDITED_LIST_TITLE, DialogString(m_mode ? IDS_WHITE_LIST_EDITED : IDS_BLACK_LIST_EDITED));
  EnableDlgItem(IDC_ADD_DEVICES, false);
  EnableDlgItem(IDC_REMOVE_DEVICES, false);
  const ui::ImageList rowImages = ui::ImageList::fromStrip(SerialRowStrip(), 16, kSerialRowMask);
  for (int id : kAllLists) {
    ui::ListCtrl* l = List(id);
    l->SetSingleSelection(false);
    l->SetImageList(rowImages);
    l->InsertColumn(0, DialogString(IDS_LIST_COLUMN_NAME), ui::kLvcfmtLeft, 250);
    l->InsertColumn(1, DialogString(IDS_LIST_COLUMN_SERIAL), ui::kLvcfmtLeft, 120);
  }
  for (const std::string& s : m_registeredSerials) {
    std::string serial = nbx::text::trim(s);
    if (!serial.empty()) AddRow(IDC_REGISTERED_DEVICES, serial, deviceName(serial));
  }
  // A waiting serial that equals one of the registered strings is skipped here, as it already has
  // a row in the first list.
  for (const std::string& serial : GetToRegisterList())
    if (std::find(m_registeredSerials.begin(), m_registeredSerials.end(), serial) == m_registeredSerials.end())
      AddRow(IDC_DEVICES_TO_REGISTER, serial, deviceName(serial));
  // OnOK compares against this copy to find the user's own edits, so it must not change while the
  // dialog is open.
  m_initialList = m_mode ? CopySerialWhiteList() : CopySerialBlackList();
  for (const std::string& serial : m_initialList) AddRow(IDC_EDITED_LIST, serial, deviceName(serial));
  return true;
}

// Appends at the end and stores the rowTexts index as item data, which compareRows needs. Rows
// added without this method would have no matching text for the sort.
void CDeviceBlackListDialog::AddRow(int id, const std::string& serial, const std::string& name) {
  ui::ListCtrl* l = List(id);
  int row = l->InsertItem(l->GetItemCount(), name);
  l->SetItemText(row, 1, serial);
  rowTexts().emplace_back(name, serial);
  l->SetItemData(row, rowTexts().size() - 1);
}

// Compares whole serials in column 1, case included; OnAdd uses it to keep repeats out of the
// edited list.
bool CDeviceBlackListDialog::HoldsSerial(int id, const std::string& serial) const {
  const ui::ListCtrl* l = List(id);
  for (int i = 0; i < l->GetItemCount(); ++i)
    if (l->GetItemText(i, 1) == serial) return true;
  return false;
}

std::list<std::string> CDeviceBlackListDialog::EditedSerials() const {
  std::list<std::string> out;
  const ui::ListCtrl* l = List(IDC_EDITED_LIST);
  for (int i = 0; i < l->GetItemCount(); ++i) out.push_back(l->GetItemText(i, 1));
  return out;
}

void CDeviceBlackListDialog::SelectAll(int id, bool select) {
  // Row -1 addresses the whole list in one call, and the mask limits the change to the selected
  // state, leaving focus alone.
  List(id)->SetItemState(-1, select ? ui::kLvisSelected : 0u, ui::kLvisSelected);
}

// Keeps the selection in one list at a time. It also forgets the typed serial, so a following Add
// takes the selected rows and not the text still in the field. Add is enabled for a source list
// and Remove for the edited one, each only with a row selected.
void CDeviceBlackListDialog::ClickedList(int id) {
  m_updating = true;
  for (int other : kAllLists)
    if (other != id) SelectAll(other, false);
  m_updating = false;
  m_typedSerial.clear();
  bool selected = List(id)->GetSelectedCount() > 0;
  EnableDlgItem(IDC_ADD_DEVICES, id != IDC_EDITED_LIST && selected);
  EnableDlgItem(IDC_REMOVE_DEVICES, id == IDC_EDITED_LIST && selected);
}

bool CDeviceBlackListDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int id = ui::Dialog::controlId(static_cast<QWidget*>(watched));
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier) &&
        std::find(std::begin(kAllLists), std::end(kAllLists), id) != std::end(kAllLists)) {
      // Without the guard every newly selected row would call ClickedList through OnItemChanged;
      // it runs once afterwards instead. Returning true stops the key from reaching the list
      // itself.
      m_updating = true;
      SelectAll(id, true);
      m_updating = false;
      ClickedList(id);
      return true;
    }
  }
  return ui::Dialog::eventFilter(watched, event);
}

void CDeviceBlackListDialog::OnItemChanged(ui::ListCtrl& list, int, unsigned oldState, unsigned newState) {
  // Acts only when a row goes from unselected to selected. Focus changes and deselections are
  // dropped, as are changes made by this class under m_updating.
  if (m_updating || !((oldState ^ newState) & ui::kLvisSelected) || !(newState & ui::kLvisSelected)) return;
  ClickedList(ui::Dialog::controlId(&list));
}

void CDeviceBlackListDialog::OnDblClk(ui::ListCtrl& list, int item) {
  // A negative item means that no row was hit. Otherwise the handlers below work on the selection,
  // not on this item number.
  if (item < 0) return;
  if (ui::Dialog::controlId(&list) == IDC_EDITED_LIST)
    OnRemove();
  else
    OnAdd();
}

// The first click on a column sorts descending and a repeated click on the same column of the same
// list reverses it. Clicking column 0, 0, then 1 gives descending, ascending, descending.
void CDeviceBlackListDialog::OnColumnClick(ui::ListCtrl& list, int column) {
  int id = ui::Dialog::controlId(&list);
  if (id == m_sortList && column == m_sortColumn)
    m_sortDescending = !m_sortDescending;
  else
    m_sortDescending = true;
  m_sortList = id;
  m_sortColumn = column;
  SortOrder order{&list, column, m_sortDescending};
  list.SortItems(compareRows, reinterpret_cast<std::uintptr_t>(&order));
}

// Takes the typed serial if it is long enough, then the selected source rows, skipping serials
// already in the edited list. The source rows stay where they are, and nothing is saved before OK.
void CDeviceBlackListDialog::OnAdd() {
  if (!m_typedSerial.empty() && m_typedSerial.size() >= kMinTypedSerial && !HoldsSerial(IDC_EDITED_LIST, m_typedSerial))
    AddRow(IDC_EDITED_LIST, m_typedSerial, deviceName(m_typedSerial));
  for (int id : kSourceLists) {
    ui::ListCtrl* l = List(id);
    // Starting from -1 finds the first selected row, and a negative result ends the walk.
    // Appending to the edited list doesn't disturb it, since that is not a source list.
    for (int i = l->GetNextItem(-1, ui::kLvniSelected); i >= 0; i = l->GetNextItem(i, ui::kLvniSelected)) {
      std::string serial = l->GetItemText(i, 1);
      if (!HoldsSerial(IDC_EDITED_LIST, serial)) AddRow(IDC_EDITED_LIST, serial, l->GetItemText(i, 0));
    }
  }
  // The edited list is marked again by the search text.
  std::string search = item<QLineEdit>(IDC_SEARCH_TEXT)->text().toStdString();
  m_updating = true;
  ui::ListCtrl* edited = List(IDC_EDITED_LIST);
  for (int i = 0; i < edited->GetItemCount(); ++i) {
    // An empty search has to be excluded explicitly, because find on an empty string succeeds at
    // position 0 and would mark every row.
    bool hit = !search.empty() && edited->GetItemText(i, 1).find(search) != std::string::npos;
    edited->SetItemState(i, hit ? ui::kLvisSelected : 0u, ui::kLvisSelected);
  }
  m_updating = false;
  UpdateAllViews(1);
}

void CDeviceBlackListDialog::OnRemove() {
  ui::ListCtrl* l = List(IDC_EDITED_LIST);
  m_updating = true;
  // Goes from the last row up because deleting shifts later rows down. With rows 2 and 3 selected,
  // deleting 3 leaves row 2 in place; going upwards, deleting 2 would move the other to 2 and skip
  // it.
  for (int i = l->GetItemCount() - 1; i >= 0; --i)
    if (l->GetItemState(i, ui::kLvisSelected)) l->DeleteItem(i);
  m_updating = false;
  EnableDlgItem(IDC_ADD_DEVICES, false);
  EnableDlgItem(IDC_REMOVE_DEVICES, l->GetSelectedCount() > 0);
  if (!focusWidget()) List(IDC_REGISTERED_DEVICES)->setFocus();
  UpdateAllViews(1);
}

// A typed serial that equals one in a source list becomes a selection of that row, which brings
// the device name along on Add. With no match the text itself is kept and its length decides
// whether Add is enabled.
void CDeviceBlackListDialog::OnTypedSerial() {
  m_typedSerial = item<QLineEdit>(IDC_TYPED_SERIAL)->text().toStdString();
  m_updating = true;
  for (int id : kSourceLists) {
    ui::ListCtrl* l = List(id);
    for (int i = 0; i < l->GetItemCount(); ++i) {
      if (l->GetItemText(i, 1) != m_typedSerial) {
        l->SetItemState(i, 0, ui::kLvisSelected);
        continue;
      }
      m_updating = false;
      l->setFocus();
      l->SetItemState(i, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
      l->EnsureVisible(i);
      // Called directly because a row that was already selected causes no selection change, and so
      // no callback. It also clears m_typedSerial, which leaves the row as the one source for Add.
      ClickedList(id);
      return;
    }
  }
  m_updating = false;
  EnableDlgItem(IDC_ADD_DEVICES, m_typedSerial.size() >= kMinTypedSerial);
  EnableDlgItem(IDC_REMOVE_DEVICES, false);
}

// Selects the rows whose serial contains the text anywhere, in all four lists at once: "234" finds
// "12345". An empty text clears the selections. The guard is needed because ClickedList would
// clear the other lists at each hit.
void CDeviceBlackListDialog::OnSearch() {
  std::string search = item<QLineEdit>(IDC_SEARCH_TEXT)->text().toStdString();
  m_updating = true;
  for (int id : kAllLists) {
    ui::ListCtrl* l = List(id);
    for (int i = 0; i < l->GetItemCount(); ++i) {
      bool hit = !search.empty() && l->GetItemText(i, 1).find(search) != std::string::npos;
      l->SetItemState(i, hit ? ui::kLvisSelected : 0u, ui::kLvisSelected);
      if (hit) l->EnsureVisible(i);
    }
  }
  m_updating = false;
}

void CDeviceBlackListDialog::OnOpenExternalFile() {
  ui::FileRequest request;
  request.caption = DialogString(IDS_EXTERNAL_LIST_CAPTION);
  request.filter = DialogString(IDS_EXTERNAL_LIST_FILTER);
  std::optional<std::string> path = ui::presenter().chooseFile(request);
  if (!path) return;
  auto box = [&](unsigned id, std::vector<std::string> args) {
    ui::messageBox(nbx::insertArgs(DialogString(id), args), ui::kMbIconError);
  };
  if (*path == GetSerialBlackListFilePath()) {
    box(IDS_OWN_BLACK_LIST_REFUSED, {});
    return;
  }
  // Emptied before the new file is opened, so a failed open leaves no rows of the previous file
  // behind. A file that does not exist gives no message.
  List(IDC_EXTERNAL_LIST)->DeleteAllItems();
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    if (errno != ENOENT) box(IDS_EXTERNAL_OPEN_FAILED, {*path, std::strerror(errno)});
    return;
  }
  for (std::string line; std::getline(in, line);) {
    // Binary mode leaves a carriage return at the end of a line read from a file with Windows line
    // ends, so each line is trimmed; lines that end up empty are skipped.
    std::string serial = nbx::text::trim(line);
    if (!serial.empty()) AddRow(IDC_EXTERNAL_LIST, serial, deviceName(serial));
  }
}

// Returns true on every call so that OnOK can chain it after a failed rights check and leave in
// the same condition. The dialog closes as cancelled and the edits are dropped.
bool CDeviceBlackListDialog::Refuse(unsigned id) {
  ui::messageBox(nbx::insertArgs(DialogString(id), {GetQuendalApp()->m_strLogin}), ui::kMbIconError);
  EndDialog(ui::kIdCancel);
  return true;
}

// The checks come first, and each refusal returns before requests are freed or a list is saved.
// Freeing, saving and journalling follow in that order.
void CDeviceBlackListDialog::OnOK() {
  setEnabled(false);
  CQuendalApp& app = *GetQuendalApp();
  std::list<std::string> edited = EditedSerials();
  // The operator's edits, against the list as it stood when the dialog opened.
  std::list<std::string> added = notIn(edited, m_initialList);
  std::list<std::string> removed = notIn(m_initialList, edited);
  auto granted = [&](int right) {
    // Only a result of exactly 1 counts as granted; other values lead to the refusal.
    return GetCommandUserRights(right, app.m_strLogin, 0, app.m_ProfileList, app.m_UserList) == 1;
  };
  std::list<std::string> freed;
  if (m_mode == 0) {
    if (!removed.empty()) {
      if (!granted(kBlackListRight) && Refuse(IDS_BLACK_REMOVE_REFUSED)) return;
      // Taking a device off the black list needs the right first and then, unless IsLKC4 holds, a
      // card login. Additions to the black list and white list edits ask for the right alone.
      if (!CPkcsContext::IsLKC4() && !CardLoginHook()(this, ui::loadString(kConsoleStrings, IDS_APP_TITLE),
                                                      app.m_strLogin)) {
        EndDialog(ui::kIdCancel);
        return;
      }
    }
    if (!added.empty() && !granted(kBlackListRight) && Refuse(IDS_BLACK_ADD_REFUSED)) return;
    freed = added;
  } else {
    if (!added.empty() && !granted(kWhiteListRight) && Refuse(IDS_WHITE_ADD_REFUSED)) return;
    if (!removed.empty() && !granted(kWhiteListRight) && Refuse(IDS_WHITE_REMOVE_REFUSED)) return;
    freed = removed;
  }
  // Needs the trap table, and is skipped if no device lost its admission. The indicators and
  // dialogs are refreshed once after the loop, when the last serial has been handled.
  if (GetTrapTable() && !freed.empty()) {
    for (const std::string& serial : freed) FreeSharedMemEntryAndAnomalies(0, 0, serial, nullptr);
    RefreshTrapIndicators();
    RefreshTrapDialogs();
  }
  // Applied to the list as it stands now: a serial added meanwhile by another path stays.
  std::list<std::string> before = m_mode ? CopySerialWhiteList() : CopySerialBlackList();
  std::list<std::string> after;
  for (const std::string& s : before)
    if (std::find(removed.begin(), removed.end(), s) == removed.end()) after.push_back(s);
  for (const std::string& s : added)
    if (std::find(after.begin(), after.end(), s) == after.end()) after.push_back(s);
  if (m_mode == 0) {
    // The journal entry is written only after a successful save, with the list before and after
    // the change.
    if (SaveSerialBlackList(after)) JournalModifyDevicesBlackList(before, after);
  } else {
    if (SaveSerialWhiteList(after)) JournalModifyDevicesWhiteList(before, after);
  }
  EndDialog(ui::kIdOk);
}

void CDeviceBlackListDialog::OnCancel() { EndDialog(ui::kIdCancel); }

// The dialog frees itself here, so it must be created with new, and no member may be touched after
// this call.
void CDeviceBlackListDialog::PostNcDestroy() { delete this; }
