/*
 * Builds a main window's menus, tool bars, status panes and split columns on Qt, and routes the
 * command ids they carry to handlers. A triggered action calls SendCommand, which offers its id to
 * the RouteTargets in turn until one handles it. State flows back on a timer and when a menu
 * opens: UpdateCommand asks the same targets, and the answer is written to menu items and tool
 * buttons. A tool bar recreates its actions from its button descriptions when these change, so a
 * QAction pointer must not be kept across an edit.
 */
#include "platform/ui/frame.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHelpEvent>
#include <QIcon>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>

#include <string>
#include <unordered_map>

namespace nbx::ui {

namespace {

const char* const kIdProperty = "nbxCommandId";

// 0 stands for "no command": a null action and one that never got the property both give it, and
// callers skip such actions.
int actionId(const QAction* a) { return a ? a->property(kIdProperty).toInt() : 0; }

void setActionId(QAction* a, int id) {
  a->setProperty(kIdProperty, id);
  if (id) a->setObjectName(QString::number(id));
}

// Reduces a menu text to its bare caption by dropping the mnemonic marks and the shortcut after
// the tab: "&Open\tCtrl+O" gives "Open".
std::string stripAmpersands(const QString& text) {
  QString t = text;
  t.remove('&');
  int tab = t.indexOf('\t');
  if (tab >= 0) t.truncate(tab);
  return t.toStdString();
}

QAction* actionAtPosition(QMenu* menu, int position) {
  if (!menu) return nullptr;
  auto list = menu->actions();
  return position >= 0 && position < list.size() ? list[position] : nullptr;
}

}  // namespace

// Serves two kinds of request. With `ui` set it only asks for the command's state and runs no
// command handler; with `ui` null it runs the command. False means this target does not know the
// id, and the caller goes on to the next one.
bool CmdTarget::OnCmdMsg(int id, CmdUI* ui) {
  if (ui) {
    auto u = updates_.find(id);
    if (u != updates_.end()) {
      u->second(*ui);
      return true;
    }
    // A command with a handler but no updater counts as enabled, so an updater is needed only
    // where the state varies.
    if (commands_.count(id)) {
      ui->Enable(true);
      return true;
    }
    return false;
  }
  auto c = commands_.find(id);
  if (c == commands_.end()) return false;
  auto handler = c->second;  // a handler may replace itself
  handler();
  return true;
}

MenuItem item(int id, const std::string& caption) { return MenuItem{id, caption, false, {}}; }
MenuItem popup(const std::string& caption, std::vector<MenuItem> children) {
  return MenuItem{0, caption, false, std::move(children)};
}
MenuItem separator(int id) { return MenuItem{id, {}, true, {}}; }

int menuItemCount(QMenu* menu) { return menu ? static_cast<int>(menu->actions().size()) : 0; }
// -1 means no such position, which differs from 0, the id of an item without a command such as a
// popup.
int menuItemId(QMenu* menu, int position) {
  QAction* a = actionAtPosition(menu, position);
  return a ? actionId(a) : -1;
}
std::string menuItemCaption(QMenu* menu, int position) {
  QAction* a = actionAtPosition(menu, position);
  return a ? stripAmpersands(a->text()) : std::string();
}
QMenu* subMenuAt(QMenu* menu, int position) {
  QAction* a = actionAtPosition(menu, position);
  return a ? a->menu() : nullptr;
}
// Compares with the stripped caption, so pass "Open", not "&Open"; case matters and the first
// match wins.
int FindMenuItemPosition(QMenu* menu, const std::string& caption) {
  for (int i = 0; i < menuItemCount(menu); ++i)
    if (menuItemCaption(menu, i) == caption) return i;
  return -1;
}
bool RemoveMenuItemAt(QMenu* menu, int position) {
  QAction* a = actionAtPosition(menu, position);
  if (!a) return false;
  menu->removeAction(a);
  // Only an action the menu itself owns is deleted. A popup's action belongs to its sub-menu, so a
  // popup is just detached and its QMenu lives on. Deletion waits for the event loop because the
  // removal may come from the action's own handler.
  if (a->parent() == menu) a->deleteLater();
  return true;
}
// Removes the first match on this level only. Popups are passed over, as they carry id 0 and a
// search for 0 would otherwise take one out.
bool RemoveMenuItemById(QMenu* menu, int id) {
  for (int i = 0; i < menuItemCount(menu); ++i)
    if (menuItemId(menu, i) == id && !subMenuAt(menu, i)) return RemoveMenuItemAt(menu, i);
  return false;
}
void EnableMenuItemAt(QMenu* menu, int position, bool enable) {
  if (QAction* a = actionAtPosition(menu, position)) a->setEnabled(enable);
}
bool IsMenuItemEnabledAt(QMenu* menu, int position) {
  QAction* a = actionAtPosition(menu, position);
  return a && a->isEnabled();
}

// ---- ToolBar --------------------------------------------------------------------------------------

namespace {
// The icon of the theme named `name`; null when the name is empty or no theme holds it.
QIcon ThemeIcon(const std::string& name) {
  if (name.empty()) return {};
  static const bool themed = [] {
    // Without a desktop's platform theme (offscreen, say) Qt searches no system icon folder.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
      if (!paths.contains(data + QLatin1String("/icons"))) paths << data + QLatin1String("/icons");
    QIcon::setThemeSearchPaths(paths);
    const QString current = QIcon::themeName();
    // A real desktop theme is kept; only an unset one or the bare "hicolor" is replaced. Both the
    // theme and the fallback must be set before the first lookup below, since its results are
    // kept.
    if (current.isEmpty() || current == QLatin1String("hicolor")) QIcon::setThemeName(QLatin1String(kIconTheme));
    QIcon::setFallbackThemeName(QLatin1String(kIconTheme));
    return true;
  }();
  (void)themed;
  // Looked up once a name: a tool bar is rebuilt on each change of its buttons, and the theme is set
  // once above.
  static std::unordered_map<std::string, QIcon> looked;
  // A name without an icon is stored too, as a null icon, so a miss is not searched for again.
  auto [it, added] = looked.try_emplace(name);
  if (added) {
    const QString n = QString::fromStdString(name);
    if (QIcon::hasThemeIcon(n)) it->second = QIcon::fromTheme(n);
  }
  return it->second;
}
}  // namespace

ToolBar::ToolBar(QWidget* parent) : QToolBar(parent) { setToolButtonStyle(Qt::ToolButtonTextOnly); }

// Replaces the whole button list. Id 0 turns an entry into a separator, and buttons without an
// image get running numbers that separators do not use up: ids 10, 0, 11, all with image -1, give
// images 0 and 1 to 10 and 11.
void ToolBar::LoadButtons(const std::vector<ToolButton>& buttons) {
  buttons_.clear();
  int image = 0;
  for (ToolButton b : buttons) {
    if (b.id == 0) b.style = kTbStyleSeparator;
    else if (b.image < 0) b.image = image++;
    buttons_.push_back(b);
  }
  rebuild();
}

// Separators are skipped even if their id matches, so the index returned is that of a real button;
// -1 when there is none.
int ToolBar::CommandToIndex(int id) const {
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i].id == id && !(buttons_[i].style & kTbStyleSeparator)) return static_cast<int>(i);
  return -1;
}

