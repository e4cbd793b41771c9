// Windows fitted to their texts when they open: templates whose rectangles or widths cut a title or
// a text, opened offscreen, then measured against what their texts need.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/ui/fit.h"
#include "platform/ui/frame.h"
#include "platform/ui/layout.h"
#include "platform/ui/list_ctrl.h"

namespace {

using namespace nbx::ui::layout;

const std::string kLongLine =
    "12/17/2026 10:42:13 register 127.0.0.3 serial ZP3-0042: unknown key version, stays listed";

// Every visible control of the window shows its whole text, and the title fits the window.
void ExpectWhole(QWidget* window, const std::string& name) {
  EXPECT_GE(window->width(), nbx::ui::TitleBarWidth(window, window->windowTitle())) << name;
  for (QWidget* c : window->findChildren<QWidget*>()) {
    if (!c->isVisibleTo(window)) continue;
    EXPECT_LE(nbx::ui::TextWidthNeeded(c), c->width()) << name << ": control " << c->objectName().toStdString();
    const int right = c->mapTo(window, QPoint(c->width(), 0)).x();
    EXPECT_LE(right, window->width()) << name << ": control " << c->objectName().toStdString();
  }
}

struct Case {
  const char* name;
  std::function<void(nbx::ui::Dialog&)> build;
};

TEST(Fit, DialogsOpenWideEnoughForTheirTitleAndEveryText) {
  const Case cases[] = {
      // A small layout under a long title (the login under the product name).
      {"title over a column",
       [](nbx::ui::Dialog& d) {
         build(d, "Veldmark Domain Manager",
               column({label("Select user:"), combo(10), row({button(11, "Login"), button(12, "Cancel")})}));
       }},
      // A fixed template of the processing window's size, kept fixed.
      {"fixed size",
       [](nbx::ui::Dialog& d) {
         build(d, "Veldmark Domain Manager",
               fixed(138, 32, {label(10, "Processing...", kCenter).at(7, 10, 124, 12)}, kFixedSize));
       }},
      // Rectangles narrower than their texts, one in a group box.
      {"fixed rectangles",
       [](nbx::ui::Dialog& d) {
         build(d, "Password", fixed(120, 80, {
                                               label(10, "Administrator password:").at(7, 7, 40, 8),
                                               check(11, "Remember the last login").at(7, 20, 60, 10),
                                               group(12, "Card", {}).at(7, 34, 60, 30),
                                               button(13, "Change the card's PIN...").at(9, 44, 56, 14),
                                               button(1, "OK").at(80, 64, 33, 14),
                                           }));
       }},
      // A read-only line longer than its edit (the anomaly detail).
      {"read-only line",
       [](nbx::ui::Dialog& d) {
         build(d, "Anomaly detail", column({edit(10, kReadOnly).grow(1), row({stretch(), button(1, "Close")})}));
         d.resize(520, 160);
         d.SetDlgItemText(10, kLongLine);
       }},
  };
  for (const Case& c : cases) {
    nbx::ui::Dialog d;
    c.build(d);
    d.show();
    QApplication::processEvents();
    ExpectWhole(&d, c.name);
    d.hide();
  }
}

// The cut template drawn before it opens and once open, for the eye.
TEST(Fit, ACutTemplateIsDrawnWholeOnceOpen) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  const std::string folder = std::string(build ? build : ".") + "/artifacts/ui_tests";
  std::filesystem::create_directories(folder);
  nbx::ui::Dialog d;
  nbx::ui::layout::build(d, "Administrator password:", fixed(110, 46, {
                                                          label(10, "Administrator password:").at(7, 7, 50, 8),
                                                          edit(11, kPassword).at(60, 5, 43, 12),
                                                          button(1, "OK").at(7, 25, 40, 14),
                                                          button(2, "Cancel").at(63, 25, 40, 14),
                                                      }));
  const int before = d.item<QLabel>(10)->width();
  EXPECT_TRUE(nbx::ui::renderToPng(&d, folder + "/cut-before.png"));
  d.show();
  QApplication::processEvents();
  EXPECT_GT(d.item<QLabel>(10)->width(), before);
  ExpectWhole(&d, "password template");
  EXPECT_TRUE(nbx::ui::renderToPng(&d, folder + "/cut-after.png"));
}

TEST(Fit, AFixedSizeDialogStaysFixedAtItsNewWidth) {
  nbx::ui::Dialog d;
  build(d, "Veldmark Domain Manager", fixed(138, 32, {label(10, "Processing...").at(7, 10, 124, 12)}, kFixedSize));
  d.show();
  EXPECT_EQ(d.minimumWidth(), d.maximumWidth());
  EXPECT_EQ(d.width(), d.minimumWidth());
  EXPECT_GT(d.width(), nbx::ui::dluX(138));
  EXPECT_EQ(d.height(), nbx::ui::dluY(32));
}

TEST(Fit, AWindowIsNeverWiderThanTheScreen) {
  nbx::ui::Dialog d;
  build(d, "Anomaly detail", column({edit(10, kReadOnly)}));
  d.SetDlgItemText(10, std::string(2000, 'x'));
  d.show();
  EXPECT_LE(d.width(), d.screen()->availableGeometry().width());
}

