/*
 * Implements a multi-column list on top of QTreeView: a flat table model holds the rows and
 * headings, while Qt keeps selection and focus. The control edits the model's vectors itself and
 * announces structural changes through the model's signals; when Qt paints or measures, the model
 * reads back through the control's getters, which ask the owner about rows or images marked as
 * callbacks. Selection and focus signals end in one scan that compares each row's state with the
 * one last notified, and two flags hold that scan back during batches and removals. A label edit
 * passes from the trigger through the owner's consent and the delegate's line edit to a pending
 * text, which is stored when the editor closes if the owner accepts it. A separate helper listens
 * to the model and widens the columns.
 */
#include "platform/ui/list_ctrl.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "platform/ui/fit.h"
#include "stable_order.h"

namespace nbx::ui {

// texts may be shorter than the number of columns, and the getter reads the missing tail as empty.
// A callback row keeps texts empty and has the owner supply them on each read.
struct ListRow {
  std::vector<std::string> texts;
  bool callback = false;
  int image = 0;
  std::vector<int> subImages;  // sub-item images by column (index 0 unused); -1 or absent: none
  std::uintptr_t data = 0;
  // Moves with the row when rows are inserted, removed or sorted, so the comparison in
  // statesMayHaveChanged stays with the right item.
  unsigned lastState = 0;  // as last notified
};

struct ListColumn {
  std::string heading;
  int format = kLvcfmtLeft;
};

// Flat model whose vectors are public to ListCtrl. Code that adds or removes rows must do so
// between the matching begin and end calls, which the using declarations below make reachable
// because they are protected in Qt's base class.
class ListModel : public QAbstractTableModel {
 public:
  explicit ListModel(ListCtrl* list) : list_(list) {}

  std::vector<ListRow> rows;
  std::vector<ListColumn> columns;

  int rowCount(const QModelIndex& parent) const override {
    // A valid parent is a row, and rows have no children; a nonzero count here would make the tree
    // view look for nested items.
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    // With no columns defined one is still reported, so rows inserted early are visible.
    // InsertColumn and DeleteColumn treat the step between zero and one column specially because
    // of this.
    return parent.isValid() ? 0 : std::max(1, static_cast<int>(columns.size()));
  }
  Qt::ItemFlags flags(const QModelIndex& i) const override {
    if (!i.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (list_->editLabels_ && i.column() == 0) f |= Qt::ItemIsEditable;
    return f;
  }
  QVariant data(const QModelIndex& i, int role) const override {
    if (!i.isValid() || i.row() >= static_cast<int>(rows.size())) return {};
    switch (role) {
      case Qt::DisplayRole:
      // Goes through the control rather than reading texts, so a callback row asks its owner
      // whenever Qt wants the text.
      case Qt::EditRole: return QString::fromStdString(list_->GetItemText(i.row(), i.column()));
      case Qt::DecorationRole: {
        QIcon icon = list_->images_.icon(i.column() == 0 ? list_->GetItemImage(i.row())
                                                         : list_->GetSubItemImage(i.row(), i.column()));
        return icon.isNull() ? QVariant() : QVariant(icon);
      }
      case Qt::TextAlignmentRole: {
        // The bounds check matters for the single column reported while columns is empty.
        int fmt = i.column() < static_cast<int>(columns.size()) ? columns[static_cast<size_t>(i.column())].format : 0;
        return QVariant::fromValue(Qt::Alignment((fmt == kLvcfmtRight    ? Qt::AlignRight
                                                  : fmt == kLvcfmtCenter ? Qt::AlignHCenter
                                                                         : Qt::AlignLeft) |
                                                 Qt::AlignVCenter));
      }
      case Qt::UserRole: return QVariant::fromValue<qulonglong>(rows[static_cast<size_t>(i.row())].data);
      default: return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size())) return {};
    if (role == Qt::DisplayRole) return QString::fromStdString(columns[static_cast<size_t>(section)].heading);
    return {};
  }
  bool setData(const QModelIndex& i, const QVariant& value, int role) override {
    // Accepts text just for the row under edit, and parks it in pendingText_ instead of the row.
    // The row is written in editorClosed, after the owner has had the chance to refuse.
    if (role != Qt::EditRole || i.row() != list_->editing_ || i.column() != 0) return false;
    list_->pendingText_ = value.toString().toStdString();
    return true;
  }
  // Announces all the columns of a row at once, for changes not tied to the text of a single cell.
  void rowChanged(int row) {
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    emit dataChanged(index(row, 0), index(row, columnCount(QModelIndex()) - 1));
  }
  using QAbstractItemModel::beginInsertColumns;
  using QAbstractItemModel::beginInsertRows;
  using QAbstractItemModel::beginRemoveColumns;
  using QAbstractItemModel::beginRemoveRows;
  using QAbstractItemModel::beginResetModel;
  using QAbstractItemModel::changePersistentIndexList;
  using QAbstractItemModel::endInsertColumns;
  using QAbstractItemModel::endInsertRows;
  using QAbstractItemModel::endRemoveColumns;
  using QAbstractItemModel::endRemoveRows;
  using QAbstractItemModel::endResetModel;
  using QAbstractItemModel::persistentIndexList;

