// The tree views over a document made through the model on a software token, driven offscreen as
// the operator would: builds compared item by item with the view items, insert positions, expand
// state, sorting, the create commands and their limits, the label edit, Remove, the popups, the
// command gate, tips and the trap table's window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "app/quendalapp.h"
#include "app/rights.h"
#include "cikregister/hooks.h"
#include "card_test_util.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "journal/journal.h"
#include "loggedinuser.h"
#include "model/classlist.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "networkdlg/vrrpgroupsdialog.h"
#include "platform/base/paths.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/frame.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/presenter.h"
#include "registration/traps.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"
#include "document/selectivedisplay.h"
#include "sheets/resource.h"
#include "sheetsdlg/newclientdialogs.h"
#include "sheetsdlg/newobjectdialogs.h"
#include "platform/win/win.h"
#include "views/registrationhost.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "view_world.h"

namespace {

// The folder comes from NBX_BUILD_DIR, or from the current directory when that variable is not
// set. It is created before the path is returned, so a caller can write to the path at once; a
// folder that already exists is fine.
std::string ArtifactPath(const std::string& name) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  std::string folder = std::string(build ? build : ".") + "/artifacts/tree_views";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

// Handling one event may queue further work, so the queue is run three times before a test looks
// at the result of a key press or a repaint.
void Pump() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The document's name checks: `refused` is taken (with the document's message).
struct ViewsHost : DocumentModelHostOf<TestModelHost> {
  std::string refused;
  // Returns 1 to accept a name and 0 to refuse it. The message box ends up in the test's
  // presenter, which lets a test check that the refusal was explained.
  int checkObjectName(std::uint32_t, CVpnObject*, const std::string& name) override {
    if (name != refused) return 1;
    nbx::ui::messageBox("taken");
    return 0;
  }
};

// A test first lays out view items under domainRoot() and topologyRoot(), then calls MakeViews, so
// that the first build already shows them. View items added behind the views' back appear after
// the next ClearTree, which in these tests empties the control and leads to a rebuild from the
// view items. Commands and label edits, by contrast, change the shown tree at once.
class ViewsTest : public ViewWorldTest<ViewsHost> {
 protected:
  CXelTreeItem* topologyRoot() { return DocumentRoot(RootSlotTopology); }
  // The logged-in user "alice", whose profile grants `rights`.
  void LogInWithRights(const std::vector<int>& rights) { nbx::test::LogInUserWithRights(app_, rights); }
  CXelTreeItem* domainRoot() { return DocumentRoot(RootSlotDomain); }

  // The control tree mirrors the view items: each control item carries its view item, whose handle
  // is that item; shown children in view order. Returns the rendered outline.
  std::string Outline(CQuendalTreeView& v, HTreeItem h = nullptr, int depth = 0) {
    // Walks depth first and indents two spaces per level, so a domain d1 under the manager gives
    // "manager" and then "  d1". Tests compare this text whole, which makes it sensitive to order,
    // depth and missing or doubled items alike.
    std::string out;
    for (HTreeItem c = h ? v.GetChildItem(h) : v.GetRootItem(); c; c = v.GetNextSiblingItem(c)) {
      CXelTreeItem* item = v.GetXelTreeItem(c);
      EXPECT_TRUE(item);
      if (!item) continue;
      // Checked for each item on the way, so each comparison of outlines also proves that the link
      // between control item and view item holds in both directions.
      EXPECT_EQ(c, item->GetTreeItemHandle());
      out += std::string(depth * 2, ' ') + (item->GetObject()->GetName() ? item->GetObject()->GetName() : "?") + "\n";
      out += Outline(v, c, depth + 1);
      // Without a parent handle the walk is at the root level, where it takes the first item and
      // stops.
      if (!h) break;
    }
    return out;
  }

  HTreeItem Find(CQuendalTreeView& v, const std::string& name, HTreeItem from = nullptr) {
    // The search is depth first and in display order: an item is tested before its children, and
    // the first match wins. With `from` given, just the items below it are searched and its own
    // name is not tested, which is how a test picks one of several instances of an object. A null
    // result means that no item bears the name, so the result also serves as a yes or no.
    for (HTreeItem c = from ? v.GetChildItem(from) : v.GetRootItem(); c; c = v.GetNextSiblingItem(c)) {
      CXelObject* o = v.GetItemObject(c);
      if (o && o->GetName() && name == o->GetName()) return c;
      if (HTreeItem f = Find(v, name, c)) return f;
      if (!from) break;
    }
    return nullptr;
  }

