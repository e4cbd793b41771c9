/*
 * A list box with a check box on each inserted item, addressed by index and carrying one integer
 * of caller data per item. Qt reports text, flag, data and check changes through the same
 * itemChanged signal, so an item also stores the check state last seen. Comparing the two finds
 * real toggles, and the programmatic_ counter keeps changes made through these methods from
 * reaching checkChanged.
 */
#include "platform/ui/check_list.h"

#include "platform/ui/dialog.h"

namespace nbx::ui {
namespace {
// The check state the list last saw for an item, to tell a toggle from other item changes.
constexpr int kSeenCheckRole = Qt::UserRole + 1;

QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

CheckListBox::CheckListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { itemChangedByOperator(item); });
}

int CheckListBox::AddString(const std::string& text, std::uintptr_t data) { return InsertString(count(), text, data); }

int CheckListBox::InsertString(int index, const std::string& text, std::uintptr_t data) {
  // An index outside the list appends. The return value is the index actually used, so with 3
  // items both -1 and 9 give 3.
  if (index < 0 || index > count()) index = count();
  ++programmatic_;
  auto* item = new QListWidgetItem(qs(text));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(Qt::Unchecked);
  item->setData(kSeenCheckRole, static_cast<int>(Qt::Unchecked));
  item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(data));
  insertItem(index, item);
  --programmatic_;
  return index;
}

// takeItem hands ownership to the caller, so the item must be deleted here. A bad index gives
// null, which delete ignores.
void CheckListBox::DeleteString(int index) { delete takeItem(index); }

void CheckListBox::ResetContent() { clear(); }

std::string CheckListBox::GetText(int index) const {
  const QListWidgetItem* it = item(index);
  return it ? it->text().toStdString() : std::string();
}

void CheckListBox::SetItemData(int index, std::uintptr_t data) {
  ++programmatic_;
  if (QListWidgetItem* it = item(index)) it->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(data));
  --programmatic_;
}

std::uintptr_t CheckListBox::GetItemData(int index) const {
  const QListWidgetItem* it = item(index);
  return it ? static_cast<std::uintptr_t>(it->data(Qt::UserRole).toULongLong()) : 0;
}

int CheckListBox::FindItemData(std::uintptr_t data) const {
  for (int i = 0; i < count(); ++i)
    if (GetItemData(i) == data) return i;
  return -1;
}

void CheckListBox::SetCheck(int index, int state) {
  QListWidgetItem* it = item(index);
  if (!it) return;
  // setCheckState emits itemChanged at once, within this call. The raised counter tells
  // itemChangedByOperator that the toggle came from code.
  ++programmatic_;
  const Qt::CheckState s = state == kBstChecked ? Qt::Checked : Qt::Unchecked;
  it->setCheckState(s);
  it->setData(kSeenCheckRole, static_cast<int>(s));
  --programmatic_;
}

int CheckListBox::GetCheck(int index) const {
  const QListWidgetItem* it = item(index);
  return it && it->checkState() == Qt::Checked ? kBstChecked : kBstUnchecked;
}

void CheckListBox::Enable(int index, bool enabled) {
  QListWidgetItem* it = item(index);
  if (!it) return;
  ++programmatic_;
  Qt::ItemFlags f = it->flags();
  it->setFlags(enabled ? (f | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable)
                       : (f & ~(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable)));
  --programmatic_;
}

bool CheckListBox::IsEnabled(int index) const {
  const QListWidgetItem* it = item(index);
  return it && (it->flags() & Qt::ItemIsEnabled);
}

int CheckListBox::find(int startAfter, const QString& text, bool exact) const {
  const int n = count();
  if (n == 0) return -1;
  // The search starts after `startAfter` and wraps, so that item is tried last. With 5 items and
  // startAfter 3 the order is 4, 0, 1, 2, 3; a negative or too large value starts at 0.
  const int first = startAfter < 0 || startAfter >= n ? 0 : startAfter + 1;
  for (int k = 0; k < n; ++k) {
    const int i = (first + k) % n;
    const QString t = item(i)->text();
    if (exact ? t.compare(text, Qt::CaseInsensitive) == 0 : t.startsWith(text, Qt::CaseInsensitive)) return i;
  }
  return -1;
}

int CheckListBox::FindString(int startAfter, const std::string& prefix) const {
  return find(startAfter, qs(prefix), false);
}

int CheckListBox::FindStringExact(int startAfter, const std::string& text) const {
  return find(startAfter, qs(text), true);
}

int CheckListBox::GetCurSel() const {
  const QListWidgetItem* it = currentItem();
  // After clearSelection the current item can remain although nothing is selected, hence the
  // isSelected test.
  return it && it->isSelected() ? currentRow() : -1;
}

void CheckListBox::SetCurSel(int index) {
  if (index >= 0 && index < count())
    setCurrentRow(index);
  else
    clearSelection();
}

void CheckListBox::itemChangedByOperator(QListWidgetItem* it) {
  const int seen = it->data(kSeenCheckRole).toInt();
  const int now = static_cast<int>(it->checkState());
  if (seen == now) return;
  ++programmatic_;
  // Storing the new state emits itemChanged again. The nested call finds both states equal and
  // returns, which ends the recursion; the store must therefore come before the callback.
  it->setData(kSeenCheckRole, now);
  --programmatic_;
  if (programmatic_ == 0 && checkChanged) checkChanged(row(it));
}

}  // namespace nbx::ui