 private:
  ListCtrl* list_;
};

// Creates the label editor and records it in editor_, which is how edit() learns that an editor
// really opened and how editorClosed() recognises it.
class ListLabelDelegate : public QStyledItemDelegate {
 public:
  explicit ListLabelDelegate(ListCtrl* list) : QStyledItemDelegate(list), list_(list) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto e = new QLineEdit(parent);
    e->setObjectName("labeledit");
    list_->editor_ = e;
    return e;
  }

 private:
  ListCtrl* list_;
};

// ---------------------------------------------------------------- ListCtrl

namespace {
// Widens the list's columns to the texts shown when it shows and, while it shows, once per turn of
// the event loop however many rows change: that turn measures the rows that changed since the last
// (a reset, or more rows than Qt's own fit measures, refits from the rows around the visible ones).
class ColumnFitter : public QObject {
 public:
  // Parented to the list, which therefore deletes it. The handlers for rows ignore changes while
  // the list is hidden, because the Show event fits everything anyway.
  ColumnFitter(QTreeView* list, QAbstractItemModel* model) : QObject(list), list_(list), model_(model) {
    list->installEventFilter(this);
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
      if (!list_->isVisible()) return;
      // Shift before noting the new rows, or they would be moved too. Inserting two rows at 3
      // turns a noted row 5 into 7, then notes 3 and 4.
      shift(first, last - first + 1);
      changed(first, last);
    });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
      if (!list_->isVisible()) return;
      const int n = last - first + 1;
      // Removed rows are dropped first, then those behind them move up: removing rows 2 to 3
      // discards a noted 3 and turns a noted 6 into 4.
      std::erase_if(rows_, [&](int r) { return r >= first && r <= last; });
      shift(last + 1, -n);
      schedule();
    });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
              if (list_->isVisible()) changed(from.row(), to.row());
            });
    // Rows put in another order: the rows noted no longer name the rows that changed.
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] {
      // With no rows noted, a new order alone changes no text and so needs no fit.
      if (rows_.empty()) return;
      whole_ = true;
      schedule();
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
      whole_ = true;
      schedule();
    });
  }
  // Fits all columns on Show, which makes earlier notes redundant, so they are cleared. Returning
  // false lets the list handle the event itself.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == list_ && e->type() == QEvent::Show) {
      rows_.clear();
      whole_ = false;
      FitColumnsToContents(list_);
    }
    return false;
  }

 private:
  // Qt's own fit measures at most this many rows.
  static constexpr std::size_t kMostRows = 1000;

  // Notes rows for the next refit. Duplicates are kept until then and count towards the limit, so
  // 1000 changes to one row followed by another also switch to the whole fit. Once whole_ is set,
  // noting single rows is pointless.
  void changed(int first, int last) {
    if (!whole_)
      for (int r = std::max(0, first); r <= last; ++r) {
        if (rows_.size() >= kMostRows) {
          whole_ = true;
          rows_.clear();
          break;
        }
        rows_.push_back(r);
      }
    schedule();
  }
  // Rows at or after `from` moved by `by`.
  void shift(int from, int by) {
    for (int& r : rows_)
      if (r >= from) r += by;
  }
  // pending_ lets all changes in one turn share a single zero-delay timer, which fires when
  // control returns to the event loop.
  void schedule() {
    if (pending_ || !list_->isVisible()) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
      pending_ = false;
      refit();
    });
  }
  // Columns are widened here but not narrowed, so a width set by the user or by SetColumnWidth
  // survives unless a changed text needs more.
  void refit() {
    if (whole_) {
      whole_ = false;
      rows_.clear();
      FitColumnsToContents(list_);
      return;
    }
    std::sort(rows_.begin(), rows_.end());
    rows_.erase(std::unique(rows_.begin(), rows_.end()), rows_.end());
    QHeaderView* header = list_->header();
    const int count = model_->rowCount();
    for (int c = 0; c < header->count(); ++c) {
      // A column of no width is hidden on purpose.
      if (header->isSectionHidden(c) || header->sectionSize(c) == 0) continue;
      // Starts from the heading's own width. With a heading of 60, changed texts of 80 and 95 and
      // a section of 90, need becomes 95 and the column grows to 95.
      int need = header->sectionSizeHint(c);
      for (int r : rows_)
        if (r < count) need = std::max(need, list_->sizeHintForIndex(model_->index(r, c)).width());
      if (need > header->sectionSize(c)) header->resizeSection(c, need);
    }
    rows_.clear();
  }
  QTreeView* list_;
  QAbstractItemModel* model_;
  std::vector<int> rows_;  // rows changed since the last fit
  bool whole_ = false;     // refit from Qt's measure of the rows around the visible ones
  bool pending_ = false;
};
}  // namespace

