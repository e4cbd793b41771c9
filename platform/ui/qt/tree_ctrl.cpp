/*
 * Keeps a tree of TreeNode objects in a TreeModel and shows it through QTreeView, while an owner
 * supplies callback texts, images and colours and hears of selection, expansion, edits, deletions
 * and drags. Handles are node pointers, checked against model_->live before use. Held removals
 * leave live at once but keep their rows until settle(), so code that relies on rows or siblings
 * settles first. programmatic_ and quietSelection_ mark view signals that the control caused
 * itself, and scrollHolds_ puts scrolling off until the last hold ends.
 */
#include "platform/ui/tree_ctrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QScrollBar>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "stable_order.h"

namespace nbx::ui {

// One item, owned by the model through its parent's children list.
struct TreeNode {
  TreeNode* parent = nullptr;
  std::vector<TreeNode*> children;
  // The node's position in parent->children, kept so that indexOf() need not search. Each change
  // to the list must be followed by renumber().
  int row = 0;
  // No value means the owner is asked each time the text is needed; an empty string is a text like
  // any other.
  std::optional<std::string> text;
  int image = kImageCallback;
  int selectedImage = kImageCallback;
  std::uintptr_t data = 0;
  unsigned state = 0;  // the caller's bits; expanded and selected are kept apart
  // The control's own record, which may be true while the item has no children; InsertItem() then
  // opens it when the first child arrives.
  bool expanded = false;
  bool removed = false;  // deleted while removals are held; its row is still in the view
};

// A model of one column whose indexes carry the node in their internal pointer. TreeCtrl changes
// the children lists itself, between the begin and end calls published below.
class TreeModel : public QAbstractItemModel {
 public:
  explicit TreeModel(TreeCtrl* tree) : tree_(tree) {}
  ~TreeModel() override { freeAll(); }

  TreeNode root;
  // The handles that may be used. The lookup goes by address, so an old handle can be tested
  // without reading the node.
  std::unordered_set<TreeNode*> live;

  TreeNode* node(const QModelIndex& i) const {
    return i.isValid() ? static_cast<TreeNode*>(i.internalPointer()) : nullptr;
  }
  TreeNode* nodeOrRoot(const QModelIndex& i) const {
    TreeNode* n = node(i);
    return n ? n : const_cast<TreeNode*>(&root);
  }
  // The root and null give the invalid index, which is how Qt names the top level.
  QModelIndex indexOf(TreeNode* n) const { return n && n != &root ? createIndex(n->row, 0, n) : QModelIndex(); }
  // from is the first row that changed: after an insertion at 2 or the removal of row 2, rows from
  // 2 on are numbered again.
  static void renumber(TreeNode* parent, size_t from) {
    for (size_t i = from; i < parent->children.size(); ++i) parent->children[i]->row = static_cast<int>(i);
  }
  // Children go before their parent. The root is a member of the model, so only its list is
  // emptied. Held nodes have left live before, and erasing them again does nothing.
  void freeSubtree(TreeNode* n) {
    for (TreeNode* c : n->children) freeSubtree(c);
    n->children.clear();
    if (n != &root) {
      live.erase(n);
      delete n;
    }
  }
  void freeAll() { freeSubtree(&root); }

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    TreeNode* p = nodeOrRoot(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size())) return {};
    return createIndex(row, 0, p->children[static_cast<size_t>(row)]);
  }
  QModelIndex parent(const QModelIndex& child) const override {
    TreeNode* n = node(child);
    return n ? indexOf(n->parent) : QModelIndex();
  }
  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(nodeOrRoot(parent)->children.size());
  }
  int columnCount(const QModelIndex&) const override { return 1; }
  Qt::ItemFlags flags(const QModelIndex& i) const override {
    // A held row is still in the view, but can be neither selected nor edited.
    if (!i.isValid() || node(i)->removed) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (tree_->editLabels_) f |= Qt::ItemIsEditable;
    return f;
  }
  QVariant data(const QModelIndex& i, int role) const override {
    TreeNode* n = node(i);
    // The owner has already been told that a held node is deleted, so it must not be asked about
    // it again.
    if (!n || n->removed) return {};
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole: return QString::fromStdString(tree_->GetItemText(n));
      case Qt::DecorationRole: {
        bool sel = tree_->selected_ == n;
        int img = sel ? n->selectedImage : n->image;
        if (img == kImageCallback) {
          TreeDispInfo di = tree_->askOwner(n, sel ? kTvifSelectedImage : kTvifImage);
          img = sel ? di.selectedImage : di.image;
        }
        QIcon icon = tree_->images_.icon(img);
        return icon.isNull() ? QVariant() : QVariant(icon);
      }
      case Qt::ForegroundRole:
      case Qt::BackgroundRole: {
        // The drop highlight draws as a selection; a cut item's text is greyed.
        if (tree_->dropTarget_ == n)
          return QBrush(tree_->palette().color(QPalette::Active,
                                               role == Qt::ForegroundRole ? QPalette::HighlightedText : QPalette::Highlight));
        if ((tree_->shownState(n) & kTvisCut) && role == Qt::ForegroundRole)
          return QBrush(tree_->palette().color(QPalette::Disabled, QPalette::Text));
        // On the selected or current row the owner's colours give way to the view's own.
        if (!tree_->customColors_ || tree_->selected_ == n || tree_->currentIndex() == i) return {};
        TreeDispInfo di = tree_->askOwner(n, kTvifColors);
        std::uint32_t c = role == Qt::ForegroundRole ? di.textColor : di.backColor;
        std::uint32_t proposed =
            role == Qt::ForegroundRole ? tree_->colorOf(QPalette::Text) : tree_->colorOf(QPalette::Base);
        // askOwner() starts from these same palette colours, so an equal value means that the
        // owner set none.
        if (c == proposed) return {};
        // Red sits in the low byte: 0x0000FF is pure red, 0xFF0000 pure blue.
        return QBrush(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
      }
      case Qt::ToolTipRole: {
        if (!tree_->tips_) return {};
        std::string tip = tree_->askOwner(n, kTvifTip).tip;
        return tip.empty() ? QVariant() : QVariant(QString::fromStdString(tip));
      }
      case Qt::FontRole:
        if (tree_->shownState(n) & kTvisBold) {
          QFont f = tree_->font();
          f.setBold(true);
          return f;
        }
        return {};
      case Qt::UserRole: return QVariant::fromValue<qulonglong>(n->data);
      default: return {};
    }
  }
  bool setData(const QModelIndex& i, const QVariant& value, int role) override {
    // The label edit's text; the owner decides once the editor has closed.
    if (role != Qt::EditRole || node(i) != tree_->editing_) return false;
    tree_->pendingText_ = value.toString().toStdString();
    return true;
  }
  void changed(TreeNode* n) {
    QModelIndex i = indexOf(n);
    if (i.isValid()) emit dataChanged(i, i);
  }
  using QAbstractItemModel::beginInsertRows;
  using QAbstractItemModel::beginRemoveRows;
  using QAbstractItemModel::beginResetModel;
  using QAbstractItemModel::changePersistentIndexList;
  using QAbstractItemModel::endInsertRows;
  using QAbstractItemModel::endRemoveRows;
  using QAbstractItemModel::endResetModel;
  using QAbstractItemModel::layoutAboutToBeChanged;
  using QAbstractItemModel::layoutChanged;
  using QAbstractItemModel::persistentIndexList;

 private:
  TreeCtrl* tree_;
};