ToolButton ToolBar::GetButton(int index) const {
  return index >= 0 && index < GetCount() ? buttons_[static_cast<std::size_t>(index)] : ToolButton{};
}

void ToolBar::SetButton(int index, const ToolButton& button) {
  if (index < 0 || index >= GetCount()) return;
  buttons_[static_cast<std::size_t>(index)] = button;
  rebuild();
}

bool ToolBar::InsertButton(int index, const ToolButton& button) {
  // Unlike the other edits this one accepts index == GetCount(), which appends.
  if (index < 0 || index > GetCount()) return false;
  buttons_.insert(buttons_.begin() + index, button);
  rebuild();
  return true;
}

bool ToolBar::DeleteButton(int index) {
  if (index < 0 || index >= GetCount()) return false;
  buttons_.erase(buttons_.begin() + index);
  rebuild();
  return true;
}

// One rebuild gives what a rebuild after each deletion gives: a bar that only shrinks keeps every
// remaining position's enabled state from before the first.
int ToolBar::DeleteCommandButtons(const std::vector<int>& ids) {
  int deleted = 0;
  for (int id : ids) {
    const int index = CommandToIndex(id);
    if (index < 0) continue;
    buttons_.erase(buttons_.begin() + index);
    ++deleted;
  }
  if (deleted > 0) rebuild();
  return deleted;
}

