// DDV_NonEmptyText in a real dialog, offscreen.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "app/ddv.h"
#include "app/quendalapp.h"
#include "app/settings.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/dialog.h"
#include "platform/ui/presenter.h"

namespace {

using namespace nbx::ui;

// NameDialog runs DDV_NonEmptyText as part of its ordinary exchange, so the first test reaches the
// check as a user would, by clicking OK. The second calls it directly with a loading exchange. The
// last test saves a window rectangle and reads it back against the primary screen's work area.
constexpr int kTestDialog = 9001;
constexpr int kEditName = 1001;
constexpr int kEditOther = 1002;
constexpr unsigned kNameRequired = 460;  // "Field \"%1\" cannot be empty."

class NameDialog : public Dialog {
 public:
  NameDialog() : Dialog(kTestDialog) {
    addControl(kEditName, new QLineEdit(this));
    addControl(kEditOther, new QLineEdit(this));
    addControl(kIdOk, new QPushButton("OK", this));
  }
  void DoDataExchange(DataExchange& dx) override {
    DDX_Text(dx, kEditName, name);
    // Must follow DDX_Text, which on saving first fills name from the edit. The check then works
    // on that value and leaves it trimmed, which is how " ab " ends as "ab".
    DDV_NonEmptyText(dx, name, kNameRequired);
  }
  std::string name;
};

using nbx::test::runModal;

TEST(DDV_NonEmptyText, BlanksKeepTheDialogOpenOnTheField) {
  ScriptedPresenter p;
  PresenterScope scope(p);
  NameDialog d;
  int result = runModal(d, [&] {
    auto* edit = d.item<QLineEdit>(kEditName);
    edit->setText("   ");
    // The focus starts on the other edit, so finding it on the name edit afterwards shows that the
    // failed check moved it.
    d.item<QLineEdit>(kEditOther)->setFocus();
    QTest::mouseClick(d.item<QPushButton>(kIdOk), Qt::LeftButton);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.GetFocusId(), kEditName);
    ASSERT_EQ(p.messages().size(), 1u);
    EXPECT_EQ(p.messages()[0].style, kMbIconWarning);
    EXPECT_EQ(p.messages()[0].text, "Field \"%1\" cannot be empty.");
    EXPECT_EQ(p.messages()[0].caption, "Veldmark Domain Manager");

    edit->setText(" ab ");
    QTest::mouseClick(d.item<QPushButton>(kIdOk), Qt::LeftButton);
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(d.name, "ab");
  // Still one message: the second click added none.
  EXPECT_EQ(p.messages().size(), 1u);
}

TEST(DDV_NonEmptyText, LoadingLeavesTheTextAlone) {
  NameDialog d;
  // false makes this a loading exchange, in which blanks are neither refused nor trimmed.
  DataExchange dx(&d, false);
  std::string text = "  ";
  EXPECT_NO_THROW(DDV_NonEmptyText(dx, text, kNameRequired));
  EXPECT_EQ(text, "  ");
}

TEST(WindowPosition, TheScreensWorkAreaKeepsTopAndLeftIn) {
  nbx::test::TempHome home;
  CQuendalApp app;
  QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  // Left and top lie 40 and 30 pixels outside the work area. Loading pulls just these two edges in
  // and keeps right and bottom, so the window shrinks instead of shifting.
  WindowRect saved{work.left() - 40, work.top() - 30, work.left() + 300, work.top() + 200};
  ASSERT_NE(SaveWindowPlacementSetting(saved), 0);
  WindowRect got;
  ASSERT_EQ(LoadWindowPlacementSetting(got), 1);
  EXPECT_EQ(got, (WindowRect{work.left(), work.top(), saved.right, saved.bottom}));
}

}  // namespace
