#pragma once
// Stands in for the dialog templates of the resource script: a template is written as a declaration
// of rows, columns, forms, groups, tabs and stretch, each control given by its id, kind, text and
// style in the order the template lists it. build() makes the controls as children of a Dialog or
// a PropertyPage (their ids as object names, so GetDlgItem and the data exchange find them) and
// lays them out; a template in dialog units (fixed) places each control at its rectangle instead.
// A report list is the ListCtrl stand-in, a tree the TreeCtrl one.
//
// Use:
//   using namespace nbx::ui::layout;
//   build(*this, "User", column({
//       label("Select user:"),
//       combo(IDC_LOGIN_USER),
//       row({button(IDC_LOGIN, "Login", kDefault), button(IDC_CANCEL, "Cancel")}),
//   }));
//   build(*this, form({field("Name:", edit(IDC_NAME).limit(16)), field("Comments:", edit(IDC_COMMENTS))}));
//   build(*this, fixed(215, 95, {label(IDC_TEXT, "", kSunken | kWordWrap).at(7, 7, 202, 81)}, kFixedSize));
// The controls are found afterwards by id: item<QComboBox>(IDC_LOGIN_USER).
#include <initializer_list>
#include <string>
#include <vector>


namespace nbx::ui {

class Dialog;

// Dialog units of the templates (a font of 8 points: 4 horizontal units are 6 pixels, 8 vertical 13).
inline int dluX(int x) { return x * 3 / 2; }
inline int dluY(int y) { return y * 13 / 8; }

namespace layout {

enum class Kind {
  None,
  Label,
  Edit,
  Button,
  Check,
  Radio,
  Combo,
  ListBox,
  CheckList,
  IpAddress,
  Icon,
  Report,
  Tree,
  Progress,
  Line,
  Group,
  Row,
  Column,
  Form,
  Field,
  Tabs,
  Page,
  Stretch,
  Fixed,
};

// Styles; each applies to the kinds named.
enum : unsigned {
  kDefault = 1u << 0,       // button: the default push button
  kReadOnly = 1u << 1,      // edit
  kPassword = 1u << 2,      // edit: typed characters hidden
  kWordWrap = 1u << 3,      // label
  kCenter = 1u << 4,        // label: text centred
  kTop = 1u << 5,           // label: text at the top left
  kSunken = 1u << 6,        // label: a sunken panel
  kPlainText = 1u << 7,     // label: never rich text
  kSelectable = 1u << 8,    // label: text selectable with the mouse
  kMultiSelect = 1u << 9,   // list box, report: many rows selected at once
  kNoSortHeader = 1u << 10, // report: header clicks sort nothing
  kHidden = 1u << 11,       // any control: hidden at first
  kDisabled = 1u << 12,     // any control: disabled at first
  kAlignLeft = 1u << 13,    // any control in a column: kept at its own width, on the left
  kFixedSize = 1u << 14,    // fixed: the dialog keeps the template's size
  kMultiLine = 1u << 15,    // edit: several lines, Return a new line, scroll bars as needed
};

// One control or one container of a template.
struct Item {
  Kind kind = Kind::None;
  int id = 0;
  std::string text;
  unsigned style = 0;
  int maxChars = -1;
  int stretch = 0;
  bool placed = false;
  int x = 0, y = 0, w = 0, h = 0;  // dialog units, with placed
  std::vector<std::string> strings;
  std::vector<Item> children;

  // The control's rectangle in dialog units (inside a fixed template).
  Item& at(int left, int top, int width, int height) {
    placed = true;
    x = left, y = top, w = width, h = height;
    return *this;
  }
  // Edit: at most n characters.
  Item& limit(int n) {
    maxChars = n;
    return *this;
  }
  // The share of the free room this item takes in its row or column.
  Item& grow(int factor) {
    stretch = factor;
    return *this;
  }
  // Combo, list box: the entries it starts with.
  Item& items(std::vector<std::string> entries) {
    strings = std::move(entries);
    return *this;
  }
};

// ---- containers
Item row(std::vector<Item> children);
Item column(std::vector<Item> children);
// Lines of a label and a field (field()).
Item form(std::vector<Item> fields);
Item field(const std::string& label, Item control);
Item field(Item label, Item control);
// A group box (with a control id when the code changes its caption), its items in a column.
Item group(const std::string& caption, std::vector<Item> children);
Item group(int id, const std::string& caption, std::vector<Item> children);
Item tabs(int id, std::vector<Item> pages);
Item page(const std::string& caption, std::vector<Item> children);
Item stretch(int factor = 1);
// Controls placed at their rectangles (at()); the dialog sized width x height dialog units (none
// when 0).
Item fixed(int width, int height, std::vector<Item> children, unsigned style = 0);
// `item` where `condition` holds, else nothing.
Item when(bool condition, Item item);

// ---- controls
Item label(const std::string& text, unsigned style = 0);
Item label(int id, const std::string& text, unsigned style = 0);
Item edit(int id, unsigned style = 0);
Item button(int id, const std::string& text, unsigned style = 0);
Item check(int id, const std::string& text, unsigned style = 0);
Item radio(int id, const std::string& text, unsigned style = 0);
Item combo(int id, unsigned style = 0);
Item listBox(int id, unsigned style = 0);
// A list box with a check box per item (check_list.h).
Item checkList(int id, unsigned style = 0);
// An IP address control (ip_address.h).
Item ipAddress(int id, unsigned style = 0);
// A static picture: the standard icon named by `name` ("information", "warning", "question",
// "critical", "computer", "network") at 32 x 32 pixels.
Item icon(int id, const std::string& name, unsigned style = 0);
Item report(int id, unsigned style = 0);
Item tree(int id, unsigned style = 0);
Item progress(int id, unsigned style = 0);
Item hline(int id, unsigned style = 0);

// Makes the template's controls in `dialog` and lays them out; with a caption, also the dialog's
// title (a property page's tab caption).
void build(Dialog& dialog, const Item& root);
void build(Dialog& dialog, const std::string& caption, const Item& root);

}  // namespace layout
}  // namespace nbx::ui