// The delegate of the label edit: the edit control is a QLineEdit named "labeledit".
class TreeLabelDelegate : public QStyledItemDelegate {
 public:
  explicit TreeLabelDelegate(TreeCtrl* tree) : QStyledItemDelegate(tree), tree_(tree) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto e = new QLineEdit(parent);
    e->setObjectName("labeledit");
    e->setFrame(true);
    // edit() sees by this that an editor was opened, and editorClosed() uses it to recognise its
    // own.
    tree_->editor_ = e;
    (void)option;
    (void)index;
    return e;
  }
  // A window's activation (the frame coming back after a popup or a shortcut) moves the focus on
  // its own: the edit stays open and takes the focus back; only the operator's moves end it.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::FocusOut && object == tree_->editor_) {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
        QPointer<QLineEdit> e = tree_->editor_;
        // Put off to the event loop, because the focus is still moving now. By then the editor may
        // be gone, which the QPointer shows, or its window may be inactive.
        QTimer::singleShot(0, tree_, [e] {
          if (e && e->isActiveWindow()) e->setFocus(Qt::OtherFocusReason);
        });
        // The base filter would commit and close the editor on this loss of focus, so it is passed
        // over.
        return false;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  TreeCtrl* tree_;
};

// ---------------------------------------------------------------- TreeCtrl

TreeCtrl::TreeCtrl(QWidget* parent) : QTreeView(parent), model_(new TreeModel(this)) {
  setModel(model_);
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setUniformRowHeights(true);
  auto delegate = new TreeLabelDelegate(this);
  setItemDelegate(delegate);
  // Each end of an edit arrives here, by key, loss of focus or EndEditLabelNow(); only the revert
  // hint counts as cancelled.
  connect(delegate, &QAbstractItemDelegate::closeEditor, this,
          [this](QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
            editorClosed(editor, hint == QAbstractItemDelegate::RevertModelCache);
          });
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& i) { userExpanded(i, true); });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) { userExpanded(i, false); });
  // Must come after setModel(), which creates the selection model connected here.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { currentMoved(current); });
}

// The owner is dropped first, so that taking the view apart reports nothing to it. The model has
// no QObject parent and is deleted here, after the view has let go of it.
TreeCtrl::~TreeCtrl() {
  owner_ = nullptr;
  setModel(nullptr);
  delete model_;
}

std::uint32_t TreeCtrl::colorOf(int role) const {
  QColor c = palette().color(static_cast<QPalette::ColorRole>(role));
  return rgb(static_cast<unsigned>(c.red()), static_cast<unsigned>(c.green()), static_cast<unsigned>(c.blue()));
}

void TreeCtrl::SetImageList(const ImageList& images) {
  images_ = images;
  viewport()->update();
}

bool TreeCtrl::valid(HTreeItem item) const { return item && model_->live.count(item) != 0; }

QModelIndex TreeCtrl::indexOf(HTreeItem item) const {
  settle();
  return valid(item) ? model_->indexOf(item) : QModelIndex();
}

HTreeItem TreeCtrl::itemOf(const QModelIndex& index) const { return model_->node(index); }

// Fills the request with the control's own values before asking, so whatever the owner leaves
// alone comes back as the default. The item is read without a check, so callers must pass a node
// that exists.
TreeDispInfo TreeCtrl::askOwner(HTreeItem item, unsigned mask) const {
  TreeDispInfo di;
  di.item = item;
  di.mask = mask;
  di.state = GetItemState(item, ~0u);
  di.data = item->data;
  di.image = item->image;  // the control's own values on entry (kImageCallback for callback items)
  di.selectedImage = item->selectedImage;
  di.textColor = colorOf(QPalette::Text);
  di.backColor = colorOf(QPalette::Base);
  if (owner_) owner_->OnGetDispInfo(*const_cast<TreeCtrl*>(this), di);
  return di;
}

// The owner can add the cut and bold bits but not take away the item's own, and its other bits are
// ignored.
unsigned TreeCtrl::shownState(HTreeItem item) const {
  const unsigned own = GetItemState(item, ~0u);
  return owner_ ? own | (askOwner(item, kTvifState).state & (kTvisCut | kTvisBold)) : own;
}

