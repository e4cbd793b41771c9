/*
 * Fills list widgets from the services table or from a port list, and copies, moves and deletes
 * the selected items. An item's label is what the user sees and what the duplicate check compares,
 * while the port number travels beside it as item data. Saving therefore reads the data and has no
 * need to parse labels. Moving is a copy followed by a delete, so the selection in the source has
 * to last through the copy.
 */
#include "model/ui/portlistbox.h"

#include <algorithm>
#include <vector>

#include "model/services.h"
#include "platform/ui/dialog.h"

namespace {

// Turns a list's redrawing off for the guard's life and restores it afterwards.
class RedrawOff {
 public:
  // Remembers the former state instead of assuming it was on, so a caller that had turned
  // redrawing off finds it still off. The list must not be null and must outlive the guard.
  explicit RedrawOff(QListWidget* list) : list_(list), was_(list->updatesEnabled()) { list_->setUpdatesEnabled(false); }
  ~RedrawOff() { list_->setUpdatesEnabled(was_); }
  RedrawOff(const RedrawOff&) = delete;
  RedrawOff& operator=(const RedrawOff&) = delete;

 private:
  QListWidget* list_;
  bool was_;
};

void addPort(QListWidget* list, std::uint16_t port, const std::string& label) {
  nbx::ui::addStringWithData(list, label, port);
}

// The selected rows, in ascending order.
std::vector<int> selectedRows(const QListWidget* list) {
  // DeleteSelectedItems relies on the ascending order to work from the bottom up.
  std::vector<int> rows;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) rows.push_back(i);
  return rows;
}

bool hasText(const QListWidget* list, const QString& text) {
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text() == text) return true;
  return false;
}

}  // namespace

int FillServicesListBox(QListWidget* list) {
  RedrawOff off(list);
  list->clear();
  for (const auto& [port, name] : GetServicesTable()) addPort(list, port, FormatPortLabel(port, name.c_str()));
  return list->count();
}

int FillPortsListBox(QListWidget* list, const CPortList& ports) {
  RedrawOff off(list);
  list->clear();
  for (std::uint16_t port : ports.ports) addPort(list, port, GetPortLabel(port));
  return list->count();
}

int SplitServicesListBoxes(QListWidget* first, QListWidget* second, int which, const CPortList& firstPorts,
                           const CPortList& secondPorts) {
  RedrawOff off1(first);
  RedrawOff off2(second);
  first->clear();
  second->clear();
  int count = 0;
  for (const auto& [port, name] : GetServicesTable()) {
    std::string label = FormatPortLabel(port, name.c_str());
    // With which 1 and firstPorts {80}, port 80 goes to the first list and 21 and 443 to the
    // second. With which 2 and empty secondPorts, every service goes to the first.
    bool toFirst = which == 1 ? firstPorts.IndexOf(port) >= 0 : secondPorts.IndexOf(port) < 0;
    addPort(toFirst ? first : second, port, label);
    ++count;
  }
  return count;
}

int CopySelectedItems(QListWidget* target, QListWidget* source) {
  RedrawOff off(target);
  int added = 0;
  for (int row : selectedRows(source)) {
    const QListWidgetItem* item = source->item(row);
    // The target is searched again for each row, so of two selected items with the same text only
    // the first is added.
    if (hasText(target, item->text())) continue;
    // Passing the target to the constructor appends the item and makes the list its owner.
    auto copy = new QListWidgetItem(item->text(), target);
    copy->setData(Qt::UserRole, item->data(Qt::UserRole));
    ++added;
  }
  return added;
}

int MoveSelectedItems(QListWidget* target, QListWidget* source) {
  int added = CopySelectedItems(target, source);
  // Items skipped as duplicates are still selected, so they leave the source too.
  DeleteSelectedItems(source);
  return added;
}

int DeleteSelectedItems(QListWidget* list) {
  RedrawOff off(list);
  std::vector<int> rows = selectedRows(list);
  // Taking the last row first keeps the remaining row numbers valid; takeItem gives up ownership,
  // hence the delete.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) delete list->takeItem(*it);
  return static_cast<int>(rows.size());
}

void ExchangePortsListBox(nbx::ui::DataExchange& dx, int id, CPortList& ports) {
  auto list = qobject_cast<QListWidget*>(dx.PrepareCtrl(id));
  // A missing control, or one that is no list, leaves the port list as it was.
  if (!list) return;
  if (!dx.m_bSaveAndValidate) {
    FillPortsListBox(list, ports);
    return;
  }
  // An empty list box thus saves as an empty port list.
  ports.ports.resize(static_cast<std::size_t>(list->count()));
  for (int i = 0; i < list->count(); ++i)
    ports.ports[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(nbx::ui::itemData(list, i));
}