  // The records titled so, each from its title to the next record.
  static std::vector<std::string> Records(const std::string& journal, const std::string& title) {
    std::vector<std::string> out;
    // The marks around the title are part of the search text, so a title that is merely the
    // beginning or the end of a longer one does not match. The search resumes one character
    // further on, which finds each record once and in journal order.
    for (std::size_t at = journal.find(" : " + title + " ## "); at != std::string::npos;
         at = journal.find(" : " + title + " ## ", at + 1)) {
      // A line that begins with a star also stands right under the title. The search for the star
      // that ends the record has to start behind it, or each record would be cut off straight
      // after its title and hold none of its labels.
      const std::size_t labels = journal.find("\r\n", journal.find("\r\n", at) + 2);  // past the star line
      // When nothing follows, the end is npos and the record runs to the end of the journal.
      const std::size_t end = labels == std::string::npos ? labels : journal.find("\r\n*", labels);
      out.push_back(journal.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return out;
  }
  // Gives the first record with the title, or an empty string when there is none. A search in the
  // empty string finds nothing, so a missing record shows up as a failed expectation instead of an
  // access past the end.
  static std::string Record(const std::string& journal, const std::string& title) {
    std::vector<std::string> all = Records(journal, title);
    return all.empty() ? std::string() : all.front();
  }

  // Runs a create command of the topology view; its dialog gets `script`.
  void CreateWith(unsigned id, nbx::test::ModalScript script) {
    // The dialog is modal, so OnCmdMsg does not come back until it is closed. The script is
    // therefore handed over together with the command and acts on the dialog while the command is
    // still running. It has to close the dialog itself, with OK or Cancel.
    nbx::test::driveModals(
        [&] {
          // A null CmdUI carries the command out. With a CmdUI the same call asks for the state of
          // the command instead, which is what the Update helper's results are about.
          topology_->OnCmdMsg(static_cast<int>(id), nullptr);
          return 0;
        },
        {std::move(script)});
  }


};

// One group object hangs under both domains, and its client is given to the group alone, without a
// view item of its own. The build has to put the client under the group in each place. The group
// gets no topology item from the test either, yet is expected there as well.
TEST_F(ViewsTest, BothTreesMirrorTheViewItemsAndAClientGroupKeepsItsClientsInEveryDomain) {
  CVpnDomain* d1 = Domain("d1");
  CVpnDomain* d2 = Domain("d2");
  CXelTreeItem* i1 = domainRoot()->AddChild(d1);
  CXelTreeItem* i2 = domainRoot()->AddChild(d2);
  CZephDevice* z = Device("zeph", 1);
  CXelTreeItem* zt = topologyRoot()->AddChild(z);
  zt->AddChild(System("host", 1));
  auto* group = new CVpnClientGroup("group", 7);
  GetActiveClientGroupList()->push_back(group);
  auto* first = new CVpnClient("first", 0x0D000001, "group", 1);
  group->AddClient(first, 0);
  i1->AddChild(group);
  i2->AddChild(group);
  MakeViews();
  EXPECT_EQ("manager\n  Special IPSEC Forwarding\n  d1\n    group\n      first\n  d2\n    group\n      first\n  Special Admin Forwarding\n",
            Outline(*domain_));
  // The forward object is added once.
  domain_->ClearTree();
  int forwards = 0;
  // Each comparison adds 0 or 1, so the sum is the number of forward items under the root. A 2
  // would mean that the second build had added another one without looking for the first.
  for (CXelTreeItem* c : domainRoot()->GetChildren()) forwards += c->GetObjectTypeCode() == kTypeForward;
  EXPECT_EQ(1, forwards);
  EXPECT_EQ("The Internet\n  manager\n  group\n    first\n  zeph\n    host\n", Outline(*topology_));

  // A client that joined the group between two builds shows under both domains after the rebuild.
  auto* second = new CVpnClient("second", 0x0D000002, "group", 2);
  // Nothing tells the views about the new client, so it may appear only with the ClearTree calls
  // that follow.
  group->AddClient(second, 0);
  domain_->ClearTree();
  topology_->ClearTree();
  EXPECT_EQ("manager\n  Special IPSEC Forwarding\n  d1\n    group\n      first\n      second\n  d2\n    group\n      first\n      second\n"
            "  Special Admin Forwarding\n",
            Outline(*domain_));
  EXPECT_EQ("The Internet\n  manager\n  group\n    first\n    second\n  zeph\n    host\n", Outline(*topology_));
  // Collapsed branches would be missing from the pictures, so both trees are opened fully and the
  // pending events handled before rendering. The pictures are kept for looking at; the test checks
  // just that they were written.
  domain_->expandAll();
  topology_->expandAll();
  Pump();
  EXPECT_TRUE(nbx::ui::renderToPng(domain_.get(), ArtifactPath("domain-view.png")));
  EXPECT_TRUE(nbx::ui::renderToPng(topology_.get(), ArtifactPath("topology-view.png")));
}

// The group has no place in any domain, so its topology item is the one place where it is shown. A
// rebuild must neither delete the group nor enter it in the active list a second time, hence the
// checks on the size of the list and on the pointer itself.
TEST_F(ViewsTest, AClientGroupSeenOnlyInTheTopologyOutlivesItsRebuilds) {
  auto* group = new CVpnClientGroup("lone", 9);
  GetActiveClientGroupList()->push_back(group);
  auto* client = new CVpnClient("c1", 0x0D000003, "lone", 1);
  group->AddClient(client, 0);
  topologyRoot()->AddChild(group)->AddChild(client);
  MakeViews();
  EXPECT_EQ("The Internet\n  lone\n    c1\n  manager\n", Outline(*topology_));
  topology_->ClearTree();
  EXPECT_EQ("The Internet\n  lone\n    c1\n  manager\n", Outline(*topology_));
  ASSERT_EQ(1u, GetActiveClientGroupList()->size());
  EXPECT_EQ(group, GetActiveClientGroupList()->front());
  // A group marked for its migration shows the tree state 255: bold and greyed; unmarked, plain.
  auto font = [&] {
    const auto* items = group->GetTreeItems(topologyRoot());
    EXPECT_TRUE(items && !items->empty());
    // The item is looked up from the group through its view item to the control's handle, and the
    // font is asked from the model at each call. The mark thus has to change an item that is
    // already on display, with no rebuild between the calls.
    auto h = static_cast<nbx::ui::HTreeItem>(items->front()->GetTreeItemHandle());
    return topology_->model()->data(topology_->indexOf(h), Qt::FontRole).value<QFont>();
  };
  EXPECT_FALSE(font().bold());
  group->SetMigrationMark(1);
  EXPECT_TRUE(font().bold());
  group->SetMigrationMark(0);
  EXPECT_FALSE(font().bold());
}

// Two ways of leaving out a device behave differently. A device hidden by its own flag disappears
// together with what stands behind it, in both views. Switching devices off in the domain view
// drops just the device level, and the children move up to the domain.
TEST_F(ViewsTest, DevicesHiddenByTheFlagOrByAFamilyLeaveOrTakeTheirChildren) {
  CVpnDomain* d = Domain("d");
  CXelTreeItem* di = domainRoot()->AddChild(d);
  CZephDevice* shown = Device("shown", 1);
  CZephDevice* hidden = Device("hidden", 2);
  di->AddChild(shown)->AddChild(System("behind-shown", 1));
  di->AddChild(hidden)->AddChild(System("behind-hidden", 2));
  topologyRoot()->AddChild(hidden)->AddChild(System("t-behind", 3));
  // The flag belongs to the device and not to one of its view items, so this single call takes out
  // both of its instances, with behind-hidden in the domain and t-behind in the topology.
  hidden->SetDisplayed(0);
  app_.m_bShowDomainDevices = 1;
  MakeViews();
  EXPECT_EQ("manager\n  Special IPSEC Forwarding\n  d\n    shown\n      behind-shown\n  Special Admin Forwarding\n", Outline(*domain_));
  EXPECT_EQ("The Internet\n  manager\n", Outline(*topology_));
  // Devices off in the domain view: their children stand straight under the domain.
  app_.m_bShowDomainDevices = 0;
  // Even with the device level gone, behind-hidden must not surface under the domain: the flag on
  // its device still holds it back.
  domain_->ClearTree();
  EXPECT_EQ("manager\n  Special IPSEC Forwarding\n  d\n    behind-shown\n  Special Admin Forwarding\n", Outline(*domain_));
  // An activation shows the device again; each view keeps its selected object.
  app_.m_bShowDomainDevices = 1;
  hidden->SetDisplayed(1);
  // Selected in the domain view alone. After the rebuild the selection is compared by the object's
  // name, since a handle taken before a rebuild does not carry over to the new control items.
  domain_->SelectItem(Find(*domain_, "behind-shown"));
  RebuildActiveViewPair();
  EXPECT_TRUE(Find(*topology_, "hidden"));
  EXPECT_TRUE(Find(*domain_, "behind-hidden"));
  EXPECT_STREQ("behind-shown", domain_->GetSelectedItemObject()->GetName());
  EXPECT_EQ(topology_->GetRootItem(), topology_->GetSelectedItem()) << "nothing selected before: the root";
}

// FindInsertPosition returns the item to insert after, not a number, so the expected values name
// the left neighbour of a new item.
TEST_F(ViewsTest, NewItemsLandBeforeTheFixedEntriesAndTheExpandStateSurvivesARebuild) {
  MakeViews();
  HTreeItem root = domain_->GetRootItem();
  // Domain view: the manager's two fixed entries, the tunnel and the forward objects.
  ASSERT_EQ(2, domain_->GetChildCount(root));
  // With nothing but the two fixed entries there is no item to stand behind, so the answer is the
  // front of the list.
  EXPECT_EQ(nbx::ui::kTviFirst, domain_->FindInsertPosition(root));
  // Each one is put in first, so the children read c, b, a and then the two fixed entries. The
  // position found is a, the third child: a new domain becomes the fourth and stays ahead of both
  // fixed entries.
  for (const char* n : {"a", "b", "c"}) domainRoot()->AddChild(Domain(n), TVI_FIRST_ITEM);
  domain_->ClearTree();
  // The root handle is fetched again after each ClearTree, because the rebuild makes new control
  // items.
  root = domain_->GetRootItem();
  ASSERT_EQ(5, domain_->GetChildCount(root));
  EXPECT_STREQ("a", domain_->GetItemObject(domain_->FindInsertPosition(root))->GetName()) << "lands fourth";
  // Topology view with four children: the new one lands fourth, before the last.
  for (int i = 0; i < 3; ++i) topologyRoot()->AddChild(Device("z" + std::to_string(i), 10 + i));
  topology_->ClearTree();
  HTreeItem troot = topology_->GetRootItem();
  ASSERT_EQ(4, topology_->GetChildCount(troot));
  // The children are the manager, z0, z1 and z2. Inserting after z1, the third, makes the new item
  // the fourth and leaves z2 as the last one.
  EXPECT_STREQ("z1", topology_->GetItemObject(topology_->FindInsertPosition(troot))->GetName());

  // The operator collapses the root; the rebuild shows it collapsed, the view item remembers it.
  CXelTreeItem* rootItem = topology_->GetXelTreeItem(troot);
  // The handler is called directly in place of the notification from the control. It notes the
  // state in the view item, 2 for expanded and 1 for collapsed. View items outlive the control
  // items, so the next build can read the state back.
  topology_->OnItemExpanding(*topology_, troot, nbx::ui::kTveExpand);
  EXPECT_EQ(2, rootItem->GetExpandState());
  topology_->ClearTree();
  EXPECT_TRUE(topology_->GetItemState(topology_->GetRootItem(), nbx::ui::kTvisExpanded));
  topology_->OnItemExpanding(*topology_, topology_->GetRootItem(), nbx::ui::kTveCollapse);
  topology_->ClearTree();
  EXPECT_FALSE(topology_->GetItemState(topology_->GetRootItem(), nbx::ui::kTvisExpanded));
  EXPECT_EQ(1, CXelTreeItem().GetExpandState()) << "a new view item starts collapsed";
}

// The any system is added before everything else, so its last place can come only from the sort
// and not from the order of insertion.
TEST_F(ViewsTest, SortingPutsTheAnySystemLastAndTheOrderSurvivesARebuild) {
  topologyRoot()->AddChild(GetAnySystem());
  topologyRoot()->AddChild(System("s", 1));
  topologyRoot()->AddChild(Device("b", 1));
  topologyRoot()->AddChild(Device("A", 2));
  MakeViews();
  topology_->SortTree();
  // This is not one alphabetical run: the manager stays ahead of A, and the devices A and b come
  // before the system s. The any system's name is asked from the object, so the test does not
  // depend on its wording.
  const std::string sorted = "The Internet\n  manager\n  A\n  b\n  s\n  " + std::string(GetAnySystem()->GetName()) + "\n";
  EXPECT_EQ(sorted, Outline(*topology_));
  topology_->ClearTree();
  EXPECT_EQ(sorted, Outline(*topology_)) << "the view items took the displayed order";
}

// Creating a domain is done in two steps. The object is made at once under a counted default name
// and with bit 0 of its state set, and the label edit then opens on it. Leaving the edit either
// gives it a name and clears the bit, or deletes it if the name is blank.
TEST_F(ViewsTest, CreateSecurityDomainCountsNamesAndABlankFirstNameDeletesIt) {
  // The plain name and number 2 are both taken, so the next free default name is the one that ends
  // in (3).
  domainRoot()->AddChild(Domain("New Security Domain"));
  domainRoot()->AddChild(Domain("New Security Domain (2)"));
  MakeViews();
  // The root manager has to be selected, since the command is off for other items, as the end of
  // the test shows with a domain selected.
  domain_->SelectItem(domain_->GetRootItem());
  EXPECT_TRUE(Update(*domain_, ID_VIEW_NEW_DOMAIN).enabled);
  domain_->OnCmdMsg(ID_VIEW_NEW_DOMAIN, nullptr);
  QLineEdit* edit = domain_->GetEditControl();
  ASSERT_TRUE(edit) << "the label edit opens at once";
  CVpnDomain* made = CVpnDomain::FindByName("New Security Domain (3)");
  ASSERT_TRUE(made);
  // Bit 0 marks an object that has not had its first name yet. It is what lets a blank name delete
  // a new item.
  EXPECT_EQ(1u, made->GetState() & 1);
  // Commands with the label-edit guard are off while it is open.
  EXPECT_FALSE(Update(*domain_, ID_VIEW_REMOVE).enabled);
  // Three blanks are trimmed to nothing, so they count as an empty name.
  edit->setText("   ");
  QTest::keyClick(edit, Qt::Key_Return);
  Pump();
  EXPECT_FALSE(Find(*domain_, "New Security Domain (3)")) << "a blank first name deletes the new item";

  // A second one, named: the bit goes, the name stays.
  domain_->SelectItem(domain_->GetRootItem());
  domain_->OnCmdMsg(ID_VIEW_NEW_DOMAIN, nullptr);
  // The control is fetched again: the earlier edit was closed with its item, and the pointer to it
  // must not be used any more.
  edit = domain_->GetEditControl();
  ASSERT_TRUE(edit);
  // The blanks around the name are trimmed before it is stored, so the domain is found as "Paris".
  edit->setText("  Paris ");
  QTest::keyClick(edit, Qt::Key_Return);
  Pump();
  CVpnDomain* paris = CVpnDomain::FindByName("Paris");
  ASSERT_TRUE(paris);
  EXPECT_EQ(0u, paris->GetState() & 1);
  EXPECT_TRUE(Find(*domain_, "Paris"));
  EXPECT_TRUE(doc_.IsModified());
  // The selection a domain needs: the root manager only.
  domain_->SelectItem(Find(*domain_, "Paris"));
  EXPECT_FALSE(Update(*domain_, ID_VIEW_NEW_DOMAIN).enabled);
}

// Limits and the availability table act at different moments. The table switches a command off
// before it is chosen, while a limit is checked when the command runs and leads to a message in
// place of the dialog.
TEST_F(ViewsTest, CreateCommandsRefuseAtTheirLimitsAndFollowTheAvailabilityTable) {
  MakeViews();
  topology_->SelectItem(topology_->GetRootItem());
  // With a root manager 32794 reads "Sub-manager..." and is in sub-manager mode.
  nbx::ui::CmdUI manager = Update(*topology_, ID_VIEW_NEW_MANAGER);
  EXPECT_TRUE(manager.enabled);
  EXPECT_EQ("Sub-manager...", manager.text);
  EXPECT_EQ(1, topology_->ManagerMode());
  std::vector<std::unique_ptr<CVpnSubManager>> subs;
  // Nine entries bring the list to its limit. The objects are empty and stand in no view, so it is
  // the length of the list that is checked.
  for (int i = 0; i < 9; ++i) {
    subs.push_back(std::make_unique<CVpnSubManager>());
    CVpnSubManager::GetList()->push_back(subs.back().get());
  }
  // Each sub-manager dialog that comes up is counted and closed.
  int opened = 0;
  auto newManager = [&] {
    // This helper copes with no dialog at all, which is the expected outcome at the limit; a
    // script waiting for a dialog would not fit there. Any dialog that does come up is closed with
    // Cancel, so the command can return.
    nbx::test::forEachModal([&] { topology_->OnCmdMsg(ID_VIEW_NEW_MANAGER, nullptr); }, [&](QWidget* w) {
      if (dynamic_cast<CNewSubManagerDialog*>(w)) ++opened;
      nbx::test::click(w, nbx::ui::kIdCancel);
    });
  };
  newManager();
  EXPECT_EQ(0, opened) << "the tenth sub-manager is refused";
  ASSERT_FALSE(state_.presenter.messages().empty());
  EXPECT_EQ(IDS_VIEW_TOO_MANY_SUB_MANAGERS, state_.presenter.messages().back().stringId);
  // The message has to name the limit itself and not just say that there are too many.
  EXPECT_NE(std::string::npos, state_.presenter.messages().back().text.find("9"));
  // The list holds plain pointers to objects that `subs` owns. They must be taken out before
  // `subs` is destroyed, and removing them also brings the list below its limit for the second
  // attempt.
  for (auto& s : subs) CVpnSubManager::GetList()->remove(s.get());
  newManager();
  EXPECT_EQ(1, opened);

  // The new object of a dialog is shown under the selected item and selected.
  CreateWith(ID_VIEW_NEW_SYSTEM, [](QWidget* w) {
    ASSERT_TRUE(dynamic_cast<CNewSystemDialog*>(w));
    // Under the Internet object the dialog gets no parent device: the AES levels are offered.
    auto* levels = nbx::test::control<QComboBox>(w, IDC_NEWS_MIN_SECURITY);
    ASSERT_TRUE(levels && levels->count() > 0);
    EXPECT_EQ(7, levels->itemData(0).toInt());
    nbx::test::type(w, IDC_NEWS_NAME, "made");
    nbx::test::type(w, IDC_NEWS_ADDRESS, "12.0.0.9");
    nbx::test::click(w, nbx::ui::kIdOk);
  });
  HTreeItem made = Find(*topology_, "made");
  ASSERT_TRUE(made);
  EXPECT_EQ(made, topology_->GetSelectedItem());

  // Full IPsec DR mode: only the Halvex among devices, no client group.
  topology_->SelectItem(topology_->GetRootItem());
  EXPECT_TRUE(Update(*topology_, ID_VIEW_NEW_ZEPH3).enabled);
  EXPECT_TRUE(Update(*topology_, ID_VIEW_NEW_CLIENT_GROUP).enabled);
  // The mode is kept in two places, the application object and the default values. The test
  // switches both on together and puts both back before it goes on, so that they never disagree
  // while commands are asked.
  app_.m_bFullIpsecDr = 1;
  DefaultAppValues().fullIpsecDrMode = 1;
  EXPECT_FALSE(Update(*topology_, ID_VIEW_NEW_ZEPH3).enabled);
  EXPECT_TRUE(Update(*topology_, ID_VIEW_NEW_HALVEX).enabled);
  EXPECT_FALSE(Update(*topology_, ID_VIEW_NEW_CLIENT_GROUP).enabled);
  app_.m_bFullIpsecDr = 0;
  DefaultAppValues().fullIpsecDrMode = 0;

  // A create dialog closed makes nothing.
  const std::string before = Outline(*topology_);
  // Cancel must leave no trace, so the whole outline from before the dialog is compared and not
  // merely the absence of one name.
  CreateWith(ID_VIEW_NEW_QUIL, [](QWidget* w) {
    ASSERT_TRUE(dynamic_cast<CNewQuilDialog*>(w));
    nbx::test::click(w, nbx::ui::kIdCancel);
  });
  EXPECT_EQ(before, Outline(*topology_));
}

// Unlike a system or a client, a client group is made without a dialog. It appears under a default
// name with the label edit open, and the name typed there is its first one.
TEST_F(ViewsTest, ANewClientGroupLandsBeforeTheLastChildAndNamesByLabelEdit) {
  topologyRoot()->AddChild(Device("z", 1));
  topologyRoot()->AddChild(GetAnySystem());
  MakeViews();
  topology_->SelectItem(topology_->GetRootItem());
  topology_->OnCmdMsg(ID_VIEW_NEW_CLIENT_GROUP, nullptr);
  QLineEdit* edit = topology_->GetEditControl();
  ASSERT_TRUE(edit);
  CVpnClientGroup* g = CVpnClientGroup::FindByName("New Client Group");
  ASSERT_TRUE(g);
  HTreeItem root = topology_->GetRootItem();
  // The last child is found by walking the siblings instead of by name, because the views add
  // entries of their own, such as the manager, beside the two placed by the test.
  HTreeItem last = topology_->GetChildItem(root);
  while (topology_->GetNextSiblingItem(last)) last = topology_->GetNextSiblingItem(last);
  EXPECT_EQ(g, topology_->GetItemObject(topology_->GetPrevSiblingItem(last))) << "just before the last child";
  // The group joins the active list as soon as it is made, while its label edit is still open.
  EXPECT_TRUE(GetActiveClientGroupList()->contains(g));
  edit->setText("Field");
  QTest::keyClick(edit, Qt::Key_Return);
  Pump();
  EXPECT_STREQ("Field", g->GetName());
  // Bit 0 plays the same part here as for a new domain: it is cleared by the first valid name.
  EXPECT_EQ(0u, g->GetState() & 1);
}

// Deleting a device must not delete the managers that stand behind it. They are moved to the
// parent of the device, which here is the root.
TEST_F(ViewsTest, RemoveAsksByKindAndKeepsTheManagersBehindADevice) {
  CZephDevice* z = Device("front", 1);
  CXelTreeItem* zt = topologyRoot()->AddChild(z);
  auto* sub = CVpnSubManager::Create("behind", 0x0E000001, 0);
  ASSERT_TRUE(sub);
  zt->AddChild(sub);
  MakeViews();
  HTreeItem device = Find(*topology_, "front");
  topology_->SelectItem(device);
  nbx::ui::CmdUI ui = Update(*topology_, ID_VIEW_REMOVE);
  EXPECT_TRUE(ui.enabled);
  EXPECT_EQ("Remove from topology...", ui.text);
  // Answers are lined up before the command, because the question is asked and answered while
  // OnCmdMsg is running. The first round answers No and the second Yes, so the same selection
  // proves both outcomes.
  state_.presenter.answerMessages({nbx::ui::kIdNo});
  topology_->OnCmdMsg(ID_VIEW_REMOVE, nullptr);
  EXPECT_EQ(IDS_VIEW_CONFIRM_REMOVE_DEVICE, state_.presenter.messages().back().stringId);
  EXPECT_TRUE(Find(*topology_, "front")) << "No leaves everything";
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  topology_->OnCmdMsg(ID_VIEW_REMOVE, nullptr);
  EXPECT_FALSE(Find(*topology_, "front"));
  HTreeItem lifted = Find(*topology_, "behind");
  ASSERT_TRUE(lifted);
  EXPECT_EQ(topology_->GetRootItem(), topology_->GetParentItem(lifted)) << "the manager moved to the former parent";
}

TEST_F(ViewsTest, RemoveInADomainLeavesTheOtherDomainAlone) {
  CZephDevice* z = Device("z", 1);
  CVpnDomain* a = Domain("a");
  CVpnDomain* b = Domain("b");
  domainRoot()->AddChild(a)->AddChild(z);
  domainRoot()->AddChild(b)->AddChild(z);
  // The device's list of domains is separate from the view items, and the test fills it by hand to
  // match them. The removal has to keep the two in step, which the last line checks.
  z->GetDomainList() = {a, b};
  topologyRoot()->AddChild(z);
  app_.m_bShowDomainDevices = 1;
  MakeViews();
  // The device stands in both domains, so the search starts at domain a to be certain which
  // instance is selected.
  HTreeItem inA = Find(*domain_, "z", Find(*domain_, "a"));
  ASSERT_TRUE(inA);
  domain_->SelectItem(inA);
  EXPECT_EQ("Remove from domain...", Update(*domain_, ID_VIEW_REMOVE).text);
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  domain_->OnCmdMsg(ID_VIEW_REMOVE, nullptr);
  EXPECT_EQ(IDS_VIEW_CONFIRM_DOMAIN_DEVICE, state_.presenter.messages().back().stringId);
  // Domain a stays, now empty, and the instance under b is untouched.
  EXPECT_EQ("manager\n  Special IPSEC Forwarding\n  a\n  b\n    z\n  Special Admin Forwarding\n", Outline(*domain_));
  EXPECT_EQ(std::vector<CVpnDomain*>{b}, z->GetDomainList());
}

TEST_F(ViewsTest, PopupsAreTrimmedByObjectKind) {
  CZephDevice* zeph3 = Device("zeph3", 1, ModelZeph3);
  CZephDevice* halvex = Device("halvex", 2, ModelHalvex);
  topologyRoot()->AddChild(zeph3);
  topologyRoot()->AddChild(halvex);
  MakeViews();
  // Whether the menu, or one of its submenus, shows the id.
  std::function<bool(QMenu*, int)> has = [&has](QMenu* m, int id) {
    // A command's id is kept as text in the object name of its action. The lambda calls itself for
    // submenus, which is why it is held in a std::function with its own name captured by
    // reference; an auto lambda could not name itself here.
    for (QAction* a : m->actions())
      if (a->objectName().toInt() == id || (a->menu() && has(a->menu(), id))) return true;
    return false;
  };
  struct Case {
    CXelObject* object;
    // Ids that the popup must still offer, and ids that must have been taken out for this kind of
    // object. The removed ones matter as much as the kept ones, since a menu that is not trimmed
    // at all would pass the first half.
    std::vector<int> kept, removed;
  } cases[] = {
      {zeph3, {ID_VIEW_REMOVE, 33106, 33257}, {32883, 32836, 33340, 32895, 33273, 33274, 33197}},
      {halvex, {33340, 33362, 33106}, {32895, 33257, 33273}},
      {GetInternet(), {ID_VIEW_NEW_SYSTEM, ID_VIEW_REMOVE_ALL_DEVICES}, {ID_VIEW_NEW_SUPERVISOR, ID_VIEW_NEW_JXB}},
  };
  for (const Case& c : cases) {
    // The menu is built without a parent widget, so the caller has to delete it; the unique_ptr
    // does so at the end of each round.
    std::unique_ptr<QMenu> menu(topology_->BuildContextMenu(c.object, nullptr));
    ASSERT_TRUE(menu);
    for (int id : c.kept) EXPECT_TRUE(has(menu.get(), id)) << c.object->GetName() << " keeps " << id;
    for (int id : c.removed) EXPECT_FALSE(has(menu.get(), id)) << c.object->GetName() << " loses " << id;
  }
  // The domain view: a domain's security-policy submenu loses Cipher and Authenticate.
  CVpnDomain* d = Domain("d");
  std::unique_ptr<QMenu> menu(domain_->BuildContextMenu(d, nullptr));
  ASSERT_TRUE(menu);
  EXPECT_FALSE(has(menu.get(), 33027));
  EXPECT_TRUE(has(menu.get(), ID_VIEW_NEW_DOMAIN));
}

// The device popup item by item for each family: what a menu shows once Qt has folded its
// separators ("-"), a submenu as "caption>".
TEST_F(ViewsTest, TheDevicePopupOfEachFamily) {
  CZephDevice* zeph = Device("zeph", 1, ModelZeph);
  CZephDevice* card = Device("card", 2, ModelZeph2);
  // card and zrt are of the same model. What sets them apart is the personalisation mode of the
  // one and the software version of the other, and their menus differ accordingly: only card
  // offers the smart card, only zrt offers Register and Apply routes.
  card->SetPersoMode(1);
  CZephDevice* zrt = Device("zrt", 3, ModelZeph2);
  zrt->SetSoftwareVersion("04.02.10");
  CZephDevice* halvex = Device("halvex", 4, ModelHalvex);
  for (CZephDevice* d : {zeph, card, zrt, halvex}) topologyRoot()->AddChild(d);
  MakeViews();
  auto shown = [&](CXelObject* object) {
    std::unique_ptr<QMenu> menu(topology_->BuildContextMenu(object, nullptr));
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) {
        // A separator is noted only after a visible item and never twice in a row, and a trailing
        // one is dropped below. Separators around items that were taken out thus collapse:
        // separator, A, separator, separator, B, separator reads A, "-", B.
        if (!out.empty() && out.back() != "-") out.push_back("-");
        continue;
      }
      out.push_back(a->text().toStdString() + (a->menu() ? ">" : ""));
    }
    if (!out.empty() && out.back() == "-") out.pop_back();
    return out;
  };
  // The beginning that the menus of all four devices share. The expected lists below give just
  // what follows it.
  const std::vector<std::string> head = {"Create>", "-", "Properties...", "Rename\tF2", "Remove...", "-", "Install", "Remote>"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const std::vector<std::string> tools = {"-", "Display statistics", "Edit filters", "Display SNAT by DSCP configuration", "-",
                                          "Routing table"};
  // Puts a menu together as head, `first`, the shared tools and then `last`. For zeph this is the
  // head, "Generate smart card", the tools, and nothing behind "Routing table". The vectors are
  // taken by value, so growing `first` leaves the caller's list alone.
  auto then = [&](std::vector<std::string> first, std::vector<std::string> last) {
    first.insert(first.end(), tools.begin(), tools.end());
    first.insert(first.end(), last.begin(), last.end());
    return with(first);
  };
  const struct {
    CZephDevice* device;
    std::vector<std::string> items;
  } cases[] = {
      {zeph, then({"Generate smart card"}, {})},
      {card, then({"Generate smart card", "Change base key..."}, {"Define routes..."})},
      {zrt, then({"Change base key...", "-", "Register"}, {"Define routes...", "Apply routes..."})},
      {halvex, then({"Change base key...", "-", "Register", "Send CIK", "Send CIK && Register"},
                    {"Define routes...", "-", "Display CA certificates", "Display CRLs", "Display OCSP Certificates", "-",
                     "Display external device configuration", "Delete external device configuration", "-",
                     "Upgrade device profile..."})},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.device), c.items) << c.device->GetName();