ListCtrl::ListCtrl(QWidget* parent) : QTreeView(parent), model_(new ListModel(this)) {
  // Must come before the selection connections below: setModel creates the selection model they
  // attach to.
  setModel(model_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setAllColumnsShowFocus(true);
  // Lets Qt take one row's height for all of them, which keeps long lists quick but requires rows
  // of equal height.
  setUniformRowHeights(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  header()->setStretchLastSection(false);
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(false);
  auto delegate = new ListLabelDelegate(this);
  setItemDelegate(delegate);
  // The delegate commits its text through setData before it closes the editor, so pendingText_ is
  // already filled here. RevertModelCache is the hint Qt gives when the edit is cancelled with
  // Escape.
  connect(delegate, &QAbstractItemDelegate::closeEditor, this,
          [this](QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
            editorClosed(editor, hint == QAbstractItemDelegate::RevertModelCache);
          });
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (!noSortHeader_ && owner_) owner_->OnColumnClick(*this, column);
  });
  // Selection and focus are reported by different signals, yet both are part of the state the
  // owner hears about, so both lead to the same scan.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { statesMayHaveChanged(); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { statesMayHaveChanged(); });
  new ColumnFitter(this, model_);
}

// owner_ is cleared first so that signals raised during teardown do not call it. The model has no
// QObject parent, hence the explicit delete, made after the view has let go of it.
ListCtrl::~ListCtrl() {
  owner_ = nullptr;
  setModel(nullptr);
  delete model_;
}

// Icons are looked up at paint time, so a repaint is enough to show the new images.
void ListCtrl::SetImageList(const ImageList& images) {
  images_ = images;
  viewport()->update();
}

