#pragma once
// Small controls shared by the console's dialogs, sheets and views: a colour button, a static text
// that behaves as a link, a tab control whose tabs can be disabled, and depth-first navigation
// over a tree control's items. Each control object attaches to a control that a dialog template
// made (SubclassDlgItem) and takes over its look and input from then on.
#include <QObject>

#include <cstdint>
#include <string>

#include "platform/ui/tree_ctrl.h"

class QPushButton;
class QLabel;
class QTabBar;
class QWidget;
class QPainter;
class QRect;

namespace nbx::ui {
class DataExchange;
class Dialog;
}  // namespace nbx::ui

// A push button showing a swatch of its colour; a click lets the operator choose another one.
class CColorButton : public QObject {
 public:
  CColorButton();
  ~CColorButton() override;

  // Attaches to the button `id` of `parent`; false when there is none.
  bool SubclassDlgItem(int id, QWidget* parent);
  bool Attach(QPushButton* button);
  QPushButton* GetButton() const { return button_; }

  // Windows colour value (red in the low byte); -1 until set.
  std::uint32_t GetColor() const { return color_; }
  // Stores the colour and redraws the swatch when it differs; answers the previous colour.
  std::uint32_t SetColor(std::uint32_t color);
  // The standard colour dialog, owned by the button's window; OK sets the chosen colour.
  void OnClicked();

 private:
  void drawSwatch();
  QPushButton* button_ = nullptr;
  std::uint32_t color_ = 0xFFFFFFFFu;
  class QPixmap* swatch_ = nullptr;
};

// The colour of the colour button `id` to `color` when the exchange saves, the other way when it
// loads. The button is attached beforehand.
void DDX_ColorButton(nbx::ui::DataExchange& dx, int id, std::uint32_t& color);

// A static text that opens its link when clicked: blue, purple once followed, underlined, with the
// hand cursor.
class CStaticLink : public QObject {
 public:
  static constexpr std::uint32_t kUnvisitedColor = 0xFF0000;  // blue
  static constexpr std::uint32_t kVisitedColor = 0x800080;    // purple

  explicit CStaticLink(const std::string& link = {}, bool deleteOnDestroy = false);
  ~CStaticLink() override;

  bool SubclassDlgItem(int id, QWidget* parent);
  bool Attach(QLabel* label);
  QLabel* GetLabel() const { return label_; }

  std::string GetLink() const { return link_; }
  void SetLink(const std::string& link) { link_ = link; }
  std::uint32_t GetLinkColor() const { return color_; }

  // The link; else the string of the control's id; else the control's text. Empty: nothing is
  // opened. A failure beeps; a success turns the link purple.
  void OnLButtonDown();

 protected:
  bool eventFilter(QObject* watched, class QEvent* event) override;

 private:
  void applyLinkLook();
  QLabel* label_ = nullptr;
  std::string link_;
  std::uint32_t color_ = kUnvisitedColor;
  bool deleteOnDestroy_ = false;
};

// A tab control whose derived classes say which tabs are enabled. Disabled tabs are drawn engraved,
// refuse clicks and are skipped by the keyboard: Left and Right without wrapping, and the property
// sheet's Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+Page Down and Ctrl+Page Up with wrapping.
class CTabCtrlWithDisable : public QObject {
 public:
  CTabCtrlWithDisable();
  ~CTabCtrlWithDisable() override;

  virtual bool IsTabEnabled(int tab) = 0;
  virtual void DrawTabText(QPainter& painter, const QRect& rect, const std::string& text, bool disabled);

  // Attaches to the tab control `id` of `parent` (a tab bar, or a tab widget's bar); when tab 0 is
  // disabled, selects the next enabled tab. 0 when there is no such control, else 1.
  int SubclassDlgItem(int id, QWidget* parent);
  QTabBar* GetTabBar() const { return bar_; }

  // The nearest enabled tab after (before) `from`; past the end the search wraps when asked and
  // stops otherwise; -1 when none.
  int NextEnabledTab(int from, bool wrap);
  int PrevEnabledTab(int from, bool wrap);
  // Asks the dialog (selection changing: a negative answer refuses), selects the tab and tells the
  // dialog it changed. 1 when selected, 0 when refused.
  int SelectTab(int index);

 protected:
  bool eventFilter(QObject* watched, class QEvent* event) override;

 private:
  void paintTabs();
  nbx::ui::Dialog* owner() const;
  QTabBar* bar_ = nullptr;
  QWidget* window_ = nullptr;
  int id_ = 0;
};

// Depth-first navigation over a tree control; item 0 means none.
nbx::ui::HTreeItem GetNextTreeItem(const nbx::ui::TreeCtrl& tree, nbx::ui::HTreeItem item);
nbx::ui::HTreeItem GetPreviousTreeItem(const nbx::ui::TreeCtrl& tree, nbx::ui::HTreeItem item);
// The last item, depth first, of the level that starts with `item` (0 or kTviRoot: the top level).
nbx::ui::HTreeItem GetLastTreeItem(const nbx::ui::TreeCtrl& tree, nbx::ui::HTreeItem item);
nbx::ui::HTreeItem GetLastSiblingTreeItem(const nbx::ui::TreeCtrl& tree, nbx::ui::HTreeItem item);
nbx::ui::HTreeItem WalkTreeItem(const nbx::ui::TreeCtrl& tree, nbx::ui::HTreeItem item, bool backwards);