// Returns null if the parent is not valid, or if the item to insert after is not valid or has
// another parent. Held rows go first, because the position counts the children.
HTreeItem TreeCtrl::InsertItem(const TreeInsert& ins) {
  settle();
  TreeNode* parent = ins.parent == kTviRoot ? &model_->root : ins.parent;
  if (parent != &model_->root && !valid(parent)) return nullptr;
  size_t pos = parent->children.size();
  if (ins.after == kTviFirst) {
    pos = 0;
  } else if (ins.after == kTviLast || ins.after == kTviRoot) {
    pos = parent->children.size();
  } else if (ins.after == kTviSort) {
    // Takes the children as sorted already and goes behind equal texts: into a, b, b, d a new b
    // lands at position 3.
    std::string t = ins.text.value_or(std::string());
    pos = 0;
    while (pos < parent->children.size() && GetItemText(parent->children[pos]) <= t) ++pos;
  } else {
    if (!valid(ins.after) || ins.after->parent != parent) return nullptr;
    pos = static_cast<size_t>(ins.after->row) + 1;
  }
  auto n = new TreeNode;
  n->parent = parent;
  n->text = ins.text;
  n->image = ins.image;
  n->selectedImage = ins.selectedImage;
  n->data = ins.data;
  // These two bits are not stored, because GetItemState() builds them from expanded and selected_.
  n->state = ins.state & ~(kTvisExpanded | kTvisSelected);
  model_->beginInsertRows(model_->indexOf(parent), static_cast<int>(pos), static_cast<int>(pos));
  parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(pos), n);
  TreeModel::renumber(parent, pos);
  // Needed before endInsertRows(): the view may read the new row at once, and GetItemText()
  // answers only for live nodes.
  model_->live.insert(n);
  ++count_;
  model_->endInsertRows();
  // An expanded parent without children before shows its first child.
  if (parent != &model_->root && parent->expanded && parent->children.size() == 1) {
    // Without the flag userExpanded() could take this for the user's doing and ask the owner.
    programmatic_ = true;
    setExpanded(model_->indexOf(parent), true);
    programmatic_ = false;
  }
  return n;
}

HTreeItem TreeCtrl::InsertItem(const std::string& text, HTreeItem parent, HTreeItem after) {
  TreeInsert ins;
  ins.parent = parent;
  ins.after = after;
  ins.text = text;
  ins.image = ins.selectedImage = 0;
  return InsertItem(ins);
}

HTreeItem TreeCtrl::InsertItem(const std::string& text, int image, int selectedImage, HTreeItem parent,
                               HTreeItem after) {
  TreeInsert ins;
  ins.parent = parent;
  ins.after = after;
  ins.text = text;
  ins.image = image;
  ins.selectedImage = selectedImage;
  return InsertItem(ins);
}

HTreeItem TreeCtrl::InsertCallbackItem(std::uintptr_t data, HTreeItem parent, HTreeItem after) {
  TreeInsert ins;
  ins.parent = parent;
  ins.after = after;
  ins.data = data;
  return InsertItem(ins);
}

// Children come before their parent, so the owner hears of an item after its descendants. Removed
// branches are left out, since they were reported when they were deleted.
void TreeCtrl::collect(HTreeItem item, std::vector<HTreeItem>& out) const {
  for (TreeNode* c : item->children)
    if (!c->removed) collect(c, out);
  out.push_back(item);
}

// Ends a label edit inside the subtree, tells the owner about each node, then either marks the
// nodes as removed or takes the row out. count_ falls by the whole subtree: an item with three
// descendants counts as 4.
bool TreeCtrl::DeleteItem(HTreeItem item) {
  if (item == kTviRoot) return DeleteAllItems();
  if (!valid(item)) return false;
  std::vector<HTreeItem> gone;
  collect(item, gone);
  if (editing_ && std::find(gone.begin(), gone.end(), editing_) != gone.end()) {
    // With no item set, a later editorClosed() reports nothing to the owner.
    editing_ = nullptr;
    pendingText_.reset();
  }
  if (owner_)
    for (HTreeItem g : gone) owner_->OnDeleteItem(*this, g, g->data);
  // The owner has let go of the items' data: a row still shown while removals are held asks nothing.
  for (HTreeItem g : gone)
    if (valid(g)) g->data = 0;
  if (!valid(item)) return true;  // the owner removed it meanwhile
  for (HTreeItem g : gone) {
    if (g == dropTarget_) dropTarget_ = nullptr;
    if (g == pressed_) pressed_ = nullptr;
  }
  // A removed selection moves to the next sibling, else the previous one, else the parent.
  bool hadSelection = selected_ && std::find(gone.begin(), gone.end(), selected_) != gone.end();
  // A removal waits only if the view has nothing to put right: the selection lies elsewhere, no
  // edit is open and the view's current item agrees with selected_.
  if (removalHolds_ > 0 && !hadSelection && !editing_ && !editor_ && itemOf(currentIndex()) == selected_) {
    for (HTreeItem g : gone) {
      g->removed = true;
      model_->live.erase(g);
    }
    count_ -= static_cast<unsigned>(gone.size());
    // Only the top item is queued; its descendants leave with its row.
    heldRemovals_.push_back(item);
    return true;
  }
  settle();
  HTreeItem target = nullptr;
  if (hadSelection) {
    // The node is about to be freed, so OnSelChanged() must get null as the old item. For the new
    // one, with a, b, c and b selected, deleting b selects c, and deleting c after that selects a.
    selected_ = nullptr;
    target = GetNextSiblingItem(item);
    if (!target) target = GetPrevSiblingItem(item);
    if (!target) target = GetParentItem(item);
  }
  count_ -= static_cast<unsigned>(gone.size());
  removeRow(item);
  if (hadSelection) {
    if (target)
      selectionModel()->setCurrentIndex(model_->indexOf(target), QItemSelectionModel::ClearAndSelect);
    else
      selectionModel()->clearCurrentIndex();
    // Qt may have moved to the target during the quiet removal, and then setCurrentIndex() sends
    // no signal. If the signal did come, this call finds no change and does nothing.
    currentMoved(currentIndex());
  } else if (itemOf(currentIndex()) != selected_) {
    // The removal moved the view's current item although the selected one is still there, so the
    // view is brought back to it.
    selectionModel()->setCurrentIndex(model_->indexOf(selected_), QItemSelectionModel::ClearAndSelect);
  }
  return true;
}

