// Templates declared with the layout builder, built into real widgets offscreen.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "platform/ui/layout.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/tree_ctrl.h"

namespace {

using namespace nbx::ui::layout;

// Declares control trees with the layout builder, has build() turn them into widgets on a dialog
// or page, then fetches the widgets by control id and checks their kind, text, state and geometry.
// Flowing templates (column, row, form) are checked through Qt's own layout objects, and fixed
// ones by their pixel rectangles. Controls declared without an id can't be fetched that way, so
// their labels are reached through the form layout. Each test owns its window, and nothing carries
// over between them.
TEST(Layout, EveryControlCarriesItsIdKindTextAndStyle) {
  nbx::ui::Dialog d(100);
  build(d, "Caption", column({
               form({field("Name:", edit(11).limit(16)), field(label(12, "Password:"), edit(13, kPassword | kReadOnly))}),
               group(14, "Group %i", {row({check(15, "Check"), combo(16).items({"a", "b"}), stretch()})}),
               tabs(17, {page("One", {report(18, kNoSortHeader | kMultiSelect)}), page("Two", {tree(19)})}),
               listBox(20),
               when(false, label(21, "absent")),
               row({stretch(), button(1, "OK", kDefault), button(2, "Cancel", kHidden | kDisabled)}),
           }));
  EXPECT_EQ(d.GetWindowText(), "Caption");
  auto* name = d.item<QLineEdit>(11);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->maxLength(), 16);
  EXPECT_EQ(d.GetDlgItemText(12), "Password:");
  EXPECT_EQ(d.item<QLineEdit>(13)->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(d.item<QLineEdit>(13)->isReadOnly());
  EXPECT_EQ(d.item<QGroupBox>(14)->title(), "Group %i");
  EXPECT_EQ(d.item<QCheckBox>(15)->text(), "Check");
  EXPECT_EQ(d.item<QComboBox>(16)->count(), 2);
  auto* tabWidget = d.item<QTabWidget>(17);
  ASSERT_NE(tabWidget, nullptr);
  EXPECT_EQ(tabWidget->tabText(1), "Two");
  auto* list = d.item<nbx::ui::ListCtrl>(18);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_FALSE(list->header()->sectionsClickable());
  EXPECT_NE(d.item<nbx::ui::TreeCtrl>(19), nullptr);
  EXPECT_NE(d.item<QListWidget>(20), nullptr);
  // when(false, ...) leaves the control out altogether, unlike kHidden on button 2, which is built
  // and can still be asked for its state.
  EXPECT_EQ(d.GetDlgItem(21), nullptr);
  EXPECT_TRUE(d.item<QPushButton>(1)->isDefault());
  EXPECT_FALSE(d.IsDlgItemVisible(2));
  EXPECT_FALSE(d.IsDlgItemEnabled(2));
  // The label of a field is the form's own label for its control.
  auto* formLayout = d.findChild<QFormLayout*>();
  ASSERT_NE(formLayout, nullptr);
  // This label was given as a plain string and has no id, so it is found from its control. Reading
  // "text" as a property spares a cast to the label's class.
  EXPECT_EQ(formLayout->labelForField(name)->property("text").toString(), "Name:");
}

// A label's "&" is the key of the control after it: in a form, in a row and in a fixed template; a
// "&&" stays a plain "&" and a plain-text label keeps its text as it is.
TEST(Layout, ALabelsAmpersandIsTheKeyOfTheControlAfterIt) {
  Dialog d(900);
  // Covers a label with an id, a bare string label, and a label whose field is a whole row; for
  // the row, the key goes to the edit in it.
  build(d, column({form({field(label(1, "&X:"), edit(2)), field("&Name:", edit(3)),
                         field(label(4, "&MTU:"), row({edit(5), label("bytes")}))}),
                   row({label(6, "&Port:"), combo(7)}), row({label(8, "Fish && chips"), edit(9)}),
                   row({label(10, "&Raw", kPlainText), edit(11)})}));
  // The cast result is used unchecked, so pass only ids that belong to labels.
  auto buddy = [&](int labelId) { return qobject_cast<QLabel*>(d.GetDlgItem(labelId))->buddy(); };
  EXPECT_EQ(d.GetDlgItem(2), buddy(1));
  EXPECT_EQ(d.GetDlgItem(5), buddy(4));
  EXPECT_EQ(d.GetDlgItem(7), buddy(6));
  EXPECT_EQ(nullptr, buddy(8));
  EXPECT_EQ(nullptr, buddy(10));
  auto* form = d.findChild<QFormLayout*>();
  ASSERT_NE(nullptr, form);
  // Form rows count from 0, so row 1 is the "&Name:" field.
  auto* named = qobject_cast<QLabel*>(form->itemAt(1, QFormLayout::LabelRole)->widget());
  ASSERT_NE(nullptr, named);
  EXPECT_EQ(d.GetDlgItem(3), named->buddy());
}

TEST(Layout, FixedTemplatesKeepTheirDialogUnits) {
  nbx::ui::Dialog d(101);
  build(d, fixed(298, 226,
                 {label(1008, "Status", kCenter | kWordWrap).at(46, 16, 160, 16), hline(1006).at(7, 79, 283, 1),
                  button(1, "Close", kDefault).at(240, 7, 50, 14)}));
  // A horizontal unit comes to 1.5 pixels and a vertical one to 1.625, with fractions dropped: 298
  // gives 447, and 226 gives 367.25, so 367. In the same way the button's height of 14 gives
  // 22.75, so 22.
  EXPECT_EQ(d.size(), QSize(447, 367));
  EXPECT_EQ(d.GetDlgItemRect(1008), (nbx::ui::Rect{69, 26, 69 + 240, 26 + 26}));
  // One unit would come to a single pixel by that rule; a line is 2 pixels high instead.
  EXPECT_EQ(d.GetDlgItemRect(1006).Height(), 2);
  EXPECT_EQ(d.GetDlgItemRect(1), (nbx::ui::Rect{360, 11, 360 + 75, 11 + 22}));
  // Without kTop the text is centred vertically too, even though the label wraps.
  EXPECT_EQ(d.item<QLabel>(1008)->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);

  nbx::ui::Dialog z(102);
  build(z, fixed(215, 95, {label(1008, "", kSunken | kTop).at(7, 7, 202, 81)}, kFixedSize));
  // Equal minimum and maximum sizes are what stops the user from resizing the window.
  EXPECT_EQ(z.minimumSize(), z.maximumSize());
}

TEST(Layout, APageIsBuiltLikeADialog) {
  constexpr int kPageName = 1001;
  nbx::ui::PropertyPage p(200);
  build(p, "General", form({field("Name:", edit(kPageName))}));
  EXPECT_NE(p.GetDlgItem(kPageName), nullptr);
  EXPECT_EQ(p.GetCaption(), "General");
  // The form is the page's own top-level layout, not nested inside another one.
  EXPECT_NE(qobject_cast<QFormLayout*>(p.layout()), nullptr);
}

}  // namespace
