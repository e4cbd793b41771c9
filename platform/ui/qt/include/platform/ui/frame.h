#pragma once
// Stands in for the framework's frame window and what it holds: command targets with command and
// update-UI handlers routed along a chain (the frame gives the chain: active view, document, frame,
// application), a menu bar and tool bars whose items carry their command ids, the update-UI pass
// run at idle (and before a menu opens) over every menu item and button, status panes by id, and a
// static splitter. A QMainWindow underneath; no drawing of our own.
//
//   class CMyFrame : public nbx::ui::FrameWindow {
//     CMyFrame() {
//       onCommand(ID_VIEW_BAR, [this] { toggle(); });
//       onUpdate(ID_VIEW_BAR, [this](nbx::ui::CmdUI& ui) { ui.SetCheck(visible()); });
//       setMenu({popup("&View", {item(ID_VIEW_BAR, "Tool bar")})});
//     }
//   };
// A command with a handler somewhere on the chain and no update handler is enabled; one with
// neither is disabled (as the framework does).
#include <QMainWindow>
#include <QPointer>
#include <QToolBar>

#include <functional>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class QMenu;
class QAction;
class QLabel;
class QSplitter;
class QTimer;

namespace nbx::ui {

// The state an update handler sets for one command.
class CmdUI {
 public:
  explicit CmdUI(int id) : m_nID(id) {}
  void Enable(bool on = true) { enabled = on; }
  void SetCheck(int state = 1) {
    checked = state;
    checkSet = true;
  }
  void SetText(const std::string& t) {
    text = t;
    textSet = true;
  }
  // Asks that the item be taken out of the menu being updated.
  void Remove() { removed = true; }
  int m_nID;
  bool enabled = true;
  int checked = 0;
  bool checkSet = false;
  bool textSet = false;
  bool removed = false;
  std::string text;
};

class CmdTarget {
 public:
  virtual ~CmdTarget() = default;
  void onCommand(int id, std::function<void()> handler) { commands_[id] = std::move(handler); }
  void onUpdate(int id, std::function<void(CmdUI&)> handler) { updates_[id] = std::move(handler); }
  // With ui null: runs the command handler; else the update handler. True when this target has one.
  virtual bool OnCmdMsg(int id, CmdUI* ui);
  bool hasCommand(int id) const { return commands_.count(id) != 0; }

 private:
  std::map<int, std::function<void()>> commands_;
  std::map<int, std::function<void(CmdUI&)>> updates_;
};

// A menu template: items with their command ids, popups, separators (which may carry an id too).
struct MenuItem {
  int id = 0;
  std::string caption;
  bool separator = false;
  std::vector<MenuItem> children;
  bool isPopup() const { return !separator && id == 0; }
};
MenuItem item(int id, const std::string& caption);
MenuItem popup(const std::string& caption, std::vector<MenuItem> children);
MenuItem separator(int id = 0);

// A popup menu of the template's items (ids on the actions as in the frame's menus).
QMenu* buildPopupMenu(const std::vector<MenuItem>& items, QWidget* parent);

// The menu helpers work on positions among a menu's actions (separators included).
int menuItemCount(QMenu* menu);
// The command id at `position` (0 for a popup or a plain separator, -1 outside).
int menuItemId(QMenu* menu, int position);
std::string menuItemCaption(QMenu* menu, int position);  // without the '&' markers
QMenu* subMenuAt(QMenu* menu, int position);
// The position of the first item of `menu` whose caption, '&' markers left out, is `caption`; -1.
int FindMenuItemPosition(QMenu* menu, const std::string& caption);
bool RemoveMenuItemById(QMenu* menu, int id);
bool RemoveMenuItemAt(QMenu* menu, int position);
// Greys (disables) an item by position.
void EnableMenuItemAt(QMenu* menu, int position, bool enable);
bool IsMenuItemEnabledAt(QMenu* menu, int position);

// A tool-bar button as the calling code copies it.
enum : unsigned { kTbStyleButton = 0, kTbStyleSeparator = 1, kTbStyleCheck = 2, kTbStyleGroup = 4 };
enum : unsigned { kTbStateChecked = 1, kTbStateEnabled = 4, kTbStateHidden = 8 };
struct ToolButton {
  int id = 0;
  int image = -1;
  unsigned style = kTbStyleButton;
  unsigned state = kTbStateEnabled;
  std::string text;
  std::string tip;
  std::string icon;  // an icon of the freedesktop theme: the button shows it alone, its caption as tip
};

// The freedesktop icon theme the bars' icons come from when the desktop names none.
inline constexpr const char* kIconTheme = "Adwaita";

// A tool bar whose buttons carry their command ids (actions named by the decimal id).
class ToolBar : public QToolBar {
 public:
  explicit ToolBar(QWidget* parent = nullptr);
  // Loads a button table: 0 in the table is a spacer.
  void LoadButtons(const std::vector<ToolButton>& buttons);
  int GetCount() const { return static_cast<int>(buttons_.size()); }
  int CommandToIndex(int id) const;  // -1 when none
  ToolButton GetButton(int index) const;
  void SetButton(int index, const ToolButton& button);
  bool InsertButton(int index, const ToolButton& button);
  bool DeleteButton(int index);
  // Deletes the button of each command in turn (those the bar has), rebuilding once; the count deleted.
  int DeleteCommandButtons(const std::vector<int>& ids);
  void SetButtonText(int index, const std::string& text);
  void SetButtonState(int index, unsigned state);
  // The button's rectangle in the bar's coordinates (empty for a hidden one).
  Rect GetItemRect(int index) const;
  QAction* buttonAction(int index) const;
  // The button size every text button takes (0: its own).
  void SetButtonSizes(int width, int height);
  // The tip the bar shows for the button under `pos`; empty for none.
  virtual std::string ToolTipAt(const QPoint& pos) const;

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class FrameWindow;  // rebuilds a bar it takes in
  void rebuild();
  // A button keeps its raised look only while the cursor is on it and its window takes input: a
  // menu or a dialog that opened over it took the leave away.
  void clearStaleHover();
  QPointer<QWidget> watchedWindow_;
  std::vector<ToolButton> buttons_;
  std::vector<QAction*> actions_;
  const QWidget* connectedTo_ = nullptr;  // the frame the actions' commands go to, if any
  int buttonWidth_ = 0, buttonHeight_ = 0;
};

// Status panes by id: 0 is the message pane; others are indicators laid out after it.
enum : int { kIdSeparator = 0 };

// The lock keys a status pane can show.
enum class LockKey { Caps, Num, Scroll };
// Whether the key's lock is on, as the display's keyboard lights it; nullopt where the display tells
// nothing (no X11 display).
std::optional<bool> LockKeyState(LockKey key);

class FrameWindow : public QMainWindow, public CmdTarget {
 public:
  explicit FrameWindow(QWidget* parent = nullptr);
  ~FrameWindow() override;