void ListCtrl::SetSingleSelection(bool single) {
  setSelectionMode(single ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
}

void ListCtrl::SetNoSortHeader(bool noSort) {
  noSortHeader_ = noSort;
  header()->setSectionsClickable(!noSort);
}

// Returns the position used, after clamping to 0 through the current count. A negative width
// leaves the section's width as it is.
int ListCtrl::InsertColumn(int column, const std::string& heading, int format, int width) {
  int n = static_cast<int>(model_->columns.size());
  column = std::clamp(column, 0, n);
  bool first = n == 0;  // the model always shows one column
  // For the first column the model's count stays at one, so announcing an insertion would put Qt's
  // header out of step with columnCount; a changed heading is announced instead.
  if (!first) model_->beginInsertColumns(QModelIndex(), column, column);
  model_->columns.insert(model_->columns.begin() + column, ListColumn{heading, format});
  if (!first)  // rows made before the first column keep their text in it
    for (auto& r : model_->rows)
      if (!r.callback && static_cast<int>(r.texts.size()) > column)
        r.texts.insert(r.texts.begin() + column, std::string());
  if (!first)
    model_->endInsertColumns();
  else
    emit model_->headerDataChanged(Qt::Horizontal, 0, 0);
  if (width >= 0) header()->resizeSection(column, width);
  return column;
}

bool ListCtrl::DeleteColumn(int column) {
  int n = static_cast<int>(model_->columns.size());
  if (column < 0 || column >= n) return false;
  // The mirror of InsertColumn: deleting the sole column leaves the reported count at one, so just
  // the heading is announced as changed.
  bool last = n == 1;
  if (!last) model_->beginRemoveColumns(QModelIndex(), column, column);
  model_->columns.erase(model_->columns.begin() + column);
  for (auto& r : model_->rows)
    if (static_cast<int>(r.texts.size()) > column) r.texts.erase(r.texts.begin() + column);
  if (!last)
    model_->endRemoveColumns();
  else
    emit model_->headerDataChanged(Qt::Horizontal, 0, 0);
  return true;
}

int ListCtrl::GetColumnCount() const { return static_cast<int>(model_->columns.size()); }

// A width of 0 also keeps the column out of the fitter's refit of changed rows, which treats such
// a column as hidden.
bool ListCtrl::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= GetColumnCount()) return false;
  header()->resizeSection(column, width);
  return true;
}

int ListCtrl::GetColumnWidth(int column) const { return header()->sectionSize(column); }

bool ListCtrl::SetColumnText(int column, const std::string& heading) {
  if (column < 0 || column >= GetColumnCount()) return false;
  model_->columns[static_cast<size_t>(column)].heading = heading;
  emit model_->headerDataChanged(Qt::Horizontal, column, column);
  return true;
}

std::string ListCtrl::GetColumnText(int column) const {
  if (column < 0 || column >= GetColumnCount()) return {};
  return model_->columns[static_cast<size_t>(column)].heading;
}

// An index past the end appends, so 99 in a list of 5 rows gives 5; a negative index is refused
// with -1.
int ListCtrl::InsertItem(int index, const std::string& text, int image) {
  int n = GetItemCount();
  if (index < 0) return -1;
  index = std::min(index, n);
  ListRow r;
  r.texts.push_back(text);
  r.image = image;
  model_->beginInsertRows(QModelIndex(), index, index);
  model_->rows.insert(model_->rows.begin() + index, std::move(r));
  model_->endInsertRows();
  return index;
}

int ListCtrl::InsertCallbackItem(int index, std::uintptr_t data) {
  int i = InsertItem(index, std::string(), kImageCallback);
  if (i < 0) return i;
  auto& r = model_->rows[static_cast<size_t>(i)];
  // Set after the insertion, but the column fitter measures in a later turn of the event loop and
  // so sees the finished row.
  r.callback = true;
  r.texts.clear();
  r.data = data;
  return i;
}