void ToolBar::SetButtonText(int index, const std::string& text) {
  if (index < 0 || index >= GetCount()) return;
  buttons_[static_cast<std::size_t>(index)].text = text;
  rebuild();
}

void ToolBar::SetButtonState(int index, unsigned state) {
  if (index < 0 || index >= GetCount()) return;
  buttons_[static_cast<std::size_t>(index)].state = state;
  rebuild();
}

// actions_ runs parallel to buttons_, separators included, because rebuild pushes one action per
// entry. ToolTipAt relies on the same pairing.
QAction* ToolBar::buttonAction(int index) const {
  return index >= 0 && index < static_cast<int>(actions_.size()) ? actions_[static_cast<std::size_t>(index)]
                                                                 : nullptr;
}

Rect ToolBar::GetItemRect(int index) const {
  QAction* a = buttonAction(index);
  if (!a || !a->isVisible()) return {};
  QWidget* w = widgetForAction(a);
  if (!w) return {};
  QRect r = w->geometry();
  // Rect excludes its right and bottom edges, while QRect::right() is the last pixel inside. Left
  // 10 and width 50 must give 60, where r.right() would give 59.
  return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void ToolBar::SetButtonSizes(int width, int height) {
  buttonWidth_ = width;
  buttonHeight_ = height;
  rebuild();
}

std::string ToolBar::ToolTipAt(const QPoint& pos) const {
  QAction* a = actionAt(pos);
  if (!a) return {};
  for (std::size_t i = 0; i < actions_.size(); ++i)
    if (actions_[i] == a) return buttons_[i].tip;
  return {};
}

// Answers tool tip requests itself from the button list, and keeps the event filter on whichever
// top-level window the bar currently sits in.
bool ToolBar::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    std::string tip = ToolTipAt(he->pos());
    if (tip.empty()) QToolTip::hideText();
    else QToolTip::showText(he->globalPos(), QString::fromStdString(tip), this);
    return true;
  }
  switch (e->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
      // The bar may be moved to another window, so the filter is taken off the old one before it
      // goes on the new. A bar that is its own window needs no filter.
      if (window() != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        if (watchedWindow_ != this) watchedWindow_->installEventFilter(this);
      }
      break;
    case QEvent::Leave:
      // Deferred to the event loop so that the check sees the hover flags as they stand after the
      // leave has been handled. With `this` as context the call is dropped if the bar is gone by
      // then.
      QTimer::singleShot(0, this, [this] { clearStaleHover(); });
      break;
    default:
      break;
  }
  return QToolBar::event(e);
}

bool ToolBar::eventFilter(QObject* watched, QEvent* e) {
  if (watched == watchedWindow_) {
    switch (e->type()) {
      case QEvent::WindowBlocked:
      case QEvent::WindowUnblocked:
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
        clearStaleHover();
        break;
      default:
        break;
    }
  }
  return QToolBar::eventFilter(watched, e);
}

