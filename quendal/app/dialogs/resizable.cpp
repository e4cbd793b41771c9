/*
 * Keeps controls usable while their window changes size, in two separate ways. CDlgItemResizer
 * records each control's first rectangle and recomputes its place from it on every resize;
 * CResizablePropertySheet fills one in OnInitDialog and runs it in OnSize. CScrollState instead
 * leaves the content at its designed size and turns what no longer fits into scroll ranges, so
 * Init must record that size before OnSize can do anything.
 */
#include "app/resizable.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <initializer_list>

#include "platform/ui/presenter.h"
#include "platform/ui/property_sheet.h"

using nbx::ui::Dialog;
using nbx::ui::Rect;

namespace {

// Right and bottom lie one past the last pixel (left plus width, top plus height), unlike
// QRect::right() and QRect::bottom().
Rect rectIn(const Dialog* parent, const QWidget* w) {
  const QPoint p = w->mapTo(parent, QPoint(0, 0));
  return {p.x(), p.y(), p.x() + w->width(), p.y() + w->height()};
}

// setGeometry works in the coordinates of the direct parent, which may be a container inside the
// dialog, hence the mapping back from dialog coordinates.
void placeIn(const Dialog* parent, QWidget* w, const Rect& r) {
  const QPoint p = w->parentWidget()->mapFrom(parent, QPoint(r.left, r.top));
  w->setGeometry(p.x(), p.y(), r.Width(), r.Height());
  w->update();
}

// One axis of an item: stretched between both anchors, moved with the far edge, or kept.
void anchorAxis(bool nearAnchor, bool farAnchor, int initialNear, int initialFar, int currentSize, int clientFar,
                int initialClient, int& outNear, int& outFar) {
  // With no anchor on this axis the outputs are left untouched, so the caller passes in the
  // current edges to keep them.
  if (nearAnchor && farAnchor) {
    outNear = initialNear;
    // The distance to the far edge is kept: a right edge at 380 in a client 400 wide becomes 500 +
    // 380 - 400 = 480 when the client is 500 wide.
    outFar = clientFar + initialFar - initialClient;
  } else if (farAnchor) {
    outFar = clientFar + initialFar - initialClient;
    // The near edge follows from the current size, not the recorded one, so a control resized
    // since Add keeps its new size.
    outNear = outFar - currentSize;
  } else if (nearAnchor) {
    outNear = initialNear;
    outFar = outNear + currentSize;
  }
}

// Swallows arrow key presses on buttons, which Qt would otherwise use to move the focus to a
// neighbouring button. Other keys and other widgets pass through.
class ArrowKeyFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && qobject_cast<QAbstractButton*>(watched)) {
      switch (static_cast<QKeyEvent*>(e)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right: return true;
        default: break;
      }
    }
    return false;
  }
};

}  // namespace

// ---- CDlgItemResizer ---------------------------------------------------------------------------

void CDlgItemResizer::Add(Dialog* parent, QWidget* control, int anchors) {
  if (!anchors || !parent || !control) return;
  items_.push_back({anchors, control, rectIn(parent, control)});
  // Later items do not renew this size, so every control must be added while the parent still has
  // the size it had at the first Add.
  if (initialWidth_ == 0 || initialHeight_ == 0) {
    const Rect c = parent->GetClientRect();
    initialWidth_ = c.Width();
    initialHeight_ = c.Height();
  }
}

void CDlgItemResizer::AddById(Dialog* window, int id, int anchors) {
  // An id without a control gives a null pointer, which Add ignores.
  if (window) Add(window, window->GetDlgItem(id), anchors);
}

void CDlgItemResizer::ResizeItems(Dialog* parent) {
  if (!parent || initialWidth_ == 0 || initialHeight_ == 0 || parent->IsIconic()) return;
  const Rect client = parent->GetClientRect();
  for (Item& item : items_) {
    QWidget* w = item.control;
    const Rect current = rectIn(parent, w);
    // The area being left is marked for repainting before the control moves away from it.
    parent->update(current.left, current.top, current.Width(), current.Height());
    Rect r = current;
    anchorAxis(item.anchors & kAnchorLeft, item.anchors & kAnchorRight, item.initial.left, item.initial.right,
               current.Width(), client.right, initialWidth_, r.left, r.right);
    anchorAxis(item.anchors & kAnchorTop, item.anchors & kAnchorBottom, item.initial.top, item.initial.bottom,
               current.Height(), client.bottom, initialHeight_, r.top, r.bottom);
    if (item.anchors & kAnchorHideOutside) {
      const bool inside = r.left >= client.left && r.top >= client.top && r.right <= client.right &&
                          r.bottom <= client.bottom;
      if (!inside) {
        w->hide();
        // The hidden control is not moved. As places are worked out from the recorded rectangle,
        // it comes back at the right spot once the window is large enough.
        continue;
      }
      if (w->isHidden()) w->show();
    }
    placeIn(parent, w, r);
  }
}

// ---- CResizablePropertySheet -------------------------------------------------------------------

