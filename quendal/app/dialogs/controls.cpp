/*
 * Attaches helper objects to existing Qt widgets and changes their look and input from outside,
 * without subclassing the widgets. The colour button listens to the click signal and leaves a
 * pointer to itself on the widget for the data exchange to find; the link and the tab control work
 * through event filters. Each object clears its widget pointer when the widget is destroyed, so
 * either may go first. Tab changes made here pass through one method that consults the owning
 * dialog. The tree functions at the end keep no state and step through items in depth-first order.
 */
#include "app/controls.h"

#include <algorithm>

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVariant>

#include "platform/ui/dialog.h"
#include "platform/ui/strings.h"

namespace {

// Dynamic property holding the attached CColorButton as a void pointer; DDX_ColorButton reads it
// back, so both sides must use the same pointer type.
constexpr const char* kColorButtonProperty = "nbxColorButton";

// Red is the low byte: 0xFF0000 gives red 0, green 0, blue 255. The top byte is ignored, so the
// initial 0xFFFFFFFF shows as white.
QColor toQColor(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
std::uint32_t fromQColor(const QColor& c) { return nbx::ui::rgb(c.red(), c.green(), c.blue()); }

// Finds a descendant whose object name is the id in decimal. A null parent, an unknown id or a
// widget of another type gives null.
template <class T>
T* dialogControl(int id, QWidget* parent) {
  return parent ? parent->findChild<T*>(QString::number(id)) : nullptr;
}

}  // namespace

// ---- CColorButton ------------------------------------------------------------------------------

CColorButton::CColorButton() = default;

// Clearing the property keeps DDX_ColorButton from following a pointer to a dead object. The
// swatch can be deleted because the button's icon holds its own reference to the image.
CColorButton::~CColorButton() {
  if (button_) button_->setProperty(kColorButtonProperty, QVariant());
  delete swatch_;
}

bool CColorButton::SubclassDlgItem(int id, QWidget* parent) { return Attach(dialogControl<QPushButton>(id, parent)); }

// Holds one button at a time: a second attach is refused until the first button has been
// destroyed. A colour set before attaching is drawn here.
bool CColorButton::Attach(QPushButton* button) {
  if (!button || button_) return false;
  button_ = button;
  button_->setProperty(kColorButtonProperty, QVariant::fromValue(static_cast<void*>(this)));
  connect(button_, &QPushButton::clicked, this, [this] { OnClicked(); });
  // With `this` as context, Qt drops the connection when this object dies first.
  connect(button_, &QObject::destroyed, this, [this] { button_ = nullptr; });
  drawSwatch();
  return true;
}

// Works before a button is attached: the colour is stored and drawn by Attach later.
std::uint32_t CColorButton::SetColor(std::uint32_t color) {
  const std::uint32_t previous = color_;
  if (color != color_) {
    color_ = color;
    drawSwatch();
  }
  return previous;
}

void CColorButton::drawSwatch() {
  if (!button_) return;
  // The client rectangle less 12 pixels right and bottom; the bitmap is made once.
  if (!swatch_) {
    const QRect r = button_->rect();
    // A button of 75 by 23 gets a swatch of 63 by 11. The minimum of 1 keeps the pixmap from being
    // null on a tiny button, as a null pixmap cannot be painted. Later resizing of the button does
    // not change the swatch.
    swatch_ = new QPixmap(std::max(1, r.width() - 12), std::max(1, r.height() - 12));
  }
  {
    // The inner block ends the painter before the pixmap is handed to the icon.
    QPainter p(swatch_);
    p.setPen(Qt::black);
    p.setBrush(toQColor(color_));
    // Qt's outline reaches one pixel beyond the given width and height, so 1 is taken off each to
    // keep the right and bottom edges visible.
    p.drawRect(0, 0, swatch_->width() - 1, swatch_->height() - 1);
  }
  button_->setIcon(QIcon(*swatch_));
  button_->setIconSize(swatch_->size());
}

void CColorButton::OnClicked() {
  if (!button_) return;
  QColorDialog dlg(toQColor(color_), button_->window());
  dlg.setOption(QColorDialog::DontUseNativeDialog);
  if (dlg.exec() == QDialog::Accepted) SetColor(fromQColor(dlg.selectedColor()));
}

// Without an attached CColorButton the property is absent and reads as null; `color` is then left
// as it was in both directions.
void DDX_ColorButton(nbx::ui::DataExchange& dx, int id, std::uint32_t& color) {
  QWidget* w = dx.m_pDlgWnd ? dx.m_pDlgWnd->GetDlgItem(id) : nullptr;
  auto* button = w ? static_cast<CColorButton*>(w->property(kColorButtonProperty).value<void*>()) : nullptr;
  if (!button) return;
  if (dx.m_bSaveAndValidate)
    color = button->GetColor();
  else
    button->SetColor(color);
}

// ---- CStaticLink -------------------------------------------------------------------------------

CStaticLink::CStaticLink(const std::string& link, bool deleteOnDestroy)
    : link_(link), deleteOnDestroy_(deleteOnDestroy) {}

CStaticLink::~CStaticLink() {
  if (label_) label_->removeEventFilter(this);
}

bool CStaticLink::SubclassDlgItem(int id, QWidget* parent) { return Attach(dialogControl<QLabel>(id, parent)); }

bool CStaticLink::Attach(QLabel* label) {
  if (!label || label_) return false;
  label_ = label;
  label_->installEventFilter(this);
  // The pointer is cleared first, so the destructor does not touch the dying label. With
  // deleteOnDestroy set, this object must come from new; deleteLater puts the deletion off until
  // this handler has finished.
  connect(label_, &QObject::destroyed, this, [this] {
    label_ = nullptr;
    if (deleteOnDestroy_) deleteLater();
  });
  applyLinkLook();
  return true;
}

// Runs at attach and again after a followed link, when color_ has changed.
void CStaticLink::applyLinkLook() {
  // Only a label showing text takes the link's look; pictures keep theirs.
  if (!label_ || !label_->pixmap().isNull()) return;
  QFont f = label_->font();
  f.setUnderline(true);
  label_->setFont(f);
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, toQColor(color_));
  label_->setPalette(pal);
  label_->setAutoFillBackground(false);
  label_->setCursor(Qt::PointingHandCursor);
  label_->update();
}

