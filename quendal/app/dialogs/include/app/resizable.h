#pragma once
// Windows whose controls follow their size: the item resizer (controls anchored to the parent's
// edges), the resizable property sheet, and the page and dialog whose content scrolls when the
// window is smaller than what they were designed for.
#include <memory>
#include <string>
#include <vector>

#include "app/sheetbases.h"
#include "platform/ui/dialog.h"

class QWidget;

// Anchor flags of CDlgItemResizer::Add.
enum : int {
  kAnchorLeft = 1,
  kAnchorRight = 2,
  kAnchorTop = 4,
  kAnchorBottom = 8,
  kAnchorHideOutside = 16,  // hidden while it would lie outside the client area
};

class CDlgItemResizer {
 public:
  CDlgItemResizer() = default;
  virtual ~CDlgItemResizer() = default;

  // Records the control's rectangle in `parent`'s client coordinates with the flags (0: ignored);
  // the first one also records the parent's client size.
  void Add(nbx::ui::Dialog* parent, QWidget* control, int anchors);
  void AddById(nbx::ui::Dialog* window, int id, int anchors);
  // Re-places every item; nothing before the first Add or while the parent is minimised.
  void ResizeItems(nbx::ui::Dialog* parent);
  int GetItemCount() const { return static_cast<int>(items_.size()); }

 private:
  struct Item {
    int anchors;
    QWidget* control;
    nbx::ui::Rect initial;
  };
  std::vector<Item> items_;
  int initialWidth_ = 0, initialHeight_ = 0;
};

class CResizablePropertySheet : public _CPropertySheetEx {
 public:
  using _CPropertySheetEx::_CPropertySheetEx;

  bool OnInitDialog() override;
  void OnSize(int type, int cx, int cy) override;
  // The initial page rectangle, its right and bottom edges moved by the client area's growth.
  nbx::ui::Rect GetPageRect() const;
  CDlgItemResizer& Resizer() { return resizer_; }

 private:
  CDlgItemResizer resizer_;
  nbx::ui::Rect initialPage_;
  nbx::ui::Rect initialClient_;
};

// The scroll state of a scrolling page or dialog: units of 8 pixels across, 4 down.
class CScrollState {
 public:
  static constexpr int kUnitX = 8, kUnitY = 4;
  static constexpr int kSizeBoxId = 59936;

  void Init(nbx::ui::Dialog& w);
  void Update(nbx::ui::Dialog& w);
  void Reset(nbx::ui::Dialog& w);
  void OnSize(nbx::ui::Dialog& w);
  void Scroll(nbx::ui::Dialog& w, int bar, int code, int thumb);
  // Keeps arrow keys on the focused control: a button does not pass the focus on.
  static void FilterArrowKeys(nbx::ui::Dialog& w);

  int hRange = 0, vRange = 0, hMax = 0, vMax = 0, hPos = 0, vPos = 0;
  nbx::ui::Rect content;
  int initialized = 0;
};

// A page or dialog whose content scrolls: the scroll state driven by the size and scroll events.
template <class Base>
class CScrolling : public Base {
 public:
  using Base::Base;

  bool OnInitDialog() override {
    Base::OnInitDialog();
    scroll_.Init(*this);
    return true;
  }
  void DoDataExchange(nbx::ui::DataExchange& dx) override { Base::DoDataExchange(dx); }
  void OnSize(int type, int cx, int cy) override {
    Base::OnSize(type, cx, cy);
    scroll_.OnSize(*this);
  }
  void OnHScroll(int code, int pos) override {
    scroll_.Scroll(*this, nbx::ui::kSbHorz, code, pos);
    Base::OnHScroll(code, pos);
  }
  void OnVScroll(int code, int pos) override {
    scroll_.Scroll(*this, nbx::ui::kSbVert, code, pos);
    Base::OnVScroll(code, pos);
  }
  void UpdateScrollBars() { scroll_.Update(*this); }
  void ResetScrollPosition() { scroll_.Reset(*this); }
  const CScrollState& ScrollState() const { return scroll_; }

 private:
  CScrollState scroll_;
};

// The scrolling property page; arrow keys stay on the focused control.
class _CScrollDialog : public CScrolling<_CPropertyPageEx> {
 public:
  explicit _CScrollDialog(int templateId, unsigned captionId = 0) : CScrolling(templateId, captionId) {}
  bool OnInitDialog() override;
};

// The scrolling plain dialog.
class CScrollableDialog : public CScrolling<nbx::ui::Dialog> {
 public:
  explicit CScrollableDialog(int templateId, QWidget* parent = nullptr) : CScrolling(templateId, parent) {}
};
