/*
 * Turns a tree of Item values, put together by small factory functions, into the widgets and
 * layouts of a Dialog. build() hands the tree to a Builder, whose root() either places the
 * children by coordinates or nests them in box and form layouts. Both ways end in control(), which
 * makes one widget, registers it under its id and goes through boxOf() for the contents of groups
 * and tabs. The order of the items matters, because a label's key goes to a focusable control made
 * after it. A tree of the wrong shape throws std::logic_error midway, when earlier widgets may
 * already exist in the dialog.
 */
#include "platform/ui/layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStyle>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <stdexcept>

#include "platform/ui/check_list.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/tree_ctrl.h"

namespace nbx::ui::layout {
namespace {

// Sets only what the factories share. Other members, such as stretch, the size, strings and
// maxChars, keep the defaults of Item unless they are set on the result.
Item make(Kind kind, int id, std::string text, unsigned style, std::vector<Item> children = {}) {
  Item i;
  i.kind = kind;
  i.id = id;
  i.text = std::move(text);
  i.style = style;
  i.children = std::move(children);
  return i;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Serves one build() call: the label waiting for its control is carried along through all nested
// boxes, so a label in one row can find its control in the next.
class Builder {
 public:
  explicit Builder(Dialog& d) : dialog_(d) {}

  // A control (a group included) as a child of `parent`.
  QWidget* control(const Item& it, QWidget* parent) {
    QWidget* w = nullptr;
    switch (it.kind) {
      case Kind::Label: {
        auto* l = new QLabel(qs(it.text), parent);
        if (it.style & kCenter) l->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        // Tested after kCenter, so kTop wins when both bits are set.
        if (it.style & kTop) l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (it.style & kWordWrap) l->setWordWrap(true);
        if (it.style & kSunken) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (it.style & kPlainText) l->setTextFormat(Qt::PlainText);
        if (it.style & kSelectable) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        w = l;
        break;
      }
      case Kind::Edit: {
        // The multi-line form looks only at kReadOnly; kPassword and maxChars apply to the
        // single-line edit below.
        if (it.style & kMultiLine) {
          auto* p = new QPlainTextEdit(parent);
          if (it.style & kReadOnly) p->setReadOnly(true);
          // Tab moves to the next control instead of being typed into the text.
          p->setTabChangesFocus(true);
          w = p;
          break;
        }
        auto* e = new QLineEdit(parent);
        if (it.style & kReadOnly) e->setReadOnly(true);
        if (it.style & kPassword) e->setEchoMode(QLineEdit::Password);
        // A negative maxChars leaves Qt's own limit in place, while 0 is a real limit that admits
        // no text.
        if (it.maxChars >= 0) e->setMaxLength(it.maxChars);
        w = e;
        break;
      }
      case Kind::Button: {
        auto* b = new QPushButton(qs(it.text), parent);
        if (it.style & kDefault) b->setDefault(true);
        w = b;
        break;
      }
      case Kind::Check: w = new QCheckBox(qs(it.text), parent); break;
      case Kind::Radio: w = new QRadioButton(qs(it.text), parent); break;
      case Kind::Combo: {
        auto* c = new QComboBox(parent);
        for (const auto& s : it.strings) c->addItem(qs(s));
        w = c;
        break;
      }
      case Kind::ListBox: {
        auto* l = new QListWidget(parent);
        if (it.style & kMultiSelect) l->setSelectionMode(QAbstractItemView::ExtendedSelection);
        for (const auto& s : it.strings) l->addItem(qs(s));
        w = l;
        break;
      }
      case Kind::CheckList: {
        auto* l = new CheckListBox(parent);
        for (const auto& s : it.strings) l->AddString(s);
        w = l;
        break;
      }
      case Kind::IpAddress: w = new IpAddressCtrl(parent); break;
      case Kind::Icon: {
        auto* l = new QLabel(parent);
        // Any name not listed below shows the information picture.
        QStyle::StandardPixmap sp = QStyle::SP_MessageBoxInformation;
        if (it.text == "warning") sp = QStyle::SP_MessageBoxWarning;
        if (it.text == "question") sp = QStyle::SP_MessageBoxQuestion;
        if (it.text == "critical") sp = QStyle::SP_MessageBoxCritical;
        if (it.text == "computer") sp = QStyle::SP_ComputerIcon;
        if (it.text == "network") sp = QStyle::SP_DriveNetIcon;
        l->setPixmap(parent->style()->standardIcon(sp).pixmap(32, 32));
        w = l;
        break;
      }
      case Kind::Report: {
        auto* l = new ListCtrl(parent);
        l->SetSingleSelection(!(it.style & kMultiSelect));
        if (it.style & kNoSortHeader) l->SetNoSortHeader(true);
        w = l;
        break;
      }
      case Kind::Tree: w = new TreeCtrl(parent); break;
      case Kind::Progress: {
        auto* p = new QProgressBar(parent);
        p->setTextVisible(false);
        w = p;
        break;
      }
      case Kind::Line: {
        auto* f = new QFrame(parent);
        f->setFrameStyle(QFrame::HLine | QFrame::Sunken);
        w = f;
        break;
      }
      case Kind::Group: {
        auto* g = new QGroupBox(qs(it.text), parent);
        // The children are made before the group itself reaches takeMnemonic(), so a label
        // standing in front of the group gives its key to the first focusable control inside. A
        // group without children gets no layout and is just a captioned frame.
        if (!it.children.empty()) g->setLayout(boxOf(it, g, Kind::Column));
        w = g;
        break;
      }
      case Kind::Tabs: {
        auto* t = new QTabWidget(parent);
        // The kind of a child is not looked at: its text becomes the tab's caption and its
        // children a column. The page widget has no id of its own in the dialog.
        for (const Item& p : it.children) {
          auto* pageWidget = new QWidget(t);
          pageWidget->setLayout(boxOf(p, pageWidget, Kind::Column));
          t->addTab(pageWidget, qs(p.text));
        }
        w = t;
        break;
      }
      default:
        // Reached by rows, columns, forms, fields, pages, stretches and empty items, which must be
        // handled by the callers before they get here.
        throw std::logic_error("layout: not a control");
    }
    // Id 0 means that the control is not registered with the dialog, as for fixed texts and
    // frames.
    if (it.id) dialog_.addControl(it.id, w);
    // An explicit hide() survives the showing of the dialog, which otherwise shows its children
    // too.
    if (it.style & kHidden) w->hide();
    if (it.style & kDisabled) w->setEnabled(false);
    // Comes last, when the contents of a group or of tabs have already had their turn at the
    // waiting label.
    takeMnemonic(w);
    return w;
  }

  // A label's "&" marks the key of the control that follows it in the template: the label draws
  // it underlined (not as a literal "&") once it has that control as its buddy.
  void takeMnemonic(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) {
      // A newer label with a key replaces one still waiting, while a label without a key leaves it
      // waiting. In plain text format the "&" is an ordinary character and marks nothing.
      if (l->textFormat() != Qt::PlainText && hasMnemonic(l->text())) pendingLabel_ = l;
      return;
    }
    // Group boxes and widgets that take no focus, such as a progress bar or a line, leave the
    // label waiting for a later control.
    if (!pendingLabel_ || qobject_cast<QGroupBox*>(w) || w->focusPolicy() == Qt::NoFocus) return;
    if (!pendingLabel_->buddy()) pendingLabel_->setBuddy(w);
    pendingLabel_ = nullptr;
  }
  // "R&&D" has no key, "Save && e&xit" has one at the x. An "&" at the very end has no character
  // to mark and does not count.
  static bool hasMnemonic(const QString& text) {
    for (int i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '&') continue;
      if (text[i + 1] != '&') return true;
      ++i;  // "&&" is a plain "&"
    }
    return false;
  }