// Takes out one row and frees its subtree. quietSelection_ hides the current-item changes Qt makes
// meanwhile, so the caller has to put the selection right.
void TreeCtrl::removeRow(TreeNode* item) {
  TreeNode* parent = item->parent;
  int row = item->row;
  quietSelection_ = true;
  model_->beginRemoveRows(model_->indexOf(parent), row, row);
  parent->children.erase(parent->children.begin() + row);
  TreeModel::renumber(parent, static_cast<size_t>(row));
  model_->endRemoveRows();
  quietSelection_ = false;
  // Freed only after endRemoveRows(), because until then the view may hold indexes that carry
  // these pointers.
  model_->freeSubtree(item);
}

// Holds nest, and the rows go when the last one ends. A release without a hold is ignored.
void TreeCtrl::HoldRemovals(bool hold) {
  if (hold) {
    ++removalHolds_;
    return;
  }
  if (removalHolds_ > 0 && --removalHolds_ == 0) settle();
}

// Const because the getters call it, though it changes the rows and may free nodes.
void TreeCtrl::settle() const {
  if (heldRemovals_.empty()) return;
  auto* self = const_cast<TreeCtrl*>(this);
  // Each row removal walks every persistent index of the view (one per expanded item): past a
  // few, one reset that keeps the expanded items and the current one costs less.
  const std::size_t persistent = static_cast<std::size_t>(model_->persistentIndexList().size());
  // With 1500 items left and 200 persistent indexes, 10 held rows give 10 * 201 = 2010 and so a
  // reset, while 2 give 402 and go one by one. An open edit rules the reset out, as the editor
  // would not outlast it.
  if (!editing_ && !editor_ && heldRemovals_.size() * (persistent + 1) > count_) return self->resetWithout();
  // The list is emptied first, so that a settle() reached during the removals returns at once.
  const std::vector<TreeNode*> held = std::exchange(self->heldRemovals_, {});
  for (TreeNode* item : held) self->removeRow(item);
}

void TreeCtrl::resetWithout() {
  const std::vector<TreeNode*> held = std::exchange(heldRemovals_, {});
  // The view forgets its expanded items in a reset, so they are noted first. Removed children are
  // passed over with all that lies under them.
  std::vector<TreeNode*> expanded, stack{&model_->root};
  while (!stack.empty()) {
    TreeNode* n = stack.back();
    stack.pop_back();
    for (TreeNode* c : n->children) {
      if (c->removed) continue;
      if (isExpanded(model_->indexOf(c))) expanded.push_back(c);
      stack.push_back(c);
    }
  }
  quietSelection_ = true;
  model_->beginResetModel();
  // A held item under another held one goes with it; the others leave their parents' lists.
  std::unordered_set<TreeNode*> parents;
  for (TreeNode* item : held)
    if (!item->parent->removed) parents.insert(item->parent);
  for (TreeNode* p : parents) {
    // Must run before the nodes are freed below, since the test reads them.
    std::erase_if(p->children, [](const TreeNode* c) { return c->removed; });
    TreeModel::renumber(p, 0);
  }
  // Held items stand in the order of their deletion, so a nested one comes before the one above
  // it. It can therefore still be read here, and is freed later with the outer item.
  for (TreeNode* item : held)
    if (!item->parent->removed) model_->freeSubtree(item);
  model_->endResetModel();
  programmatic_ = true;
  for (TreeNode* n : expanded) setExpanded(model_->indexOf(n), true);
  programmatic_ = false;
  if (selected_) {
    // Selecting the item again must not scroll the view to it.
    const bool scroll = hasAutoScroll();
    setAutoScroll(false);
    selectionModel()->setCurrentIndex(model_->indexOf(selected_), QItemSelectionModel::ClearAndSelect);
    setAutoScroll(scroll);
  }
  quietSelection_ = false;
}

// Held rows are settled first, so the owner is not told twice about the same item. The selection
// is dropped without an OnSelChanged().
bool TreeCtrl::DeleteAllItems() {
  settle();
  std::vector<HTreeItem> gone;
  for (TreeNode* c : model_->root.children) collect(c, gone);
  editing_ = nullptr;
  pendingText_.reset();
  if (owner_)
    for (HTreeItem g : gone) owner_->OnDeleteItem(*this, g, g->data);
  quietSelection_ = true;
  model_->beginResetModel();
  selected_ = nullptr;
  dropTarget_ = nullptr;
  pressed_ = nullptr;
  model_->freeAll();
  count_ = 0;
  model_->endResetModel();
  quietSelection_ = false;
  return true;
}

HTreeItem TreeCtrl::GetRootItem() const {
  settle();
  return model_->root.children.empty() ? nullptr : model_->root.children[0]; }

// A top-level item gives null, so the model's inner root does not reach callers. Held rows do not
// matter here, as a node's parent stays the same.
HTreeItem TreeCtrl::GetParentItem(HTreeItem item) const {
  if (!valid(item) || item->parent == &model_->root) return nullptr;
  return item->parent;
}