bool ListCtrl::DeleteItem(int item) {
  if (item < 0 || item >= GetItemCount()) return false;
  // The owner is told while the row still exists, so the index and data it receives are valid
  // during the call.
  if (owner_) owner_->OnDeleteItem(*this, item, model_->rows[static_cast<size_t>(item)].data);
  // The owner may have removed rows itself during the call, so the index is checked again before
  // it is used.
  if (item >= GetItemCount()) return true;
  if (editing_ == item) {
    // With editing_ at -1, a later close of the editor finds no row and drops the text.
    editing_ = -1;
    pendingText_.reset();
  }
  notifying_ = true;  // the removal's own selection moves are not the operator's
  model_->beginRemoveRows(QModelIndex(), item, item);
  model_->rows.erase(model_->rows.begin() + item);
  model_->endRemoveRows();
  notifying_ = false;
  // The scan was held back during the removal, so the states are recorded here without notice.
  // Otherwise the next click would report the selection moves that Qt made on its own.
  for (size_t i = 0; i < model_->rows.size(); ++i) model_->rows[i].lastState = GetItemState(static_cast<int>(i), ~0u);
  return true;
}

bool ListCtrl::DeleteAllItems() {
  // All rows are announced in ascending order before any is removed, so each index still names its
  // row.
  if (owner_)
    for (size_t i = 0; i < model_->rows.size(); ++i)
      owner_->OnDeleteItem(*this, static_cast<int>(i), model_->rows[i].data);
  editing_ = -1;
  pendingText_.reset();
  notifying_ = true;
  model_->beginResetModel();
  model_->rows.clear();
  model_->endResetModel();
  notifying_ = false;
  return true;
}

int ListCtrl::GetItemCount() const { return static_cast<int>(model_->rows.size()); }

// Fails on callback rows, whose text belongs to the owner. Column 0 is accepted even before a
// column has been inserted.
bool ListCtrl::SetItemText(int item, int subItem, const std::string& text) {
  if (item < 0 || item >= GetItemCount() || subItem < 0 || subItem >= std::max(1, GetColumnCount())) return false;
  auto& r = model_->rows[static_cast<size_t>(item)];
  if (r.callback) return false;
  // Writing column 3 of a row that holds one text grows it to four, with 1 and 2 left empty.
  if (static_cast<int>(r.texts.size()) <= subItem) r.texts.resize(static_cast<size_t>(subItem) + 1);
  r.texts[static_cast<size_t>(subItem)] = text;
  QModelIndex i = model_->index(item, subItem);
  emit model_->dataChanged(i, i);
  return true;
}

std::string ListCtrl::GetItemText(int item, int subItem) const {
  if (item < 0 || item >= GetItemCount() || subItem < 0) return {};
  const auto& r = model_->rows[static_cast<size_t>(item)];
  if (r.callback) return askOwner(item, subItem, kLvifText).text;
  return subItem < static_cast<int>(r.texts.size()) ? r.texts[static_cast<size_t>(subItem)] : std::string();
}

bool ListCtrl::SetSubItemImage(int item, int subItem, int image) {
  // Column 0 is refused because its image lives in ListRow::image and is set by SetItemImage.
  if (item < 0 || item >= GetItemCount() || subItem <= 0) return false;
  std::vector<int>& images = model_->rows[static_cast<size_t>(item)].subImages;
  if (images.size() <= static_cast<size_t>(subItem)) images.resize(static_cast<size_t>(subItem) + 1, -1);
  images[static_cast<size_t>(subItem)] = image;
  model_->rowChanged(item);
  return true;
}

int ListCtrl::GetSubItemImage(int item, int subItem) const {
  if (item < 0 || item >= GetItemCount() || subItem <= 0) return -1;
  const std::vector<int>& images = model_->rows[static_cast<size_t>(item)].subImages;
  return static_cast<size_t>(subItem) < images.size() ? images[static_cast<size_t>(subItem)] : -1;
}

bool ListCtrl::SetItemImage(int item, int image) {
  if (item < 0 || item >= GetItemCount()) return false;
  model_->rows[static_cast<size_t>(item)].image = image;
  QModelIndex i = model_->index(item, 0);
  emit model_->dataChanged(i, i);
  return true;
}