  // The children of `it` in a box of `kind` (a row or a column) on `parent`.
  QLayout* boxOf(const Item& it, QWidget* parent, Kind kind) {
    if (kind == Kind::Form) return formOf(it, parent);
    QBoxLayout* box = kind == Kind::Row ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    for (const Item& c : it.children) add(box, c, parent);
    return box;
  }

  QFormLayout* formOf(const Item& it, QWidget* parent) {
    auto* form = new QFormLayout;
    for (const Item& f : it.children) {
      // An empty item drops the whole row, so an optional field is left out by wrapping the field
      // and not its control: an empty control would throw in control().
      if (f.kind == Kind::None) continue;
      if (f.kind != Kind::Field || f.children.size() != 2) throw std::logic_error("layout: a form holds fields");
      const Item& l = f.children[0];
      const Item& c = f.children[1];
      QLayout* sub = nullptr;
      QWidget* cw = nullptr;
      if (isLayout(c.kind))
        sub = boxOf(c, parent, c.kind);
      else
        cw = control(c, parent);
      // Without a label the control or layout spans both columns of the form.
      if (l.kind == Kind::None) {
        if (sub) form->addRow(sub); else form->addRow(cw);
      } else if (l.kind == Kind::Label && l.id == 0 && l.style == 0) {
        // For a bare text Qt makes the label itself and, when the field is a widget, sets that as
        // its buddy. A label with an id or a style has to go through control() to be registered
        // and styled.
        if (sub) form->addRow(qs(l.text), sub); else form->addRow(qs(l.text), cw);
      } else {
        QWidget* lw = control(l, parent);
        // The field's control was made first: the label's key goes to it.
        if (pendingLabel_ == lw) {
          if (QWidget* buddy = cw ? cw : firstFocusable(sub)) pendingLabel_->setBuddy(buddy);
          // Cleared even when no buddy was found, or the key would go to a control of a later row.
          pendingLabel_ = nullptr;
        }
        if (sub) form->addRow(lw, sub); else form->addRow(lw, cw);
      }
    }
    return form;
  }