// kTviRoot stands for the top level, so its first child is the first item of the tree.
HTreeItem TreeCtrl::GetChildItem(HTreeItem item) const {
  settle();
  const TreeNode* p = item == kTviRoot ? &model_->root : (valid(item) ? item : nullptr);
  return p && !p->children.empty() ? p->children[0] : nullptr;
}

HTreeItem TreeCtrl::GetNextSiblingItem(HTreeItem item) const {
  settle();
  if (!valid(item)) return nullptr;
  size_t next = static_cast<size_t>(item->row) + 1;
  return next < item->parent->children.size() ? item->parent->children[next] : nullptr;
}

HTreeItem TreeCtrl::GetPrevSiblingItem(HTreeItem item) const {
  settle();
  if (!valid(item) || item->row == 0) return nullptr;
  return item->parent->children[static_cast<size_t>(item->row) - 1];
}

bool TreeCtrl::ItemHasChildren(HTreeItem item) const { return GetChildItem(item) != nullptr; }

int TreeCtrl::GetChildCount(HTreeItem item) const {
  settle();
  const TreeNode* p = item == kTviRoot ? &model_->root : (valid(item) ? item : nullptr);
  return p ? static_cast<int>(p->children.size()) : 0;
}

std::uintptr_t TreeCtrl::GetItemData(HTreeItem item) const { return valid(item) ? item->data : 0; }

bool TreeCtrl::SetItemData(HTreeItem item, std::uintptr_t data) {
  if (!valid(item)) return false;
  item->data = data;
  return true;
}

// An invalid handle gives an empty text. Callback items ask the owner at each call, so loops over
// many items should keep the result.
std::string TreeCtrl::GetItemText(HTreeItem item) const {
  if (!valid(item)) return {};
  if (item->text) return *item->text;
  return askOwner(item, kTvifText).text;
}

// Gives a callback item a text of its own; from then on the owner is no longer asked for it.
bool TreeCtrl::SetItemText(HTreeItem item, const std::string& text) {
  if (!valid(item)) return false;
  item->text = text;
  model_->changed(item);
  return true;
}

bool TreeCtrl::GetItemImage(HTreeItem item, int& image, int& selectedImage) const {
  if (!valid(item)) return false;
  image = item->image;
  selectedImage = item->selectedImage;
  if (image == kImageCallback) image = askOwner(item, kTvifImage).image;
  if (selectedImage == kImageCallback) selectedImage = askOwner(item, kTvifSelectedImage).selectedImage;
  return true;
}

bool TreeCtrl::SetItemImage(HTreeItem item, int image, int selectedImage) {
  if (!valid(item)) return false;
  item->image = image;
  item->selectedImage = selectedImage;
  model_->changed(item);
  return true;
}

unsigned TreeCtrl::GetItemState(HTreeItem item, unsigned mask) const {
  if (!valid(item)) return 0;
  unsigned s = item->state;
  if (item->expanded) s |= kTvisExpanded;
  if (item == selected_) s |= kTvisSelected;
  return s & mask;
}

// Bits outside the mask stay: for plain bits, 0011 with mask 0110 and new value 0100 becomes 0101.
// Expansion and selection go through Expand() and SelectItem(), and a cleared selected bit is not
// acted on.
bool TreeCtrl::SetItemState(HTreeItem item, unsigned state, unsigned mask) {
  if (!valid(item)) return false;
  item->state = (item->state & ~mask) | (state & mask & ~(kTvisExpanded | kTvisSelected));
  if (mask & kTvisExpanded) Expand(item, (state & kTvisExpanded) ? kTveExpand : kTveCollapse);
  if ((mask & kTvisSelected) && (state & kTvisSelected)) SelectItem(item);
  model_->changed(item);
  return true;
}

// Notes the wish even for an item without children, though it returns false then. The owner is not
// asked or told, in contrast to userExpanded().
bool TreeCtrl::Expand(HTreeItem item, int code) {
  settle();
  if (!valid(item)) return false;
  bool expand = code == kTveToggle ? !item->expanded : code == kTveExpand;
  if (code != kTveExpand && code != kTveCollapse && code != kTveToggle) return false;
  item->expanded = expand;
  programmatic_ = true;
  setExpanded(model_->indexOf(item), expand);
  programmatic_ = false;
  return !item->children.empty();
}

// Hears of view changes the control did not make itself. If OnItemExpanding() returns true, the
// owner forbids the change, and the view is set back under programmatic_ so that this does not
// arrive here again.
void TreeCtrl::userExpanded(const QModelIndex& index, bool expanded) {
  HTreeItem item = itemOf(index);
  if (programmatic_ || !item || item->expanded == expanded) return;
  int action = expanded ? kTveExpand : kTveCollapse;
  if (owner_ && owner_->OnItemExpanding(*this, item, action)) {
    programmatic_ = true;
    setExpanded(index, !expanded);
    programmatic_ = false;
    return;
  }
  item->expanded = expanded;
  if (owner_) owner_->OnItemExpanded(*this, item, action);
}

bool TreeCtrl::SelectItem(HTreeItem item) {
  settle();
  if (item && !valid(item)) return false;
  if (!item) {
    selectionModel()->clearCurrentIndex();
    selectionModel()->clearSelection();
    // Called directly because clearing sends no signal if the view had no current item; if it did
    // send one, this finds no change.
    currentMoved(QModelIndex());
    return true;
  }
  const QModelIndex index = model_->indexOf(item);
  // With automatic scrolling held off, Qt would neither open the parents nor scroll. The parents
  // are opened now, and the scroll waits for the end of the hold.
  if (scrollHolds_ && heldAutoScroll_ && isVisible()) {
    expandParentsForScroll(index);
    pendingScroll_ = item;
  }
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  return true;
}