  // Each item carries its own command; one that nothing answers yet is disabled.
  std::unique_ptr<QMenu> menu(topology_->BuildContextMenu(halvex, nullptr));
  std::map<int, std::string> captions;
  // Searches the object tree below the menu and so reaches the actions of submenus too. Actions
  // whose object name is not a number convert to 0 and are skipped, together with the separators.
  for (QAction* a : menu->findChildren<QAction*>())
    if (!a->isSeparator() && a->objectName().toInt()) captions[a->objectName().toInt()] = a->text().toStdString();
  EXPECT_EQ(captions[ID_VIEW_UPGRADE_DEVICE_PROFILE], "Upgrade device profile...");
  EXPECT_EQ(captions[ID_VIEW_DISPLAY_OCSP_CERTIFICATES], "Display OCSP Certificates");
  EXPECT_EQ(captions[ID_VIEW_REBOOT_DEVICE], "Reboot device...");
  // Absence is checked with count, since the index operator used above would itself add an empty
  // entry for a missing id.
  EXPECT_EQ(captions.count(33112), 0u) << "33112 is a separator";
  // The menu owns this action and deletes it. Its id has no handler in the routing, and
  // UpdatePopupItems has to switch such an item off instead of leaving it in its enabled default.
  auto* orphan = new QAction("nothing answers", menu.get());
  orphan->setObjectName("33999");
  menu->addAction(orphan);
  topology_->UpdatePopupItems(menu.get());
  EXPECT_FALSE(orphan->isEnabled());
}