  // Searches in layout order and enters nested layouts, but not the contents of a widget such as a
  // group box, whose layout item has no layout() of its own. A null layout gives nullptr.
  static QWidget* firstFocusable(QLayout* layout) {
    for (int i = 0; layout && i < layout->count(); ++i) {
      QLayoutItem* item = layout->itemAt(i);
      if (QWidget* w = item->widget(); w && w->focusPolicy() != Qt::NoFocus) return w;
      if (QWidget* w = firstFocusable(item->layout())) return w;
    }
    return nullptr;
  }

  static bool isLayout(Kind k) { return k == Kind::Row || k == Kind::Column || k == Kind::Form; }

  void add(QBoxLayout* box, const Item& c, QWidget* parent) {
    switch (c.kind) {
      case Kind::None: return;
      case Kind::Stretch: box->addStretch(c.stretch); return;
      case Kind::Row:
      case Kind::Column:
      case Kind::Form: box->addLayout(boxOf(c, parent, c.kind), c.stretch); return;
      default: {
        QWidget* w = control(c, parent);
        // With kAlignLeft the widget keeps its preferred width at the left edge; the empty
        // alignment lets it fill its cell.
        box->addWidget(w, c.stretch, (c.style & kAlignLeft) ? Qt::AlignLeft : Qt::Alignment());
      }
    }
  }

  void placeAll(const Item& it, QWidget* parent) {
    for (const Item& c : it.children) {
      if (c.kind == Kind::None) continue;
      QWidget* w = control(c, parent);
      // An item without a rectangle still becomes a registered control; it just gets no geometry
      // here.
      if (!c.placed) continue;
      // A line is drawn two pixels high however thin its rectangle.
      int h = dluY(c.h) + (c.kind == Kind::Line ? 1 : 0);
      w->setGeometry(dluX(c.x), dluY(c.y), dluX(c.w), h);
    }
  }

  // A template in dialog units sets the dialog's size only when both measures are above 0. In the
  // other cases the layout decides, and a lone control is wrapped in a column to have one.
  void root(const Item& it) {
    switch (it.kind) {
      case Kind::Fixed:
        placeAll(it, &dialog_);
        if (it.w > 0 && it.h > 0) {
          if (it.style & kFixedSize)
            dialog_.setFixedSize(dluX(it.w), dluY(it.h));
          else
            dialog_.resize(dluX(it.w), dluY(it.h));
        }
        return;
      case Kind::Row:
      case Kind::Column:
      case Kind::Form:
        dialog_.setLayout(boxOf(it, &dialog_, it.kind));
        return;
      default: {
        auto* box = new QVBoxLayout;
        add(box, it, &dialog_);
        dialog_.setLayout(box);
      }
    }
  }