// Turns the view's move into a change of selected_ and tells the owner. selected_ is set before
// the owner hears of it, so calls made from the handler see the new state.
void TreeCtrl::currentMoved(const QModelIndex& current) {
  if (quietSelection_) return;
  HTreeItem now = itemOf(current);
  if (now == selected_) return;
  HTreeItem old = selected_;
  selected_ = now;
  // Taken and cleared before the owner runs, so that a selection the handler makes itself is not
  // reported as the user's click or key.
  int action = inputAction_;
  inputAction_ = kTvcUnknown;
  // The image depends on the selection, so both rows must be drawn again.
  if (old) model_->changed(old);
  if (now) model_->changed(now);
  if (owner_) owner_->OnSelChanged(*this, old, now, action);
}

// During a hold only the last item asked for is kept, and earlier requests give way to it.
bool TreeCtrl::EnsureVisible(HTreeItem item) {
  settle();
  if (!valid(item)) return false;
  for (TreeNode* p = item->parent; p && p != &model_->root; p = p->parent) Expand(p, kTveExpand);
  if (scrollHolds_)
    pendingScroll_ = item;
  else
    scrollTo(model_->indexOf(item));
  return true;
}

// Holds nest: the first saves the automatic scrolling and turns it off, the last release restores
// it and makes the one scroll that was put off.
void TreeCtrl::HoldScrolling(bool hold) {
  if (hold) {
    if (scrollHolds_++ == 0) {
      heldAutoScroll_ = hasAutoScroll();
      setAutoScroll(false);
    }
    return;
  }
  if (scrollHolds_ == 0 || --scrollHolds_ > 0) return;
  // The held rows must be gone before the scroll, or its target would be worked out among rows
  // about to vanish.
  settle();
  setAutoScroll(heldAutoScroll_);
  viewport()->update();
  const HTreeItem last = std::exchange(pendingScroll_, nullptr);
  // The item may have been deleted during the hold.
  if (valid(last)) scrollTo(model_->indexOf(last));
}

// During a hold one repaint of the viewport stands in for QTreeView's own handling, which still
// runs while a label edit is open.
void TreeCtrl::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  if (scrollHolds_ && !editing_) return viewport()->update();
  QTreeView::selectionChanged(selected, deselected);
}

void TreeCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  if (scrollHolds_ && !editing_) return viewport()->update();
  QTreeView::currentChanged(current, previous);
}

// Uses the view's expand() without programmatic_, so the owner is asked through OnItemExpanding()
// and can refuse, unlike with Expand().
void TreeCtrl::expandParentsForScroll(const QModelIndex& index) {
  for (QModelIndex p = index.parent(); p.isValid() && state() == NoState && itemsExpandable(); p = p.parent())
    if (!isExpanded(p)) expand(p);
}

// The gate for edits begun by Qt and by EditLabel(): it sorts out the trigger, asks the owner and
// lets the base class create the editor. A true result means the edit is open or armed, or that
// the owner refused a delayed one.
bool TreeCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  HTreeItem item = itemOf(index);
  // A double click or a move to another item calls off the armed edit.
  if (trigger == QAbstractItemView::DoubleClicked || trigger == QAbstractItemView::CurrentChanged) delayedEdit_ = false;
  // Qt asks on every key and click; only a real edit trigger starts a label edit.
  bool trigger_ok = trigger == QAbstractItemView::AllEditTriggers ||
                    ((trigger & editTriggers()) &&
                     !(trigger == QAbstractItemView::SelectedClicked && !selectionModel()->isSelected(index)));
  if (!item || !editLabels_ || !trigger_ok) return editing_ ? false : QTreeView::edit(index, trigger, event);
  if (editing_) return false;
  // A click on the selected item only arms Qt's delayed edit (a double click may still follow); the
  // edit begins when it fires, as a request without an event.
  if (trigger == QAbstractItemView::SelectedClicked) return delayedEdit_ = QTreeView::edit(index, trigger, event);
  const bool delayed = std::exchange(delayedEdit_, false) && trigger == QAbstractItemView::AllEditTriggers && !event;
  // A delayed edit the owner refuses has nothing left to report.
  if (owner_ && owner_->OnBeginLabelEdit(*this, item)) return delayed;
  // Set before the base call, because setData() takes text only for this item. editor_ is emptied
  // so that the test below sees whether createEditor() ran.
  editing_ = item;
  pendingText_.reset();
  editor_ = nullptr;
  if (QTreeView::edit(index, trigger, event) && editor_) return true;
  // The edit did not open: the owner hears it end as a cancelled one, so what its begin changed is
  // put back.
  editing_ = nullptr;
  if (owner_) owner_->OnEndLabelEdit(*this, item, nullptr);
  return false;
}

QLineEdit* TreeCtrl::EditLabel(HTreeItem item) {
  settle();
  if (!valid(item)) return nullptr;
  // An edit still open is ended first and its text kept; if the owner refuses that text, no new
  // edit begins.
  if (editing_ && !EndEditLabelNow(false)) return nullptr;
  bool was = editLabels_;
  // Switched on for this call only: flags() and edit() both look at it, so a tree without label
  // editing can still open this one.
  editLabels_ = true;
  QModelIndex index = model_->indexOf(item);
  scrollTo(index);
  bool ok = edit(index, QAbstractItemView::AllEditTriggers, nullptr);
  editLabels_ = was;
  return ok ? editor_ : nullptr;
}

// Returns false if no edit is open. Without cancel, the result tells whether the owner accepted
// the text.
bool TreeCtrl::EndEditLabelNow(bool cancel) {
  if (!editing_ || !editor_) return false;
  QLineEdit* e = editor_;
  auto delegate = itemDelegate();
  if (cancel) {
    emit delegate->closeEditor(e, QAbstractItemDelegate::RevertModelCache);
    return true;
  }
  // The order matters: commitData brings the text through setData() into pendingText_, and
  // closeEditor makes editorClosed() hand it to the owner. The other way round there would be no
  // text to hand over.
  emit delegate->commitData(e);
  emit delegate->closeEditor(e, QAbstractItemDelegate::NoHint);
  return lastEditAccepted_;
}