// The conditions are tried one at a time: the user's rights, a loaded configuration, the current
// display family and an open label edit. Each is put back before the next, so a command that is
// off can be traced to a single cause.
TEST_F(ViewsTest, TheGateOrdersLoadedLabelEditRightAndTheSelectiveDisplay) {
  MakeViews();
  // A bare target with the document's update handlers registered, so the gate is asked directly
  // and no view takes part in the answer.
  nbx::ui::CmdTarget target;
  RegisterDocumentCommandUpdates(target);
  auto enabled = [&](unsigned id) {
    nbx::ui::CmdUI ui(static_cast<int>(id));
    target.OnCmdMsg(static_cast<int>(id), &ui);
    return ui.enabled;
  };
  const unsigned all[] = {ID_DEVICES_UPDATE, ID_DEVICES_UPDATE_ALL, ID_DEVICES_UPDATE_NEW_KEYS, ID_FILE_SAVE,
                          ID_FILE_SAVE_AS, ID_FILE_OPEN, ID_VIEW_SORT_TOPOLOGY, ID_OPTIONS_GENERAL};
  for (unsigned id : all) EXPECT_TRUE(enabled(id)) << "the Administrator: " << id;
  EXPECT_FALSE(enabled(ID_LATEST_DIVERSIFICATION_RESULTS)) << "even for the Administrator";
  // A user without a profile: only the always-allowed.
  app_.m_strLogin = "nobody";
  for (unsigned id : all) EXPECT_FALSE(enabled(id)) << id;
  EXPECT_TRUE(enabled(ID_APP_ABOUT));
  EXPECT_TRUE(Update(*topology_, ID_VIEW_FIND).enabled);
  topology_->SelectItem(topology_->GetRootItem());
  EXPECT_FALSE(Update(*topology_, ID_VIEW_NEW_SUPERVISOR).enabled) << "a supervisor asks the system-creation right";
  app_.m_strLogin = GetAdministratorLogin();
  EXPECT_TRUE(Update(*topology_, ID_VIEW_NEW_SUPERVISOR).enabled);
  // Not loaded: all off.
  DefaultAppValues().configurationLoaded = 0;
  app_.m_bConfigurationReady = 0;
  EXPECT_FALSE(enabled(ID_FILE_SAVE));
  EXPECT_FALSE(Update(*topology_, ID_VIEW_FIND).enabled);
  DefaultAppValues().configurationLoaded = 1;
  app_.m_bConfigurationReady = 1;
  // A family other than the default current: no updates, saving stays.
  auto* family = new CSelectiveDisplayFamily("f", "");
  GetSelectiveDisplayFamilies().push_back(family);
  family->MarkCurrent();
  EXPECT_FALSE(enabled(ID_DEVICES_UPDATE));
  EXPECT_FALSE(enabled(ID_DEVICES_UPDATE_NEW_KEYS));
  EXPECT_TRUE(enabled(ID_FILE_SAVE));
  EXPECT_TRUE(enabled(ID_FILE_OPEN));
  // The new family was added at the end of the list, so the front one is still the default. Making
  // it current again removes this condition before the label edit is tried.
  GetSelectiveDisplayFamilies().front()->MarkCurrent();
  // A label edit: Update, Save, Open, SortTopology off.
  topology_->EditItemLabel(Find(*topology_, "manager"));
  ASSERT_TRUE(topology_->IsLabelEditing());
  for (unsigned id : {ID_DEVICES_UPDATE, ID_FILE_SAVE, ID_FILE_OPEN, ID_VIEW_SORT_TOPOLOGY}) EXPECT_FALSE(enabled(id)) << id;
  // With the edit closed, the same command is available again, so it was the edit and nothing else
  // that held it back.
  topology_->EndEditLabelNow(true);
  EXPECT_TRUE(enabled(ID_FILE_SAVE));
}