TEST(Fit, DialogsHaveNoMinimiseOrMaximiseButton) {
  QWidget owner;
  nbx::ui::Dialog modeless(0, &owner), parentless;
  for (nbx::ui::Dialog* d : {&modeless, &parentless}) {
    EXPECT_FALSE(d->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(d->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(d->windowFlags() & Qt::WindowCloseButtonHint);
  }
}

TEST(Fit, DialogsOpenCentredOnTheirOwner) {
  QWidget owner;
  owner.setGeometry(40, 30, 900, 600);
  owner.show();
  nbx::ui::Dialog child(0, &owner), parentless;
  for (nbx::ui::Dialog* d : {&child, &parentless}) {
    owner.activateWindow();
    QApplication::processEvents();
    ASSERT_EQ(&owner, QApplication::activeWindow());
    build(*d, "Centred", column({label("A text"), button(1, "OK")}));
    d->show();
    QApplication::processEvents();
    const QPoint centre = d->frameGeometry().center();
    EXPECT_NEAR(centre.x(), owner.frameGeometry().center().x(), 2) << (d == &child ? "child" : "parentless");
    EXPECT_NEAR(centre.y(), owner.frameGeometry().center().y(), 2) << (d == &child ? "child" : "parentless");
    d->hide();
  }
  // A dialog the code placed keeps its place.
  nbx::ui::Dialog placed(0, &owner);
  build(placed, "Placed", column({label("A text")}));
  placed.move(5, 7);
  placed.show();
  EXPECT_EQ(QPoint(5, 7), placed.pos());
}

TEST(Fit, ListColumnsWidenToTheirTextsButKeepAHiddenColumn) {
  nbx::ui::ListCtrl list;
  list.InsertColumn(0, "Address", nbx::ui::kLvcfmtLeft, 30);
  list.InsertColumn(1, "Hidden", nbx::ui::kLvcfmtLeft, 0);
  list.InsertColumn(2, "A heading wider than its column", nbx::ui::kLvcfmtLeft, 20);
  list.InsertColumn(3, "Wide", nbx::ui::kLvcfmtLeft, 400);
  list.InsertItem(0, "192.168.100.200 (a long device name)");
  list.SetItemText(0, 1, "secret");
  list.resize(600, 200);
  list.show();
  EXPECT_GE(list.GetColumnWidth(0), list.fontMetrics().horizontalAdvance("192.168.100.200 (a long device name)"));
  EXPECT_EQ(0, list.GetColumnWidth(1));
  EXPECT_GE(list.GetColumnWidth(2), list.fontMetrics().horizontalAdvance("A heading wider than its column"));
  EXPECT_EQ(400, list.GetColumnWidth(3)) << "a column never narrows";
  // A row added while the list shows widens its column at the next turn of the event loop.
  const std::string longer(80, 'w');
  list.InsertItem(1, longer);
  QApplication::processEvents();
  EXPECT_GE(list.GetColumnWidth(0), list.fontMetrics().horizontalAdvance(QString::fromStdString(longer)));
}

// A delegate that counts the rows it measures.
class CountingDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    ++measured;
    return QStyledItemDelegate::sizeHint(o, i);
  }
  mutable int measured = 0;
};

// While a long list shows, each turn of the event loop measures the rows that changed in it, not the
// rows around the visible ones; the columns come out as wide as a fit of the same texts from scratch.
TEST(Fit, AChangeToALongListMeasuresTheRowsThatChanged) {
  constexpr int kRows = 3000;
  auto fill = [](nbx::ui::ListCtrl& list) {
    list.InsertColumn(0, "Tasks", nbx::ui::kLvcfmtLeft, 40);
    list.InsertColumn(1, "Status", nbx::ui::kLvcfmtLeft, 40);
    for (int i = 0; i < kRows; ++i) list.InsertItem(i, "dev-" + std::to_string(i));
    list.resize(400, 200);
  };
  nbx::ui::ListCtrl list;
  fill(list);
  auto* counting = new CountingDelegate(&list);
  list.setItemDelegate(counting);
  list.show();
  QApplication::processEvents();
  const std::string status(40, 'o');
  struct Step {
    const char* what;
    std::function<void()> change;
    int rows;  // rows changed
  };
  const Step steps[] = {
      {"a status near the top", [&] { list.SetItemText(3, 1, status); }, 1},
      {"a longer label far below the visible rows", [&] { list.SetItemText(2500, 0, std::string(60, 'w')); }, 1},
      {"a row added at the end", [&] { list.InsertItem(kRows, std::string(70, 'w')); }, 1},
      {"a row added above a changed one",
       [&] {
         list.SetItemText(10, 1, status + "oo");
         list.InsertItem(0, "dev-new");
       },
       2},
      {"a row removed", [&] { list.DeleteItem(5); }, 0},
  };
  for (const Step& step : steps) {
    counting->measured = 0;
    step.change();
    QApplication::processEvents();
    // Painting measures a row or two as well; the whole list would be a thousand.
    EXPECT_LE(counting->measured, 2 * step.rows + 20) << step.what;
  }
  EXPECT_GE(list.GetColumnWidth(0), list.fontMetrics().horizontalAdvance(QString(70, 'w'))) << "far rows fit too";
  EXPECT_GE(list.GetColumnWidth(1), list.fontMetrics().horizontalAdvance(QString::fromStdString(status + "oo")));
  // The statuses fitted from scratch (Qt measures the rows around the visible ones, where they stand)
  // give the same width.
  nbx::ui::ListCtrl fresh;
  fill(fresh);
  fresh.SetItemText(3, 1, status);
  fresh.SetItemText(10, 1, status + "oo");
  fresh.InsertItem(0, "dev-new");
  fresh.DeleteItem(5);
  fresh.show();
  QApplication::processEvents();
  EXPECT_EQ(list.GetColumnWidth(1), fresh.GetColumnWidth(1));
}

}  // namespace
