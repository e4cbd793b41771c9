#pragma once
// Stands in for the tree-view control (CTreeCtrl, the control of CTreeView) on a Qt model/view: a
// QTreeView over a model of items addressed by handles (HTreeItem), each with item data, state bits,
// and a text and images that are either stored or, for callback items, asked of the owner every time
// they are shown (OnGetDispInfo), so the control keeps no copy of them. The owner (TreeOwner) gets
// the control's notices: display information, expanding and expanded (the operator's, not those of
// Expand), selection changed, a delete notice for every item removed (DeleteItem of a subtree gives
// one per item, children first; DeleteAllItems one per item), label edit begin and end, double click
// and right click, the start of a drag by the left or the right button, and the drop-target events
// of a drag over the control (OLE's key state and drop effects). The destructor frees the items without notices: an owner that needs them calls
// DeleteAllItems first. Sorting (SortChildrenCB) is stable: A goes after B exactly when the
// comparison of A and B is above 0. An owner that goes before the control calls setOwner(nullptr).
// User-interface thread only.
//
//   tree->setOwner(this);                                        // a TreeOwner
//   HTreeItem h = tree->InsertCallbackItem(reinterpret_cast<std::uintptr_t>(viewItem), parent, kTviLast);
//   void OnGetDispInfo(TreeCtrl&, TreeDispInfo& di) override {   // each paint
//     auto* v = reinterpret_cast<ViewItem*>(di.data);
//     if (di.mask & kTvifText) di.text = v->label();
//     if (di.mask & kTvifImage) di.image = v->image(di.state & kTvisExpanded);
//   }
#include <QTreeView>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/image_list.h"

class QLineEdit;
class QMimeData;

namespace nbx::ui {

struct TreeNode;
using HTreeItem = TreeNode*;

inline HTreeItem const kTviRoot = nullptr;
inline HTreeItem const kTviFirst = reinterpret_cast<HTreeItem>(static_cast<std::intptr_t>(-0xFFFF));
inline HTreeItem const kTviLast = reinterpret_cast<HTreeItem>(static_cast<std::intptr_t>(-0xFFFE));
inline HTreeItem const kTviSort = reinterpret_cast<HTreeItem>(static_cast<std::intptr_t>(-0xFFFD));

enum : unsigned { kTvifText = 0x1, kTvifImage = 0x2, kTvifSelectedImage = 0x20 };
// Asked of callback and stored items alike: the colours of an item drawn neither selected nor
// focused (custom draw), and the tip text of the item under the mouse while tips are on. With
// kTvifState the owner may add the cut and bold bits to di.state, drawn as if the item held them.
enum : unsigned { kTvifColors = 0x1000, kTvifTip = 0x2000, kTvifState = 0x4000 };
enum : unsigned { kTvisSelected = 0x2, kTvisCut = 0x4, kTvisDropHilited = 0x8, kTvisBold = 0x10, kTvisExpanded = 0x20 };
enum : int { kTveCollapse = 1, kTveExpand = 2, kTveToggle = 3 };
enum : int { kTvcUnknown = 0, kTvcByMouse = 1, kTvcByKeyboard = 2 };

// What the control asks of the owner for one item: the parts named by `mask`.
struct TreeDispInfo {
  HTreeItem item = nullptr;
  unsigned mask = 0;
  unsigned state = 0;  // the item's state (kTvisExpanded, kTvisSelected, the caller's bits)
  std::uintptr_t data = 0;
  std::string text;
  int image = 0;
  int selectedImage = 0;
  std::uint32_t textColor = 0;  // COLORREF 0x00BBGGRR; the control's own on entry
  std::uint32_t backColor = 0;
  std::string tip;
};

// COLORREF values.
constexpr std::uint32_t rgb(unsigned r, unsigned g, unsigned b) {
  return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
}

// Drop effects and key-state bits as OLE gives them to a drop target.
enum : unsigned { kDropEffectNone = 0, kDropEffectCopy = 1, kDropEffectMove = 2, kDropEffectLink = 4 };
enum : unsigned { kMkLButton = 0x1, kMkRButton = 0x2, kMkShift = 0x4, kMkControl = 0x8, kMkMButton = 0x10, kMkAlt = 0x20 };

// One drop-target event: the dragged data, the key state, the point (viewport coordinates) and the
// effects the source offers.
struct TreeDrag {
  const QMimeData* data = nullptr;
  unsigned keyState = 0;
  int x = 0;
  int y = 0;
  unsigned effects = kDropEffectCopy | kDropEffectMove | kDropEffectLink;
};

class TreeCtrl;

class TreeOwner {
 public:
  virtual ~TreeOwner() = default;
  virtual void OnGetDispInfo(TreeCtrl&, TreeDispInfo&) {}
  // The operator expands (kTveExpand) or collapses (kTveCollapse) an item; true prevents it.
  virtual bool OnItemExpanding(TreeCtrl&, HTreeItem, int action) { return false; }
  virtual void OnItemExpanded(TreeCtrl&, HTreeItem, int action) {}
  virtual void OnSelChanged(TreeCtrl&, HTreeItem oldItem, HTreeItem newItem, int action) {}
  virtual void OnDeleteItem(TreeCtrl&, HTreeItem, std::uintptr_t data) {}
  // True prevents the edit.
  virtual bool OnBeginLabelEdit(TreeCtrl&, HTreeItem) { return false; }
  // `text` is null when the edit was cancelled; false refuses the text (a stored text stays).
  virtual bool OnEndLabelEdit(TreeCtrl&, HTreeItem, const std::string* text) { return true; }
  // True: handled, no default expansion.
  virtual bool OnDblClk(TreeCtrl&, HTreeItem) { return false; }
  virtual void OnRClick(TreeCtrl&, HTreeItem, int screenX, int screenY) {}
  // The operator starts dragging an item with the left (rightButton false) or the right button.
  virtual void OnBeginDrag(TreeCtrl&, HTreeItem, bool rightButton) {}
  // Drop-target events; each answer is the drop effect (0: no drop here).
  virtual unsigned OnDragEnter(TreeCtrl&, const TreeDrag&) { return kDropEffectNone; }
  virtual unsigned OnDragOver(TreeCtrl&, const TreeDrag&) { return kDropEffectNone; }
  virtual void OnDragLeave(TreeCtrl&) {}
  virtual unsigned OnDrop(TreeCtrl&, const TreeDrag&) { return kDropEffectNone; }
};

struct TreeInsert {
  HTreeItem parent = kTviRoot;
  HTreeItem after = kTviLast;
  std::optional<std::string> text;  // nullopt: callback text
  int image = kImageCallback;       // kImageCallback: asked of the owner
  int selectedImage = kImageCallback;
  std::uintptr_t data = 0;
  unsigned state = 0;
};

class TreeModel;

class TreeCtrl : public QTreeView {
 public:
  explicit TreeCtrl(QWidget* parent = nullptr);
  ~TreeCtrl() override;