int ListCtrl::GetItemImage(int item) const {
  if (item < 0 || item >= GetItemCount()) return -1;
  const auto& r = model_->rows[static_cast<size_t>(item)];
  // Independent of the row's callback flag: a row with stored text can still leave its image to
  // the owner.
  if (r.image == kImageCallback) return askOwner(item, 0, kLvifImage).image;
  return r.image;
}

bool ListCtrl::SetItemData(int item, std::uintptr_t data) {
  if (item < 0 || item >= GetItemCount()) return false;
  model_->rows[static_cast<size_t>(item)].data = data;
  return true;
}

std::uintptr_t ListCtrl::GetItemData(int item) const {
  return item >= 0 && item < GetItemCount() ? model_->rows[static_cast<size_t>(item)].data : 0;
}

// Computed from Qt's selection model at each call; lastState is just the record of what the owner
// was told.
unsigned ListCtrl::GetItemState(int item, unsigned mask) const {
  if (item < 0 || item >= GetItemCount()) return 0;
  unsigned s = 0;
  if (selectionModel()->isRowSelected(item, QModelIndex())) s |= kLvisSelected;
  if (currentIndex().isValid() && currentIndex().row() == item) s |= kLvisFocused;
  return s & mask;
}

// An item of -1 means every row, and mask chooses which of the two state bits are touched. On an
// empty list -1 succeeds and changes nothing.
bool ListCtrl::SetItemState(int item, unsigned state, unsigned mask) {
  if (item < -1 || item >= GetItemCount()) return false;
  int from = item < 0 ? 0 : item, to = item < 0 ? GetItemCount() - 1 : item;
  auto sm = selectionModel();
  batching_ = true;  // one notice per changed row
  for (int i = from; i <= to; ++i) {
    QModelIndex idx = model_->index(i, 0);
    if (mask & kLvisSelected) {
      auto flag = (state & kLvisSelected) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
      if ((state & kLvisSelected) && selectionMode() == QAbstractItemView::SingleSelection)
        flag = QItemSelectionModel::ClearAndSelect;
      sm->select(idx, flag | QItemSelectionModel::Rows);
    }
    if (mask & kLvisFocused) {
      if (state & kLvisFocused)
        sm->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
      else if (currentIndex().row() == i)
        sm->clearCurrentIndex();
    }
  }
  batching_ = false;
  statesMayHaveChanged();
  return true;
}

// Searches after start, so -1 begins at row 0. When both flags are given a row must satisfy both;
// with neither, the next row is returned.
int ListCtrl::GetNextItem(int start, int flags) const {
  for (int i = std::max(0, start + 1); i < GetItemCount(); ++i) {
    unsigned s = GetItemState(i, ~0u);
    if ((flags & kLvniSelected) && !(s & kLvisSelected)) continue;
    if ((flags & kLvniFocused) && !(s & kLvisFocused)) continue;
    return i;
  }
  return -1;
}

int ListCtrl::GetSelectedCount() const { return static_cast<int>(selectionModel()->selectedRows().size()); }

bool ListCtrl::EnsureVisible(int item) {
  if (item < 0 || item >= GetItemCount()) return false;
  scrollTo(model_->index(item, 0));
  return true;
}

void ListCtrl::mousePressEvent(QMouseEvent* e) {
  // Qt changes selection and focus in separate steps. Held back, a click that moves both from row
  // 2 to row 5 gives one notice for each of the two rows rather than one per step.
  batching_ = true;  // one notice per row for the whole click
  QTreeView::mousePressEvent(e);
  batching_ = false;
  statesMayHaveChanged();
}

void ListCtrl::keyPressEvent(QKeyEvent* e) {
  batching_ = true;
  QTreeView::keyPressEvent(e);
  batching_ = false;
  statesMayHaveChanged();
}