void TreeCtrl::editorClosed(QWidget* editor, bool cancelled) {
  if (editor != editor_) return;
  editor_ = nullptr;
  HTreeItem item = editing_;
  // Both members are cleared before the owner is told, so its handler can begin another edit or
  // delete the item.
  editing_ = nullptr;
  if (!item) return;
  std::optional<std::string> text = cancelled ? std::nullopt : pendingText_;
  pendingText_.reset();
  bool accepted = true;
  // A null text tells the owner that the edit was cancelled or that nothing was committed.
  if (owner_) accepted = owner_->OnEndLabelEdit(*this, item, text ? &*text : nullptr);
  lastEditAccepted_ = text ? accepted : true;
  // A callback item stores no text, so keeping the new one is left to the owner. The item is
  // checked again, as the handler may have deleted it.
  if (text && accepted && valid(item) && item->text) SetItemText(item, *text);
}

// Puts the children of p into the given order, which must hold the same nodes. Persistent indexes
// are moved along: if a node goes from row 2 to row 0, its index is rewritten to match, so the
// selection and expansion stay with the node.
void TreeCtrl::reorder(TreeNode* p, const std::vector<TreeNode*>& order) {
  QModelIndex pi = model_->indexOf(p);
  emit model_->layoutAboutToBeChanged({QPersistentModelIndex(pi)});
  QModelIndexList from, to;
  for (const QModelIndex& i : model_->persistentIndexList()) {
    TreeNode* n = model_->node(i);
    if (n && n->parent == p) from << i;
  }
  p->children = order;
  TreeModel::renumber(p, 0);
  for (const QModelIndex& i : from) to << model_->indexOf(model_->node(i));
  model_->changePersistentIndexList(from, to);
  emit model_->layoutChanged({QPersistentModelIndex(pi)});
}

// compare gets the items' data, not their handles. A result above 0 puts the first behind the
// second, and equal items keep their order.
bool TreeCtrl::SortChildrenCB(HTreeItem parent, CompareFunc compare, std::uintptr_t sortData) {
  TreeNode* p = parent == kTviRoot ? &model_->root : (valid(parent) ? parent : nullptr);
  if (!p || !compare) return false;
  settle();
  std::vector<TreeNode*> order = p->children;
  detail::stableOrder(order, [&](TreeNode* a, TreeNode* b) { return compare(a->data, b->data, sortData) > 0; });
  reorder(p, order);
  return true;
}

