/*
 * Runs the dialog that lists the base keys no device uses, lets the operator pick some by hand or
 * by device address, and destroys them on the card. OnRefresh is the way the list gets its
 * content: it calls Fill, which rereads m_keys and builds one row per key. Each row carries a
 * plain pointer to its key in m_keys, and sorting, finding and destroying all go through that
 * pointer, so rows and keys must be renewed together. eventFilter turns clicks, keys and focus
 * changes into the state of the Destroy button and the choice of default button.
 */
#include "keys/dialogs/unuseddevicekeys.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>

#include <cstring>
#include <vector>

#include "app/accessors.h"
#include "app/addressddx.h"
#include "keys/resource.h"
#include "platform/ui/cursor.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"

namespace layout = nbx::ui::layout;

namespace {

// The list view's sorting, kept for the program's life: the column sorted last and the direction
// (set: descending); and the Ctrl key pressed in the list.
int g_lastSortedColumn = -1;
int g_sortDescending = 1;
bool g_ctrlPressed = false;

// The key's type alone decides the text: DES3 means the smart card, AES or generic secret the
// other origin. A key of another type gets an empty cell.
std::string PersonalizedBy(const CBaseKey& key) {
  if (key.IsDes3Key()) return KeysText::text(IDS_PERSONALIZED_BY_SMART_CARD);
  if (key.IsAesKey() || key.IsGenericSecretKey()) return KeysText::text(IDS_PERSONALIZED_BY_ZRT);
  return {};
}

// Used both to fill the cells and to compare them, so the sort order always agrees with the text
// shown. A column other than 0 or 1 gives the slot number.
std::string ColumnText(const CBaseKey& key, int column) {
  switch (column) {
    case 0: return key.GetKeyIdText();
    case 1: return PersonalizedBy(key);
    default: return std::to_string(key.m_slot);
  }
}

// Compares the item data that Fill stored, which are key pointers. Slot numbers are compared as
// text too, so "10" comes before "2" when ascending. Descending order is had by swapping the
// operands.
int CompareRows(std::uintptr_t a, std::uintptr_t b, std::uintptr_t) {
  const std::string first = ColumnText(*reinterpret_cast<const CBaseKey*>(a), g_lastSortedColumn);
  const std::string second = ColumnText(*reinterpret_cast<const CBaseKey*>(b), g_lastSortedColumn);
  return g_sortDescending ? std::strcmp(second.c_str(), first.c_str()) : std::strcmp(first.c_str(), second.c_str());
}

}  // namespace

CUnusedDeviceKeys::CUnusedDeviceKeys(QWidget* parent) : Dialog(IDD_UNUSED_DEVICE_KEYS, parent) {
  setObjectName("CUnusedDeviceKeys");
  layout::build(
      *this, "Removing base keys not associated with a device",
      layout::column({layout::label(IDC_UNUSED_KEYS_LABEL, "Device keys"),
                      layout::report(IDC_UNUSED_KEYS_LIST, layout::kMultiSelect).grow(1),
                      layout::row({layout::label("Keys found:"), layout::edit(IDC_UNUSED_KEYS_COUNT, layout::kReadOnly),
                                   layout::stretch()}),
                      layout::row({layout::label("IP Address"), layout::ipAddress(IDC_UNUSED_KEYS_ADDRESS),
                                   layout::button(IDC_UNUSED_KEYS_FIND, "Find Key ID", layout::kDefault), layout::stretch()}),
                      layout::row({layout::button(IDC_UNUSED_KEYS_DESTROY, "Destroy"),
                                   layout::button(IDC_UNUSED_KEYS_REFRESH, "Refresh"), layout::stretch(),
                                   layout::button(nbx::ui::kIdCancel, "Close")})}));
  onCommand(IDC_UNUSED_KEYS_REFRESH, [this] { OnRefresh(); });
  onCommand(IDC_UNUSED_KEYS_DESTROY, [this] { OnDestroy(); });
  onCommand(IDC_UNUSED_KEYS_FIND, [this] { OnFindKeyId(); });
  resize(420, 360);
}

CUnusedDeviceKeys::~CUnusedDeviceKeys() = default;

nbx::ui::ListCtrl* CUnusedDeviceKeys::List() const { return item<nbx::ui::ListCtrl>(IDC_UNUSED_KEYS_LIST); }

std::string CUnusedDeviceKeys::RowText(int row, int column) const { return List()->GetItemText(row, column); }