void CStaticLink::OnLButtonDown() {
  std::string target = link_;
  if (target.empty() && label_) {
    // The id is read from the label itself, and only a positive id with an existing string is
    // looked up, so a label without one falls through to its own text.
    const int id = nbx::ui::Dialog::controlId(label_);
    const std::string module = nbx::ui::resourceModule();
    if (id > 0 && nbx::ui::hasString(module, static_cast<unsigned>(id)))
      target = nbx::ui::loadString(module, static_cast<unsigned>(id));
    if (target.empty()) target = label_->text().toStdString();
  }
  if (target.empty()) return;
  // fromUserInput completes a target typed without a scheme. The colour changes only after a
  // successful open, so a failed link still looks unvisited.
  if (!QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(target)))) {
    QApplication::beep();
    return;
  }
  color_ = kVisitedColor;
  applyLinkLook();
}

// A left press is consumed and never reaches the label; everything else takes its normal course.
bool CStaticLink::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    OnLButtonDown();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// ---- CTabCtrlWithDisable -----------------------------------------------------------------------

CTabCtrlWithDisable::CTabCtrlWithDisable() = default;

// With the filter gone the bar paints itself again, and the update makes that visible at once.
CTabCtrlWithDisable::~CTabCtrlWithDisable() {
  if (bar_) {
    bar_->removeEventFilter(this);
    bar_->update();
  }
  if (window_) window_->removeEventFilter(this);
}

// Calls IsTabEnabled, which is pure virtual, so it must run after the derived object is fully
// constructed. Returns 1 even when no enabled tab was found or the dialog refused the move.
int CTabCtrlWithDisable::SubclassDlgItem(int id, QWidget* parent) {
  if (bar_ || !parent) return 0;
  QWidget* w = parent->findChild<QWidget*>(QString::number(id));
  // findChild looks at descendants only, so the parent itself is tested separately.
  if (!w && nbx::ui::Dialog::controlId(parent) == id) w = parent;
  QTabBar* bar = qobject_cast<QTabBar*>(w);
  if (!bar)
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) bar = tabs->tabBar();
  if (!bar) return 0;
  bar_ = bar;
  id_ = id;
  window_ = bar_->window();
  bar_->installEventFilter(this);
  // Key presses that the focused control leaves unhandled travel up to the window, so filtering it
  // lets the Ctrl shortcuts work while the focus is outside the bar.
  if (window_ && window_ != bar_) window_->installEventFilter(this);
  connect(bar_, &QObject::destroyed, this, [this] { bar_ = nullptr; });
  connect(window_, &QObject::destroyed, this, [this] { window_ = nullptr; });
  bar_->update();
  if (bar_->count() > 0 && !IsTabEnabled(0)) {
    const int next = NextEnabledTab(0, true);
    if (next >= 0) SelectTab(next);
  }
  return 1;
}

