// The main frame offscreen: creation, trimmed menus and tool bar, splitter widths, title, status
// panes, close, the task-list windows' log paths, the family buttons, the monitor and the About box.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "app/accessors.h"
#include "app/frameparts.h"
#include "app/helpers.h"
#include "app/mainframe.h"
#include "app/rights.h"
#include "app/settings.h"
#include "app/shellwindows.h"
#include "certificates/resource.h"
#include "document/document.h"
#include "document/host.h"
#include "platform/base/appkeys.h"
#include "platform/base/time.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/ui/fit.h"
#include "platform/testing/gui.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/presenter.h"
#include "quendaltask/tasksdialog.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/rq7300tools.h"
#include "sendingdlg/devicelists.h"
#include "views/devicecommands.h"
#include "views/devicetransfers.h"
#include "model/keys.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "views/resource.h"
#include "document/selectivedisplay.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/host.h"

namespace {

// Gives the full path for a test picture and creates its folder on the way, so a render can be
// written at once. The folder hangs under NBX_BUILD_DIR, or under the current directory when that
// variable is unset: "frame.png" then becomes "./artifacts/app_frame_tests/frame.png". An existing
// folder is no error.
std::string ArtifactPath(const std::string& name) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  std::string folder = std::string(build ? build : ".") + "/artifacts/app_frame_tests";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

// Reads the ids by position, so order counts when two lists are compared. Separators are not
// skipped: they come out as 0, which is why the expected lists below contain zeros.
std::vector<int> MenuIds(QMenu* menu) {
  std::vector<int> ids;
  for (int i = 0; i < nbx::ui::menuItemCount(menu); ++i) ids.push_back(nbx::ui::menuItemId(menu, i));
  return ids;
}

bool Contains(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Gives each test its own temporary home, scripted answers to message and file boxes, an
// application and a document. The frame itself is not part of the fixture: a test calls Make()
// when its preparations are done, so settings, roots and login can be set before the frame is
// created.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The login shows up in the window title, and it decides which commands are allowed. Tests
    // that need the administrator's rights replace it themselves.
    app_.m_strLogin = "operator";
    app_.m_nCryptoSlotCount = 1;  // one card slot: no key distribution between cards
    SetCryptoSlotCount(1);
    app_.m_pDocument = &document_;
  }
  // document_ is declared after app_ and so is destroyed before it. Without this line app_ would
  // still point to a dead document while it is being torn down.
  void TearDown() override { app_.m_pDocument = nullptr; }

  // Stores a window placement first and creates the frame afterwards, so the frame starts at a
  // known size: width 1000 gives a rectangle from 10 to 1010, with a height of 700. The check is
  // an EXPECT because an ASSERT returns without a value and cannot stand in a function that
  // returns one. The frame comes back not yet shown by this helper.
  std::unique_ptr<CQuendalMainFrame> Make(int width = 1000) {
    WindowRect r{10, 10, 10 + width, 710};
    SaveWindowPlacementSetting(r);
    auto f = std::make_unique<CQuendalMainFrame>();
    EXPECT_EQ(0, f->OnCreate());
    return f;
  }

  // The declaration order matters. The temporary home must exist before the application and
  // document are built and must outlast them, and scope_ refers to ui_, so ui_ has to come first.
  nbx::test::TempHome home_;
  nbx::ui::ScriptedPresenter ui_;
  nbx::ui::PresenterScope scope_{ui_};
  CQuendalApp app_;
  CQuendalDocument document_;
};

// Each menu item runs its own command: in the main menu an id stands for one item, except that the
// French securization popup repeats the English one's; the clients' certificate submenu takes no
// other command's id.
namespace {
// Walks the template depth first and collects the items that are neither popups nor separators, in
// menu order. The results are pointers into the given vectors, so the template must stay alive and
// unchanged while they are used.
void LeafItems(const std::vector<nbx::ui::MenuItem>& items, std::vector<const nbx::ui::MenuItem*>& out) {
  for (const nbx::ui::MenuItem& i : items)
    if (i.isPopup())
      LeafItems(i.children, out);
    else if (!i.separator)
      out.push_back(&i);
}
// Searches depth first and returns the first popup with exactly this caption, or null. A popup is
// compared before its children are searched, and a plain item with the same caption is passed
// over. The pointer refers into the given template.
const nbx::ui::MenuItem* FindPopup(const std::vector<nbx::ui::MenuItem>& items, const std::string& caption) {
  for (const nbx::ui::MenuItem& i : items) {
    if (i.isPopup() && i.caption == caption) return &i;
    if (const nbx::ui::MenuItem* p = i.isPopup() ? FindPopup(i.children, caption) : nullptr) return p;
  }
  return nullptr;
}
// Keeps menu order and duplicates, so comparing two of these lists also proves that the items
// stand in the same order.
std::vector<int> LeafIds(const std::vector<nbx::ui::MenuItem>& items) {
  std::vector<const nbx::ui::MenuItem*> leaves;
  LeafItems(items, leaves);
  std::vector<int> ids;
  for (const nbx::ui::MenuItem* i : leaves) ids.push_back(i->id);
  return ids;
}
}  // namespace