bool CResizablePropertySheet::OnInitDialog() {
  _CPropertySheetEx::OnInitDialog();
  // The client and page rectangles must be taken at the same window size, because GetPageRect
  // applies the difference between them.
  initialClient_ = GetClientRect();
  if (nbx::ui::PropertyPage* page = GetActivePage(); page && page->IsWindowCreated())
    initialPage_ = rectIn(this, page);
  // The sheet's own frame (tab control, page area, buttons) is laid out by the sheet itself with
  // these anchors; items the derived sheets register follow the same rule.
  using namespace nbx::ui;
  // Buttons managed by a Qt layout are left out, since the layout would overwrite whatever
  // geometry the resizer sets.
  for (int id : std::initializer_list<int>{kIdApplyNow, kIdWizBack, kIdWizNext, kIdWizFinish, kIdOk, kIdHelp, kIdCancel})
    if (QWidget* w = GetDlgItem(id); w && !w->parentWidget()->layout())
      resizer_.Add(this, w, kAnchorRight | kAnchorBottom);
  if (QWidget* tabs = GetDlgItem(nbx::ui::kIdTabControl); tabs && !tabs->parentWidget()->layout())
    resizer_.Add(this, tabs, kAnchorLeft | kAnchorRight | kAnchorTop | kAnchorBottom);
  return true;
}

void CResizablePropertySheet::OnSize(int type, int cx, int cy) {
  _CPropertySheetEx::OnSize(type, cx, cy);
  resizer_.ResizeItems(this);
}

Rect CResizablePropertySheet::GetPageRect() const {
  const Rect c = GetClientRect();
  return {initialPage_.left, initialPage_.top, c.right + initialPage_.right - initialClient_.right,
          c.bottom + initialPage_.bottom - initialClient_.bottom};
}

// ---- scrolling ---------------------------------------------------------------------------------

void CScrollState::Init(Dialog& w) {
  hPos = vPos = 0;
  content = w.GetClientRect();
  initialized = 1;
}

void CScrollState::Update(Dialog& w) {
  const Rect client = w.GetClientRect();
  // A content 400 pixels wide in a client of 320 gives 80 / 8 = 10 units. The range goes negative
  // when the window is larger than the content; the maximum is then held at 0.
  hRange = (content.Width() - client.Width()) / kUnitX;
  vRange = (content.Height() - client.Height()) / kUnitY;
  hMax = std::max(hRange, 0);
  vMax = std::max(vRange, 0);
  hPos = std::min(hPos, hMax);
  vPos = std::min(vPos, vMax);
  w.SetScrollRange(nbx::ui::kSbHorz, 0, hMax, false);
  w.SetScrollPos(nbx::ui::kSbHorz, hPos, true);
  w.SetScrollRange(nbx::ui::kSbVert, 0, vMax, false);
  w.SetScrollPos(nbx::ui::kSbVert, vPos, true);
  if (!w.IsZoomed())
    if (QWidget* grip = w.GetDlgItem(kSizeBoxId)) {
      const Rect c = w.GetClientRect();
      grip->move(c.right - grip->width(), c.bottom - grip->height());
    }
}

void CScrollState::Reset(Dialog& w) {
  // The positive shift undoes the negative ones made by Scroll, so it must come before the
  // positions are zeroed.
  w.ScrollWindow(hPos * kUnitX, vPos * kUnitY);
  hPos = vPos = 0;
  w.SetScrollPos(nbx::ui::kSbHorz, 0, true);
  w.SetScrollPos(nbx::ui::kSbVert, 0, true);
}

void CScrollState::OnSize(Dialog& w) {
  // A size event may come before Init, when there is no content size to compare with.
  if (!initialized) return;
  Reset(w);
  Update(w);
}

void CScrollState::Scroll(Dialog& w, int bar, int code, int thumb) {
  const bool horizontal = bar == nbx::ui::kSbHorz;
  int& pos = horizontal ? hPos : vPos;
  const int max = horizontal ? hMax : vMax;
  const int range = horizontal ? hRange : vRange;
  int change = 0;
  switch (code) {
    case nbx::ui::kSbLineUp: change = -1; break;
    case nbx::ui::kSbLineDown: change = 1; break;
    // A page across is 8 units (64 pixels), while a page down covers the whole range and so
    // reaches the end in one step.
    case nbx::ui::kSbPageUp: change = horizontal ? -8 : (range >= 1 ? -range : -1); break;
    case nbx::ui::kSbPageDown: change = horizontal ? 8 : (range >= 1 ? range : 1); break;
    // The thumb reports an absolute position, turned here into a change from the current one.
    case nbx::ui::kSbThumbTrack: change = thumb - pos; break;
    case nbx::ui::kSbTop: change = -pos; break;
    case nbx::ui::kSbBottom: change = max - pos; break;
    default: break;
  }
  // Keeps the position within 0 and max: at position 3 of 10, a page of 8 is cut to 7. A change of
  // 0 then ends the call without redrawing.
  change = std::clamp(change, -pos, max - pos);
  if (!change) return;
  pos += change;
  if (horizontal)
    w.ScrollWindow(-kUnitX * change, 0);
  else
    w.ScrollWindow(0, -kUnitY * change);
  w.SetScrollPos(bar, pos, true);
}

void CScrollState::FilterArrowKeys(Dialog& w) {
  // One filter serves all the buttons and is deleted with the window, its parent. Buttons created
  // after this call are not covered.
  auto* filter = new ArrowKeyFilter(&w);
  for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) b->installEventFilter(filter);
}

bool _CScrollDialog::OnInitDialog() {
  CScrolling::OnInitDialog();
  CScrollState::FilterArrowKeys(*this);
  return true;
}