// Takes the hover look off buttons the mouse is no longer really over, for instance when a modal
// dialog opened while a button was hovered and its own leave event did not come. A button keeps
// the look only if the window takes input and the cursor lies inside it.
void ToolBar::clearStaleHover() {
  QWidget* top = window();
  const bool takesInput = top && top->isActiveWindow() && !QApplication::activePopupWidget() &&
                          (!QApplication::activeModalWidget() || QApplication::activeModalWidget() == top);
  const QPoint cursor = QCursor::pos();
  for (QToolButton* b : findChildren<QToolButton*>()) {
    if (!b->testAttribute(Qt::WA_UnderMouse)) continue;
    if (takesInput && b->isVisible() && b->rect().contains(b->mapFromGlobal(cursor))) continue;
    b->setAttribute(Qt::WA_UnderMouse, false);
    // Clearing the attribute alone leaves the button's other hover state as it was, so it also
    // gets the leave event it missed and a repaint.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(b, &leave);
    b->update();
  }
}

// Throws away the actions and makes new ones from buttons_. The mutators call it after changing
// the list, which keeps the two vectors in step.
void ToolBar::rebuild() {
  std::vector<bool> enabled;
  for (QAction* a : actions_) enabled.push_back(a->isEnabled());
  clear();
  // clear() only removes the actions from the bar. They are deleted later because a rebuild may be
  // started by the handler of one of these very actions.
  for (QAction* a : actions_) a->deleteLater();
  actions_.clear();
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const ToolButton& b = buttons_[i];
    // A button without text shows its tip as label, unless an icon is found for it below.
    QAction* a = b.style & kTbStyleSeparator ? addSeparator() : addAction(QString::fromStdString(b.text.empty() ? b.tip : b.text));
    if (!(b.style & kTbStyleSeparator)) {
      setActionId(a, b.id);
      a->setCheckable((b.style & kTbStyleCheck) != 0);
      a->setChecked((b.state & kTbStateChecked) != 0);
      // Positions that existed before keep the enabled state the last update pass gave them; only
      // those beyond the old count read the state flag. With 3 old actions and 4 buttons,
      // positions 0 to 2 carry over and 3 uses kTbStateEnabled.
      a->setEnabled(i < enabled.size() ? enabled[i] : (b.state & kTbStateEnabled) != 0);
      a->setToolTip(QString::fromStdString(b.tip));
      if (QIcon icon = ThemeIcon(b.icon); !icon.isNull()) {
        a->setIcon(icon);
        if (auto* tb = qobject_cast<QToolButton*>(widgetForAction(a))) tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
      }
      if (QWidget* w = widgetForAction(a); w && buttonWidth_ > 0 && !b.text.empty())
        w->setFixedSize(buttonWidth_, buttonHeight_);
    }
    a->setVisible(!(b.state & kTbStateHidden));
    actions_.push_back(a);
  }
  // Buttons send commands only when the bar's window is a frame. Otherwise connectedTo_ stays
  // null, which tells addBar to rebuild once the bar has been added.
  connectedTo_ = nullptr;
  if (auto* f = dynamic_cast<FrameWindow*>(window())) {
    for (QAction* a : actions_)
      if (actionId(a)) QObject::connect(a, &QAction::triggered, f, [f, id = actionId(a)] { f->SendCommand(id); });
    connectedTo_ = f;
  }
}

// ---- FrameWindow ----------------------------------------------------------------------------------

FrameWindow::FrameWindow(QWidget* parent) : QMainWindow(parent) {
  idle_ = new QTimer(this);
  idle_->setInterval(200);
  QObject::connect(idle_, &QTimer::timeout, this, [this] { RunIdle(); });
  idle_->start();
  statusBar()->installEventFilter(this);
}

FrameWindow::~FrameWindow() = default;

std::vector<CmdTarget*> FrameWindow::RouteTargets() { return {this}; }

// The order of RouteTargets decides: the first target that handles the id ends the search, and
// null entries are skipped.
bool FrameWindow::SendCommand(int id) {
  for (CmdTarget* t : RouteTargets())
    if (t && t->OnCmdMsg(id, nullptr)) return true;
  return false;
}