// Remembers the first caption seen for each command id and fails on a second item with the same
// id, unless that id belongs to one of the popups known to repeat others. The ids collected this
// way then serve to check the client popups.
TEST(MenuTemplates, EveryItemRunsItsOwnCommand) {
  const std::vector<nbx::ui::MenuItem> main = MainMenuTemplate();
  const nbx::ui::MenuItem* english = FindPopup(main, "Start/Restart administration securization");
  // The French caption is written as UTF-8 bytes. Its literal is split before "curisation" because
  // c is a hexadecimal digit: joined up, it would be read as part of the preceding \xa9 escape.
  const nbx::ui::MenuItem* french =
      FindPopup(main, "D\xc3\xa9marrer/Red\xc3\xa9marrer la s\xc3\xa9" "curisation de l'administration");
  ASSERT_TRUE(english && french);
  EXPECT_EQ(LeafIds(english->children), LeafIds(french->children));
  std::vector<const nbx::ui::MenuItem*> leaves;
  LeafItems(main, leaves);
  std::map<int, std::string> captions;
  // The French popup, and the File popup the frame removes, repeat commands of other menus.
  std::vector<int> frenchIds = LeafIds(french->children);
  if (const nbx::ui::MenuItem* trimmed = FindPopup(main, "Profils d'Objets"))
    for (int id : LeafIds(trimmed->children)) frenchIds.push_back(id);
  // emplace leaves an existing entry alone, so on a repeat the iterator still points to the
  // earlier item and the failure can name both captions. The exception goes by id, not by place:
  // an id in frenchIds may be repeated anywhere in the main menu.
  for (const nbx::ui::MenuItem* i : leaves) {
    auto [it, added] = captions.emplace(i->id, i->caption);
    if (!added && std::find(frenchIds.begin(), frenchIds.end(), i->id) == frenchIds.end())
      ADD_FAILURE() << i->id << " is both \"" << it->second << "\" and \"" << i->caption << "\"";
  }
  for (unsigned menu : {IDR_POPUP_CLIENT, IDR_POPUP_DOMAIN_CLIENT}) {
    const std::vector<nbx::ui::MenuItem> popup = DefaultPopupMenu(menu);
    const nbx::ui::MenuItem* certificate = FindPopup(popup, "Generate configuration file with certificate");
    ASSERT_TRUE(certificate) << menu;
    for (int id : LeafIds(certificate->children)) {
      // Indexing the map with an unknown id would insert an empty caption, but the streamed text
      // is evaluated only when the check fails, and then the id is already there.
      EXPECT_EQ(0u, captions.count(id)) << "popup " << menu << " runs the main menu's \"" << captions[id] << "\"";
      EXPECT_FALSE(CommandRight(static_cast<unsigned>(id))) << "popup " << menu << " runs command " << id;
    }
  }
}

// Checks the frame as the operator first sees it: pane widths, the entries trimmed from the menus
// and the tool bar, and the task windows created hidden. Absent entries are looked up by id or by
// caption, and -1 means not found.
TEST_F(FrameTest, CreatesTrimmedMenusToolBarAndSplitterAndRendersIt) {
  auto f = Make(1000);
  f->show();
  QApplication::processEvents();
  // Splitter ideal widths W / 3 + 50 and W / 4.
  QList<int> sizes = f->splitter()->sizes();
  ASSERT_EQ(2, sizes.size());
  // With a width of 1000 the integer division gives 1000 / 3 + 50 = 383. The second pane is held
  // only to its lower bound of 1000 / 4 = 250 and may be wider.
  EXPECT_EQ(383, sizes[0]);
  EXPECT_GE(sizes[1], 250);

  std::vector<int> file = MenuIds(f->menuAt(0));
  for (int id : {ID_VIEW_NEW_JXB, ID_VIEW_REMOVE_UNSUPPORTED_DEVICE, ID_VIEW_NEW_SUPERVISOR, ID_DISTRIBUTE_KEYS_LKC2,
                 ID_SEPARATOR_DISTRIBUTE})
    EXPECT_FALSE(Contains(file, id)) << id;
  // The Remove submenu: every removal with keys but the device without base key, which goes.
  QMenu* remove = nbx::ui::subMenuAt(f->menuAt(0), nbx::ui::FindMenuItemPosition(f->menuAt(0), "Remove"));
  // An ASSERT, since the submenu is read straight away and a null pointer would end the whole test
  // program.
  ASSERT_NE(nullptr, remove);
  EXPECT_EQ((std::vector<int>{ID_VIEW_REMOVE_DEVICE_AND_KEY, ID_VIEW_REMOVE_CLIENT_GROUP_AND_KEY,
                              ID_VIEW_REMOVE_UNSUPPORTED_CLIENT_GROUP, ID_REMOVE_UNUSED_DEVICE_KEYS}),
            MenuIds(remove));
  EXPECT_EQ("Client group and key...", nbx::ui::menuItemCaption(remove, 1));
  EXPECT_EQ(-1, nbx::ui::FindMenuItemPosition(f->menuAt(0), "Object Profiles"));
  EXPECT_EQ(-1, nbx::ui::FindMenuItemPosition(f->menuAt(0), "Profils d'Objets"));
  // The separators after the profile popups went with them: no two separators in a row.
  for (int i = 1; i < nbx::ui::menuItemCount(f->menuAt(0)); ++i)
    EXPECT_FALSE(nbx::ui::menuItemId(f->menuAt(0), i) == 0 && nbx::ui::menuItemId(f->menuAt(0), i - 1) == 0 &&
                 nbx::ui::menuItemCaption(f->menuAt(0), i).empty() &&
                 nbx::ui::menuItemCaption(f->menuAt(0), i - 1).empty())
        << i;
  // The complete list is compared, separators included, so an entry added, lost or moved in this
  // menu fails here.
  EXPECT_EQ((std::vector<int>{ID_LATEST_UPDATE_RESULTS, ID_VIEW_HIDE_SHOW_DEVICES, 0, ID_VIEW_EXPAND_COLLAPSE,
                              ID_VIEW_SORT_TOPOLOGY, 0, ID_BACKGROUND_MONITOR}),
            MenuIds(f->menuAt(2)));
  QMenu* devices = f->menuAt(3);
  for (const char* caption : {"Diversification", "Audit", "Start/Restart administration securization"})
    EXPECT_EQ(-1, nbx::ui::FindMenuItemPosition(devices, caption)) << caption;
  EXPECT_FALSE(Contains(MenuIds(devices), ID_SEPARATOR_AUDIT));
  EXPECT_FALSE(Contains(MenuIds(devices), ID_SEPARATOR_SECURIZATION));
  EXPECT_FALSE(Contains(MenuIds(f->menuAt(4)), ID_SECURE_ADMINISTRATION));
  nbx::ui::ToolBar* bar = f->GetMainToolBar();
  for (int id : {ID_VIEW_NEW_JXB, ID_VIEW_NEW_SUPERVISOR, ID_AUDIT_COLLECT_ALL, ID_AUDIT_COLLECT_SELECTED, ID_AUDIT_ANALYZE,
                 ID_AUDIT_ANALYZE_SELECTED})
    EXPECT_EQ(-1, bar->CommandToIndex(id)) << id;
  EXPECT_GE(bar->CommandToIndex(ID_NEW_ZEPH), 0) << "no securized manager: New ZEPH stays";
  // The twenty task-list windows, hidden, titled with the application title.
  for (int i = 0; i < 20; ++i) {
    ASSERT_NE(nullptr, GetTaskWindow(i));
    EXPECT_FALSE(GetTaskWindow(i)->isVisible());
  }
  EXPECT_EQ("Veldmark Domain Manager", GetUpdateTasksDialog()->GetWindowText());
  EXPECT_TRUE(nbx::ui::renderToPng(f.get(), ArtifactPath("frame.png")));
}