// Each login below replaces the rights of the one before, so an expectation depends on the latest
// LogInWithRights call and not on the sum of them.
TEST_F(ViewsTest, RemovalRightsFollowTheKindOfSystem) {
  topologyRoot()->AddChild(System("host", 1));
  auto* supervisor = CVpnSupervisor::Create("watch", 0x0C0000F0, 6);
  ASSERT_TRUE(supervisor);
  topologyRoot()->AddChild(supervisor);
  MakeViews();
  topology_->SelectItem(topology_->GetRootItem());
  // Remove all systems: the document holds a host, so right 51 decides (52 is the subnets').
  LogInWithRights({52});
  EXPECT_FALSE(Update(*topology_, ID_VIEW_REMOVE_ALL_SYSTEMS).enabled);
  LogInWithRights({51});
  EXPECT_TRUE(Update(*topology_, ID_VIEW_REMOVE_ALL_SYSTEMS).enabled);
  // The mask makes this a subnet instead of a host. The tree is not rebuilt before the next
  // question, so the answer has to follow the view items and not what the control happens to show.
  topologyRoot()->AddChild(System("net", 2, 0xFFFFFF00));
  EXPECT_FALSE(Update(*topology_, ID_VIEW_REMOVE_ALL_SYSTEMS).enabled) << "a subnet asks 52 as well";
  // A supervisor is removed with the host right, not by anybody.
  topology_->SelectItem(Find(*topology_, "watch"));
  LogInWithRights({});
  EXPECT_FALSE(Update(*topology_, ID_VIEW_REMOVE).enabled);
  EXPECT_FALSE(Update(*topology_, ID_VIEW_REMOVE_ALL).enabled);
  LogInWithRights({51});
  EXPECT_TRUE(Update(*topology_, ID_VIEW_REMOVE).enabled);
  // And created with the system-creation right 46, though the table lets 32836 through.
  topology_->SelectItem(topology_->GetRootItem());
  // The user still has right 51 from the lines above: enough to remove a supervisor, but not to
  // create one.
  EXPECT_FALSE(Update(*topology_, ID_VIEW_NEW_SUPERVISOR).enabled);
  LogInWithRights({46});
  EXPECT_TRUE(Update(*topology_, ID_VIEW_NEW_SUPERVISOR).enabled);
}

// A device refers to its servers by name, so renaming a system must also change these names, or
// the lists would point to a system that no longer exists under that name.
TEST_F(ViewsTest, RenamingASystemRenamesItInTheDevicesListsTwiceAtMost) {
  CZephDevice* z = Device("z", 1);
  topologyRoot()->AddChild(z)->AddChild(System("old", 1));
  // Three entries match, and no more than two are replaced in one list: the result is new, x, new,
  // old. The second list has a single match, which shows that fewer than two is fine.
  z->GetSyslogServers() = {"old", "x", "old", "old"};
  z->GetOcspServerList() = {"old"};
  MakeViews();
  HTreeItem h = Find(*topology_, "old");
  ASSERT_TRUE(h);
  topology_->SelectItem(h);
  QTest::keyClick(topology_.get(), Qt::Key_F2);
  QLineEdit* edit = topology_->GetEditControl();
  ASSERT_TRUE(edit) << "F2 opens the edit";
  EXPECT_EQ("old", edit->text().toStdString());
  edit->setText("new");
  QTest::keyClick(edit, Qt::Key_Return);
  Pump();
  EXPECT_STREQ("new", topology_->GetItemObject(h)->GetName());
  EXPECT_EQ((std::vector<std::string>{"new", "x", "new", "old"}), z->GetSyslogServers());
  EXPECT_EQ(std::vector<std::string>{"new"}, z->GetOcspServerList());
}

// The two twins are separate systems behind different devices that share nothing but their name.
// Selecting one of them has to remove both, so the match goes by name and not by object.
TEST_F(ViewsTest, RemoveAllTakesEverySystemOfTheNameButTheAnySystem) {
  CZephDevice* a = Device("a", 1);
  CZephDevice* b = Device("b", 2);
  topologyRoot()->AddChild(a)->AddChild(System("twin", 1));
  topologyRoot()->AddChild(b)->AddChild(System("twin", 2));
  topologyRoot()->AddChild(System("other", 3));
  topologyRoot()->AddChild(GetAnySystem());
  MakeViews();
  topology_->SelectItem(Find(*topology_, "twin"));
  EXPECT_EQ("Remove all from topology...", Update(*topology_, ID_VIEW_REMOVE_ALL).text);
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  topology_->OnCmdMsg(ID_VIEW_REMOVE_ALL, nullptr);
  EXPECT_EQ(IDS_VIEW_CONFIRM_REMOVE_ALL, state_.presenter.messages().back().stringId);
  EXPECT_FALSE(Find(*topology_, "twin"));
  EXPECT_TRUE(Find(*topology_, "other"));
  EXPECT_TRUE(Find(*topology_, GetAnySystem()->GetName()));
}

// Every system goes, twins and systems behind devices alike; the devices and the any system stay.
TEST_F(ViewsTest, RemoveAllSystemsTakesEverySystemButTheAnySystem) {
  CZephDevice* a = Device("a", 1);
  CZephDevice* b = Device("b", 2);
  CXelTreeItem* itemA = topologyRoot()->AddChild(a);
  // The test selects nothing before the command, which works on the whole document: the systems
  // behind a device are taken out from under it, and the device keeps its place.
  itemA->AddChild(System("twin", 1));
  itemA->AddChild(System("alone", 4));
  topologyRoot()->AddChild(b)->AddChild(System("twin", 2));
  topologyRoot()->AddChild(System("other", 3));
  topologyRoot()->AddChild(GetAnySystem());
  MakeViews();
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  topology_->OnCmdMsg(ID_VIEW_REMOVE_ALL_SYSTEMS, nullptr);
  EXPECT_EQ(IDS_VIEW_CONFIRM_REMOVE_ALL_SYSTEMS, state_.presenter.messages().back().stringId);
  for (const char* gone : {"twin", "alone", "other"}) EXPECT_FALSE(Find(*topology_, gone)) << gone;
  for (const char* kept : {"a", "b"}) EXPECT_TRUE(Find(*topology_, kept)) << kept;
  EXPECT_TRUE(Find(*topology_, GetAnySystem()->GetName()));
}

// The command is given in the topology view, yet the client must also turn up under the group in
// both domains. No ClearTree is called here, so the views have to be brought up to date by the
// command itself.
TEST_F(ViewsTest, ANewClientShowsUnderItsGroupInBothViews) {
  auto* group = new CVpnClientGroup("group", 7);
  GetActiveClientGroupList()->push_back(group);
  domainRoot()->AddChild(Domain("d1"))->AddChild(group);
  domainRoot()->AddChild(Domain("d2"))->AddChild(group);
  MakeViews();
  HTreeItem g = Find(*topology_, "group");
  topology_->SelectItem(g);
  EXPECT_TRUE(Update(*topology_, ID_VIEW_NEW_CLIENT).enabled);
  CreateWith(ID_VIEW_NEW_CLIENT, [](QWidget* w) {
    ASSERT_TRUE(dynamic_cast<CNewClientDialog*>(w));
    nbx::test::type(w, IDC_NEWC_NAME, "newcomer");
    nbx::test::type(w, IDC_NEWC_ADDRESS, "13.0.0.9");
    nbx::test::click(w, nbx::ui::kIdOk);
  });
  EXPECT_EQ("The Internet\n  group\n    newcomer\n  manager\n", Outline(*topology_)) << "one child: the group goes first";
  EXPECT_EQ("manager\n  Special IPSEC Forwarding\n  d1\n    group\n      newcomer\n  d2\n    group\n      newcomer\n"
            "  Special Admin Forwarding\n",
            Outline(*domain_));
  CVpnClientGroup::ClientMap clients;
  group->GetClients(clients);
  EXPECT_EQ(1u, clients.size());
  // AddClient returns 0 for a client the group already has. This proves that the dialog entered
  // the new client in the group's table and did not just show it.
  EXPECT_EQ(0, group->AddClient(clients.begin()->first, 0)) << "already in the table";
}

TEST_F(ViewsTest, FindingInTheTopologyMovesTheMarkAndHint2FollowsTheGlimmerboxSetting) {
  topologyRoot()->AddChild(Device("Alpha-Gate", 1));
  topologyRoot()->AddChild(Device("beta", 2));
  MakeViews();
  // The second argument asks for the same case and the third for the whole name; the result is 1
  // for a find and 0 for none. "BETA" against beta therefore fails with 1, 1 and succeeds with 0,
  // 1.
  EXPECT_EQ(1, FindAndSelectObjectInTopology("gate", 0, 0)) << "part of the name, any case";
  HTreeItem alpha = Find(*topology_, "Alpha-Gate");
  EXPECT_EQ(alpha, topology_->GetSelectedItem());
  EXPECT_EQ(0, FindAndSelectObjectInTopology("BETA", 1, 1)) << "whole name with the case";
  EXPECT_EQ(1, FindAndSelectObjectInTopology("BETA", 0, 1));
  EXPECT_EQ(Find(*topology_, "beta"), topology_->GetSelectedItem());
  EXPECT_FALSE(topology_->GetItemState(alpha, nbx::ui::kTvisSelected)) << "the earlier mark is gone";
  // Changing the setting has no effect by itself. The view reads it when it gets hint 2, and gives
  // up or sets up its tooltip control accordingly, so both directions are tried.
  app_.m_bDisplayGlimmerbox[0] = 0;
  topology_->OnUpdate(2);
  EXPECT_FALSE(topology_->GetToolTips());
  app_.m_bDisplayGlimmerbox[0] = 1;
  topology_->OnUpdate(2);
  EXPECT_TRUE(topology_->GetToolTips());
}