  // ---- commands
  // The targets a command goes to, in order; the default is the frame alone.
  virtual std::vector<CmdTarget*> RouteTargets();
  // Runs the command on the first target that handles it; false when none does.
  bool SendCommand(int id);
  // The update state of a command along the chain.
  CmdUI UpdateCommand(int id);
  // The idle pass: the update-UI of every menu item and tool-bar button, then OnIdleHook.
  void RunIdle();
  // Called at the end of each idle pass (the application's idle handler).
  std::function<void(long)> idleHook;

  // ---- menu
  void setMenu(const std::vector<MenuItem>& menu);
  QMenu* menuAt(int position) const;  // a popup of the menu bar
  int menuCount() const;
  // Before a popup opens (after the update-UI pass over it).
  virtual void OnInitMenuPopup(QMenu* popup) {}

  // ---- tool bars
  void addBar(ToolBar* bar, Qt::ToolBarArea area);
  void showBar(ToolBar* bar, bool show);

  // ---- status panes
  void setIndicators(const std::vector<int>& ids);
  QLabel* pane(int id) const;
  void setPaneWidth(int id, int width);
  void setPaneIcon(int id, const QIcon& icon);
  bool paneHasIcon(int id) const;
  // The pane's rectangle in the status bar's coordinates.
  Rect paneRect(int id) const;
  void setMessageText(const std::string& text);
  // The pane shows `caption` while the key's lock is on and stays blank, at the caption's width,
  // while it is off; the idle pass follows the key.
  void setLockIndicator(int id, LockKey key, const std::string& caption);
  // A double click in the status bar (its coordinates).
  virtual void OnStatusDoubleClick(const QPoint& pos) {}

  // ---- splitter
  QSplitter* createSplitter(int columns);
  QSplitter* splitter() const { return splitter_; }
  void setColumnInfo(int column, int ideal, int minimum);
  void recalcLayout();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void wireAction(QAction* a);
  void updateMenu(QMenu* m);
  void updateBar(ToolBar* bar);
  std::vector<ToolBar*> bars_;
  std::vector<int> indicators_;
  std::map<int, QLabel*> panes_;
  std::map<int, bool> paneIcon_;
  std::map<int, std::pair<LockKey, QString>> lockPanes_;
  QSplitter* splitter_ = nullptr;
  std::vector<int> ideal_;
  bool layoutPending_ = false;
  QTimer* idle_ = nullptr;
};

// Renders a widget (and its children) to a PNG file; false when it cannot be written.
bool renderToPng(QWidget* w, const std::string& path);

}  // namespace nbx::ui