// The same text goes to the window and to the document's title, but the star for a modified
// configuration may appear on the window only.
TEST_F(FrameTest, TitleHasTheModesAndTheExtraTextAndTheStarOnlyOnTheWindow) {
  auto f = Make();
  const std::string base = "Veldmark Domain Manager (logged as \"operator\")";
  EXPECT_EQ(base, f->windowTitle().toStdString());
  // The modes are set after the frame was created, so they reach the title only with the next
  // BuildWindowTitle.
  app_.m_bZodMode = 1;
  app_.m_bFullIpsecDr = 1;
  f->BuildWindowTitle("Update at: X");
  const std::string full = base + " - ZOD mode - Full IPsec DR mode - Update at: X";
  EXPECT_EQ(full, f->windowTitle().toStdString());
  EXPECT_EQ(full, document_.GetTitle());
  document_.SetModifiedFlag(1);
  // No extra text is passed here, yet the expected title still ends with the one given to
  // BuildWindowTitle: refreshing the star must not lose it.
  f->OnUpdateFrameTitle();
  EXPECT_EQ(full + " *", f->windowTitle().toStdString());
  EXPECT_EQ(full, document_.GetTitle());
}

TEST_F(FrameTest, PaneDoubleClickRunsItsCommandOnlyWhileItShowsAnIcon) {
  auto f = Make();
  f->show();
  QApplication::processEvents();
  std::vector<int> ran;
  // The handlers only record their id, so the vector shows which commands ran, how often and in
  // what order.
  AppCommandTarget().onCommand(ID_PENDING_TRAPS, [&] { ran.push_back(ID_PENDING_TRAPS); });
  AppCommandTarget().onCommand(ID_FAILED_TRAPS, [&] { ran.push_back(ID_FAILED_TRAPS); });
  // Works out the pane's centre at each call rather than once, because the layout may shift when
  // icons appear. The double click is sent to the status bar itself, so the point has to be in the
  // bar's coordinates.
  auto centre = [&](int id) {
    nbx::ui::Rect r = f->paneRect(id);
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  QTest::mouseDClick(f->statusBar(), Qt::LeftButton, {}, centre(ID_INDICATOR_PENDING));
  EXPECT_TRUE(ran.empty());
  // Icon 0 belongs to the pending pane and icon 1 to the anomaly pane, as the two commands
  // recorded below show.
  f->SetTrapIcon(0, true);
  f->SetTrapIcon(1, true);
  QTest::mouseDClick(f->statusBar(), Qt::LeftButton, {}, centre(ID_INDICATOR_PENDING));
  QTest::mouseDClick(f->statusBar(), Qt::LeftButton, {}, centre(ID_INDICATOR_ANOMALY));
  EXPECT_EQ((std::vector<int>{ID_PENDING_TRAPS, ID_FAILED_TRAPS}), ran);
  f->SetTrapIcon(1, false);
  QTest::mouseDClick(f->statusBar(), Qt::LeftButton, {}, centre(ID_INDICATOR_ANOMALY));
  // The count stays at 2 from the earlier clicks: with its icon gone, the anomaly pane ignores the
  // double click.
  EXPECT_EQ(2u, ran.size());
}

TEST_F(FrameTest, CloseWithTheSaveQuestionCancelledStillSavesThePlacement) {
  auto f = Make();
  f->show();
  // This size differs on purpose from the 1000 by 700 that Make() stored. Finding 900 by 600 in
  // the settings afterwards therefore proves that closing wrote them, while merely finding a
  // stored placement would prove nothing.
  f->setGeometry(40, 50, 900, 600);
  QApplication::processEvents();
  document_.SetModifiedFlag(1);
  app_.m_strLogin = GetAdministratorLogin();  // holds the save right
  ui_.answerMessages({nbx::ui::kIdCancel});
  EXPECT_FALSE(f->close());
  EXPECT_TRUE(f->isVisible());
  ASSERT_EQ(1u, ui_.messages().size());
  EXPECT_EQ(IDS_SAVE_CONFIGURATION, ui_.messages()[0].stringId);
  WindowRect saved;
  ASSERT_EQ(1, LoadWindowPlacementSetting(saved));
  EXPECT_EQ(900, saved.right - saved.left);
  EXPECT_EQ(600, saved.bottom - saved.top);
}

// Sets the paths in one frame, lets that frame go, then reads them back twice: from the stored
// settings, and through a second frame after the in-memory copies have been emptied.
TEST_F(FrameTest, TaskWindowLogPathsSurviveARestartApartFromTheSnatWindow) {
  {
    auto f = Make();
    GetPollingTasksDialog()->SetCurrentLogFilePath("/logs/polling.log");
    GetStartRestartSecureAdminTasksDialog()->SetCurrentLogFilePath("/logs/14.log");
    GetUpdateSnatByDscpConfigurationsTasksDialog()->SetCurrentLogFilePath("/logs/snat.log");
    // Only the first 27 characters are compared, the exact length of
    // "OsmalUpdateOcspCertificates". What follows in the proposed name is left open.
    EXPECT_EQ("OsmalUpdateOcspCertificates", GetOsmalUpdateOcspCertificatesTasksDialog()->ProposedLogFileName().substr(0, 27));
  }
  // The task windows go with the frame, and the accessor then returns null instead of a stale
  // pointer.
  EXPECT_EQ(nullptr, GetPollingTasksDialog());
  // Stored under the windows' own Settings values.
  EXPECT_EQ("/logs/polling.log", GetPollingLogPath());
  EXPECT_EQ("/logs/polling.log", app_.GetProfileString("Settings", "Polling"));
  EXPECT_EQ("/logs/14.log", app_.GetProfileString("Settings", "StartRestartSecureAdmin"));
  // No path was given to this window, and the one given to the SNAT window must not turn up under
  // its value.
  EXPECT_EQ("", app_.GetProfileString("Settings", "FrontEndUpdate"));
  // A new run reads the settings again.
  for (auto& p : app_.m_TaskWindowLogPaths) p.clear();
  LoadApplicationSettings();
  auto f = Make();
  EXPECT_EQ("/logs/polling.log", GetPollingTasksDialog()->GetCurrentLogFilePath());
  EXPECT_EQ("/logs/14.log", GetStartRestartSecureAdminTasksDialog()->GetCurrentLogFilePath());
  EXPECT_EQ("", GetFrontEndUpdateTasksDialog()->GetCurrentLogFilePath());
  EXPECT_EQ("", GetUpdateSnatByDscpConfigurationsTasksDialog()->GetCurrentLogFilePath());
}

TEST_F(FrameTest, FamilyButtonsFollowTheTemplateRule) {
  auto f = Make();
  CSelectiveViewToolBar* bar = f->GetSelectiveViewToolBar();
  // A button counts as visible only if it exists and lacks the hidden state. A missing button
  // gives index -1, which must not be passed to GetButton.
  auto visible = [&](int command) {
    int i = f->FindDisplayFamilyButton(command);
    return i >= 0 && !(bar->GetButton(i).state & nbx::ui::kTbStateHidden);
  };
  // Family 2 before family 1: a copy of the still hidden template.
  f->UpdateDisplayFamilyButton(2, "Second");
  // Family n has the command 62601 + n, so family 2 is 62603. Its button stays hidden at this
  // point and only becomes visible when the family is updated again after families 0 and 1.
  EXPECT_FALSE(visible(62603));
  f->UpdateDisplayFamilyButton(0, "All");
  f->UpdateDisplayFamilyButton(1, "First");
  f->UpdateDisplayFamilyButton(2, "Second");
  EXPECT_TRUE(visible(62601));
  EXPECT_TRUE(visible(62602));
  EXPECT_TRUE(visible(62603));
  EXPECT_EQ("All", bar->GetButton(f->FindDisplayFamilyButton(ID_SELECTIVE_FAMILY_FIRST)).text);
  EXPECT_EQ("First", bar->GetButton(f->FindDisplayFamilyButton(ID_SELECTIVE_FAMILY_FIRST + 1)).text);
  EXPECT_TRUE(bar->GetButton(f->FindDisplayFamilyButton(ID_SELECTIVE_FAMILY_FIRST)).state & nbx::ui::kTbStateChecked);
  // Renaming or hiding a family without a button changes nothing.
  const int count = bar->GetCount();
  f->RenameDisplayFamilyButton(7, "x");
  f->HideDisplayFamilyButton(7);
  EXPECT_EQ(count, bar->GetCount());
  f->RenameDisplayFamilyButton(1, "Renamed");
  EXPECT_EQ("Renamed", bar->GetButton(f->FindDisplayFamilyButton(ID_SELECTIVE_FAMILY_FIRST + 1)).text);
  f->HideDisplayFamilyButton(2);
  EXPECT_FALSE(visible(62603));
  // Checking one family has to clear the one checked before: family 0 was checked from the start
  // and must lose its mark here.
  f->CheckDisplayFamilyButton(1);
  EXPECT_TRUE(bar->GetButton(f->FindDisplayFamilyButton(ID_SELECTIVE_FAMILY_FIRST + 1)).state & nbx::ui::kTbStateChecked);
  EXPECT_FALSE(bar->GetButton(f->FindDisplayFamilyButton(ID_SELECTIVE_FAMILY_FIRST)).state & nbx::ui::kTbStateChecked);
}

// The same device object hangs in two trees, under a securized manager in the topology and under a
// plain one in the domains. The Device entry can then be seen to depend on the active view and its
// selection, not on the device alone.
TEST_F(FrameTest, DeviceEntryIsGreyForADeviceOfTheTopologyViewUnderASecurizedManager) {
  auto* sub = new CVpnSubManager("secured", 0x0A000009, 1);
  auto* plain = new CVpnSubManager("plain", 0x0A00000A, 0);
  auto* device = new CZephDevice();
  auto* root = new CXelTreeItem(sub, nullptr);
  root->AddChild(device);
  auto* domains = new CXelTreeItem(plain, nullptr);
  domains->AddChild(device);
  DocumentRoot(RootSlotTopology) = root;
  DocumentRoot(RootSlotDomain) = domains;
  // A precondition for the rest: if the tree just installed were not recognised as having a
  // securized manager, the enabled checks below would pass without meaning anything.
  ASSERT_TRUE(HasSecurizedManager());
  auto f = Make();
  f->RefreshViews();
  QMenu* devices = f->menuAt(3);
  // Sends the signal Qt emits when a menu is about to open, because the entry's state is brought
  // up to date then. Reading it without the signal could return the state of an earlier selection.
  auto deviceEntryEnabled = [&] {
    emit devices->aboutToShow();
    return nbx::ui::IsMenuItemEnabledAt(devices, nbx::ui::FindMenuItemPosition(devices, "Device"));
  };
  // Row -1: the root's own item.
  auto select = [](CQuendalTreeView* view, int row) {
    HTreeItem root = view->GetRootItem();
    view->SelectItem(row < 0 ? root : view->GetChildItem(root));
  };
  select(f->GetTopologyView(), 0);
  f->SetActiveView(f->GetTopologyView());
  EXPECT_EQ(device, f->GetTopologyView()->GetSelectedItemObject());
  EXPECT_FALSE(deviceEntryEnabled());
  select(f->GetTopologyView(), -1);  // the sub-manager: not a device
  EXPECT_TRUE(deviceEntryEnabled());
  select(f->GetDomainViewPane(), 0);
  f->SetActiveView(f->GetDomainViewPane());
  EXPECT_TRUE(deviceEntryEnabled());
  // The same device is selected again in the same view, so the manager's flag is the only thing
  // that differs from the greyed case.
  sub->SetSecurized(0);
  select(f->GetTopologyView(), 0);
  f->SetActiveView(f->GetTopologyView());
  EXPECT_TRUE(deviceEntryEnabled());
  // The frame goes first because its views show these items. The root slots are then emptied so
  // that nothing global refers to the trees when they are deleted.
  f.reset();
  DocumentRoot(RootSlotTopology) = nullptr;
  DocumentRoot(RootSlotDomain) = nullptr;
  domains->DeleteSubtree();
  root->DeleteSubtree();
}

TEST_F(FrameTest, TimerTickDuringAnUpdateDoesNothingAndTheNextOneChecks) {
  auto f = Make();
  // A pending schedule: each check puts its date in the title.
  struct Titles : CDocumentHost {
    void BuildWindowTitle(const std::string& extra) override { titles.push_back(extra); }
    std::vector<std::string> titles;
  } host;
  // Installed after Make(), so titles built during creation are not recorded and the list starts
  // empty.
  ScopedDocumentHost hostScope(host);
  // One hour ahead keeps the schedule pending for the whole test: a check finds a date to show but
  // nothing due to run.
  GetDocumentValues().updateAtDate = nbx::time::now() + 3600;
  GetOperationMarkers().update = 1;
  f->OnTimer(kFrameTimerId);
  EXPECT_TRUE(host.titles.empty());
  GetOperationMarkers().update = 0;
  // A tick with another timer's id must be ignored. The single title expected below comes from the
  // following call alone.
  f->OnTimer(kFrameTimerId + 1);
  f->OnTimer(kFrameTimerId);
  EXPECT_EQ(1u, host.titles.size());
  EXPECT_TRUE(ui_.messages().empty());  // quiet: the pending date is not announced
  // This value outlives the test, so the schedule is taken out again before other tests run.
  GetDocumentValues().updateAtDate = -1;
}

// Counts the refreshes the idle pass asks of a view.
struct CountingView : CDocumentView {
  int updates = 0;
  CXelTreeItem* GetRootItem() override { return nullptr; }
  // Only hint 3 is counted, the one this test expects from the idle pass; the comparison adds 1 or
  // 0. The remaining overrides are inert, so the view can stand in a slot without any items.
  void OnUpdate(long hint) override { updates += hint == 3; }
  bool HasItemRect(void*) override { return false; }
  void InvalidateItem(void*) override {}
  unsigned GetItemState(void*, unsigned) override { return 0; }
  void SetItemState(void*, unsigned, unsigned) override {}
  void SelectItem(void*) override {}
  void ReleaseItem(CXelTreeItem*) override {}
};

TEST_F(FrameTest, IdleRefreshesTheViewsOnceEachTimeTheModifiedStateChanges) {
  auto f = Make();
  CountingView view;
  SetDocumentView(1, &view);
  f->RunIdle();
  // The first pass may refresh the view or not, depending on the state it starts from. Later
  // counts are therefore taken relative to this one.
  const int first = view.updates;
  document_.SetModifiedFlag(1);
  f->RunIdle();
  // The second pass sees no change and must add nothing, so the two passes together give first +
  // 1.
  f->RunIdle();
  EXPECT_EQ(first + 1, view.updates);
  EXPECT_TRUE(f->windowTitle().endsWith(" *"));
  document_.SetModifiedFlag(0);
  f->RunIdle();
  EXPECT_EQ(first + 2, view.updates);
  // The view is a local declared after the frame and is destroyed before it. Leaving it in the
  // slot would let the frame's teardown meet a dead view.
  SetDocumentView(1, nullptr);
}

TEST_F(FrameTest, ApplicationCommandsFollowTheLoadingAndTheCard) {
  auto f = Make();
  for (int id : {ID_JOURNAL_OPTIONS, ID_JOURNAL_INFORMATION, ID_BACKGROUND_MONITOR}) {
    // Each command is tried in both states within one round, so the order of the ids does not
    // matter and the loop ends with the configuration ready.
    MarkConfigurationLoading();
    EXPECT_FALSE(f->UpdateCommand(id).enabled) << id;
    MarkConfigurationReady();
    EXPECT_TRUE(f->UpdateCommand(id).enabled) << id;
  }
  app_.m_strLogin = GetAdministratorLogin();
  EXPECT_TRUE(f->UpdateCommand(ID_LKC2_MIGRATION).removed) << "LKC2: removed for the administrator too";
  EXPECT_TRUE(f->UpdateCommand(ID_APP_ABOUT).enabled);
  // UpdateCommand only reports that the command is removed; the menu entry itself is expected to
  // be gone after an idle pass.
  f->RunIdle();
  EXPECT_EQ(-1, nbx::ui::FindMenuItemPosition(f->menuAt(4), "LKC2 migration..."));
}

TEST_F(FrameTest, MonitorListsEachKeyOnceAndSavesItsCheckBoxAtOnce) {
  CBackgroundActivityMonitorDialog monitor(nullptr);
  ASSERT_TRUE(monitor.Create(nullptr));
  monitor.AddActivity(7, 1, 0x0A000001, "zeph-1", "serial 1");
  EXPECT_FALSE(monitor.isVisible()) << "the box is clear: added silently";
  // Key 7 is already listed, so this call adds no row even though its other values differ. Three
  // calls leave two rows, and row 1 is key 8.
  monitor.AddActivity(7, 2, 0x0A000002, "other", "");
  monitor.AddActivity(8, 5, 0x0A000003, "odd", "");
  EXPECT_EQ(2, monitor.GetActivityCount());
  auto* list = nbx::test::control<nbx::ui::ListCtrl>(&monitor, IDC_ACTIVITY_LIST);
  EXPECT_EQ("CIK", list->GetItemText(0, 0));
  EXPECT_EQ("10.0.0.1", list->GetItemText(0, 2));
  // Kind 1 is shown as "CIK", while kind 5 has no text and leaves its cell empty instead of being
  // refused.
  EXPECT_EQ("", list->GetItemText(1, 0));
  monitor.RemoveActivity(7);
  // Removing a key that is not listed is allowed and changes nothing.
  monitor.RemoveActivity(99);
  EXPECT_EQ(-1, monitor.FindActivity(7));
  nbx::test::click(&monitor, IDC_DISPLAY_WHEN_ACTIVITY);
  EXPECT_EQ(1, app_.m_bBackgroundMonitorStartWhenActivity);
  // The field is cleared by hand so that the 1 found after loading can only have come from the
  // stored settings.
  app_.m_bBackgroundMonitorStartWhenActivity = 0;
  LoadApplicationSettings();
  EXPECT_EQ(1, app_.m_bBackgroundMonitorStartWhenActivity) << "saved without OK";
  monitor.AddActivity(7, 1, 0x0A000001, "zeph-1", "");
  EXPECT_TRUE(monitor.isVisible());
  // Key 8 remained from before and key 7 has been added again, which makes two.
  EXPECT_EQ(2, monitor.GetActivityCount());
  nbx::test::click(&monitor, nbx::ui::kIdCancel);
  EXPECT_FALSE(monitor.isVisible());
  EXPECT_EQ(2, monitor.GetActivityCount()) << "closing only hides";
}

TEST_F(FrameTest, AMonitorThatCameUpForActivitiesGoesWithTheLastOneButTheOperatorsStays) {
  CBackgroundActivityMonitorDialog monitor(nullptr);
  ASSERT_TRUE(monitor.Create(nullptr));
  monitor.m_bDisplayWhenActivity = 1;
  monitor.AddActivity(1, 2, 0x7F000002, "zeph2-1", "SN-SAMPLE-1");
  monitor.AddActivity(2, 1, 0x7F000003, "zeph3-1", "SN-SAMPLE-2");
  ASSERT_TRUE(monitor.isVisible());
  monitor.RemoveActivity(1);
  EXPECT_TRUE(monitor.isVisible()) << "an activity still runs";
  monitor.RemoveActivity(2);
  EXPECT_FALSE(monitor.isVisible()) << "it would stand empty";
  // Shown by the operator (View menu), it stays over the activities' end.
  app_.m_pBackgroundMonitor.reset(&monitor, [](CBackgroundActivityMonitorDialog*) {});
  ShowBackgroundActivityMonitor();
  monitor.AddActivity(3, 2, 0x7F000002, "zeph2-1", "");
  monitor.RemoveActivity(3);
  EXPECT_TRUE(monitor.isVisible());
  // Dropped before the monitor goes out of scope, or the application would keep a pointer to a
  // destroyed window.
  app_.m_pBackgroundMonitor.reset();
}

TEST_F(FrameTest, AboutBoxIsTheSizeOfItsPicture) {
  CAboutDlg about;
  // The callback runs while the box is open, and its click on OK is what lets runModal return. The
  // checks have to be made inside it.
  int r = nbx::test::runModal(about, [&] {
    auto* picture = nbx::test::control<QLabel>(&about, IDC_ABOUT_PICTURE);
    EXPECT_EQ(picture->pixmap().size(), about.size());
    // The text ends with a space because no version has been stored yet; the version is appended
    // after it.
    EXPECT_EQ("Corvane Veldmark Domain Manager ", about.GetDlgItemText(IDC_ABOUT_PRODUCT));
    EXPECT_EQ("About Veldmark Domain Manager", about.GetWindowText());
    EXPECT_EQ(ConsoleText::text(IDS_MAKER_WEB_ADDRESS), about.m_wndLink.GetLink());
    EXPECT_EQ(ConsoleText::text(IDS_MAKER_WEB_ADDRESS), about.GetDlgItemText(IDC_ABOUT_LINK));
    nbx::ui::renderToPng(&about, ArtifactPath("about.png"));
    nbx::test::click(&about, nbx::ui::kIdOk);
  });
  EXPECT_EQ(nbx::ui::kIdOk, r);
  // The version the installation wrote ends the product line.
  nbx::registry::setString(nbx::registry::Root::LocalMachine, nbx::kAppKey, "Version", "1.0.0");
  // A new box is opened because the first one filled in its product line before the version was
  // stored.
  CAboutDlg installed;
  nbx::test::runModal(installed, [&] {
    EXPECT_EQ("Corvane Veldmark Domain Manager 1.0.0", installed.GetDlgItemText(IDC_ABOUT_PRODUCT));
    nbx::ui::renderToPng(&installed, ArtifactPath("about-version.png"));
    nbx::test::click(&installed, nbx::ui::kIdOk);
  });
}

// The console's dialogs whose titles or texts were cut, opened: each as wide as its title and every
// text need.
TEST_F(FrameTest, DialogsOpenWideEnoughForTheirTitleAndEveryText) {
  std::string login;
  CUserList users;
  CProfileList profiles;
  // The table holds functions, not dialogs, so each dialog is built only when its turn comes and
  // is destroyed before the next. The login dialog's function captures by reference, which is why
  // the user list, profiles and login are declared ahead of the table.
  const std::pair<const char*, std::function<std::unique_ptr<nbx::ui::Dialog>()>> dialogs[] = {
      {"processing", [] { return std::make_unique<CProcessingDialog>(nullptr); }},
      {"about", [] { return std::make_unique<CAboutDlg>(); }},
      {"login",
       [&] {
         return std::make_unique<CUserLoginDlg>(nullptr, &profiles, &users, RightsNbx, login,
                                                ConsoleText::text(IDS_PRODUCT), nullptr, 0ul);
       }},
      {"administrator password",
       [] { return std::make_unique<CEnterPasswordDialog>(nullptr, "Administrator", "", 1, nullptr); }},
  };
  for (const auto& [name, make] : dialogs) {
    std::unique_ptr<nbx::ui::Dialog> d = make();
    d->show();
    QApplication::processEvents();
    EXPECT_FALSE(d->windowTitle().isEmpty()) << name;
    EXPECT_GE(d->width(), nbx::ui::TitleBarWidth(d.get(), d->windowTitle())) << name;
    for (QWidget* c : d->findChildren<QWidget*>()) {
      // Controls hidden within the dialog are skipped, since a cut text that nobody sees does not
      // matter.
      if (c->isVisibleTo(d.get())) {
        EXPECT_LE(nbx::ui::TextWidthNeeded(c), c->width()) << name << ": " << c->objectName().toStdString();
      }
    }
    nbx::ui::renderToPng(d.get(), ArtifactPath(std::string(name) + ".png"));
    d->hide();
  }
}

TEST_F(FrameTest, ToolBarShowsThemeIconsTheStatusPanesExplainThemselvesAndNoBarStaysEmpty) {
  auto f = Make();
  f->show();
  QApplication::processEvents();
  nbx::ui::ToolBar* bar = f->GetMainToolBar();
  int buttons = 0;
  for (int i = 0; i < bar->GetCount(); ++i) {
    const nbx::ui::ToolButton b = bar->GetButton(i);
    if (b.style & nbx::ui::kTbStyleSeparator) continue;
    ++buttons;
    QAction* a = bar->buttonAction(i);
    EXPECT_FALSE(a->icon().isNull()) << b.tip << ": no icon \"" << b.icon << "\" in the theme";
    EXPECT_EQ(b.tip, a->toolTip().toStdString());
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
    ASSERT_NE(nullptr, button) << b.tip;
    EXPECT_EQ(Qt::ToolButtonIconOnly, button->toolButtonStyle()) << b.tip;
  }
  // Guards the loop above: with an empty or nearly empty tool bar its checks would pass without
  // having tested much.
  EXPECT_GT(buttons, 20);
  // The family bar takes no room until it has a family's button.
  CSelectiveViewToolBar* families = f->GetSelectiveViewToolBar();
  EXPECT_FALSE(families->isVisible());
  f->UpdateDisplayFamilyButton(0, "All");
  EXPECT_TRUE(families->isVisible());
  f->HideDisplayFamilyButton(0);
  EXPECT_FALSE(families->isVisible());
  for (int id : {ID_INDICATOR_PENDING, ID_INDICATOR_ANOMALY})
    EXPECT_FALSE(f->pane(id)->toolTip().isEmpty()) << id;
  // Offscreen no keyboard lights are known: the lock panes stay blank at their caption's width.
  const std::pair<int, const char*> locks[] = {
      {ID_INDICATOR_CAPS, "CAP"}, {ID_INDICATOR_NUM, "NUM"}, {ID_INDICATOR_SCRL, "SCRL"}};
  // The lock panes are read after an idle pass, so they show the result of a refresh and not just
  // their initial state.
  f->RunIdle();
  EXPECT_EQ(std::nullopt, nbx::ui::LockKeyState(nbx::ui::LockKey::Caps));
  for (const auto& [id, caption] : locks) {
    EXPECT_TRUE(f->pane(id)->text().isEmpty()) << caption;
    EXPECT_GE(f->pane(id)->minimumWidth(), f->pane(id)->fontMetrics().horizontalAdvance(caption)) << caption;
  }
  f->UpdateDisplayFamilyButton(0, "All");
  QApplication::processEvents();
  EXPECT_TRUE(nbx::ui::renderToPng(f.get(), ArtifactPath("frame-icons.png")));
}

}  // namespace