  void setOwner(TreeOwner* owner) { owner_ = owner; }
  TreeOwner* owner() const { return owner_; }
  void SetImageList(const ImageList& images);
  const ImageList& GetImageList() const { return images_; }
  // Label editing by the operator (a click on the selected item, F2) and by EditLabel.
  void SetEditLabels(bool on) { editLabels_ = on; }
  // Item colours asked of the owner (kTvifColors); tips (kTvifTip) while on.
  void SetCustomColors(bool on) { customColors_ = on; }
  void SetToolTips(bool on) { tips_ = on; }
  bool GetToolTips() const { return tips_; }

  HTreeItem InsertItem(const TreeInsert& ins);
  HTreeItem InsertItem(const std::string& text, HTreeItem parent = kTviRoot, HTreeItem after = kTviLast);
  HTreeItem InsertItem(const std::string& text, int image, int selectedImage, HTreeItem parent = kTviRoot,
                       HTreeItem after = kTviLast);
  // Callback text, image and selected image; `data` as item data.
  HTreeItem InsertCallbackItem(std::uintptr_t data, HTreeItem parent = kTviRoot, HTreeItem after = kTviLast);
  bool DeleteItem(HTreeItem item);
  bool DeleteAllItems();

  HTreeItem GetRootItem() const;
  HTreeItem GetParentItem(HTreeItem item) const;
  HTreeItem GetChildItem(HTreeItem item) const;  // kTviRoot: the first top-level item
  HTreeItem GetNextSiblingItem(HTreeItem item) const;
  HTreeItem GetPrevSiblingItem(HTreeItem item) const;
  bool ItemHasChildren(HTreeItem item) const;
  int GetChildCount(HTreeItem item) const;
  unsigned GetCount() const { return count_; }

  std::uintptr_t GetItemData(HTreeItem item) const;
  bool SetItemData(HTreeItem item, std::uintptr_t data);
  // The shown text (a callback item asks its owner).
  std::string GetItemText(HTreeItem item) const;
  bool SetItemText(HTreeItem item, const std::string& text);
  bool GetItemImage(HTreeItem item, int& image, int& selectedImage) const;
  bool SetItemImage(HTreeItem item, int image, int selectedImage);
  unsigned GetItemState(HTreeItem item, unsigned mask) const;
  bool SetItemState(HTreeItem item, unsigned state, unsigned mask);