 private:
  Dialog& dialog_;
  // The last label with a key that has no control yet, or null. It is not owned.
  QLabel* pendingLabel_ = nullptr;
};

}  // namespace

Item row(std::vector<Item> children) { return make(Kind::Row, 0, {}, 0, std::move(children)); }
Item column(std::vector<Item> children) { return make(Kind::Column, 0, {}, 0, std::move(children)); }
Item form(std::vector<Item> fields) { return make(Kind::Form, 0, {}, 0, std::move(fields)); }
Item field(const std::string& text, Item control) { return field(label(text), std::move(control)); }
Item field(Item labelItem, Item control) {
  return make(Kind::Field, 0, {}, 0, {std::move(labelItem), std::move(control)});
}
Item group(const std::string& caption, std::vector<Item> children) { return group(0, caption, std::move(children)); }
Item group(int id, const std::string& caption, std::vector<Item> children) {
  return make(Kind::Group, id, caption, 0, std::move(children));
}
Item tabs(int id, std::vector<Item> pages) { return make(Kind::Tabs, id, {}, 0, std::move(pages)); }
Item page(const std::string& caption, std::vector<Item> children) {
  return make(Kind::Page, 0, caption, 0, std::move(children));
}
Item stretch(int factor) {
  Item i = make(Kind::Stretch, 0, {}, 0);
  i.stretch = factor;
  return i;
}
Item fixed(int width, int height, std::vector<Item> children, unsigned style) {
  Item i = make(Kind::Fixed, 0, {}, style, std::move(children));
  i.w = width;
  i.h = height;
  return i;
}
// The item is an argument and so is built either way; a false condition only swaps it for a
// default Item.
Item when(bool condition, Item item) { return condition ? std::move(item) : Item{}; }

Item label(const std::string& text, unsigned style) { return make(Kind::Label, 0, text, style); }
Item label(int id, const std::string& text, unsigned style) { return make(Kind::Label, id, text, style); }
Item edit(int id, unsigned style) { return make(Kind::Edit, id, {}, style); }
Item button(int id, const std::string& text, unsigned style) { return make(Kind::Button, id, text, style); }
Item check(int id, const std::string& text, unsigned style) { return make(Kind::Check, id, text, style); }
Item radio(int id, const std::string& text, unsigned style) { return make(Kind::Radio, id, text, style); }
Item combo(int id, unsigned style) { return make(Kind::Combo, id, {}, style); }
Item listBox(int id, unsigned style) { return make(Kind::ListBox, id, {}, style); }
Item checkList(int id, unsigned style) { return make(Kind::CheckList, id, {}, style); }
Item ipAddress(int id, unsigned style) { return make(Kind::IpAddress, id, {}, style); }
Item icon(int id, const std::string& name, unsigned style) { return make(Kind::Icon, id, name, style); }
Item report(int id, unsigned style) { return make(Kind::Report, id, {}, style); }
Item tree(int id, unsigned style) { return make(Kind::Tree, id, {}, style); }
Item progress(int id, unsigned style) { return make(Kind::Progress, id, {}, style); }
Item hline(int id, unsigned style) { return make(Kind::Line, id, {}, style); }

// Meant for one call per dialog: Qt refuses a second layout on a widget that already has one.
void build(Dialog& dialog, const Item& root) { Builder(dialog).root(root); }

void build(Dialog& dialog, const std::string& caption, const Item& root) {
  Builder(dialog).root(root);
  // A property page keeps its caption apart from the window text, so it is set through
  // SetCaption() there.
  if (auto* page = dynamic_cast<PropertyPage*>(&dialog))
    page->SetCaption(caption);
  else
    dialog.SetWindowText(caption);
}

}  // namespace nbx::ui::layout