namespace {

// The document's File commands reach the document through the frame's route, and the keys of the
// hidden diagnostic windows are on the frame.
TEST_F(FrameTest, FileCommandsReachTheDocumentAndTheDiagnosticKeysExist) {
  auto f = Make(1000);
  // Two empty answers cancel both file dialogs, so nothing is saved or opened. Only the captions
  // they were asked with are examined.
  ui_.answerFiles({std::nullopt, std::nullopt});
  EXPECT_TRUE(f->SendCommand(ID_FILE_SAVE_AS));
  EXPECT_TRUE(f->SendCommand(ID_FILE_OPEN));
  std::vector<std::string> captions;
  for (const auto& r : ui_.records())
    if (r.isFile) captions.push_back(r.fileRequest.caption);
  EXPECT_EQ((std::vector<std::string>{"Backup Configuration File", "Restore Configuration File"}), captions);
  EXPECT_TRUE(ui_.messages().empty()) << "an unmodified configuration asks nothing";
  std::vector<std::string> keys;
  for (QAction* a : f->actions())
    if (!a->shortcut().isEmpty()) keys.push_back(a->shortcut().toString().toStdString());
  EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), "Ctrl+Alt+K"));
  EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), "Ctrl+Alt+T"));
  // Ctrl+Alt+T's command (the trap-table display, which needs the trap link this fixture does not open)
  // is handled by the document's commands and always enabled.
  nbx::ui::CmdUI state(ID_TRAP_TABLE_VIEWER);
  // The command is asked for its state through the CmdUI and is not executed.
  EXPECT_TRUE(DocumentCommandTarget().OnCmdMsg(ID_TRAP_TABLE_VIEWER, &state));
  EXPECT_TRUE(state.enabled);
}