  bool Expand(HTreeItem item, int code);
  bool SelectItem(HTreeItem item);
  HTreeItem GetSelectedItem() const { return selected_; }
  bool EnsureVisible(HTreeItem item);
  // While held (holds nest), EnsureVisible and SelectItem still open the item's parents at once, but
  // the view scrolls only when the last hold ends, to the last item either of them asked for: a run
  // of insertions lays the tree out once instead of once per item.
  void HoldScrolling(bool hold);
  // While held (holds nest), DeleteItem gives its notices and the items are gone for every call at
  // once, but their rows leave the view together when the last hold ends (or when a call needs the
  // rows in order first): many removals cost one pass over the view instead of one each. A removal
  // that moves the selection or meets an open label edit is done at once, as unheld.
  void HoldRemovals(bool hold);
  // The drop highlight (one item at most; null clears it).
  bool SelectDropTarget(HTreeItem item);
  HTreeItem GetDropHilightItem() const { return dropTarget_; }
  // The items shown in the viewport: the first, the next one below an item, and how many fit.
  HTreeItem GetFirstVisibleItem() const;
  HTreeItem GetNextVisibleItem(HTreeItem item) const;
  unsigned GetVisibleCount() const;
  // The selection keeps its colours while the control has no focus (during a drag, say).
  void SetShowSelAlways(bool on);
  // One line up (-1) or down (+1).
  void ScrollLines(int lines);

  // Starts the label edit (after OnBeginLabelEdit); the edit control or nullptr.
  QLineEdit* EditLabel(HTreeItem item);
  QLineEdit* GetEditControl() const { return editor_; }
  // Ends the open edit: kept (false when the owner refused the text) or cancelled.
  bool EndEditLabelNow(bool cancel);

  using CompareFunc = int (*)(std::uintptr_t data1, std::uintptr_t data2, std::uintptr_t sortData);
  bool SortChildrenCB(HTreeItem parent, CompareFunc compare, std::uintptr_t sortData);
  bool SortChildren(HTreeItem parent);  // by text

  HTreeItem HitTest(int x, int y) const;  // viewport coordinates
  Rect GetItemRect(HTreeItem item) const;
  // Repaints: callback items are asked again.
  void Invalidate();

  // The key state and the effects of Qt's drag events, and the Qt action of an effect.
  static unsigned keyStateOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
  static unsigned effectsOf(Qt::DropActions actions);
  static Qt::DropAction actionOf(unsigned effect);

  // Qt side, for tests and the view code.
  QModelIndex indexOf(HTreeItem item) const;
  HTreeItem itemOf(const QModelIndex& index) const;
  TreeDispInfo askOwner(HTreeItem item, unsigned mask) const;
  // The item's state with the bits its owner adds for display (kTvifState).
  unsigned shownState(HTreeItem item) const;
  std::uint32_t colorOf(int paletteRole) const;

 protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  // While scrolling is held: the viewport is repainted whole instead of laying the tree out to find
  // the rectangles of the items whose selection or currency changed.
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  friend class TreeModel;
  friend class TreeLabelDelegate;
  void userExpanded(const QModelIndex& index, bool expanded);
  void currentMoved(const QModelIndex& current);
  void editorClosed(QWidget* editor, bool cancelled);
  void collect(HTreeItem item, std::vector<HTreeItem>& out) const;
  bool valid(HTreeItem item) const;
  // Opens the item's closed parents as the view's own scrolling to it does.
  void expandParentsForScroll(const QModelIndex& index);
  void reorder(TreeNode* parent, const std::vector<TreeNode*>& order);
  // Removes the rows of the held removals from the view (a const call may need it first).
  void settle() const;
  void removeRow(TreeNode* item);
  void resetWithout();

  TreeModel* model_;
  TreeOwner* owner_ = nullptr;
  ImageList images_;
  HTreeItem selected_ = nullptr;
  HTreeItem dropTarget_ = nullptr;
  HTreeItem pressed_ = nullptr;
  Qt::MouseButton pressButton_ = Qt::NoButton;
  QPoint pressPoint_;
  unsigned count_ = 0;
  bool editLabels_ = false;
  bool customColors_ = true;
  bool tips_ = false;
  bool programmatic_ = false;
  bool quietSelection_ = false;
  int inputAction_ = kTvcUnknown;
  QLineEdit* editor_ = nullptr;
  HTreeItem editing_ = nullptr;
  bool delayedEdit_ = false;  // Qt's delayed edit armed by a click on the selected item
  std::optional<std::string> pendingText_;
  bool lastEditAccepted_ = true;
  int scrollHolds_ = 0;
  bool heldAutoScroll_ = true;
  HTreeItem pendingScroll_ = nullptr;
  int removalHolds_ = 0;
  std::vector<TreeNode*> heldRemovals_;  // in removal order; their subtrees are marked removed
};

}  // namespace nbx::ui