bool CUnusedDeviceKeys::OnInitDialog() {
  Dialog::OnInitDialog();
  nbx::ui::ListCtrl* list = List();
  list->setOwner(this);
  list->SetSingleSelection(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->header()->setSectionsMovable(true);
  list->InsertColumn(0, KeysText::text(IDS_KEY_ID_COLUMN), nbx::ui::kLvcfmtLeft, 130);
  list->InsertColumn(1, KeysText::text(IDS_PERSONALIZED_BY_COLUMN), nbx::ui::kLvcfmtLeft, 110);
  list->InsertColumn(2, KeysText::text(IDS_SLOT_NUMBER_COLUMN), nbx::ui::kLvcfmtLeft, 100);
  // Key presses reach the list itself but mouse events its viewport, so both are watched.
  list->installEventFilter(this);
  list->viewport()->installEventFilter(this);
  if (QWidget* address = GetDlgItem(IDC_UNUSED_KEYS_ADDRESS)) {
    address->installEventFilter(this);
    // The focus lands in the inner fields of the address control, not on the control as a whole,
    // so each child is watched as well.
    for (QWidget* child : address->findChildren<QWidget*>()) child->installEventFilter(this);
  }
  EnableDlgItem(IDC_UNUSED_KEYS_DESTROY, false);
  // Must follow the InsertColumn calls, since Fill writes text into columns 1 and 2.
  OnRefresh();
  return true;
}

void CUnusedDeviceKeys::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, IDC_UNUSED_KEYS_COUNT, m_nKeyCount);
  // An empty address looks for the number 0.
  auto* address = item<nbx::ui::IpAddressCtrl>(IDC_UNUSED_KEYS_ADDRESS);
  // Loading the dialog always writes the control. Only a save from a blank control goes round the
  // address check and stores 0 instead.
  if (!dx.m_bSaveAndValidate || (address && !address->IsBlank()))
    DDX_IpAddress(dx, IDC_UNUSED_KEYS_ADDRESS, m_address, kIpIsAddress);
  else
    m_address = 0;
}

void CUnusedDeviceKeys::Fill() {
  m_keys.ReadUnusedDeviceKeys();
  m_nKeyCount = static_cast<int>(m_keys.GetCount());
  nbx::ui::ListCtrl* list = List();
  // The old rows must go whenever the keys are read again, because their item data point to keys
  // of the previous reading.
  list->DeleteAllItems();
  for (const auto& key : m_keys.Keys()) {
    // Each key goes in at the top, so keys read as A, B, C are shown as C, B, A. The chosen
    // sorting is not applied here; it takes effect on the next column click.
    const int row = list->InsertItem(0, ColumnText(*key, 0));
    list->SetItemData(row, reinterpret_cast<std::uintptr_t>(key.get()));
    list->SetItemText(row, 1, ColumnText(*key, 1));
    list->SetItemText(row, 2, ColumnText(*key, 2));
  }
}

void CUnusedDeviceKeys::MakeDefault(int id) {
  SetDefID(id);
  // Destroy is disabled even if rows are still selected. A click or Ctrl+A in the list, or a
  // refresh, sets its state from the list again.
  if (id == IDC_UNUSED_KEYS_FIND) EnableDlgItem(IDC_UNUSED_KEYS_DESTROY, false);
}

void CUnusedDeviceKeys::OnRefresh() {
  nbx::ui::WaitCursor wait;
  // While this is set, eventFilter puts the wait cursor back on mouse moves and cursor changes.
  m_busy = true;
  SetBackgroundOperation(kUnusedDeviceKeysFlag, 1);
  Fill();
  SetBackgroundOperation(kUnusedDeviceKeysFlag, 0);
  // Written directly, because UpdateData(false) would also overwrite what the operator typed in
  // the address field.
  SetDlgItemText(IDC_UNUSED_KEYS_COUNT, std::to_string(m_nKeyCount));
  EnableDlgItem(IDC_UNUSED_KEYS_REFRESH, true);
  EnableDlgItem(IDC_UNUSED_KEYS_DESTROY, List()->GetSelectedCount() > 0);
  SetDefID(IDC_UNUSED_KEYS_FIND);
  if (QWidget* find = GetDlgItem(IDC_UNUSED_KEYS_FIND)) find->setFocus();
  m_busy = false;
}