// After an open or a script import the document asks for the two device lists: the frame opens them.
TEST_F(FrameTest, DocumentServicesOpenTheDeviceListWindows) {
  auto f = Make(1000);
  std::vector<std::string> opened;
  GetDocumentServices().ShowDevicesWithoutBaseKey();
  // Instance() may be null when the window was never opened, so it is tested before use; a missing
  // window then shows up as a missing name in the list.
  if (auto* w = CListDeviceWithoutBaseKeyDialog::Instance(); w && w->isVisible()) opened.push_back("without base key");
  GetDocumentServices().ShowSmartcardRegeneration();
  if (auto* w = CListDeviceSmartcardRegenerationNeededDialog::Instance(); w && w->isVisible())
    opened.push_back("smart cards");
  EXPECT_EQ((std::vector<std::string>{"without base key", "smart cards"}), opened);
  // The windows are reached through a global Instance(), so they are destroyed here rather than
  // left over for the next test.
  if (auto* w = CListDeviceWithoutBaseKeyDialog::Instance()) w->DestroyWindow();
  if (auto* w = CListDeviceSmartcardRegenerationNeededDialog::Instance()) w->DestroyWindow();
}

// The views' pushes of files, software and routes run in the frame's task windows, one each.
TEST_F(FrameTest, TransferRunsHaveTheirTaskWindows) {
  {
    auto f = Make(1000);
    const std::pair<EDeviceTaskWindow, CQuendalTasksDialog*> windows[] = {
        {EDeviceTaskWindow::MultipleUpdate, GetMultipleUpdateTasksDialog()},
        {EDeviceTaskWindow::UpdateOcsp, GetOsmalUpdateOcspCertificatesTasksDialog()},
        {EDeviceTaskWindow::UpdateExternalConfigurations, GetUpdateExternalDeviceConfigurationsTasksDialog()},
        {EDeviceTaskWindow::SnatByDscpUpdate, GetUpdateSnatByDscpConfigurationsTasksDialog()},
        {EDeviceTaskWindow::ZephSoftwareDownload, GetZephSoftwareDownloadTasksDialog()},
        {EDeviceTaskWindow::ZephSoftwareApply, GetZephSoftwareApplyTasksDialog()},
        {EDeviceTaskWindow::DevicesUpdate, GetPatchwellTasksDialog()},
        {EDeviceTaskWindow::ApplyRoutes, GetApplyRoutesTasksDialog()},
    };
    // A set drops duplicates, so two kinds sharing one task window would make it smaller than the
    // table of eight.
    std::set<CQuendalTasksDialog*> seen;
    for (const auto& [kind, window] : windows) {
      ASSERT_NE(nullptr, window);
      EXPECT_EQ(window, ViewsHost().TaskWindow(kind));
      seen.insert(window);
    }
    EXPECT_EQ(std::size(windows), seen.size());
  }
  // Once the frame is gone the host must answer null and not the address of a destroyed window.
  EXPECT_EQ(nullptr, ViewsHost().TaskWindow(EDeviceTaskWindow::UpdateOcsp));
}