CmdUI FrameWindow::UpdateCommand(int id) {
  CmdUI ui(id);
  for (CmdTarget* t : RouteTargets())
    if (t && t->OnCmdMsg(id, &ui)) return ui;
  // A command that no target knows is greyed, so a menu item without a handler cannot be chosen
  // after an update pass.
  ui.enabled = false;
  return ui;
}

// Brings a menu and its sub-menus up to date by asking for the state of each command. The loop
// walks the list actions() returned, so taking an item out of the menu does not disturb it.
void FrameWindow::updateMenu(QMenu* m) {
  if (!m) return;
  for (QAction* a : m->actions()) {
    if (a->menu()) {
      a->setEnabled(true);  // a popup's own state is set again by each pass (OnInitMenuPopup may grey it)
      updateMenu(a->menu());
      continue;
    }
    int id = actionId(a);
    if (!id || a->isSeparator()) continue;
    CmdUI ui = UpdateCommand(id);
    if (ui.removed) {
      m->removeAction(a);
      a->deleteLater();
      continue;
    }
    a->setEnabled(ui.enabled);
    // Checkable is switched on only once an updater has set a check state, so plain commands do
    // not toggle when chosen.
    if (ui.checkSet) {
      a->setCheckable(true);
      a->setChecked(ui.checked != 0);
    }
    if (ui.textSet) a->setText(QString::fromStdString(ui.text));
  }
}

void FrameWindow::updateBar(ToolBar* bar) {
  for (int i = 0; i < bar->GetCount(); ++i) {
    QAction* a = bar->buttonAction(i);
    // Separators never get an id in rebuild, so they give 0 and are left alone.
    int id = actionId(a);
    if (!id) continue;
    CmdUI ui = UpdateCommand(id);
    a->setEnabled(ui.enabled);
    if (ui.checkSet) a->setChecked(ui.checked != 0);
  }
}

void FrameWindow::RunIdle() {
  // Only the menu bar's direct children are listed, since updateMenu descends into the sub-menus
  // itself.
  for (QMenu* m : menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) updateMenu(m);
  for (ToolBar* b : bars_) updateBar(b);
  for (const auto& [id, lock] : lockPanes_)
    if (QLabel* l = pane(id)) {
      // A key whose state cannot be read counts as off. The text is set only when it differs,
      // which spares the status bar needless work on each pass.
      const QString text = LockKeyState(lock.first).value_or(false) ? lock.second : QString();
      if (l->text() != text) l->setText(text);
    }
  if (idleHook) idleHook(0);
}

// Needs the pane to exist already, so call it after setIndicators; an unknown id is ignored.
void FrameWindow::setLockIndicator(int id, LockKey key, const std::string& caption) {
  QLabel* l = pane(id);
  if (!l) return;
  const QString text = QString::fromStdString(caption);
  // Reserves room for the caption plus one average character on either side, so the pane does not
  // shrink when the key is off and its text is empty. A 30 pixel caption with 7 pixel characters
  // gives 44.
  l->setMinimumWidth(l->fontMetrics().horizontalAdvance(text) + 2 * l->fontMetrics().averageCharWidth());
  l->setAlignment(Qt::AlignCenter);
  lockPanes_[id] = {key, text};
  l->setText(LockKeyState(key).value_or(false) ? text : QString());
}

void FrameWindow::wireAction(QAction* a) {
  int id = actionId(a);
  if (id) QObject::connect(a, &QAction::triggered, this, [this, id] { SendCommand(id); });
}

namespace {
// Separators get their id but no wiring, so they can be found by id yet send nothing. Popups are
// filled recursively and get neither.
void fillMenu(QMenu* menu, const std::vector<MenuItem>& items, const std::function<void(QAction*)>& wire) {
  for (const MenuItem& it : items) {
    QAction* a;
    if (it.separator) {
      a = menu->addSeparator();
    } else if (it.isPopup()) {
      QMenu* sub = menu->addMenu(QString::fromStdString(it.caption));
      fillMenu(sub, it.children, wire);
      continue;
    } else {
      a = menu->addAction(QString::fromStdString(it.caption));
    }
    setActionId(a, it.id);
    if (!it.separator) wire(a);
  }
}
}  // namespace