// With four tabs and tab 2 disabled, a search from 1 passes 2 and returns 3; from 3 it returns 0
// with wrap and -1 without. Coming back to `from` ends the search, so the starting tab is never
// the answer.
int CTabCtrlWithDisable::NextEnabledTab(int from, bool wrap) {
  const int n = bar_ ? bar_->count() : 0;
  int i = from;
  for (int step = 0; step < n; ++step) {
    if (++i >= n) {
      if (!wrap) return -1;
      i = 0;
    }
    if (i == from) return -1;
    if (IsTabEnabled(i)) return i;
  }
  return -1;
}

// Mirror of NextEnabledTab: from tab 0 it gives -1 at once without wrap, and goes on from the last
// tab with it.
int CTabCtrlWithDisable::PrevEnabledTab(int from, bool wrap) {
  const int n = bar_ ? bar_->count() : 0;
  int i = from;
  for (int step = 0; step < n; ++step) {
    if (--i < 0) {
      if (!wrap) return -1;
      i = n - 1;
    }
    if (i == from) return -1;
    if (IsTabEnabled(i)) return i;
  }
  return -1;
}

// Nearest ancestor that is a Dialog; when there is none, SelectTab switches without asking.
nbx::ui::Dialog* CTabCtrlWithDisable::owner() const {
  for (QObject* p = bar_ ? bar_->parent() : nullptr; p; p = p->parent())
    if (auto* d = dynamic_cast<nbx::ui::Dialog*>(p)) return d;
  return nullptr;
}

// The order matters: during the first notice the bar still has the old tab, during the second it
// has the new one. The index is not checked against IsTabEnabled here; callers do that first.
int CTabCtrlWithDisable::SelectTab(int index) {
  if (!bar_) return 0;
  nbx::ui::Dialog* dlg = owner();
  if (dlg && dlg->OnNotify(id_, nbx::ui::kTcnSelChanging) < 0) return 0;
  bar_->setCurrentIndex(index);
  if (dlg) dlg->OnNotify(id_, nbx::ui::kTcnSelChange);
  return 1;
}

// Virtual, so a derived class can draw its own labels; paintTabs calls it for each tab.
void CTabCtrlWithDisable::DrawTabText(QPainter& painter, const QRect& rect, const std::string& text, bool disabled) {
  const QString t = QString::fromStdString(text);
  const QPalette& pal = bar_ ? bar_->palette() : QApplication::palette();
  if (disabled) {
    // Engraved: the highlight, then the grey text one pixel up and left.
    painter.setPen(pal.color(QPalette::Light));
    painter.drawText(rect, Qt::AlignCenter, t);
    painter.setPen(pal.color(QPalette::Disabled, QPalette::Text));
    painter.drawText(rect.translated(-1, -1), Qt::AlignCenter, t);
  } else {
    painter.setPen(pal.color(QPalette::ButtonText));
    painter.drawText(rect, Qt::AlignCenter, t);
  }
}

// Replaces the bar's own painting: the style draws only the shape and DrawTabText the label, since
// the style knows nothing of IsTabEnabled. Call it only during the bar's paint event, as Qt does
// not allow painting on a widget at other times.
void CTabCtrlWithDisable::paintTabs() {
  QStylePainter p(bar_);
  const int current = bar_->currentIndex();
  for (int i = 0; i < bar_->count(); ++i) {
    QStyleOptionTab opt;
    opt.initFrom(bar_);
    opt.shape = bar_->shape();
    opt.rect = bar_->tabRect(i);
    if (i == current) opt.state |= QStyle::State_Selected;
    p.drawControl(QStyle::CE_TabBarTabShape, opt);
    // Labels are cut to 127 characters, then drawn 1 pixel right and 4 down from the tab's centre.
    const std::string text = bar_->tabText(i).left(127).toStdString();
    DrawTabText(p, opt.rect.translated(1, 4), text, !IsTabEnabled(i));
  }
}