TEST_F(FrameTest, CheckAndCorrectKeysRunsTheConfigurationsKeyNameChecks) {
  auto f = Make();
  MarkConfigurationReady();
  ASSERT_TRUE(f->UpdateCommand(ID_VIEW_CHECK_KEYS).enabled);
  // A system's key name still offered for reuse is withdrawn: one correction.
  auto system = std::make_unique<CVpnSystem>("s", 0x0A000001, 0xFFFFFFFF, 3, 1);
  unsigned char v8[8] = {};
  // Gives the system the very name that is put on the free list below, which creates the conflict.
  // The system must stay alive until the command has run.
  system->GetKd().CopyFrom(CVpnKd("KD000001", "", CBuffer(), CBuffer(), v8));
  KeyNameState& names = GetKeyNameState();
  names.freeKdNames = {"KD000001"};
  EXPECT_TRUE(f->SendCommand(ID_VIEW_CHECK_KEYS));
  ASSERT_EQ(1u, ui_.messages().size());
  EXPECT_EQ(static_cast<unsigned>(IDS_VIEW_KEY_IDS_CORRECTED), ui_.messages()[0].stringId);
  EXPECT_TRUE(names.freeKdNames.empty());
  // The key name state is global and names is a reference to it, so it is reset here for the tests
  // that follow.
  names = KeyNameState{};
}

