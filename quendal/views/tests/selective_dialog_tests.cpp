// The management dialog, the family's sheet and the configuration check window, offscreen, driven
// as the operator does; the toolbar is the main frame's own.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "app/mainframe.h"
#include "app/frameparts.h"
#include "app/quendalapp.h"
#include "app/settings.h"
#include "document/document.h"
#include "platform/registry/registry.h"
#include "platform/testing/gui.h"
#include "platform/ui/list_ctrl.h"
#include "selective_fixture.h"
#include "views/resource.h"
#include "views/selectivedialogs.h"
#include "views/walkcallbacks_checkingconf.h"
#include "model/zephdevice.h"

namespace {

namespace t = nbx::test;
using Sheet = CSelectiveDisplayFamilyPropertySheet;

// Builds the path for a screenshot below the build directory, or below the working directory when
// the variable is not set. The folder is created first, since saving an image does not create it.
std::string SelectiveArtifact(const std::string& name) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  const std::string folder = std::string(build ? build : ".") + "/artifacts/views_selective_tests";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

std::vector<std::string> ListTexts(QListWidget* list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
  return texts;
}

// Replaces the selection by the entries whose whole text is in names, so "ZE1" does not pick up
// "ZE10". The list raises its selection events as it would for the operator.
void SelectEntries(QListWidget* list, const std::vector<std::string>& names) {
  list->clearSelection();
  for (int i = 0; i < list->count(); ++i)
    if (std::find(names.begin(), names.end(), list->item(i)->text().toStdString()) != names.end())
      list->item(i)->setSelected(true);
}

// Sends real key strokes, so the combo's edit event fires and enables Apply. With all the text
// selected, the first key replaces the old expression.
void TypeFilter(QWidget* page, const std::string& text) {
  auto* combo = t::control<QComboBox>(page, IDC_SELFAM_FILTER);
  combo->lineEdit()->setFocus();
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), QString::fromStdString(text));
}

// Lists the string ids of the messages in the order shown, so a test can check which ones appeared
// and that there were no more.
std::vector<unsigned> MessageIds(const nbx::ui::ScriptedPresenter& ui) {
  std::vector<unsigned> ids;
  for (const auto& m : ui.messages()) ids.push_back(m.stringId);
  return ids;
}

class SelectiveDialogTest : public SelectiveTest {};

// Adds an application object and a document for tests that create the real main frame.
class SelectiveFrameTest : public SelectiveTest {
 protected:
  void SetUp() override {
    SelectiveTest::SetUp();
    app_.m_strLogin = "operator";
    app_.m_nCryptoSlotCount = 1;
    SetCryptoSlotCount(1);
    app_.m_pDocument = &document_;
  }
  void TearDown() override {
    // The document is a member of this fixture, so the application lets go of it before the rest
    // is torn down.
    app_.m_pDocument = nullptr;
    SelectiveTest::TearDown();
  }
  CQuendalApp app_;
  CQuendalDocument document_;
};