// The name is refused after Return has closed the edit. The old name has to stay in the object,
// and the operator gets a new edit on the same item to try again.
TEST_F(ViewsTest, ARefusedNameReopensTheEditAndKeepsTheOldName) {
  domainRoot()->AddChild(Domain("a"));
  domainRoot()->AddChild(Domain("b"));
  MakeViews();
  HTreeItem b = Find(*domain_, "b");
  // The refusal comes from the host alone. That another domain is called a as well plays no part
  // in ViewsHost's check.
  host_.refused = "a";
  QLineEdit* edit = domain_->EditItemLabel(b);
  ASSERT_TRUE(edit);
  edit->setText("a");
  QTest::keyClick(edit, Qt::Key_Return);
  Pump();
  EXPECT_STREQ("b", domain_->GetItemObject(b)->GetName());
  EXPECT_FALSE(state_.presenter.messages().empty()) << "the refusal says why";
  EXPECT_TRUE(domain_->IsLabelEditing()) << "the edit opens again on the same item";
  // The reopened edit is closed here, so that it is not left open when the fixture takes the views
  // down.
  domain_->EndEditLabelNow(true);
}

TEST_F(ViewsTest, ADevicesTipIsWholeWithItsVersionAndNothingIsAnsweredWhileADocumentOpens) {
  CZephDevice* z = Device("tipped", 1);
  z->SetSoftwareVersion("04.02.10");
  topologyRoot()->AddChild(z);
  MakeViews();
  HTreeItem h = Find(*topology_, "tipped");
  ASSERT_TRUE(h);
  // The braces turn the first flag into an unsigned number, so the two flags can be joined in one
  // mask and the tip and the text are asked for in one request.
  nbx::ui::TreeDispInfo tip = topology_->askOwner(h, unsigned{nbx::ui::kTvifTip} | nbx::ui::kTvifText);
  // Read after the request, because it is the request that fills the buffer.
  const std::string full = ToolTipBuffer();
  // An 80-character buffer holds 79 characters and the terminator. Only a longer text can tell the
  // whole tip from a shortened one, so the test stops if the tip is too short to prove anything.
  ASSERT_GT(full.size(), 79u);
  EXPECT_EQ(full, tip.tip) << "the info tip, not the 80-character tooltip";
  EXPECT_NE(std::string::npos, tip.tip.find("Software version: 04.02.10\n"));
  EXPECT_NE(std::string::npos, tip.tip.find("Optimized for: "));
  EXPECT_EQ("tipped", tip.text);
  // The flag is global, so it is raised just for this one request and lowered before the result is
  // checked.
  SetOpeningDocument(1);
  nbx::ui::TreeDispInfo none = topology_->askOwner(h, nbx::ui::kTvifText);
  SetOpeningDocument(0);
  EXPECT_EQ("", none.text) << "the control's buffer stays untouched";
}

TEST_F(ViewsTest, DeletingTheMarkedItemClearsTheMarkAndHint8000EmptiesTheView) {
  CZephDevice* z = Device("z", 1);
  topologyRoot()->AddChild(z);
  MakeViews();
  HTreeItem h = Find(*topology_, "z");
  // The mark and the cut item both refer to the view item behind h. Deleting the item has to clear
  // both, or the document would go on pointing at a view item that is gone.
  doc_.MarkObjectInstances(0, topology_->GetXelTreeItem(h));
  doc_.SetCutItem(4, topology_->GetXelTreeItem(h));
  ASSERT_EQ(z, doc_.GetMarkedObject());
  topology_->DeleteItem(h);
  EXPECT_EQ(nullptr, doc_.GetMarkedObject());
  EXPECT_EQ(nullptr, doc_.GetCutObject());
  topology_->OnUpdate(0x8000);
  EXPECT_EQ(0u, topology_->GetCount());
  // DocumentRoot gives access to the document's own pointer, so this assignment clears it. Left as
  // it was, it would still name the deleted root when the fixture cleans up.
  DocumentRoot(RootSlotTopology) = nullptr;  // deleted with the items
}

TEST_F(ViewsTest, CreationWritesTheWindowIntoTheTrapTableAndAFailedDropTargetFailsIt) {
  // The trap table exists only once the link is open, so this has to come before the first
  // OnCreate that is checked against it.
  ASSERT_TRUE(app_.OpenTrapLink());
  CQuendalDomainView domain(&doc_);
  ASSERT_EQ(0, domain.OnCreate());
  // The table has room for one window. Each view writes its own handle there when it is created,
  // so the topology view below replaces the domain view.
  EXPECT_EQ(nbx::win::hwndValue(domain.GetSafeHwnd()), GetTrapTable()->header.window);
  CQuendalTopologyView topology(&doc_);
  ASSERT_EQ(0, topology.OnCreate());
  EXPECT_EQ(nbx::win::hwndValue(topology.GetSafeHwnd()), GetTrapTable()->header.window) << "the last one wins";
  // The switch is static and applies to all tree views, so it is put back right after the one
  // creation that should fail.
  CQuendalTreeView::s_failDropTarget = true;
  CQuendalTopologyView failing(&doc_);
  EXPECT_EQ(-1, failing.OnCreate());
  CQuendalTreeView::s_failDropTarget = false;
}