// The views' package commands open their dialogs over the frame.
TEST_F(FrameTest, ThePackageCommandsOpenTheirDialogs) {
  auto f = Make();
  CQuendalTreeView* view = GetMainTopologyView();
  ASSERT_NE(nullptr, view);
  std::string title;
  QWidget* parent = nullptr;
  // The first function opens the dialog and does not return until it is closed; the second runs on
  // the open dialog and closes it. Title and parent are copied out there because the dialog may no
  // longer exist afterwards.
  nbx::test::driveModals(
      [&] {
        view->OnManageExternalDeviceConfigurations();
        return 1;
      },
      {[&](QWidget* w) {
        title = w->windowTitle().toStdString();
        parent = w->parentWidget();
        nbx::test::click(w, nbx::certificates::IDC_PACKAGES_CLOSE);
      }});
  EXPECT_EQ(title, "External device configuration management");
  EXPECT_EQ(static_cast<QWidget*>(f.get()), parent);
  // No installed Halvex device with its keys: the updater says so and nothing runs.
  ui_.clear();
  view->OnDevicesUpdateExternalDeviceConfigurations();
  ASSERT_EQ(1u, ui_.messages().size());
  EXPECT_EQ("No VPN Devices", ui_.messages()[0].text);
}

}  // namespace