bool CTabCtrlWithDisable::eventFilter(QObject* watched, QEvent* event) {
  if (!bar_) return QObject::eventFilter(watched, event);
  if (watched == bar_) {
    switch (event->type()) {
      case QEvent::Paint:
        paintTabs();
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(event);
        const int tab = bar_->tabAt(m->position().toPoint());
        if (tab >= 0 && m->button() == Qt::LeftButton && IsTabEnabled(tab) && tab != bar_->currentIndex())
          SelectTab(tab);
        // Consumed even for a disabled tab or another button; otherwise QTabBar would switch by
        // itself, without the check or the dialog's consent.
        return true;
      }
      // The wheel would also make QTabBar change tabs on its own, bypassing SelectTab.
      case QEvent::MouseButtonRelease:
      case QEvent::Wheel:
        return true;
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(event);
        // Leaves the switch for the shared Ctrl handling below, which serves both the bar and its
        // window.
        if (k->modifiers() & Qt::ControlModifier) break;
        if (k->key() == Qt::Key_Left || k->key() == Qt::Key_Right) {
          const int cur = bar_->currentIndex();
          const int tab = k->key() == Qt::Key_Left ? PrevEnabledTab(cur, false) : NextEnabledTab(cur, false);
          if (tab >= 0) SelectTab(tab);
          return true;  // consumed even when there is no such tab
        }
        break;
      }
      default: break;
    }
  }
  if (event->type() == QEvent::KeyPress && (watched == window_ || watched == bar_)) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->modifiers() & Qt::ControlModifier) {
      int dir = 0;
      if (k->key() == Qt::Key_Tab && !(k->modifiers() & Qt::ShiftModifier)) dir = 1;
      // Qt usually reports Shift+Tab as Key_Backtab; both forms are accepted.
      if (k->key() == Qt::Key_Backtab || (k->key() == Qt::Key_Tab && (k->modifiers() & Qt::ShiftModifier))) dir = -1;
      if (k->key() == Qt::Key_PageDown) dir = 1;
      if (k->key() == Qt::Key_PageUp) dir = -1;
      // A recognised shortcut is consumed even if no other tab is enabled or the dialog refuses.
      if (dir) {
        const int cur = bar_->currentIndex();
        const int tab = dir > 0 ? NextEnabledTab(cur, true) : PrevEnabledTab(cur, true);
        if (tab >= 0) SelectTab(tab);
        return true;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

// ---- Tree navigation ---------------------------------------------------------------------------

using nbx::ui::HTreeItem;
using nbx::ui::TreeCtrl;

// Child first, then next sibling, then the next sibling of the nearest ancestor that has one. With
// A holding A1 and A2, followed by B, the order is A, A1, A2, B, then null: A2 has no sibling, so
// the loop climbs to A and finds B.
HTreeItem GetNextTreeItem(const TreeCtrl& tree, HTreeItem item) {
  if (!item) return tree.GetChildItem(nbx::ui::kTviRoot);
  if (HTreeItem child = tree.GetChildItem(item)) return child;
  for (; item; item = tree.GetParentItem(item))
    if (HTreeItem next = tree.GetNextSiblingItem(item)) return next;
  return nullptr;
}

HTreeItem GetLastSiblingTreeItem(const TreeCtrl& tree, HTreeItem item) {
  if (!item) return nullptr;
  while (HTreeItem next = tree.GetNextSiblingItem(item)) item = next;
  return item;
}

// Goes to the last sibling, then down to its first child, and repeats until an item has no
// children. An empty tree gives null.
HTreeItem GetLastTreeItem(const TreeCtrl& tree, HTreeItem item) {
  if (!item) item = tree.GetChildItem(nbx::ui::kTviRoot);
  while (item) {
    item = GetLastSiblingTreeItem(tree, item);
    HTreeItem child = tree.GetChildItem(item);
    if (!child) return item;
    item = child;
  }
  return nullptr;
}

// Reverse of GetNextTreeItem. In the same tree, B steps back to A's deepest last item, A2; A1 has
// no earlier sibling and gives its parent A.
HTreeItem GetPreviousTreeItem(const TreeCtrl& tree, HTreeItem item) {
  if (!item) return GetLastTreeItem(tree, nbx::ui::kTviRoot);
  HTreeItem prev = tree.GetPrevSiblingItem(item);
  if (!prev) return tree.GetParentItem(item);
  HTreeItem child = tree.GetChildItem(prev);
  return child ? GetLastTreeItem(tree, child) : prev;
}

// A null item starts the walk at the first or last item, and null also marks its end, so a loop
// must stop on null or it begins again.
HTreeItem WalkTreeItem(const TreeCtrl& tree, HTreeItem item, bool backwards) {
  return backwards ? GetPreviousTreeItem(tree, item) : GetNextTreeItem(tree, item);
}