// Nothing is wired here, so choosing an item sends no command by itself; the caller acts on the
// chosen action. With a null parent the caller also has to delete the menu.
QMenu* buildPopupMenu(const std::vector<MenuItem>& items, QWidget* parent) {
  auto* menu = new QMenu(parent);
  fillMenu(menu, items, [](QAction*) {});
  return menu;
}

void FrameWindow::setMenu(const std::vector<MenuItem>& menu) {
  menuBar()->clear();
  for (const MenuItem& top : menu) {
    QMenu* m = new QMenu(QString::fromStdString(top.caption), menuBar());
    menuBar()->addMenu(m);
    fillMenu(m, top.children, [this](QAction* a) { wireAction(a); });
    // The states are refreshed before OnInitMenuPopup runs, so what that hook changes, a greyed
    // popup say, is what the operator sees.
    QObject::connect(m, &QMenu::aboutToShow, this, [this, m] {
      updateMenu(m);
      OnInitMenuPopup(m);
    });
    // This search is recursive and therefore has to follow fillMenu, which creates the nested
    // menus.
    for (QMenu* sub : m->findChildren<QMenu*>())
      QObject::connect(sub, &QMenu::aboutToShow, this, [this, sub] {
        updateMenu(sub);
        OnInitMenuPopup(sub);
      });
  }
}

QMenu* FrameWindow::menuAt(int position) const {
  auto list = menuBar()->actions();
  return position >= 0 && position < list.size() ? list[position]->menu() : nullptr;
}

int FrameWindow::menuCount() const { return static_cast<int>(menuBar()->actions().size()); }

void FrameWindow::addBar(ToolBar* bar, Qt::ToolBarArea area) {
  bars_.push_back(bar);
  addToolBar(area, bar);
  bar->setParent(this);
  // Connects the buttons now that the bar belongs to the frame (unless they were made in it).
  if (bar->GetCount() > 0 && bar->connectedTo_ != this) bar->rebuild();
}

void FrameWindow::showBar(ToolBar* bar, bool show) {
  bar->setVisible(show);
  recalcLayout();
}

// Replaces the panes; QLabel pointers obtained from pane() earlier become invalid. The
// kIdSeparator pane stretches and is the one setMessageText writes to, while the others are
// permanent widgets at the right. The filter on each label lets double clicks on a pane be
// reported as well.
void FrameWindow::setIndicators(const std::vector<int>& ids) {
  indicators_ = ids;
  for (auto& [id, label] : panes_) delete label;
  panes_.clear();
  for (int id : ids) {
    auto* label = new QLabel(statusBar());
    label->setObjectName(QString::number(id));
    if (id == kIdSeparator) statusBar()->addWidget(label, 1);
    else statusBar()->addPermanentWidget(label);
    label->installEventFilter(this);
    panes_[id] = label;
  }
}

QLabel* FrameWindow::pane(int id) const {
  auto it = panes_.find(id);
  return it == panes_.end() ? nullptr : it->second;
}

void FrameWindow::setPaneWidth(int id, int width) {
  if (QLabel* l = pane(id)) {
    l->setFixedWidth(width);
    l->setFrameStyle(QFrame::NoFrame);
  }
}

// A null icon clears the label and makes paneHasIcon answer false; the flag is kept apart because
// the label alone does not tell callers an icon was set.
void FrameWindow::setPaneIcon(int id, const QIcon& icon) {
  QLabel* l = pane(id);
  if (!l) return;
  paneIcon_[id] = !icon.isNull();
  if (icon.isNull()) l->clear();
  else l->setPixmap(icon.pixmap(16, 16));
}

bool FrameWindow::paneHasIcon(int id) const {
  auto it = paneIcon_.find(id);
  return it != paneIcon_.end() && it->second;
}