// A host that records what the views' message map hands it.
class RecordingRegistrationHost : public CViewRegistrationHost {
 public:
  struct Call {
    // One entry for each call that arrives, in order. `a` and `b` hold the numbers passed to the
    // handler and are 0 where it has fewer than two. The defaulted comparison lets a test compare
    // the whole sequence at once.
    std::string what;
    CQuendalTreeView* view;
    long a, b;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  // Answering true is what makes a view created under this host take in the registration commands.
  bool Handles() const override { return true; }
  void OnUpdateSendCik(CQuendalTreeView& v, nbx::ui::CmdUI& ui) override {
    calls.push_back({"update send cik", &v, 0, 0});
    // A new CmdUI starts out enabled, so switching it off gives the test a visible sign that the
    // question came this far.
    ui.Enable(false);
  }
  void OnSendCik(CQuendalTreeView& v) override { calls.push_back({"send cik", &v, 0, 0}); }
  void RunMultipleRegister(CQuendalTreeView& v, int family, int retry) override {
    calls.push_back({"family", &v, family, retry});
  }
  void OnStartRestartSecureAdmin(CQuendalTreeView& v, int retry) override { calls.push_back({"secure", &v, retry, 0}); }
  long OnTrapRegisterAnswer(CQuendalTreeView& v, std::uintptr_t slot, std::intptr_t entry) override {
    calls.push_back({"trap register answer", &v, static_cast<long>(slot), static_cast<long>(entry)});
    // The value 1 differs from the 0 that comes back once the host is gone, so the result of
    // SendMessage tells which of the two answered.
    return 1;
  }
  long OnTrapRegisterRequest(CQuendalTreeView& v, std::uintptr_t entry) override {
    calls.push_back({"register request", &v, static_cast<long>(entry), 0});
    return 1;
  }
};

TEST_F(ViewsTest, RegistrationCommandsAndMessagesReachTheInstalledHostWithTheirView) {
  ASSERT_TRUE(app_.OpenTrapLink());
  using Call = RecordingRegistrationHost::Call;
  {
    // Made before any host is installed, for comparison: the view works, but the registration
    // commands are not among its own.
    CQuendalTopologyView bare(&doc_);
    ASSERT_EQ(0, bare.OnCreate());
    EXPECT_FALSE(bare.hasCommand(ID_SEND_CIK)) << "no registration host: no registration commands";
  }
  RecordingRegistrationHost host;
  // Declared outside the block, because the view has to outlive the installed host for the last
  // part of the test.
  std::unique_ptr<CQuendalTopologyView> view;
  {
    // Installs the host until the end of the block. The view has to be created inside it, as the
    // commands are taken in at creation.
    ScopedViewRegistrationHost scope(host);
    view = std::make_unique<CQuendalTopologyView>(&doc_);
    ASSERT_EQ(0, view->OnCreate());
    nbx::ui::CmdUI ui(ID_SEND_CIK);
    EXPECT_TRUE(view->OnCmdMsg(ID_SEND_CIK, &ui));
    EXPECT_FALSE(ui.enabled);
    view->OnCmdMsg(ID_SEND_CIK, nullptr);
    // The command decides the two numbers that arrive: a family and whether this is a retry.
    // Retrying the zeph devices arrives as 11 and 1, registering the halvex devices as 3 and 0.
    // The secure administration has no family and passes just its retry flag.
    view->OnCmdMsg(ID_RETRY_REGISTER_ZEPHS, nullptr);
    view->OnCmdMsg(ID_REGISTER_HALVEXES, nullptr);
    view->OnCmdMsg(ID_RETRY_SECURE_ADMIN, nullptr);
    // The two message parameters arrive in order, 5 as the slot and 9 as the entry. The request
    // message below uses the first one alone, as its entry.
    EXPECT_EQ(1, nbx::win::SendMessage(view->GetSafeHwnd(), WM_TRAP_REGISTER_ANSWER, 5, 9));
    EXPECT_EQ(1, nbx::win::SendMessage(view->GetSafeHwnd(), WM_USER_REGISTER_REQUEST, 7, 0));
    CQuendalTreeView* v = view.get();
    EXPECT_EQ((std::vector<Call>{{"update send cik", v, 0, 0},
                                 {"send cik", v, 0, 0},
                                 {"family", v, 11, 1},
                                 {"family", v, 3, 0},
                                 {"secure", v, 1, 0},
                                 {"trap register answer", v, 5, 9},
                                 {"register request", v, 7, 0}}),
              host.calls);
  }
  // The host gone, a view made under it reaches the default, which does nothing.
  host.calls.clear();
  // The view still has the command, but the host is looked up anew at each call, so it must not
  // reach the object it was created under.
  view->OnCmdMsg(ID_SEND_CIK, nullptr);
  EXPECT_EQ(0, nbx::win::SendMessage(view->GetSafeHwnd(), WM_TRAP_REGISTER_ANSWER, 5, 9));
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(ViewsTest, ARenamedDeviceReachesTheOpenVrrpWindowsAndTheJournal) {
  CZephDevice* z = Device("edge", 1);
  topologyRoot()->AddChild(z)->AddChild(System("host", 1));
  // The group holds just the device itself, which is enough to give the window one row to watch.
  z->SetVrrpGroupDevices({z});
  z->SetVrrpMaster(1);
  MakeViews();
  // The real plane's window is not refreshed with the others: only the rename reaches its row.
  CDevicesVrrpGroups* real = CDevicesVrrpGroups::Show(1);
  ASSERT_NE(nullptr, real);
  auto* list = real->findChild<nbx::ui::ListCtrl*>();
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(1, list->GetItemCount());
  EXPECT_EQ("edge", list->GetItemText(0, 1));
  auto rename = [&](const std::string& from, const std::string& to) {
    HTreeItem h = Find(*topology_, from);
    ASSERT_TRUE(h);
    topology_->SelectItem(h);
    QLineEdit* edit = topology_->EditItemLabel(h);
    ASSERT_TRUE(edit);
    edit->setText(QString::fromStdString(to));
    QTest::keyClick(edit, Qt::Key_Return);
    Pump();
  };
  rename("edge", "core");
  // Renaming a system must leave the device's row alone, so the list still has to read "core"
  // after both renames.
  rename("host", "server");
  EXPECT_EQ("core", list->GetItemText(0, 1));
  // Deleting the window also takes it out of the register that Instance looks in, so a later
  // rename would not reach a window that is gone.
  delete real;
  EXPECT_EQ(nullptr, CDevicesVrrpGroups::Instance(1));
  const std::string record = Record(Journal(), "Change Device Name");
  EXPECT_NE(std::string::npos, record.find("Device Name : edge"));
  EXPECT_NE(std::string::npos, record.find("New Name : core"));
}

// The order of the removals matters. dhcp goes while front still exists, so its record can name a
// parent device. front goes last, when lan is the one system left behind it.
TEST_F(ViewsTest, RemovingFromTheTopologyJournalsTheDeletionWithParentsAndChildren) {
  CZephDevice* front = Device("front", 1);
  CXelTreeItem* ft = topologyRoot()->AddChild(front);
  CVpnSystem* dhcp = System("dhcp", 1);
  dhcp->AddRole(0x4);
  ft->AddChild(dhcp);
  ft->AddChild(System("lan", 2, 0xFFFFFF00));
  topologyRoot()->AddChild(System("solo", 3));
  // A Halvex device whose interface-A VLAN names the DHCP server, and a port that is not A.
  auto* halvex = new COsmalDevice(2);
  halvex->SetName("hx");
  // The device is entered in the list by hand and gets no view item. It is there just for its
  // ports, and the test takes it out and deletes it at the end.
  CZephDevice::GetList()->push_back(halvex);
  COsmalPort* a = halvex->GetConf().GetPort(0);
  COsmalPort* b = halvex->GetConf().GetPort(1);
  ASSERT_TRUE(a && b);
  // Port a is set to interface A and port b is left as it is. Both get a copy of the same VLAN, so
  // the difference after the removal can come only from this setting.
  a->m_interfaceA = 1;
  CVlan vlan;
  vlan.m_dhcpServers = {"dhcp", "other"};
  a->GetVlanList() = {vlan};
  b->GetVlanList() = {vlan};
  MakeViews();
  auto remove = [&](const std::string& name) {
    HTreeItem h = Find(*topology_, name);
    ASSERT_TRUE(h) << name;
    topology_->SelectItem(h);
    state_.presenter.answerMessages({nbx::ui::kIdYes});
    topology_->OnCmdMsg(ID_VIEW_REMOVE, nullptr);
    EXPECT_FALSE(Find(*topology_, name)) << name;
  };
  remove("dhcp");
  // The server is dropped from the list and the other name stays.
  EXPECT_EQ(std::vector<std::string>{"other"}, a->GetVlanList()[0].m_dhcpServers);
  EXPECT_EQ((std::vector<std::string>{"dhcp", "other"}), b->GetVlanList()[0].m_dhcpServers) << "only interface A";
  remove("solo");
  remove("front");
  const std::string journal = Journal();
  const std::vector<std::string> systems = Records(journal, "Delete System");
  ASSERT_EQ(2u, systems.size());
  EXPECT_NE(std::string::npos, systems[0].find("System Name : dhcp"));
  EXPECT_NE(std::string::npos, systems[0].find("Parent Devices : front#")) << "the parent device is listed";
  EXPECT_NE(std::string::npos, systems[1].find("System Name : solo"));
  EXPECT_NE(std::string::npos, systems[1].find("Parent Devices : none"));
  const std::string device = Record(journal, "Delete Device");
  EXPECT_NE(std::string::npos, device.find("Device Name : front"));
  // The number given to System is the last part of its address: lan was made with 2 and so appears
  // as 12.0.0.2.
  EXPECT_NE(std::string::npos, device.find("Childs : lan#12.0.0.2")) << "the subnet behind it is a child";
  EXPECT_EQ(std::string::npos, device.find("dhcp")) << "removed before";
  CZephDevice::GetList()->remove(halvex);
  delete halvex;
}

TEST_F(ViewsTest, ADeviceOfAVrrpGroupAsksASecondTime) {
  CZephDevice* a = Device("a", 1);
  CZephDevice* b = Device("b", 2);
  a->SetVrrpGroupDevices({a, b});
  topologyRoot()->AddChild(a);
  topologyRoot()->AddChild(b);
  MakeViews();
  topology_->SelectItem(Find(*topology_, "a"));
  // Two answers for two questions: Yes to the removal itself and No to the one about the group.
  // The message checked afterwards is the last one shown, which is the second question.
  state_.presenter.answerMessages({nbx::ui::kIdYes, nbx::ui::kIdNo});
  topology_->OnCmdMsg(ID_VIEW_REMOVE, nullptr);
  ASSERT_FALSE(state_.presenter.messages().empty());
  EXPECT_EQ(IDS_VIEW_CONFIRM_VRRP_DEVICE, state_.presenter.messages().back().stringId);
  EXPECT_NE(std::string::npos, state_.presenter.messages().back().text.find("\"a\""));
  EXPECT_TRUE(Find(*topology_, "a")) << "No to the second question keeps it";
  state_.presenter.answerMessages({nbx::ui::kIdYes, nbx::ui::kIdYes});
  topology_->OnCmdMsg(ID_VIEW_REMOVE, nullptr);
  EXPECT_FALSE(Find(*topology_, "a"));
  // A device outside any group is asked once.
  topology_->SelectItem(Find(*topology_, "b"));
  b->SetVrrpGroupDevices({});
  // Messages pile up over the whole test, so the count is taken just before the command and must
  // have grown by exactly one.
  const std::size_t asked = state_.presenter.messages().size();
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  topology_->OnCmdMsg(ID_VIEW_REMOVE, nullptr);
  EXPECT_EQ(asked + 1, state_.presenter.messages().size());
  EXPECT_FALSE(Find(*topology_, "b"));
}

// One system stands behind a device and one directly under the domain. The record has to list
// both, and the device itself stays but loses the domain from its list.
TEST_F(ViewsTest, RemovingADomainJournalsItsSystemsAndGroups) {
  CZephDevice* z = Device("z", 1);
  CVpnDomain* d = Domain("paris");
  CXelTreeItem* dt = domainRoot()->AddChild(d);
  dt->AddChild(z)->AddChild(System("behind", 1));
  dt->AddChild(System("direct", 2));
  z->GetDomainList() = {d};
  topologyRoot()->AddChild(z);
  app_.m_bShowDomainDevices = 1;
  MakeViews();
  domain_->SelectItem(Find(*domain_, "paris"));
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  domain_->OnCmdMsg(ID_VIEW_REMOVE, nullptr);
  EXPECT_EQ(IDS_VIEW_CONFIRM_REMOVE_DOMAIN, state_.presenter.messages().back().stringId);
  EXPECT_FALSE(Find(*domain_, "paris"));
  EXPECT_TRUE(z->GetDomainList().empty());
  const std::string record = Record(Journal(), "Delete Domain");
  EXPECT_NE(std::string::npos, record.find("Domain Name : paris"));
  EXPECT_NE(std::string::npos, record.find("behind"));
  EXPECT_NE(std::string::npos, record.find("direct"));
}

TEST_F(ViewsTest, DomainsAndYrtsAreRefusedAtTheirLimits) {
  MakeViews();
  struct Case {
    CQuendalTreeView* view;
    unsigned command, message;
    std::function<void(bool)> fill;  // true: the list at its limit, false: back
  };
  // These vectors own the objects that fill the lists. They are declared before the cases because
  // the lambdas hold references to them.
  std::vector<std::unique_ptr<CVpnDomain>> domains;
  std::vector<std::unique_ptr<CVpnYrt>> yrts;
  const Case cases[] = {
      {domain_.get(), ID_VIEW_NEW_DOMAIN, IDS_VIEW_TOO_MANY_DOMAINS,
       [&](bool full) {
         CVpnDomain::List* list = CVpnDomain::GetListOfKind(GetCurrentListKind());
         if (!full) {
           for (auto& dm : domains) list->remove(dm.get());
           return;
         }
         // Filled up to the limit from whatever the list already holds, so the loop adds 480 less
         // the existing entries and the test does not depend on their number.
         while (static_cast<int>(list->size()) < 480) {
           domains.push_back(std::make_unique<CVpnDomain>());
           list->push_back(domains.back().get());
         }
       }},
      {topology_.get(), ID_VIEW_NEW_YRT, IDS_VIEW_TOO_MANY_YRTS,
       [&](bool full) {
         CVpnYrt::List* list = CVpnYrt::GetList();
         if (!full) {
           for (auto& y : yrts) list->remove(y.get());
           return;
         }
         while (static_cast<int>(list->size()) < 10) {
           yrts.push_back(std::make_unique<CVpnYrt>());
           list->push_back(yrts.back().get());
         }
       }},
  };
  for (const Case& c : cases) {
    c.view->SelectItem(c.view->GetRootItem());
    c.fill(true);
    const std::size_t before = state_.presenter.messages().size();
    c.view->OnCmdMsg(static_cast<int>(c.command), nullptr);
    // Exactly one new message, so the command was refused and said so once. The test stops here
    // otherwise, as the following line would look at a message of the case before.
    ASSERT_EQ(before + 1, state_.presenter.messages().size()) << c.message;
    EXPECT_EQ(c.message, state_.presenter.messages().back().stringId);
    EXPECT_FALSE(c.view->GetEditControl()) << "nothing is created";
    // Takes the test's own entries out again. The lists hold plain pointers, so this must happen
    // before the vectors are destroyed, and the creation after the loop needs the list below its
    // limit.
    c.fill(false);
  }
  // Below the limit the domain is made and named at once.
  domain_->OnCmdMsg(ID_VIEW_NEW_DOMAIN, nullptr);
  EXPECT_TRUE(domain_->GetEditControl());
}

TEST_F(ViewsTest, RemovingManagersYrtsAndSupervisorsJournalsEachWithItsParents) {
  CZephDevice* a = Device("a", 1);
  CZephDevice* b = Device("b", 2);
  CXelTreeItem* at = topologyRoot()->AddChild(a);
  CXelTreeItem* bt = topologyRoot()->AddChild(b);
  auto* twice = CVpnSubManager::Create("twice", 0x0E000001, 0);
  auto* once = CVpnSubManager::Create("once", 0x0E000002, 0);
  auto* audit = CVpnYrt::Create("audit", 0x0E000003);
  auto* watch = CVpnSupervisor::Create("watch", 0x0C0000F0, 6);
  ASSERT_TRUE(twice && once && audit && watch);
  // The same manager object gets two view items, so removing one of them takes away an instance
  // and not the manager.
  at->AddChild(twice);
  bt->AddChild(twice);
  topologyRoot()->AddChild(once);
  at->AddChild(audit);
  bt->AddChild(watch);
  // The manager placed twice stands under domain d1 only, though both domains are in its list.
  CVpnDomain* d1 = Domain("d1");
  CVpnDomain* d2 = Domain("d2");
  domainRoot()->AddChild(d1)->AddChild(twice);
  domainRoot()->AddChild(d2);
  // The list names both domains although d2 has no view item for the manager. Removing an instance
  // brings the list in line with what the domain tree shows, which leaves d1 alone.
  twice->GetDomainList() = {d1, d2};
  MakeViews();
  auto remove = [&](const std::string& name, HTreeItem under = nullptr) {
    HTreeItem h = Find(*topology_, name, under);
    ASSERT_TRUE(h) << name;
    topology_->SelectItem(h);
    state_.presenter.answerMessages({nbx::ui::kIdYes});
    topology_->OnCmdMsg(ID_VIEW_REMOVE, nullptr);
  };
  remove("twice", Find(*topology_, "a"));
  EXPECT_TRUE(Find(*topology_, "twice")) << "the instance under b stays";
  EXPECT_EQ(std::vector<CVpnDomain*>{d1}, twice->GetDomainList()) << "d2 shows it nowhere";
  remove("once");
  remove("audit");
  remove("watch");
  const std::string journal = Journal();
  struct Case {
    const char* title;
    std::vector<std::string> holds;
  } cases[] = {
      {"Remove Manager Instance", {"Manager Name : twice", "Manager IP@ : 14.0.0.1", "Parent Device : a#"}},
      {"Delete Manager", {"Manager Name : once", "Parent Devices : none"}},
      {"Delete YRT", {"YRT Name : audit", "YRT IP@ : 14.0.0.3", "Parent Devices : a#"}},
      {"Delete Supervisor", {"Supervisor Name : watch", "Supervisor IP@ : 12.0.0.240", "Parent Devices : b#"}},
  };
  for (const Case& c : cases) {
    // A manager with another instance left is journalled as a removed instance with its one
    // parent, the last instance as a deletion with all parents. Standing directly under the root
    // counts as having no parent device. Requiring one record per title rules out that a removal
    // is written twice.
    const std::vector<std::string> records = Records(journal, c.title);
    ASSERT_EQ(1u, records.size()) << c.title;
    for (const std::string& text : c.holds) EXPECT_NE(std::string::npos, records[0].find(text)) << c.title << ": " << text;
  }
  EXPECT_TRUE(Records(journal, "Delete System").empty()) << "a supervisor is not journalled as a system";
}

// The items are removed from paris one after the other, and each kind has its own record title.
// lyon is there so that the closing record has two names to list.
TEST_F(ViewsTest, LeavingADomainJournalsByKindAndRemoveAllDomainsListsThem) {
  CZephDevice* z = Device("z", 1);
  CVpnDomain* paris = Domain("paris");
  CVpnDomain* lyon = Domain("lyon");
  CXelTreeItem* pt = domainRoot()->AddChild(paris);
  domainRoot()->AddChild(lyon);
  CXelTreeItem* zt = pt->AddChild(z);
  zt->AddChild(System("lan", 1, 0xFFFFFF00));
  zt->AddChild(System("h1", 2));
  pt->AddChild(System("direct", 3));
  pt->AddChild(CVpnYrt::Create("audit", 0x0E000003));
  pt->AddChild(CVpnSubManager::Create("plain", 0x0E000004, 0));
  auto* group = new CVpnClientGroup("grp", 7);
  GetActiveClientGroupList()->push_back(group);
  pt->AddChild(group);
  pt->AddChild(System("twin", 4));
  z->GetDomainList() = {paris};
  topologyRoot()->AddChild(z);
  app_.m_bShowDomainDevices = 1;
  MakeViews();
  // z goes first, while lan and h1 are still behind it, because its record lists them as children.
  // twin is kept back for the separate command that removes all instances.
  for (const char* name : {"z", "direct", "audit", "plain", "grp"}) {
    HTreeItem h = Find(*domain_, name);
    ASSERT_TRUE(h) << name;
    domain_->SelectItem(h);
    state_.presenter.answerMessages({nbx::ui::kIdYes});
    domain_->OnCmdMsg(ID_VIEW_REMOVE, nullptr);
    EXPECT_FALSE(Find(*domain_, name)) << name;
  }
  EXPECT_TRUE(z->GetDomainList().empty());
  domain_->SelectItem(Find(*domain_, "twin"));
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  domain_->OnCmdMsg(ID_VIEW_REMOVE_ALL, nullptr);
  EXPECT_FALSE(Find(*domain_, "twin"));
  // Called directly instead of through the command, so no question is lined up for it.
  domain_->RemoveAllDomains();
  EXPECT_FALSE(Find(*domain_, "paris"));

  const std::string journal = Journal();
  // The text is asked from the program and not written out, so the expected lines stay right if
  // its wording changes. All the systems here were made with the same type, which is why one text
  // serves for each of them.
  const std::string tunnel = GetSecurityTypeText(6);
  struct Case {
    const char* title;
    std::vector<std::string> holds;
  } cases[] = {
      {"Remove Device from Domain",
       {"Device Name : z", "Domain Name : paris",
        "Childs : lan#12.0.0.1#255.255.255.0#" + tunnel, "h1#12.0.0.2#" + tunnel}},
      {"Remove System from Domain",
       {"System Name : direct", "System IP@ : 12.0.0.3", "Domain Name : paris", "System Min. Security : " + tunnel}},
      {"Remove YRT from Domaine", {"YRT Name : audit", "YRT IP@ : 14.0.0.3", "Domain Name : paris"}},
      {"Remove Client Group from Domain", {"Client Group Name : grp", "Client Group Identity : 7", "Domain Name : paris"}},
      {"Remove All System Instances from Domain", {"System Name : twin", "Domain Name : paris"}},
      {"Delete All Domains", {"Domain Names : paris-lyon"}},
  };
  for (const Case& c : cases) {
    // The titles have to match the journal letter for letter, "Domaine" included, because Records
    // compares the whole title.
    const std::vector<std::string> records = Records(journal, c.title);
    ASSERT_EQ(1u, records.size()) << c.title;
    for (const std::string& text : c.holds) EXPECT_NE(std::string::npos, records[0].find(text)) << records[0];
  }
  EXPECT_EQ(std::string::npos, journal.find("plain")) << "a plain manager leaves its domain without a record";
}

// The mark is set on the group alone. The client's menu has to follow the mark of the group it
// belongs to, so both menus are built with and without it.
TEST_F(ViewsTest, AGroupAwaitingItsMigrationOffersOnlyTheMigrationAndItsClientsOnlyProperties) {
  auto* group = new CVpnClientGroup("old", 7);
  GetActiveClientGroupList()->push_back(group);
  group->SetSoftwareClientType();
  auto* client = new CVpnClient("c", 0x0D000001, "old", 1);
  group->AddClient(client, 0);
  MakeViews();
  auto ids = [&](CXelObject* object) {
    std::unique_ptr<QMenu> menu(topology_->BuildContextMenu(object, nullptr));
    std::vector<int> out;
    // Looks at the top level only. Separators become -1, and a submenu becomes 0 because its
    // object name is not a number, so the order and grouping of the menu can be compared in one
    // list.
    for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? -1 : a->objectName().toInt());  // a submenu: 0
    return out;
  };
  struct Case {
    int mark;
    CXelObject* object;
    std::vector<int> shown;
  } cases[] = {
      {0, group, {ID_VIEW_NEW_CLIENT, -1, ID_VIEW_PROPERTIES, ID_VIEW_RENAME, -1, ID_VIEW_REMOVE, 32962}},
      {1, group, {ID_VIEW_REMOVE, 32962, 33146}},
      {0, client, {ID_VIEW_RENAME, ID_VIEW_REMOVE, -1, 32954, 32952, 0, 32963, 33136, 32953, -1, ID_VIEW_PROPERTIES}},
      {1, client, {ID_VIEW_PROPERTIES}},
  };
  for (const Case& c : cases) {
    // Set before the menu is built, since the menu is put together anew for each case. The cases
    // switch the mark on and off in turn, which also shows that clearing it brings the full menu
    // back.
    group->SetMigrationMark(c.mark);
    EXPECT_EQ(c.shown, ids(c.object)) << c.object->GetName() << " with mark " << c.mark;
  }
}

}  // namespace