// Takes one family from creation to deletion by clicks, and checks the global list, the toolbar
// and the displayed devices after each step.
TEST_F(SelectiveFrameTest, AddActivateAndDeleteAFamilyWithTheFramesButtons) {
  ScopedModelHost scope(host_);  // over the application's host
  SaveWindowPlacementSetting(WindowRect{10, 10, 1010, 710});
  auto frame = std::make_unique<CQuendalMainFrame>();
  ASSERT_EQ(0, frame->OnCreate());
  CQuendalMainFrame* f = frame.get();
  // The family buttons served by the frame, as the console's host serves them.
  struct FrameButtons : CDocumentHost {
    CQuendalMainFrame* f = nullptr;
    void ShowDisplayFamilyButton(int slot, const std::string& name) override { f->UpdateDisplayFamilyButton(slot, name); }
    void RenameDisplayFamilyButton(int slot, const std::string& name) override { f->RenameDisplayFamilyButton(slot, name); }
    void HideDisplayFamilyButton(int slot) override { f->HideDisplayFamilyButton(slot); }
    void CheckDisplayFamilyButton(int slot) override { f->CheckDisplayFamilyButton(slot); }
  } buttons;
  buttons.f = f;
  ScopedDocumentHost buttonsScope(buttons);
  CSelectiveViewToolBar* tb = f->GetSelectiveViewToolBar();
  // A missing button counts as not visible, just like a hidden one, so the negative checks below
  // accept either.
  auto visible = [&](int slot) {
    const int i = f->FindDisplayFamilyButton(ID_SELECTIVE_FAMILY_FIRST + slot);
    return i >= 0 && !(tb->GetButton(i).state & nbx::ui::kTbStateHidden);
  };
  auto checked = [&](int slot) {
    const int i = f->FindDisplayFamilyButton(ID_SELECTIVE_FAMILY_FIRST + slot);
    return i >= 0 && (tb->GetButton(i).state & nbx::ui::kTbStateChecked) != 0;
  };
  CZephDevice* ze1 = Device("ZE1", 0x0A000001);
  CZephDevice* ze10 = Device("ZE10", 0x0A00000A);
  Device("GW", 0x0A000014);

  // The dialog deletes itself after closing; the QPointer then turns null, which the last check
  // relies on.
  QPointer<CSelectiveDisplayFamilyManagementDialog> d = OpenSelectiveDisplayManagementDialog(nullptr);
  ASSERT_TRUE(d->isVisible());
  EXPECT_EQ("Selective display management", d->GetWindowText());
  // The list is empty at first, so the three buttons that need a selected family are off.
  for (int id : {IDC_SELFAM_EDIT, IDC_SELFAM_DELETE, IDC_SELFAM_ACTIVATE}) EXPECT_FALSE(d->IsDlgItemEnabled(id)) << id;

  // The sheet runs its own modal loop inside the click, so the steps on it are passed along as a
  // script for the window that opens.
  t::driveModals([&] { t::click(d, IDC_SELFAM_ADD); return 0; },
                 {[&](QWidget* w) {
                   auto* sheet = dynamic_cast<Sheet*>(w);
                   ASSERT_NE(nullptr, sheet);
                   t::keyIn(w, IDC_SELFAM_NAME, "North");
                   t::keyIn(w, IDC_SELFAM_COMMENTS, "the northern sites");
                   ASSERT_TRUE(sheet->SetActivePage(1));
                   auto* all = t::control<QListWidget>(w, IDC_SELFAM_ALL_DEVICES);
                   EXPECT_EQ((std::vector<std::string>{"ZE1", "ZE10", "GW"}), ListTexts(all));  // ".*"
                   SelectEntries(all, {"ZE1", "ZE10"});
                   EXPECT_TRUE(sheet->m_members.IsDlgItemEnabled(IDC_SELFAM_ADD_MEMBER));
                   t::click(w, IDC_SELFAM_ADD_MEMBER);
                   auto* members = t::control<nbx::ui::ListCtrl>(w, IDC_SELFAM_MEMBERS);
                   ASSERT_EQ(2, members->GetItemCount());
                   // Row 1 is ZE10, added second, and column 1 is its address.
                   EXPECT_EQ("10.0.0.10", members->GetItemText(1, 1));
                   w->grab().save(QString::fromStdString(SelectiveArtifact("members_page.png")));
                   t::click(w, nbx::ui::kIdOk);
                 }});
  // "All" from the fixture plus the new family, which was pushed to the back.
  ASSERT_EQ(2u, GetSelectiveDisplayFamilies().size());
  CSelectiveDisplayFamily* north = GetSelectiveDisplayFamilies().back();
  EXPECT_EQ("North", north->GetName());
  EXPECT_EQ("the northern sites", north->GetComments());
  EXPECT_EQ((std::vector<CZephDevice*>{ze1, ze10}), north->GetMembers());
  // The button for "All", in slot 0, was brought out by the arrival of a second family.
  EXPECT_TRUE(visible(0));
  EXPECT_TRUE(checked(0));
  EXPECT_TRUE(visible(north->GetSlotIndex()));
  EXPECT_GT(host_.modified, 0);
  auto* list = t::control<QListWidget>(d, IDC_SELFAM_LIST);
  EXPECT_EQ(std::vector<std::string>{"North"}, ListTexts(list));

  list->setCurrentRow(0);
  EXPECT_TRUE(d->IsDlgItemEnabled(IDC_SELFAM_ACTIVATE));
  t::click(d, IDC_SELFAM_ACTIVATE);
  // One entry for each device in the order created: ZE1 and ZE10 are members and shown, GW is not.
  EXPECT_EQ((std::vector<int>{1, 1, 0}), Displayed());
  EXPECT_EQ(north, GetCurrentSelectiveDisplayFamily());
  EXPECT_TRUE(checked(north->GetSlotIndex()));
  EXPECT_FALSE(checked(0));
  d->grab().save(QString::fromStdString(SelectiveArtifact("management.png")));

  // The row is selected again because Delete acts only on a selected row.
  list->setCurrentRow(0);
  t::click(d, IDC_SELFAM_DELETE);
  EXPECT_EQ(1u, GetSelectiveDisplayFamilies().size());
  // Deleting the family on show makes "All" current again, and all three devices return.
  EXPECT_EQ(All(), GetCurrentSelectiveDisplayFamily());
  EXPECT_EQ((std::vector<int>{1, 1, 1}), Displayed());
  // With one family left there is nothing to choose between, so both buttons are gone: slot 0 for
  // "All" and slot 1, the lowest free one, which the deleted family had.
  EXPECT_FALSE(visible(0));
  EXPECT_FALSE(visible(1));
  EXPECT_EQ(0, list->count());
  EXPECT_FALSE(d->IsDlgItemEnabled(IDC_SELFAM_DELETE));

  t::click(d, nbx::ui::kIdOk);  // Close
  // deleteLater only posts an event, which processEvents does not deliver by itself, so it is sent
  // explicitly. The loop is limited to 20 turns so that a dialog that stays alive fails the check
  // instead of hanging the test.
  for (int i = 0; i < 20 && d; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_TRUE(d.isNull());  // the dialog deleted itself
}

// Follows the filter through a valid, an invalid and a cleared expression, watching the device
// list, the combo and the registry values together.
TEST_F(SelectiveDialogTest, NameFilterWithHistoryStarPrefixAndInvalidExpressions) {
  Device("password-gw");
  Device("ZE1");
  Device("keyword");
  Sheet sheet(nullptr);
  const std::string key = CSelectiveDisplayFamilyPropertyPageMembers::HistoryKey();
  EXPECT_EQ("Software\\Corvane\\Veldmark Domain Manager\\History\\SelectiveDisplay\\Filter", key);
  t::runModal(sheet, [&] {
    t::keyIn(&sheet, IDC_SELFAM_NAME, "words");  // a name first: General checks it on leaving
    ASSERT_TRUE(sheet.SetActivePage(1));
    auto* page = &sheet.m_members;
    auto* all = t::control<QListWidget>(page, IDC_SELFAM_ALL_DEVICES);
    EXPECT_FALSE(page->IsDlgItemEnabled(IDC_SELFAM_APPLY_FILTER));
    TypeFilter(page, "*word");  // compiled as ".*word"
    EXPECT_TRUE(page->IsDlgItemEnabled(IDC_SELFAM_APPLY_FILTER));
    t::click(page, IDC_SELFAM_APPLY_FILTER);
    EXPECT_EQ((std::vector<std::string>{"password-gw", "keyword"}), ListTexts(all));
    EXPECT_FALSE(page->IsDlgItemEnabled(IDC_SELFAM_APPLY_FILTER));
    // The registry holds the text as typed, without the dot added for compiling.
    EXPECT_EQ("*word", nbx::registry::getString(nbx::registry::Root::CurrentUser, key, "Entry1").value_or(""));
    auto* combo = t::control<QComboBox>(page, IDC_SELFAM_FILTER);
    // The new expression stands before the ".*" the history started with.
    ASSERT_EQ(2, combo->count());
    EXPECT_EQ("*word", combo->itemText(0).toStdString());

    // The open parenthesis is never closed, so the expression does not compile.
    TypeFilter(page, "ZE(");
    t::click(page, IDC_SELFAM_APPLY_FILTER);
    ASSERT_EQ(std::vector<unsigned>{IDS_SELFAM_BAD_EXPRESSION}, MessageIds(ui_));
    EXPECT_EQ("Invalid regular expression: \"ZE(\".", ui_.messages()[0].text);
    EXPECT_EQ(nbx::ui::kMbIconError, ui_.messages()[0].style & nbx::ui::kMbIconMask);
    EXPECT_EQ((std::vector<std::string>{"password-gw", "keyword"}), ListTexts(all));  // unchanged
    EXPECT_EQ(IDC_SELFAM_FILTER, page->GetFocusId());
    EXPECT_EQ(2u, nbx::registry::valueNames(nbx::registry::Root::CurrentUser, key).size());  // "*word", ".*"

    all->setFocus();
    QTest::keyClick(all, Qt::Key_A, Qt::ControlModifier);  // Ctrl+A selects every device
    // Two, not three: the filter applied before has left ZE1 out of the list.
    EXPECT_EQ(2, all->selectedItems().size());
    EXPECT_TRUE(page->IsDlgItemEnabled(IDC_SELFAM_ADD_MEMBER));

    t::click(page, IDC_SELFAM_CLEAR_HISTORY);
    EXPECT_TRUE(nbx::registry::valueNames(nbx::registry::Root::CurrentUser, key).empty());
    // The expression is still in the box but no longer recorded, so it can be applied again.
    EXPECT_TRUE(page->IsDlgItemEnabled(IDC_SELFAM_APPLY_FILTER));
    t::click(&sheet, nbx::ui::kIdCancel);
  });
  // Cancelling creates nothing, so only "All" remains.
  EXPECT_EQ(1u, GetSelectiveDisplayFamilies().size());
}

// Shows that members are told apart by device and not by name, and that selecting in one list
// clears the other.
TEST_F(SelectiveDialogTest, AddComparesDevicesAndTheSelectionsExcludeEachOther) {
  CZephDevice* ze1 = Device("ZE1");
  CZephDevice* ze10 = Device("ZE10", 0x0A00000A);
  CSelectiveDisplayFamily* f = Family("F", {ze10});
  Sheet sheet(f);
  const int result = t::runModal(sheet, [&] {
    ASSERT_TRUE(sheet.SetActivePage(1));
    auto* page = &sheet.m_members;
    auto* all = t::control<QListWidget>(page, IDC_SELFAM_ALL_DEVICES);
    auto* members = t::control<nbx::ui::ListCtrl>(page, IDC_SELFAM_MEMBERS);
    ASSERT_EQ(1, members->GetItemCount());
    EXPECT_EQ("ZE10", members->GetItemText(0, 0));
    EXPECT_EQ("10.0.0.10", members->GetItemText(0, 1));
    SelectEntries(all, {"ZE1"});  // "ZE10" begins with it: a different device all the same
    t::click(page, IDC_SELFAM_ADD_MEMBER);
    EXPECT_EQ(2, members->GetItemCount());
    // Both devices are members by now, so adding them again changes nothing.
    SelectEntries(all, {"ZE1", "ZE10"});
    t::click(page, IDC_SELFAM_ADD_MEMBER);
    EXPECT_EQ(2, members->GetItemCount());
    // A member selected: Remove on, Add off, no device selected; and the reverse.
    members->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
    EXPECT_TRUE(page->IsDlgItemEnabled(IDC_SELFAM_REMOVE_MEMBER));
    EXPECT_FALSE(page->IsDlgItemEnabled(IDC_SELFAM_ADD_MEMBER));
    EXPECT_TRUE(all->selectedItems().isEmpty());
    // Selecting a device clears the member selection and turns Remove off, the reverse of the step
    // before.
    SelectEntries(all, {"ZE1"});
    EXPECT_FALSE(page->IsDlgItemEnabled(IDC_SELFAM_REMOVE_MEMBER));
    EXPECT_EQ(0, members->GetSelectedCount());
    // Row 0 is ZE10, the family's original member, so removing it leaves ZE1.
    members->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
    t::click(page, IDC_SELFAM_REMOVE_MEMBER);
    ASSERT_EQ(1, members->GetItemCount());
    EXPECT_EQ("ZE1", members->GetItemText(0, 0));
    t::click(&sheet, nbx::ui::kIdOk);
  });
  EXPECT_EQ(nbx::ui::kIdOk, result);
  // OK replaced the family's member list by the rows left on the page.
  EXPECT_EQ(std::vector<CZephDevice*>{ze1}, f->GetMembers());
  EXPECT_GT(host_.modified, 0);
}

// Runs a table of names through a new sheet each time, checking the messages, the result and
// whether a family was created.
TEST_F(SelectiveDialogTest, NamesAreCheckedForNewAndRenamedFamilies) {
  CZephDevice* a = Device("a");
  CSelectiveDisplayFamily* fa = Family("A", {a});
  CSelectiveDisplayFamily* fb = Family("B", {a});
  struct Case {
    const char* what;
    CSelectiveDisplayFamily* family;
    const char* name;
    bool addMember;
    std::vector<unsigned> messages;
    bool accepted;
  } cases[] = {
      {"blank name", nullptr, "   ", false, {IDS_SELFAM_ENTER_NAME}, false},
      {"new family named like the default one", nullptr, "All", false, {IDS_SELFAM_NAME_TAKEN}, false},
      {"renamed like another family", fb, "A", false, {IDS_SELFAM_NAME_TAKEN}, false},
      {"renamed to its own name", fb, "B", false, {}, true},
      {"new family without members", nullptr, "C", false, {}, false},
      {"new family trimmed", nullptr, "  D  ", true, {}, true},
  };
  // "C" is the quiet refusal: its name is valid, but the Members page was never changed, so the
  // sheet is not accepted although no message appears.
  for (const Case& c : cases) {
    ui_.clear();
    const std::size_t before = GetSelectiveDisplayFamilies().size();
    Sheet sheet(c.family);
    const int result = t::runModal(sheet, [&] {
      t::keyIn(&sheet, IDC_SELFAM_NAME, c.name);
      // Changing the Members page is what makes a new family acceptable, so only the "D" case does
      // it.
      if (c.addMember) {
        ASSERT_TRUE(sheet.SetActivePage(1));
        SelectEntries(t::control<QListWidget>(&sheet, IDC_SELFAM_ALL_DEVICES), {"a"});
        t::click(&sheet, IDC_SELFAM_ADD_MEMBER);
      }
      t::click(&sheet, nbx::ui::kIdOk);
    });
    EXPECT_EQ(c.messages, MessageIds(ui_)) << c.what;
    EXPECT_EQ(c.accepted, result == nbx::ui::kIdOk) << c.what;
    if (!c.family) {
      EXPECT_EQ(c.accepted, sheet.CreatedFamily()) << c.what;
      if (sheet.CreatedFamily()) {
        EXPECT_EQ("D", sheet.GetFamily()->GetName());
        EXPECT_EQ(std::vector<CZephDevice*>{a}, sheet.GetFamily()->GetMembers());
        // Only the management dialog puts a created family into the list. Here nobody else owns
        // it, and it would keep its slot if it were not deleted.
        delete sheet.GetFamily();
      }
    }
    // The same count for accepted cases too, since the sheet by itself does not add to the list.
    EXPECT_EQ(before, GetSelectiveDisplayFamilies().size()) << c.what;
  }
  EXPECT_EQ("A", fa->GetName());
  EXPECT_EQ("B", fb->GetName());
}

// Counts the display rebuilds to show that only an edit of the family on show causes one.
TEST_F(SelectiveDialogTest, EditingReappliesOnlyTheCurrentFamily) {
  CZephDevice* a = Device("a");
  CZephDevice* b = Device("b");
  CSelectiveDisplayFamily* fa = Family("A", {a});
  CSelectiveDisplayFamily* fb = Family("B", {b});
  auto editComments = [&](CSelectiveDisplayFamily* f, const std::string& text) {
    Sheet sheet(f);
    t::runModal(sheet, [&] {
      t::keyIn(&sheet, IDC_SELFAM_COMMENTS, text);
      t::click(&sheet, nbx::ui::kIdOk);
    });
  };
  // Activating makes the first rebuild; the edit makes the second, as this family is activated.
  fa->Activate();
  editComments(fa, "first");
  EXPECT_EQ(2, rebuilds_);
  EXPECT_EQ("first", fa->GetComments());
  // Activating the other family makes the third rebuild. The edit that follows changes a family
  // not on show, so the count stays at 3.
  fb->Activate();
  editComments(fa, "second");
  EXPECT_EQ(3, rebuilds_);
  EXPECT_EQ(fb, GetCurrentSelectiveDisplayFamily());
  // Only b, the member of the current family, is displayed.
  EXPECT_EQ((std::vector<int>{0, 1}), Displayed());
}

// "All" holds one of the 100 slots, so the loop starts at 1 and creates 99 more to fill the table.
TEST_F(SelectiveDialogTest, AHundredAndFirstFamilyIsRefusedWithAMessage) {
  for (int i = 1; i < CSelectiveDisplayFamily::kSlots; ++i) Family("f" + std::to_string(i), {});
  CSelectiveDisplayFamilyManagementDialog d(nullptr);
  d.Create(nullptr);
  int sheets = 0;
  t::forEachModal([&] { t::click(&d, IDC_SELFAM_ADD); }, [&](QWidget*) { ++sheets; });
  // The slot check runs before the sheet is built, so no modal window opens at all.
  EXPECT_EQ(0, sheets);
  ASSERT_EQ(std::vector<unsigned>{IDS_SELFAM_NO_FREE_SLOT}, MessageIds(ui_));
  EXPECT_NE(std::string::npos, ui_.messages()[0].text.find("100"));
  EXPECT_EQ(100u, GetSelectiveDisplayFamilies().size());
  // One fewer than the families that exist, because the default one is not listed.
  EXPECT_EQ(99, t::control<QListWidget>(&d, IDC_SELFAM_LIST)->count());
  d.DestroyWindow();
}

// Tries Escape, Enter and the close request in turn; the window's overrides for them are empty, so
// it has to stay visible and created.
TEST_F(SelectiveDialogTest, TheConfigurationCheckWindowCannotBeClosedByTheOperator) {
  CCheckingConfDlg dlg;
  ASSERT_TRUE(dlg.Create(nullptr));
  dlg.ShowWindow(true);
  QApplication::processEvents();
  EXPECT_EQ("Veldmark Domain Manager", dlg.GetWindowText());
  EXPECT_EQ("Checking/correcting configuration consistency...", dlg.GetDlgItemText(IDC_CHECKING_CONF_TEXT));
  QTest::keyClick(&dlg, Qt::Key_Escape);
  QTest::keyClick(&dlg, Qt::Key_Return);
  dlg.close();
  QApplication::processEvents();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_TRUE(dlg.IsWindowCreated());
  dlg.grab().save(QString::fromStdString(SelectiveArtifact("checking_conf.png")));
  // Destroying it from the code is the way the window does go away.
  dlg.DestroyWindow();
  EXPECT_FALSE(dlg.isVisible());
}

}  // namespace