Rect FrameWindow::paneRect(int id) const {
  QLabel* l = pane(id);
  if (!l) return {};
  QRect r = l->geometry();
  return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void FrameWindow::setMessageText(const std::string& text) {
  if (QLabel* l = pane(kIdSeparator)) l->setText(QString::fromStdString(text));
}

// Sizes ideal_ to the column count, so it must run before setColumnInfo, which ignores columns
// outside that range. The caller adds the column widgets.
QSplitter* FrameWindow::createSplitter(int columns) {
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName("59648");
  splitter_->setChildrenCollapsible(true);
  ideal_.assign(static_cast<std::size_t>(columns), 0);
  setCentralWidget(splitter_);
  return splitter_;
}

void FrameWindow::setColumnInfo(int column, int ideal, int minimum) {
  if (column < 0 || column >= static_cast<int>(ideal_.size())) return;
  ideal_[static_cast<std::size_t>(column)] = ideal;
  // The minimum goes straight to the widget and is not stored, so the column's widget must already
  // be in the splitter for it to take effect.
  if (QWidget* w = splitter_ ? splitter_->widget(column) : nullptr) w->setMinimumWidth(minimum);
}

void FrameWindow::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (layoutPending_) recalcLayout();
  // The windows opened before the frame came up ("Devices not manageable" at start-up, say) stay in
  // front of it.
  if (e->spontaneous()) return;
  // Forces the native window into being, as windowHandle() below would otherwise be able to return
  // null.
  winId();
  QPointer<Dialog> last;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = dynamic_cast<Dialog*>(w);
    // Leaves only visible dialogs that have a native window but neither a parent nor an owner yet;
    // existing ownership is not changed.
    if (!d || !d->isVisible() || d->parentWidget() || !d->windowHandle() || d->windowHandle()->transientParent()) continue;
    d->windowHandle()->setTransientParent(windowHandle());
    last = d;
  }
  // Raised from the event loop, after this show has been dealt with. The QPointer turns null if
  // the dialog is deleted in the meantime.
  if (last)
    QTimer::singleShot(0, this, [last] {
      if (!last || !last->isVisible()) return;
      last->raise();
      if (last->windowType() != Qt::Tool) last->activateWindow();
    });
}

void FrameWindow::recalcLayout() {
  if (!splitter_) return;
  // The columns are laid out once the splitter has its width.
  layoutPending_ = !isVisible();
  if (layoutPending_) return;
  // Applies pending layout changes first, so that splitter_->width() is the current width.
  if (QLayout* l = layout()) l->activate();
  QList<int> sizes;
  bool any = false;
  for (int w : ideal_) {
    sizes << w;
    any = any || w > 0;
  }
  // With no ideal width set the splitter keeps its own division.
  if (any) {
    // The last column takes what the others leave.
    int total = splitter_->width();
    int used = 0;
    for (int i = 0; i + 1 < sizes.size(); ++i) used += sizes[i];
    // Two columns with ideals 200 and 0 in a 1000 pixel splitter with a 5 pixel handle give the
    // last one 795. It never gets less than its own ideal here.
    if (total > used && sizes.size() > 1) sizes.back() = std::max(sizes.back(), total - used - splitter_->handleWidth());
    splitter_->setSizes(sizes);
  }
}

bool FrameWindow::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonDblClick) {
    QWidget* w = qobject_cast<QWidget*>(watched);
    if (w == statusBar() || (w && w->parentWidget() == statusBar())) {
      auto* me = static_cast<QMouseEvent*>(e);
      // A click on a pane arrives in the label's coordinates and is mapped to those of the status
      // bar, so OnStatusDoubleClick can compare it with paneRect.
      QPoint p = w == statusBar() ? me->position().toPoint() : w->mapTo(statusBar(), me->position().toPoint());
      OnStatusDoubleClick(p);
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

// False for a null widget or when the file cannot be written.
bool renderToPng(QWidget* w, const std::string& path) {
  if (!w) return false;
  QPixmap pm = w->grab();
  return pm.save(QString::fromStdString(path), "PNG");
}

}  // namespace nbx::ui