// Compares each row with its last notified state and tells the owner about differences. notifying_
// blocks nested scans: if the owner changes states during a notice, the running loop picks up rows
// still ahead, and earlier rows wait for the next scan.
void ListCtrl::statesMayHaveChanged() {
  if (notifying_ || batching_) return;
  notifying_ = true;
  for (size_t i = 0; i < model_->rows.size(); ++i) {
    unsigned now = GetItemState(static_cast<int>(i), kLvisFocused | kLvisSelected);
    unsigned old = model_->rows[i].lastState;
    if (now == old) continue;
    // Stored before the owner is called, so the row already counts as notified during the call.
    model_->rows[i].lastState = now;
    if (owner_) owner_->OnItemChanged(*this, static_cast<int>(i), old, now);
  }
  notifying_ = false;
}

// Sorts by the rows' data values, not their texts; a positive result from compare puts the first
// argument after the second. Selection and focus follow their rows.
bool ListCtrl::SortItems(CompareFunc compare, std::uintptr_t sortData) {
  if (!compare) return false;
  std::vector<int> order(model_->rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Sorts row numbers while the rows stay in place, so compare looks up data by old index.
  // Afterwards order[i] is the old row that belongs at position i.
  detail::stableOrder(order, [&](int a, int b) {
    return compare(model_->rows[static_cast<size_t>(a)].data, model_->rows[static_cast<size_t>(b)].data, sortData) > 0;
  });
  // Must go out before the rows move, so that the view and the selection model can save their
  // positions as persistent indexes.
  emit model_->layoutAboutToBeChanged();
  std::vector<int> newRowOf(order.size());
  std::vector<ListRow> rows;
  rows.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // The inverse of order, needed to translate old indexes: an order of {2, 0, 1} gives newRowOf
    // {1, 2, 0}, so old row 0 is now row 1.
    newRowOf[static_cast<size_t>(order[i])] = static_cast<int>(i);
    rows.push_back(std::move(model_->rows[static_cast<size_t>(order[i])]));
  }
  model_->rows = std::move(rows);
  QModelIndexList from = model_->persistentIndexList(), to;
  for (const QModelIndex& i : from) to << model_->index(newRowOf[static_cast<size_t>(i.row())], i.column());
  model_->changePersistentIndexList(from, to);
  emit model_->layoutChanged();
  return true;
}

// Takes viewport coordinates and returns -1 where there is no row.
int ListCtrl::HitTest(int x, int y) const {
  QModelIndex i = indexAt(QPoint(x, y));
  return i.isValid() ? i.row() : -1;
}