void CUnusedDeviceKeys::OnDestroy() {
  nbx::ui::ListCtrl* list = List();
  // The rows are collected first, since the question needs their number before a key is touched.
  std::vector<int> rows;
  for (int row = list->GetNextItem(-1, nbx::ui::kLvniSelected); row >= 0;
       row = list->GetNextItem(row, nbx::ui::kLvniSelected))
    rows.push_back(row);
  if (rows.empty()) return;
  if (KeysText::message(IDS_DESTROY_SELECTED_KEYS, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion,
                        {std::to_string(rows.size())}) != nbx::ui::kIdYes) {
    MakeDefault(IDC_UNUSED_KEYS_FIND);
    return;
  }
  SetBackgroundOperation(kUnusedDeviceKeysFlag, 1);
  // Only the keys the card destroyed are journalled.
  std::vector<JournalUnusedDeviceKey> destroyed;
  for (int row : rows) {
    auto* key = reinterpret_cast<CBaseKey*>(list->GetItemData(row));
    if (!key) continue;
    // The entry is made before the key is destroyed, so the journal gets its details as they were.
    // A key the card refuses to destroy is passed over, and the loop goes on with the next.
    const JournalUnusedDeviceKey entry{key->GetKeyIdText(), key->m_mainKeyType, key->m_mainKey != 0, key->m_slot};
    if (key->DestroyOnCard()) destroyed.push_back(entry);
  }
  SetBackgroundOperation(kUnusedDeviceKeysFlag, 0);
  if (!destroyed.empty()) JournalRemoveUnusedDeviceKeys(destroyed);
  // Reads the card again even if some keys failed, so the list shows what is really left. The row
  // pointers must not be used after this.
  OnRefresh();
}

void CUnusedDeviceKeys::OnFindKeyId() {
  if (!UpdateData(true)) return;
  nbx::ui::ListCtrl* list = List();
  for (int row = 0; row < list->GetItemCount(); ++row) {
    // Every row is deselected before it is tested, so an earlier selection is lost and just the
    // matches end up selected. With several matches the list is scrolled to the last one.
    list->SetItemState(row, 0, nbx::ui::kLvisSelected);
    auto* key = reinterpret_cast<const CBaseKey*>(list->GetItemData(row));
    if (key && key->GetDeviceKeyNumber() == m_address) {
      list->SetItemState(row, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
      list->EnsureVisible(row);
    }
  }
  MakeDefault(IDC_UNUSED_KEYS_FIND);
}

void CUnusedDeviceKeys::OnListClick() {
  EnableDlgItem(IDC_UNUSED_KEYS_DESTROY, List()->GetSelectedCount() > 0);
  SetDefID(IDC_UNUSED_KEYS_DESTROY);
}

void CUnusedDeviceKeys::OnColumnClick(nbx::ui::ListCtrl& list, int column) {
  // A new column starts descending and a repeated click flips it: column 2 gives 1, column 2 again
  // gives 0, then column 0 gives 1.
  g_sortDescending = column != g_lastSortedColumn ? 1 : !g_sortDescending;
  // Set before sorting, because CompareRows reads the column from here.
  g_lastSortedColumn = column;
  list.SortItems(CompareRows, 0);
}

bool CUnusedDeviceKeys::eventFilter(QObject* watched, QEvent* event) {
  nbx::ui::ListCtrl* list = List();
  if (m_busy && (event->type() == QEvent::MouseMove || event->type() == QEvent::CursorChange))
    nbx::ui::setSystemCursor(this, nbx::ui::kIdcWait);
  if (list && watched == list->viewport() && event->type() == QEvent::MouseButtonRelease) {
    OnListClick();
  } else if (list && watched == list && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Control) {
      g_ctrlPressed = true;
      return false;
    }
    // Ctrl+A arrives as two key presses, so the Ctrl seen earlier is read here before the flag is
    // cleared for the next key.
    const bool selectAll = key == Qt::Key_A && g_ctrlPressed;
    g_ctrlPressed = false;
    if (key == Qt::Key_A) {
      if (selectAll) {
        for (int row = 0; row < list->GetItemCount(); ++row)
          list->SetItemState(row, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
        EnableDlgItem(IDC_UNUSED_KEYS_DESTROY, list->GetItemCount() > 0);
      }
      return true;  // 'A' alone does nothing
    }
  } else if (event->type() == QEvent::FocusIn && watched != list && watched != list->viewport()) {
    // The address field.
    MakeDefault(IDC_UNUSED_KEYS_FIND);
  }
  return Dialog::eventFilter(watched, event);
}