bool TreeCtrl::SortChildren(HTreeItem parent) {
  TreeNode* p = parent == kTviRoot ? &model_->root : (valid(parent) ? parent : nullptr);
  if (!p) return false;
  settle();
  // The texts are fetched once before sorting, since GetItemText() may ask the owner and would
  // otherwise run for each comparison.
  std::vector<std::pair<std::string, TreeNode*>> keyed;
  for (TreeNode* c : p->children) keyed.push_back({GetItemText(c), c});
  detail::stableOrder(keyed, [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<TreeNode*> order;
  for (auto& k : keyed) order.push_back(k.second);
  reorder(p, order);
  return true;
}

HTreeItem TreeCtrl::HitTest(int x, int y) const {
  settle();
  return itemOf(indexAt(QPoint(x, y))); }

// Right and bottom lie just past the item: left 10 and width 50 give 60, where QRect::right()
// would say 59. An invalid item gives all zeros.
Rect TreeCtrl::GetItemRect(HTreeItem item) const {
  settle();
  QRect r = visualRect(indexOf(item));
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void TreeCtrl::Invalidate() { viewport()->update(); }

bool TreeCtrl::SelectDropTarget(HTreeItem item) {
  if (item && !valid(item)) return false;
  HTreeItem old = dropTarget_;
  dropTarget_ = item;
  // The old target is tested, because its node may no longer exist.
  if (old && valid(old)) model_->changed(old);
  if (item) model_->changed(item);
  return true;
}

HTreeItem TreeCtrl::GetFirstVisibleItem() const {
  settle();
  return itemOf(indexAt(QPoint(1, 1))); }

// Follows the rows as displayed, so the next one may be a child, a sibling or an item further up.
// It may also lie below the visible part.
HTreeItem TreeCtrl::GetNextVisibleItem(HTreeItem item) const {
  settle();
  if (!valid(item)) return nullptr;
  return itemOf(indexBelow(model_->indexOf(item)));
}

// Counts whole rows: a height of 205 with rows of 20 gives 10. An empty tree has no row to
// measure, so the font's height stands in.
unsigned TreeCtrl::GetVisibleCount() const {
  const int row = sizeHintForRow(0) > 0 ? sizeHintForRow(0) : fontMetrics().height();
  return row > 0 ? static_cast<unsigned>(viewport()->height() / row) : 0;
}

// The view draws its selection in the inactive colours when its window is not active. Giving these
// the active values keeps it just as strong, and switching off takes the application's own again.
void TreeCtrl::SetShowSelAlways(bool on) {
  QPalette p = palette();
  const QPalette base = QApplication::palette(this);
  for (QPalette::ColorRole r : {QPalette::Highlight, QPalette::HighlightedText})
    p.setColor(QPalette::Inactive, r, on ? base.color(QPalette::Active, r) : base.color(QPalette::Inactive, r));
  setPalette(p);
}

void TreeCtrl::ScrollLines(int lines) {
  settle();
  QScrollBar* bar = verticalScrollBar();
  // The bar counts items or pixels, depending on the scroll mode. Negative lines go up, and the
  // bar stops at its own ends.
  bar->setValue(bar->value() + lines * (verticalScrollMode() == ScrollPerItem ? 1 : bar->singleStep()));
}

unsigned TreeCtrl::keyStateOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  unsigned s = 0;
  if (buttons & Qt::LeftButton) s |= kMkLButton;
  if (buttons & Qt::RightButton) s |= kMkRButton;
  if (buttons & Qt::MiddleButton) s |= kMkMButton;
  if (modifiers & Qt::ShiftModifier) s |= kMkShift;
  if (modifiers & Qt::ControlModifier) s |= kMkControl;
  if (modifiers & Qt::AltModifier) s |= kMkAlt;
  return s;
}

unsigned TreeCtrl::effectsOf(Qt::DropActions actions) {
  unsigned e = 0;
  if (actions & Qt::CopyAction) e |= kDropEffectCopy;
  if (actions & Qt::MoveAction) e |= kDropEffectMove;
  if (actions & Qt::LinkAction) e |= kDropEffectLink;
  return e;
}

// When several bits are set, move goes before link and link before copy: copy and move together
// give a move.
Qt::DropAction TreeCtrl::actionOf(unsigned effect) {
  if (effect & kDropEffectMove) return Qt::MoveAction;
  if (effect & kDropEffectLink) return Qt::LinkAction;
  if (effect & kDropEffectCopy) return Qt::CopyAction;
  return Qt::IgnoreAction;
}

namespace {
TreeDrag dragOf(const QDropEvent* e) {
  TreeDrag d;
  d.data = e->mimeData();
  d.keyState = TreeCtrl::keyStateOf(e->buttons(), e->modifiers());
  d.x = e->position().toPoint().x();
  d.y = e->position().toPoint().y();
  d.effects = TreeCtrl::effectsOf(e->possibleActions());
  return d;
}
// Accepted with the effect's action, or ignored for none.
void answer(QDropEvent* e, unsigned effect) {
  if (effect == kDropEffectNone) {
    e->setDropAction(Qt::IgnoreAction);
    e->ignore();
    return;
  }
  e->setDropAction(TreeCtrl::actionOf(effect));
  e->accept();
}
}  // namespace

void TreeCtrl::dragEnterEvent(QDragEnterEvent* e) {
  settle();
  const unsigned effect = owner_ ? owner_->OnDragEnter(*this, dragOf(e)) : kDropEffectNone;
  // The enter is taken in every case, so that the moves that follow reach the owner.
  e->setDropAction(actionOf(effect));
  e->accept();
}

void TreeCtrl::dragMoveEvent(QDragMoveEvent* e) {
  settle();
  // The owner alone decides; QTreeView's own drag handling is not called, and without an owner the
  // drag is refused.
  answer(e, owner_ ? owner_->OnDragOver(*this, dragOf(e)) : kDropEffectNone);
}

void TreeCtrl::dragLeaveEvent(QDragLeaveEvent* e) {
  settle();
  if (owner_) owner_->OnDragLeave(*this);
  e->accept();
}

void TreeCtrl::dropEvent(QDropEvent* e) {
  settle();
  answer(e, owner_ ? owner_->OnDrop(*this, dragOf(e)) : kDropEffectNone); }

void TreeCtrl::mouseMoveEvent(QMouseEvent* e) {
  settle();
  // The distance is the sum of both directions: from (10, 10) to (16, 15) is 11, which begins a
  // drag if the system's distance is 10.
  if (pressed_ && pressButton_ != Qt::NoButton && (e->buttons() & pressButton_) &&
      (e->position().toPoint() - pressPoint_).manhattanLength() >= QApplication::startDragDistance()) {
    HTreeItem item = pressed_;
    const bool right = pressButton_ == Qt::RightButton;
    // Cleared before the owner is told, so one press begins one drag at most, even if moves arrive
    // while the handler runs.
    pressed_ = nullptr;
    pressButton_ = Qt::NoButton;
    if (owner_ && valid(item)) owner_->OnBeginDrag(*this, item, right);
    return;
  }
  QTreeView::mouseMoveEvent(e);
}

void TreeCtrl::mouseReleaseEvent(QMouseEvent* e) {
  settle();
  pressed_ = nullptr;
  pressButton_ = Qt::NoButton;
  QTreeView::mouseReleaseEvent(e);
}

void TreeCtrl::mousePressEvent(QMouseEvent* e) {
  settle();
  // Found before the base class handles the press, which may scroll or change the selection. If
  // the item is deleted later, DeleteItem() clears pressed_.
  pressed_ = HitTest(e->position().toPoint().x(), e->position().toPoint().y());
  pressButton_ = pressed_ && (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) ? e->button() : Qt::NoButton;
  pressPoint_ = e->position().toPoint();
  // currentMoved() reads this while the base class selects, and reports the mouse as the cause. It
  // is reset afterwards because a press on the selected item changes nothing and would leave it
  // set.
  inputAction_ = kTvcByMouse;
  QTreeView::mousePressEvent(e);
  inputAction_ = kTvcUnknown;
}

void TreeCtrl::keyPressEvent(QKeyEvent* e) {
  settle();
  inputAction_ = kTvcByKeyboard;
  QTreeView::keyPressEvent(e);
  inputAction_ = kTvcUnknown;
}

// A true result from the owner ends the handling here, so the view does not expand or edit the
// item. The item is null if the click met no row.
void TreeCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  settle();
  HTreeItem item = HitTest(e->position().toPoint().x(), e->position().toPoint().y());
  if (owner_ && owner_->OnDblClk(*this, item)) return;
  QTreeView::mouseDoubleClickEvent(e);
}

void TreeCtrl::contextMenuEvent(QContextMenuEvent* e) {
  settle();
  HTreeItem item = HitTest(e->pos().x(), e->pos().y());
  // The owner gets screen coordinates, fit for placing a menu, and a null item if the click met no
  // row.
  if (owner_) owner_->OnRClick(*this, item, e->globalPos().x(), e->globalPos().y());
}

}  // namespace nbx::ui