Rect ListCtrl::GetItemRect(int item) const {
  QRect r = visualRect(model_->index(item, 0));
  for (int c = 1; c < model_->columnCount(QModelIndex()); ++c) r = r.united(visualRect(model_->index(item, c)));
  // Right and bottom are exclusive. A left of 10 and a width of 50 give 60, where QRect::right()
  // would give 59.
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void ListCtrl::Invalidate() { viewport()->update(); }

QModelIndex ListCtrl::indexOf(int item, int subItem) const { return model_->index(item, subItem); }

// Hands the owner a request prefilled with the row's data and stored image, and returns whatever
// it left there. item must be in range, which the calling getters check. The const_cast is needed
// because those getters are const while the owner receives a mutable control.
ListDispInfo ListCtrl::askOwner(int item, int subItem, unsigned mask) const {
  ListDispInfo di;
  di.item = item;
  di.subItem = subItem;
  di.mask = mask;
  di.data = model_->rows[static_cast<size_t>(item)].data;
  di.image = model_->rows[static_cast<size_t>(item)].image;
  if (owner_) owner_->OnGetDispInfo(*const_cast<ListCtrl*>(this), di);
  return di;
}

// Qt calls this for each possible edit trigger. It redirects edits to column 0, asks the owner
// first and keeps one edit at a time.
bool ListCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // Either trigger ends the wait after a click on a selected item, so the flag is dropped before
  // the early returns below.
  if (trigger == QAbstractItemView::DoubleClicked || trigger == QAbstractItemView::CurrentChanged) delayedEdit_ = false;
  bool trigger_ok = trigger == QAbstractItemView::AllEditTriggers ||
                    ((trigger & editTriggers()) &&
                     !(trigger == QAbstractItemView::SelectedClicked && !selectionModel()->isSelected(index)));
  if (!index.isValid() || !editLabels_ || !trigger_ok)
    return editing_ >= 0 ? false : QTreeView::edit(index, trigger, event);
  if (editing_ >= 0) return false;
  QModelIndex first = model_->index(index.row(), 0);
  // As in the tree: a click on the selected item arms the delayed edit, which begins when it fires.
  if (trigger == QAbstractItemView::SelectedClicked) return delayedEdit_ = QTreeView::edit(first, trigger, event);
  // Qt's delayed edit arrives with AllEditTriggers and no event. The exchange consumes the flag,
  // so a single click counts for one edit.
  const bool delayed = std::exchange(delayedEdit_, false) && trigger == QAbstractItemView::AllEditTriggers && !event;
  // True from the owner refuses the edit. For a delayed edit the refusal is reported as handled,
  // since no caller is waiting for an editor; a direct call gets false.
  if (owner_ && owner_->OnBeginLabelEdit(*this, index.row())) return delayed;
  const int row = index.row();
  // Set before Qt opens the editor, because setData accepts text for this row alone. Clearing
  // editor_ makes a non-null value afterwards proof that the delegate created one.
  editing_ = row;
  pendingText_.reset();
  editor_ = nullptr;
  if (QTreeView::edit(first, trigger, event) && editor_) return true;
  editing_ = -1;
  // The owner has already been told that an edit began, so a failed start is closed with a null
  // text to keep the calls paired.
  if (owner_) owner_->OnEndLabelEdit(*this, row, nullptr);
  return false;
}

QLineEdit* ListCtrl::EditLabel(int item) {
  if (item < 0 || item >= GetItemCount()) return nullptr;
  bool was = editLabels_;
  // Both edit() and the model's flags() test editLabels_, so it is switched on for the start. The
  // open editor does not need it, as setData checks editing_ instead.
  editLabels_ = true;
  bool ok = edit(model_->index(item, 0), QAbstractItemView::AllEditTriggers, nullptr);
  editLabels_ = was;
  return ok ? editor_ : nullptr;
}

void ListCtrl::editorClosed(QWidget* editor, bool cancelled) {
  if (editor != editor_) return;
  // All edit state is cleared before the owner is called, so it can begin another edit from inside
  // the callback.
  editor_ = nullptr;
  int item = editing_;
  editing_ = -1;
  if (item < 0) return;
  // Without a commit there is no text, even if the close was not a cancel; the owner then receives
  // null.
  std::optional<std::string> text = cancelled ? std::nullopt : pendingText_;
  pendingText_.reset();
  bool accepted = true;
  if (owner_) accepted = owner_->OnEndLabelEdit(*this, item, text ? &*text : nullptr);
  // The range is checked again because the owner may have removed rows during the call. With no
  // owner, the text is accepted.
  if (text && accepted && item < GetItemCount() && !model_->rows[static_cast<size_t>(item)].callback)
    SetItemText(item, 0, *text);
}

void ListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  QTreeView::mouseDoubleClickEvent(e);
  // Called for empty space too, with -1 as the item.
  if (owner_) owner_->OnDblClk(*this, HitTest(e->position().toPoint().x(), e->position().toPoint().y()));
}

void ListCtrl::contextMenuEvent(QContextMenuEvent* e) {
  // The item is found from viewport coordinates, while the position passed on is in screen
  // coordinates, as needed to place a menu.
  if (owner_) owner_->OnRClick(*this, HitTest(e->pos().x(), e->pos().y()), e->globalPos().x(), e->globalPos().y());
}

}  // namespace nbx::ui
