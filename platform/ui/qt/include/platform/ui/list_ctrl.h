#pragma once
// Stands in for the list-view control in report view (CListCtrl) on a Qt model/view: rows by index
// with columns of text, an image, item data and the focused / selected state; callback rows ask
// their owner for texts and image every time they are shown. The owner (ListOwner) gets the
// control's notices: display information, column clicks (unless the header does not sort), a
// delete notice for every row removed (DeleteItem, and each row of DeleteAllItems, before the row
// goes), state changes of the selected and focused bits, double clicks (-1 on the empty area), label
// edit begin and end, right clicks. The destructor sends no notices: an owner that needs them calls
// DeleteAllItems first. SortItems is stable: A goes after B exactly when the comparison of A and B
// is above 0. An owner that goes before the control calls setOwner(nullptr). User-interface thread
// only.
//
//   list->setOwner(this);                                        // a ListOwner
//   list->InsertColumn(0, "Name", kLvcfmtLeft, 100);
//   int row = list->InsertItem(list->GetItemCount(), user.login);
//   list->SetItemText(row, 1, user.description);
//   void OnItemChanged(ListCtrl&, int row, unsigned was, unsigned is) override {  // selection moved
//     if ((was ^ is) & kLvisSelected) EnableButtons();
//   }
#include <QTreeView>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/image_list.h"

class QLineEdit;

namespace nbx::ui {

enum : unsigned { kLvisFocused = 0x1, kLvisSelected = 0x2 };
enum : int { kLvniAll = 0, kLvniFocused = 0x1, kLvniSelected = 0x2 };
enum : int { kLvcfmtLeft = 0, kLvcfmtRight = 1, kLvcfmtCenter = 2 };
enum : unsigned { kLvifText = 0x1, kLvifImage = 0x2 };

struct ListDispInfo {
  int item = -1;
  int subItem = 0;
  unsigned mask = 0;
  std::uintptr_t data = 0;
  std::string text;
  int image = 0;
};

class ListCtrl;

class ListOwner {
 public:
  virtual ~ListOwner() = default;
  virtual void OnGetDispInfo(ListCtrl&, ListDispInfo&) {}
  virtual void OnColumnClick(ListCtrl&, int column) {}
  virtual void OnDeleteItem(ListCtrl&, int item, std::uintptr_t data) {}
  virtual void OnItemChanged(ListCtrl&, int item, unsigned oldState, unsigned newState) {}
  virtual void OnDblClk(ListCtrl&, int item) {}
  virtual bool OnBeginLabelEdit(ListCtrl&, int item) { return false; }  // true prevents the edit
  virtual bool OnEndLabelEdit(ListCtrl&, int item, const std::string* text) { return true; }
  virtual void OnRClick(ListCtrl&, int item, int screenX, int screenY) {}
};

class ListModel;

class ListCtrl : public QTreeView {
 public:
  explicit ListCtrl(QWidget* parent = nullptr);
  ~ListCtrl() override;

  void setOwner(ListOwner* owner) { owner_ = owner; }
  void SetImageList(const ImageList& images);
  // Selection of one row at most (default) or of many.
  void SetSingleSelection(bool single);
  // A header whose clicks sort nothing: no column-click notices.
  void SetNoSortHeader(bool noSort);
  void SetEditLabels(bool on) { editLabels_ = on; }

  int InsertColumn(int column, const std::string& heading, int format = kLvcfmtLeft, int width = -1);
  bool DeleteColumn(int column);
  int GetColumnCount() const;
  bool SetColumnWidth(int column, int width);
  int GetColumnWidth(int column) const;
  bool SetColumnText(int column, const std::string& heading);
  std::string GetColumnText(int column) const;

  // Returns the row's index, -1 on failure; an index past the end appends.
  int InsertItem(int index, const std::string& text, int image = 0);
  int InsertCallbackItem(int index, std::uintptr_t data);
  bool DeleteItem(int item);
  bool DeleteAllItems();
  int GetItemCount() const;

  bool SetItemText(int item, int subItem, const std::string& text);
  std::string GetItemText(int item, int subItem) const;
  bool SetItemImage(int item, int image);
  int GetItemImage(int item) const;
  // The image of a cell after the first (sub-item images); -1: none.
  bool SetSubItemImage(int item, int subItem, int image);
  int GetSubItemImage(int item, int subItem) const;
  bool SetItemData(int item, std::uintptr_t data);
  std::uintptr_t GetItemData(int item) const;
  unsigned GetItemState(int item, unsigned mask) const;
  // item -1: every row.
  bool SetItemState(int item, unsigned state, unsigned mask);
  // The next row after `start` (-1: from the first) with the flags' states; -1 for none.
  int GetNextItem(int start, int flags) const;
  int GetSelectedCount() const;
  bool EnsureVisible(int item);

  using CompareFunc = int (*)(std::uintptr_t data1, std::uintptr_t data2, std::uintptr_t sortData);
  bool SortItems(CompareFunc compare, std::uintptr_t sortData);

  int HitTest(int x, int y) const;  // viewport coordinates; -1 for none
  Rect GetItemRect(int item) const;
  void Invalidate();

  QLineEdit* EditLabel(int item);
  QLineEdit* GetEditControl() const { return editor_; }

  QModelIndex indexOf(int item, int subItem = 0) const;
  ListDispInfo askOwner(int item, int subItem, unsigned mask) const;

 protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  friend class ListModel;
  friend class ListLabelDelegate;
  void statesMayHaveChanged();
  void editorClosed(QWidget* editor, bool cancelled);

  ListModel* model_;
  ListOwner* owner_ = nullptr;
  ImageList images_;
  bool noSortHeader_ = false;
  bool editLabels_ = false;
  bool notifying_ = false;
  bool batching_ = false;
  QLineEdit* editor_ = nullptr;
  int editing_ = -1;
  bool delayedEdit_ = false;
  std::optional<std::string> pendingText_;
};

}  // namespace nbx::ui
