// Moving objects in the tree views, offscreen on real widgets over a document on a software token:
// the drop rules as tables, the moves and placements with their checks and messages, copies behind
// a device, drag and drop by Qt's drop events, and Cut and Paste through the real clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/quendalapp.h"
#include "app/rights.h"
#include "card_test_util.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "journal/journal.h"
#include "loggedinuser.h"
#include "../moves.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/base/paths.h"
#include "platform/testing/fixture.h"
#include "platform/ui/frame.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"
#include "views/oledatasource.h"
#include "document/selectivedisplay.h"
#include "views/treeview.h"
#include "view_world.h"

namespace {

// Aliases for the message string ids the move code shows. They stay an unscoped enum over
// unsigned, so a test can put them straight into a vector of unsigned and compare it with what
// MessageIds() collects.
enum : unsigned {
  kMsgConfirmMove = IDS_MOVE_CONFIRM,
  kMsgAlreadyIn = IDS_MOVE_ALREADY_IN,
  kMsgClipboardInvalid = IDS_MOVE_CLIPBOARD_INVALID,
  kMsgCannotPaste = IDS_MOVE_CANNOT_PASTE,
  kMsgGroupIke = IDS_MOVE_GROUP_IKE,
  kMsgQuilIke = IDS_MOVE_QUIL_NEEDS_IKE,
  kMsgOcspTwo = IDS_MOVE_OCSP_TWO_SERVERS,
  kMsgOcspHalvex = IDS_MOVE_OCSP_HALVEX_ONLY,
  kMsgOcspOne = IDS_MOVE_OCSP_ONE_DOMAIN,
  kMsgAuditDomain = IDS_MOVE_ONE_AUDIT_DOMAIN,
  kMsgUpdateDomain = IDS_MOVE_ONE_UPDATE_DOMAIN,
  kMsgTwoLevels = IDS_MOVE_DROP_TWO_LEVELS_IKE,
  kMsgNotHalvex = IDS_MOVE_DROP_NOT_HALVEX_IKE,
  kMsgKeysCombination = IDS_MOVE_KEYS_COMBINATION,
  kMsgRoles = IDS_MOVE_ROLES,
  kMsgOnlySystems = IDS_MOVE_ONLY_SYSTEMS_COPIED,
  kMsgCopyExists = IDS_MOVE_COPY_EXISTS,
  kMsgNoSystemRight = IDS_MOVE_NOT_ALLOWED_SYSTEM,
  kMsgNoSubnetRight = IDS_MOVE_NOT_ALLOWED_SUBNET,
  kMsgNoManagerRight = IDS_MOVE_NOT_ALLOWED_MANAGER,
  kMsgNoDragRight = IDS_MOVE_NOT_ALLOWED_DRAG,
  kMsgExists = IDS_MOVE_EXISTS,
};
// The cut and paste ids are sent to the views through Update() and OnCmdMsg(). The two drop ids
// are compared with the object names of the popup's actions, which carry the command id as text.
constexpr unsigned kCut = ID_EDIT_CUT, kPaste = ID_EDIT_PASTE, kDropCopy = ID_DROP_COPY, kDropCancel = ID_DROP_CANCEL;
// The full set for users who may do everything here. The tables below show their use: 46, 47 and
// 48 for copying a host, a subnet and a manager, 68 for a move, 69 for a reorder, 70 for a reorder
// in a domain, 76 for a placement, and 74 beside 68 for cutting a device that sits in a domain.
const std::vector<int> kAllMoveRights = {46, 47, 48, 68, 69, 70, 74, 76};

// Three passes, so that events posted while one pass runs are handled by the next before a picture
// is taken.
void MovePump() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Builds the path of a picture under the build directory, or under the current directory when the
// variable is unset. The folder is created on demand; an existing one is no error, while a failure
// to create it throws and fails the test.
std::string MoveArtifact(const std::string& name) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  std::string folder = std::string(build ? build : ".") + "/artifacts/tree_moves";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

// View items carry the handle of their control item, which H() reads back, so the destruction of a
// view item has to be passed on to ForgetItemHandle.
struct MovesHost : DocumentModelHostOf<TestModelHost> {
  void treeItemDestroyed(CXelTreeItem* item) override { ForgetItemHandle(item); }
};

// Fixture of all tests here. A test first builds the model through top() and doms(), then calls
// MakeViews(), and then drives topology_ or domain_. Plane 1 in the calls stands for the topology
// and plane 2 for the domains, as the drag data of the two views shows.
class MovesTest : public ViewWorldTest<MovesHost> {
 protected:
  void SetUp() override {
    ViewWorldTest::SetUp();
    // A failed ASSERT leaves just the function it stands in, so a fatal failure in the base set-up
    // would otherwise fall through to code that uses a half-built world.
    if (HasFatalFailure()) return;
    app_.m_bShowDomainDevices = 1;
    LogInWithRights(kAllMoveRights);
  }
  void TearDown() override {
    // Both hooks are static members and hold lambdas that capture locals of a test by reference.
    // Left in place, they would be called in a later test with references to variables that are
    // gone.
    CQuendalTreeView::s_runDrag = nullptr;
    CQuendalTreeView::s_chooseDropPopup = nullptr;
    // The clipboard belongs to the whole application, not to one test, so a cut record must not
    // reach the next test.
    QApplication::clipboard()->clear();
    ViewWorldTest::TearDown();
  }
  CXelTreeItem* top() { return DocumentRoot(RootSlotTopology); }
  CXelTreeItem* doms() { return DocumentRoot(RootSlotDomain); }
  // Finds the tunnel by its type code among the direct children of the domain root, and returns
  // null when there is none, so a caller has to be sure that the world holds one.
  CXelTreeItem* tunnelItem() {
    for (CXelTreeItem* c : doms()->GetChildren())
      if (c->GetObjectTypeCode() == kTypeTunnel) return c;
    return nullptr;
  }
  // Unlike tunnelItem() this does not return a missing item as null but adds one for the shared
  // forward object. A second call finds the item the first one added, as long as it is still in
  // the tree.
  CXelTreeItem* forwardItem() {
    for (CXelTreeItem* c : doms()->GetChildren())
      if (c->GetObjectTypeCode() == kTypeForward) return c;
    return doms()->AddChild(CXelForward::GetInstance());
  }
  void LogInWithRights(const std::vector<int>& rights) { nbx::test::LogInUserWithRights(app_, rights, "bob", "movers"); }
  void MakeViews() { ViewWorldTest::MakeViews(true); }
  // The default mask, all bits set, gives a single host. A subnet needs its own mask, as with
  // 0xFFFFFF00 for "net" in the copy test.
  CVpnSystem* System(const std::string& name, std::uint32_t n, std::uint32_t mask = 0xFFFFFFFF) {
    return ViewWorldTest::System(name, n, mask, 1);
  }
  // The control item of a view item in its view.
  static HTreeItem H(CXelTreeItem* item) { return static_cast<HTreeItem>(item->GetTreeItemHandle()); }
  // Looks at direct children alone and returns the first one of that name, or null. Items without
  // an object or a name are passed over. The parent is dereferenced at once, so in nested calls an
  // inner result that may be null needs its own ASSERT first.
  static CXelTreeItem* Child(CXelTreeItem* parent, const std::string& name) {
    for (CXelTreeItem* c : parent->GetChildren())
      if (c->GetObject() && c->GetObject()->GetName() && name == c->GetObject()->GetName()) return c;
    return nullptr;
  }
  // Every view item under both roots, as "parent/child" lines.
  static void Collect(CXelTreeItem* item, const std::string& path, std::vector<std::string>& out) {
    // Writes the parent before its children, in sibling order, so a change of order alone changes
    // the lines too. A device z1 holding s1 gives "T/z1" and then "T/z1/s1"; an item without a
    // name gives "?".
    for (CXelTreeItem* c : item->GetChildren()) {
      const std::string p = path + "/" + (c->GetObject() && c->GetObject()->GetName() ? c->GetObject()->GetName() : "?");
      out.push_back(p);
      Collect(c, p, out);
    }
  }
  // Both planes go into one list, so a single comparison covers the topology and the domains.
  // Equal snapshots mean equal names, nesting and order; an object exchanged for a namesake would
  // not show.
  std::vector<std::string> Snapshot() {
    std::vector<std::string> out;
    Collect(top(), "T", out);
    Collect(doms(), "D", out);
    return out;
  }
  // The ids in the order the messages were shown. They pile up until the presenter is cleared, so
  // a test that expects an exact list clears it before the step, and one that does not looks at
  // the last id.
  std::vector<unsigned> MessageIds() {
    std::vector<unsigned> ids;
    for (const auto& m : state_.presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
  // Qt's drop events of one drag onto the item, in viewport coordinates.
  unsigned DragOnto(CQuendalTreeView& view, QMimeData* data, CXelTreeItem* target, Qt::MouseButtons buttons,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The events are aimed at the middle of the target's row, so the target needs a control item
    // in this very view. An item that is not displayed cannot be used as a target here.
    const nbx::ui::Rect r = view.GetItemRect(H(target));
    const QPointF at((r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at.toPoint(), offered, data, buttons, modifiers);
    QApplication::sendEvent(view.viewport(), &enter);
    QDragMoveEvent move(at.toPoint(), offered, data, buttons, modifiers);
    QApplication::sendEvent(view.viewport(), &move);
    const unsigned effect = move.isAccepted() ? nbx::ui::TreeCtrl::effectsOf(move.dropAction()) : 0;
    // At the drop the button is already up, so the event carries none. The view learns of a
    // right-button drag from the enter and move events alone, which is why they have to come
    // first.
    QDropEvent drop(at, offered, data, Qt::NoButton, modifiers);
    QApplication::sendEvent(view.viewport(), &drop);
    (void)effect;
    // A refused drop gives 0, the same as an accepted one with no action. This is also the value
    // handed to the drag source when a test runs a whole drag through s_runDrag.
    return drop.isAccepted() ? nbx::ui::TreeCtrl::effectsOf(drop.dropAction()) : 0;
  }

};

// ---- the drop rules --------------------------------------------------------------------------------

TEST_F(MovesTest, DropRulesAnswerEveryRowWithAndWithoutTheRights) {
  CZephDevice* z1 = Device("z1", 1);
  CZephDevice* z2 = Device("z2", 2);
  CZephDevice* z3 = Device("z3", 3);
  CZephDevice* z4 = Device("z4", 4);
  CXelTreeItem* t1 = top()->AddChild(z1);
  CXelTreeItem* t2 = top()->AddChild(z2);
  CXelTreeItem* t3 = t1->AddChild(z3);
  CXelTreeItem* t4 = top()->AddChild(z4);
  // Created with 1 as its last argument where "sub" below gets 0. Placed behind z4, it makes the
  // row that drops a manager onto z4 come out as 0.
  auto* securized = CVpnSubManager::Create("secured", 0x0E000001, 1);
  ASSERT_TRUE(securized);
  t4->AddChild(securized);
  auto* sub = CVpnSubManager::Create("sub", 0x0E000002, 0);
  CXelTreeItem* tSub = t1->AddChild(sub);
  CXelTreeItem* s1 = t1->AddChild(System("s1", 1));
  CXelTreeItem* s1b = t1->AddChild(System("s1b", 2));
  CXelTreeItem* s2 = top()->AddChild(System("s2", 3));
  CXelTreeItem* any = top()->AddChild(GetAnySystem());
  auto* group = new CVpnClientGroup("group", 7);
  GetActiveClientGroupList()->push_back(group);
  CXelTreeItem* tg = nullptr;
  auto* quil = new CVpnQuilGroup("quil");
  CXelTreeItem* tq = top()->AddChild(quil);
  CXelTreeItem* internet = top();
  CXelTreeItem* mgr = Child(top(), "manager");
  // The second argument of Domain() decides which rows apply: 6 is the DES3 tunnel, which refuses
  // the QUIL group, 7 the AES tunnel, which takes it, and 1 the Forward domain, which takes a
  // system of the Internet that d6 refuses.
  CXelTreeItem* d6 = doms()->AddChild(Domain("d6", 6));
  CXelTreeItem* d7 = doms()->AddChild(Domain("d7", 7));
  CXelTreeItem* dF = doms()->AddChild(Domain("dF", 1));
  // The same devices as in the topology get a second item here, one in each tunnel domain. dz2
  // serves the rows inside the domain plane, and dz1 is the device that s1 already stands behind.
  CXelTreeItem* dz2 = d6->AddChild(z2);
  CXelTreeItem* dz1 = d7->AddChild(z1);
  CXelTreeItem* tun = tunnelItem();
  ASSERT_TRUE(tun);
  CXelTreeItem* fwd = forwardItem();
  MakeViews();
  tg = top()->AddChild(group);  // a group with no other item leaves with its first build
  // Looked up again after the build, so that the rows do not depend on an item pointer taken
  // before it.
  fwd = forwardItem();
  CQuendalTreeView& v = *topology_;
  const bool rightsOn = true, rightsOff = false;
  // One question to the rules: source and target plane, the two items, the keys held, and the
  // expected effect. In the rows key 1 is the left button, 2 the right one and 8 Ctrl; effect 0
  // refuses, 1 places into a domain, 2 moves, and 4 is a reorder or a right drag that may end in a
  // copy.
  struct Row {
    const char* what;
    int sp, tp;
    CXelTreeItem *source, *target;
    unsigned keys;
    bool rights;
    int effect;
  };
  const std::vector<Row> rows = {
      {"onto itself", 1, 1, t1, t1, 1, rightsOn, 0},
      {"onto a descendant", 1, 1, t1, s1, 1, rightsOn, 0},
      {"device onto the Internet", 1, 1, t2, internet, 1, rightsOn, 4},
      {"device onto a manager", 1, 1, t2, mgr, 1, rightsOn, 4},
      {"device onto a system", 1, 1, t2, s2, 1, rightsOn, 4},
      {"device onto its own parent", 1, 1, t3, t1, 1, rightsOn, 4},
      {"device onto another device, left", 1, 1, t2, t1, 1, rightsOn, 2},
      {"device onto another device, right", 1, 1, t2, t1, 2, rightsOn, 4},
      {"manager onto a device protecting a securized manager", 1, 1, tSub, t4, 1, rightsOn, 0},
      {"system onto the Internet", 1, 1, s1, internet, 1, rightsOn, 2},
      {"system onto an object under the Internet", 1, 1, s1, s2, 1, rightsOn, 2},
      {"system of the Internet onto a device, right", 1, 1, s2, t1, 2, rightsOn, 2},
      {"system onto another device, left", 1, 1, s1, t2, 1, rightsOn, 2},
      {"system onto another device, right", 1, 1, s1, t2, 2, rightsOn, 4},
      {"system onto another device, right and Ctrl", 1, 1, s1, t2, 2 | 8, rightsOn, 2},
      {"system onto its own parent", 1, 1, s1, t1, 1, rightsOn, 4},
      {"system onto a sibling", 1, 1, s1, s1b, 1, rightsOn, 4},
      {"system onto a client group", 1, 1, s1, tg, 1, rightsOn, 0},
      {"system onto a system elsewhere", 1, 1, s1, t3, 1, rightsOn, 2},
      {"client group onto the Internet", 1, 1, tg, internet, 1, rightsOn, 4},
      {"QUIL group onto an item under the Internet", 1, 1, tq, s2, 1, rightsOn, 4},
      {"the Any System dragged", 1, 1, any, t1, 1, rightsOn, 0},
      {"onto the Any System", 1, 1, t2, any, 1, rightsOn, 0},
      {"reorder without right 69", 1, 1, t2, internet, 1, rightsOff, 0},
      {"move without right 68", 1, 1, t2, t1, 1, rightsOff, 0},
      {"device onto a domain", 1, 2, t3, d6, 1, rightsOn, 1},
      {"device onto a domain without right 76", 1, 2, t3, d6, 1, rightsOff, 0},
      {"system behind a device onto a domain", 1, 2, s1, d6, 1, rightsOn, 1},
      {"system behind a device onto its device in the domain", 1, 2, s1, dz1, 1, rightsOn, 1},
      {"system of the Internet onto a Tunnel domain", 1, 2, s2, d6, 1, rightsOn, 0},
      {"system of the Internet onto a Forward domain", 1, 2, s2, dF, 1, rightsOn, 1},
      {"QUIL group onto a Tunnel AES domain", 1, 2, tq, d7, 1, rightsOn, 1},
      {"QUIL group onto a Tunnel DES3 domain", 1, 2, tq, d6, 1, rightsOn, 0},
      {"device onto the tunnel, no right asked", 1, 2, t3, tun, 1, rightsOff, 1},
      {"device onto the forward, no right asked", 1, 2, t3, fwd, 1, rightsOff, 1},
      {"system onto the forward", 1, 2, s2, fwd, 1, rightsOn, 0},
      {"domain member onto its own domain (reorder)", 2, 2, dz2, d6, 1, rightsOn, 4},
      {"domain member onto another domain", 2, 2, dz2, d7, 1, rightsOn, 0},
      {"domain reorder without right 70", 2, 2, dz2, d6, 1, rightsOff, 0},
      {"the tunnel dragged", 2, 2, tun, d6, 1, rightsOn, 0},
      {"domain plane onto the topology", 2, 1, dz2, t1, 1, rightsOn, 0},
  };
  for (const Row& r : rows) {
    // A row without rights logs in with an empty list rather than with one right missing. That
    // also proves the two rows for the tunnel and the forward, which still answer 1 with no right
    // at all.
    LogInWithRights(r.rights ? kAllMoveRights : std::vector<int>{});
    EXPECT_EQ(r.effect, v.GetDropEffect(r.sp, r.tp, r.source, r.target, r.keys, 2)) << r.what;
  }
  EXPECT_TRUE(state_.presenter.messages().empty()) << "the drop rules show nothing";
}

// ---- moves in the topology -----------------------------------------------------------------------

TEST_F(MovesTest, AMoveBetweenDevicesAsksOnceAndJournalsWhileAReorderAsksNothing) {
  CXelTreeItem* t1 = top()->AddChild(Device("z1", 1));
  CXelTreeItem* t2 = top()->AddChild(Device("z2", 2));
  CXelTreeItem* t3 = t1->AddChild(Device("z3", 3));
  CXelTreeItem* s1 = t1->AddChild(System("s1", 1));
  CXelTreeItem* s1b = t1->AddChild(System("s1b", 2));
  MakeViews();
  state_.presenter.answerMessages({nbx::ui::kIdNo});
  // The arguments are source plane, target plane, source, target, effect and whether a user is
  // present. Effect 2 is a move, which asks; the queued No makes the call return 0.
  EXPECT_EQ(0, topology_->RunMoveOrCopy(1, 1, t3, t2, 2, 1));
  EXPECT_EQ(std::vector<unsigned>{kMsgConfirmMove}, MessageIds());
  EXPECT_FALSE(Child(t2, "z3")) << "No leaves the model as it was";
  // Cleared so that the list after the second run holds that run's messages alone. Otherwise the
  // question answered with No would still be counted and "asked once" could not be checked.
  state_.presenter.clear();
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  EXPECT_EQ(1, topology_->RunMoveOrCopy(1, 1, t3, t2, 2, 1));
  EXPECT_EQ(std::vector<unsigned>{kMsgConfirmMove}, MessageIds()) << "asked once";
  // The move makes a new item under z2 and leaves t3 where it was, so the result has to be looked
  // up by name and not through the old pointer.
  CXelTreeItem* moved = Child(t2, "z3");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved, topology_->GetXelTreeItem(topology_->GetSelectedItem())) << "the moved item is selected";
  EXPECT_NE(std::string::npos, Journal().find("Device Move from Device to Device"));
  EXPECT_TRUE(doc_.IsModified());

  // A reorder under the same parent: the copy lands after the target, nothing asked.
  state_.presenter.clear();
  EXPECT_EQ(1, topology_->RunMoveOrCopy(1, 1, s1, s1b, 4, 1));
  EXPECT_TRUE(state_.presenter.messages().empty());
  const auto& kids = t1->GetChildren();
  // Searching by name would not do, since the source item is also called s1 and stands before the
  // target. The check therefore finds s1b and looks at the item right behind it, after making sure
  // that there is one.
  auto at = std::find(kids.begin(), kids.end(), s1b);
  ASSERT_NE(kids.end(), at);
  ASSERT_NE(kids.end(), at + 1);
  EXPECT_STREQ("s1", (*(at + 1))->GetObject()->GetName());

  // A script asks no right, reports a namesake, and never meets the confirmation.
  LogInWithRights({});
  state_.presenter.clear();
  // Another system, made with 9 where the one already behind z1 has 2, but with the same name s1b.
  // The name alone is enough for the refusal.
  CXelTreeItem* s3 = t2->AddChild(System("s1b", 9));
  EXPECT_EQ(0, topology_->MoveOrCopyItem(1, 1, s3, t1, 1, 0));
  EXPECT_EQ(std::vector<unsigned>{kMsgExists}, MessageIds());
  EXPECT_EQ(0, topology_->MoveOrCopyItem(1, 1, s3, t1, 1, 1)) << "interactive: the right is asked first";
  // The list was not cleared after the script's call and still begins with the namesake message,
  // so the last entry is the one that belongs to this call.
  EXPECT_EQ(kMsgNoDragRight, MessageIds().back());
}

// One system object may have several items in the topology. The test places s behind three
// devices, one of them not displayed, and follows what a move does with the items that are already
// there.
TEST_F(MovesTest, AnExistingPlacementIsShownOrReportedAndASystemOnTheInternetKeepsOnePlacement) {
  CZephDevice* hidden = Device("hidden", 1);
  CXelTreeItem* th = top()->AddChild(hidden);
  CVpnSystem* s = System("s", 1);
  CXelTreeItem* sUnderHidden = th->AddChild(s);
  CXelTreeItem* t2 = top()->AddChild(Device("z2", 2));
  CXelTreeItem* t3 = top()->AddChild(Device("z3", 3));
  CXelTreeItem* s2 = t2->AddChild(s);
  CXelTreeItem* s3 = t3->AddChild(s);
  // Switched off before the views are built, so the item of s behind this device has no control
  // item that could be selected. That is the case in which the user gets a message instead of a
  // selection.
  hidden->SetDisplayed(0);
  MakeViews();
  // Onto another item of the same object: shown when displayed, else 327.
  EXPECT_EQ(0, topology_->RunMoveOrCopy(1, 1, s2, s3, 2, 1));
  EXPECT_EQ(H(s3), topology_->GetSelectedItem());
  EXPECT_TRUE(state_.presenter.messages().empty());
  EXPECT_EQ(0, topology_->RunMoveOrCopy(1, 1, s2, sUnderHidden, 2, 1));
  EXPECT_EQ(std::vector<unsigned>{kMsgAlreadyIn}, MessageIds());
  // The style word holds more than the icon, so the icon bits are masked out before the
  // comparison.
  EXPECT_EQ(nbx::ui::kMbIconInformation, state_.presenter.messages().back().style & nbx::ui::kMbIconMask);

  // To the Internet: its other items in the topology go.
  hidden->SetDisplayed(1);
  // The tree is built anew because the device is displayed again; from here on all three items of
  // s can be shown.
  topology_->ClearTree();
  state_.presenter.clear();
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  EXPECT_EQ(1, topology_->RunMoveOrCopy(1, 1, s2, top(), 2, 1));
  EXPECT_TRUE(Child(top(), "s"));
  EXPECT_FALSE(Child(t3, "s"));
  EXPECT_FALSE(Child(th, "s"));
  EXPECT_TRUE(Child(t2, "s")) << "the source stays for its caller to remove";
  EXPECT_NE(std::string::npos, Journal().find("System Move from Device to Internet"));
}

// The domain starts with the chain z1/s1, the same path as in the topology. Moving s1 from z1 to
// z2 therefore has to turn it into z2/s1 there and carry the domain's lists and counts along.
TEST_F(MovesTest, ATopologyMoveIsMirroredInTheDomainsWithTheirListsAndTransparentCounts) {
  CZephDevice* z1 = Device("z1", 1);
  CZephDevice* z2 = Device("z2", 2);
  CXelTreeItem* t1 = top()->AddChild(z1);
  CXelTreeItem* t2 = top()->AddChild(z2);
  CXelTreeItem* s1 = t1->AddChild(System("s1", 1));
  CVpnDomain* d = Domain("d");
  CXelTreeItem* di = doms()->AddChild(d);
  di->AddChild(z1)->AddChild(s1->GetObject());
  // Set before the move, while z2 is in no domain. The count of 1 checked below can then come just
  // from z2 entering d as part of the mirrored chain.
  z2->SetTransparent();
  MakeViews();
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  ASSERT_EQ(1, topology_->RunMoveOrCopy(1, 1, s1, t2, 2, 1));
  // The lookups go down one level at a time with an ASSERT on the device, since Child() would
  // dereference a null parent if the chain had not been built.
  CXelTreeItem* z2InDomain = Child(di, "z2");
  ASSERT_TRUE(z2InDomain) << "the chain along the new path";
  EXPECT_TRUE(Child(z2InDomain, "s1"));
  ASSERT_TRUE(Child(di, "z1"));
  EXPECT_FALSE(Child(Child(di, "z1"), "s1")) << "the old placement went";
  auto& domains = z2->GetDomainList();
  EXPECT_NE(domains.end(), std::find(domains.begin(), domains.end(), d));
  EXPECT_EQ(1u, d->GetTransparentDevices());
  EXPECT_TRUE(H(Child(z2InDomain, "s1"))) << "the domain view shows it";
  EXPECT_NE(std::string::npos, Journal().find("System Move from Device to Device"));
  topology_->expandAll();
  domain_->expandAll();
  MovePump();
  EXPECT_TRUE(nbx::ui::renderToPng(domain_.get(), MoveArtifact("mirrored-domain.png")));

  // Devices hidden in the domain view: a moved device's old chain goes with the control items of
  // its children, which stood under the domain without it.
  CXelTreeItem* s9 = t1->AddChild(System("s9", 9));
  // s9 is put behind z1 in both planes by hand, as s1 was. The move of z1 then has something to
  // carry along in the domain.
  Child(di, "z1")->AddChild(s9->GetObject());
  app_.m_bShowDomainDevices = 0;
  domain_->ClearTree();
  ASSERT_TRUE(H(Child(Child(di, "z1"), "s9"))) << "shown straight under the domain";
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  // Now a whole device moves, not a system: z1 goes behind z2, so the domain must change from
  // d/z1/s9 to d/z2/z1/s9, with no z1 left straight under d.
  ASSERT_EQ(1, topology_->RunMoveOrCopy(1, 1, t1, t2, 2, 1));
  EXPECT_FALSE(Child(di, "z1"));
  ASSERT_TRUE(Child(Child(di, "z2"), "z1"));
  EXPECT_TRUE(Child(Child(Child(di, "z2"), "z1"), "s9"));
  // One more build over the changed domain, still with its devices hidden. It has no check of its
  // own and just has to get through.
  domain_->ClearTree();
}

// ---- placements into the domain plane ------------------------------------------------------------

TEST_F(MovesTest, EachRefusalOfAPlacementLeavesTheModelUntouchedInBothModes) {
  CZephDevice* z1 = Device("z1", 1);
  CZephDevice* z2 = Device("z2", 2);
  CXelTreeItem* t1 = top()->AddChild(z1);
  CXelTreeItem* t2 = top()->AddChild(z2);
  CXelTreeItem* s1 = t1->AddChild(System("s1", 1));
  auto* group = new CVpnClientGroup("group", 7);
  GetActiveClientGroupList()->push_back(group);
  CXelTreeItem* tg = nullptr;
  CXelTreeItem* tq = top()->AddChild(new CVpnQuilGroup("quil"));
  CVpnSystem* ocspA = System("ocspA", 20);
  CVpnSystem* ocspB = System("ocspB", 21);
  CVpnSystem* ocspC = System("ocspC", 22);
  // All three systems get role 0x40, the role of the OCSP domains, so they pass the role check and
  // ocspC is refused for the count alone. s1 is left as created and serves the row about roles.
  for (CVpnSystem* s : {ocspA, ocspB, ocspC}) s->SetRoles(0x40);
  CXelTreeItem* tc = top()->AddChild(ocspC);
  // Adds a domain with the given role. The role is set before the domain gets its item, and level
  // 7 is used unless a caller asks for another.
  auto role = [&](const std::string& name, std::uint32_t r, std::uint16_t level = 7) {
    CVpnDomain* d = Domain(name, level);
    d->SetRole(r);
    return doms()->AddChild(d);
  };
  CXelTreeItem* ike = role("ike", 1);
  // This call is the one difference between "ike" and "plain". The client group is refused on the
  // first and the QUIL group on the second, so the two rows check opposite sides of the same
  // setting.
  static_cast<CVpnDomain*>(ike->GetObject())->SetSasGenerationByIke(1);
  CXelTreeItem* plain = role("plain", 1);
  CXelTreeItem* ocsp = role("ocsp", 0x40);
  // Two servers fill the domain, so ocspC is the third.
  ocsp->AddChild(ocspA);
  ocsp->AddChild(ocspB);
  CXelTreeItem* audit1 = role("audit1", 0x20);
  CXelTreeItem* audit2 = role("audit2", 0x20);
  // z2 is already a member of one audit domain here, and of one update domain below. Putting it
  // into audit2 or update2 is then the second membership that the rules refuse.
  audit1->AddChild(z2);
  CXelTreeItem* update1 = role("update1", 0x10);
  CXelTreeItem* update2 = role("update2", 0x10);
  update1->AddChild(z2);
  CXelTreeItem* combining = role("combining", 1);
  CXelTreeItem* separate = role("separate", 1);
  // z1 goes into a domain without keys combination, while "combining" keeps its default. s1 stands
  // behind z1, so placing s1 in "combining" would bring z1 into two domains that differ in this.
  static_cast<CVpnDomain*>(separate->GetObject())->SetKeysCombination(0);
  separate->AddChild(z1);
  // A chain of three items for the IKE domain.
  CZephDevice* h1 = Device("h1", 5, ModelHalvex);
  CZephDevice* h2 = Device("h2", 6, ModelHalvex);
  h1->SetFullAesCryptography();
  h2->SetFullAesCryptography();
  CXelTreeItem* th1 = top()->AddChild(h1);
  CXelTreeItem* th2 = th1->AddChild(h2);
  CXelTreeItem* deep = th2->AddChild(System("deep", 7));
  CXelTreeItem* ocsp2 = role("ocsp2", 0x40);
  // h1 is placed in one OCSP domain in advance, which makes "ocsp" its second.
  ocsp2->AddChild(h1);
  MakeViews();
  tg = top()->AddChild(group);  // a group with no other item leaves with its first build
  struct Row {
    const char* what;
    CXelTreeItem *source, *target;
    unsigned message;
  };
  const std::vector<Row> rows = {
      {"client group on an IKE domain", tg, ike, kMsgGroupIke},
      {"QUIL group on a domain without IKE", tq, plain, kMsgQuilIke},
      {"a third OCSP server", tc, ocsp, kMsgOcspTwo},
      {"a device other than a Halvex in an OCSP domain", t2, ocsp, kMsgOcspHalvex},
      {"a Halvex in a second OCSP domain", th1, ocsp, kMsgOcspOne},
      {"a device in a second audit domain", t2, audit2, kMsgAuditDomain},
      {"a device in a second update domain", t2, update2, kMsgUpdateDomain},
      {"more than two levels on an IKE domain", deep, ike, kMsgTwoLevels},
      {"a device other than a Halvex on an IKE domain", t2, ike, kMsgNotHalvex},
      {"a device in domains of different keys combination", s1, combining, kMsgKeysCombination},
      {"a system whose roles the domain lacks", s1, ocsp, kMsgRoles},
  };
  // Taken once for all rows and both modes. Since a refusal must change nothing, the same model
  // serves the whole table, and a row that left something behind would make the rows after it fail
  // as well.
  const std::vector<std::string> before = Snapshot();
  const std::string journal = Journal();
  for (int interactive : {1, 0})
    for (const Row& r : rows) {
      state_.presenter.clear();
      EXPECT_EQ(0, topology_->RunMoveOrCopy(1, 2, r.source, r.target, 1, interactive)) << r.what;
      // The whole list is compared, so a refusal shows exactly one message even where a placement
      // might break several rules, and a script gets the same message as a user.
      EXPECT_EQ(std::vector<unsigned>{r.message}, MessageIds()) << r.what << ", interactive " << interactive;
      EXPECT_EQ(before, Snapshot()) << r.what;
      // This flag is no part of the snapshot, which holds names and nesting alone, so it is
      // checked apart.
      EXPECT_FALSE(z1->IsUpdateNeededFirst()) << r.what;
    }
  EXPECT_EQ(journal, Journal()) << "no record for a refusal";

  // Accepted: a system behind a cascade brings the whole chain; an anchor placed already stops it.
  state_.presenter.clear();
  // Added after the table, so that it does not disturb the snapshot. The source is the same one
  // the IKE domain refused for its three levels; this domain has no IKE and takes the full chain.
  CXelTreeItem* d7 = role("d7", 1);
  ASSERT_EQ(1, topology_->RunMoveOrCopy(1, 2, deep, d7, 1, 1));
  ASSERT_TRUE(Child(d7, "h1"));
  ASSERT_TRUE(Child(Child(d7, "h1"), "h2"));
  EXPECT_TRUE(Child(Child(Child(d7, "h1"), "h2"), "deep"));
  EXPECT_NE(std::string::npos, Journal().find("Put System into Domain"));
}

// The group starts below the device z1 inside the domain. Placing it on the domain itself must
// leave one item of it there, directly under the domain and with its client.
TEST_F(MovesTest, AClientGroupOnADomainReplacesItsNamesakesAndADeviceInATunnelGetsItsChannels) {
  CZephDevice* z1 = Device("z1", 1);
  CXelTreeItem* t1 = top()->AddChild(z1);
  auto* group = new CVpnClientGroup("group", 7);
  GetActiveClientGroupList()->push_back(group);
  auto* client = new CVpnClient("client", 0x0D000001, "group", 1);
  group->AddClient(client, 0);
  CXelTreeItem* tg = top()->AddChild(group);
  tg->AddChild(client);
  CXelTreeItem* d = doms()->AddChild(Domain("d", 7));
  // The placement that has to go: the group one level deeper than the one made by the move.
  d->AddChild(z1)->AddChild(group);
  MakeViews();
  tg = Child(top(), "group");  // the build shows the group anew
  ASSERT_TRUE(tg);
  ASSERT_EQ(1, topology_->RunMoveOrCopy(1, 2, tg, d, 1, 1));
  CXelTreeItem* placed = Child(d, "group");
  ASSERT_TRUE(placed);
  EXPECT_TRUE(Child(placed, "client"));
  EXPECT_FALSE(Child(Child(d, "z1"), "group")) << "the namesake under the domain's device went";
  EXPECT_NE(std::string::npos, Journal().find("Put Client Group into Domain"));

  // A device on the tunnel gets the two channel items; on a channel it does not.
  ASSERT_EQ(1, topology_->RunMoveOrCopy(1, 2, t1, tunnelItem(), 1, 1));
  CXelTreeItem* inTunnel = Child(tunnelItem(), "z1");
  ASSERT_TRUE(inTunnel);
  // Checked before the children are used by index, both in the next line and as the drop target
  // further down.
  ASSERT_EQ(2, inTunnel->GetChildCount());
  EXPECT_EQ(kTypeChannelA, inTunnel->GetChildren()[0]->GetObjectTypeCode());
  CXelTreeItem* t2 = top()->AddChild(Device("z2", 2));
  // z2 was added after the views were built, so the topology is built again before the device is
  // used as a source.
  topology_->ClearTree();
  ASSERT_EQ(1, topology_->RunMoveOrCopy(1, 2, t2, inTunnel->GetChildren()[0], 1, 1));
  CXelTreeItem* onChannel = Child(inTunnel->GetChildren()[0], "z2");
  ASSERT_TRUE(onChannel) << "under the channel";
  EXPECT_EQ(0, onChannel->GetChildCount());
}

// ---- copies behind a device -----------------------------------------------------------------------

TEST_F(MovesTest, CopyBehindRefusesNamesakesByModeSharesTheMinimalSecurityAndAsksItsRights) {
  CXelTreeItem* t1 = top()->AddChild(Device("z1", 1));
  CXelTreeItem* t2 = top()->AddChild(Device("z2", 2));
  CXelTreeItem* t3 = top()->AddChild(Device("z3", 3));
  CVpnSystem* s = System("s", 1);
  // Set on the source alone. The namesake behind z3 has its own value until the copy is made,
  // which brings the whole family of that name to 3.
  s->SetMinimalSecurity(3);
  CXelTreeItem* ts = t1->AddChild(s);
  t3->AddChild(System("s", 5));  // a namesake with another minimal security
  CXelTreeItem* subnet = t1->AddChild(System("net", 0x100, 0xFFFFFF00));
  auto* sub = CVpnSubManager::Create("sub", 0x0E000001, 0);
  CXelTreeItem* tsub = t1->AddChild(sub);
  CXelTreeItem* any = top()->AddChild(GetAnySystem());
  CXelTreeItem* d = doms()->AddChild(Domain("d"));
  MakeViews();
  struct Refusal {
    const char* what;
    CXelTreeItem* source;
    std::vector<int> rights;
    unsigned message;
  };
  // The first three rows hold all rights, so they are refused for the kind of source. Each of the
  // other three lacks just the one right for its kind and holds the other two, which shows that
  // the rights do not stand in for each other.
  const std::vector<Refusal> refusals = {
      {"the Any System", any, kAllMoveRights, kMsgOnlySystems},
      {"a device", t1, kAllMoveRights, kMsgOnlySystems},
      {"a domain", d, kAllMoveRights, kMsgOnlySystems},
      {"a host without right 46", ts, {47, 48}, kMsgNoSystemRight},
      {"a subnet without right 47", subnet, {46, 48}, kMsgNoSubnetRight},
      {"a manager without right 48", tsub, {46, 47}, kMsgNoManagerRight},
  };
  for (const Refusal& r : refusals) {
    LogInWithRights(r.rights);
    state_.presenter.clear();
    EXPECT_EQ(0, topology_->RunCopyBehind(r.source, t2, 1)) << r.what;
    EXPECT_EQ(std::vector<unsigned>{r.message}, MessageIds()) << r.what;
    EXPECT_EQ(nbx::ui::kMbIconError, state_.presenter.messages().back().style & nbx::ui::kMbIconMask) << r.what;
  }
  EXPECT_FALSE(Child(t2, "s"));
  LogInWithRights(kAllMoveRights);
  state_.presenter.clear();
  ASSERT_EQ(1, topology_->RunCopyBehind(ts, t2, 1));
  CXelTreeItem* copy = Child(t2, "s");
  ASSERT_TRUE(copy);
  EXPECT_NE(s, copy->GetObject()) << "a clone";
  // Goes through the list of all systems, not through the tree, and so meets the source, its clone
  // behind z2 and the older namesake behind z3.
  for (CVpnSystem* each : *CVpnSystem::GetList())
    if (std::string(each->GetName()) == "s") {
      EXPECT_EQ(3, each->GetMinimalSecurity());
    }
  EXPECT_NE(std::string::npos, Journal().find("System Copy from Device to Device"));
  // A namesake behind the device: silent when interactive, reported and accepted from a script.
  const std::size_t systems = CVpnSystem::GetList()->size();
  EXPECT_EQ(0, topology_->RunCopyBehind(ts, t2, 1));
  EXPECT_TRUE(state_.presenter.messages().empty());
  EXPECT_EQ(1, topology_->RunCopyBehind(ts, t2, 0));
  EXPECT_EQ(std::vector<unsigned>{kMsgCopyExists}, MessageIds());
  EXPECT_EQ(systems, CVpnSystem::GetList()->size()) << "no clone left behind";
  // Behind a device in transparent mode no system is copied.
  static_cast<CZephDevice*>(t3->GetObject())->SetTransparent();
  state_.presenter.clear();
  EXPECT_EQ(0, topology_->RunCopyBehind(subnet, t3, 1));
  // This message is put together at run time with the type name of the source, so its text is
  // compared instead of an id. The count is asserted first, since the text is read from entry 0.
  ASSERT_EQ(1u, state_.presenter.messages().size());
  EXPECT_EQ("Copying a " + static_cast<CVpnSystem*>(subnet->GetObject())->GetTypeName() +
                " behind a device in transparent mode is not allowed.",
            state_.presenter.messages()[0].text);
  EXPECT_FALSE(Child(t3, "net"));
  // A manager gets a second item of the same object.
  ASSERT_EQ(1, topology_->RunCopyBehind(tsub, t2, 1));
  ASSERT_TRUE(Child(t2, "sub"));
  // The opposite of the system above: there the copy had to be another object, here both items
  // must lead to the same manager.
  EXPECT_EQ(sub, Child(t2, "sub")->GetObject());
  EXPECT_NE(std::string::npos, Journal().find("Manager Copy from Device to Device"));
}

// ---- drag and drop ------------------------------------------------------------------------------------

TEST_F(MovesTest, ADragFromTheTopologyPutsADeviceIntoADomainAndARightDragEndsInTheCopyPopup) {
  CXelTreeItem* t1 = top()->AddChild(Device("z1", 1));
  CXelTreeItem* t2 = top()->AddChild(Device("z2", 2));
  CXelTreeItem* s1 = t1->AddChild(System("s1", 1));
  CXelTreeItem* d = doms()->AddChild(Domain("d", 7));
  MakeViews();
  // The caller owns the drag data. DragOnto() only borrows it, so one object can be dropped
  // several times, as sys is below.
  std::unique_ptr<QMimeData> data(topology_->MakeDragData(t2));
  EXPECT_EQ(1, static_cast<CVpnOleDataSource*>(data.get())->plane());
  EXPECT_EQ(1u, DragOnto(*domain_, data.get(), d, Qt::LeftButton));
  ASSERT_TRUE(Child(d, "z2"));
  EXPECT_TRUE(Child(top(), "z2")) << "a placement leaves the topology item";
  EXPECT_EQ(0, domain_->GetScrollTimer()) << "the timers stop at the drop";
  EXPECT_FALSE(domain_->GetDropHilightItem());
  std::unique_ptr<QMimeData> fromDomain(domain_->MakeDragData(Child(d, "z2")));
  EXPECT_EQ(2, static_cast<CVpnOleDataSource*>(fromDomain.get())->plane());

  // Right button onto another device: the popup; Cancel leaves all, Copy copies behind it.
  std::vector<std::vector<std::pair<int, bool>>> shown;
  int choice = kDropCancel;
  // Takes the place of showing the popup and waiting for a click. choice is captured by reference,
  // so changing it later alters the answer without installing the hook again.
  CQuendalTreeView::s_chooseDropPopup = [&](QMenu* popup) {
    std::vector<std::pair<int, bool>> items;
    // Separators are left out, and each action is noted as its command id and whether it is
    // enabled. The expected list is then exactly Copy and Cancel, both enabled.
    for (QAction* a : popup->actions())
      if (!a->isSeparator()) items.push_back({a->objectName().toInt(), a->isEnabled()});
    EXPECT_EQ(popup->defaultAction(), popup->actions().front()) << "Copy is the default";
    shown.push_back(items);
    return choice;
  };
  std::unique_ptr<QMimeData> sys(topology_->MakeDragData(s1));
  EXPECT_EQ(0u, DragOnto(*topology_, sys.get(), t2, Qt::RightButton));
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ((std::vector<std::pair<int, bool>>{{kDropCopy, true}, {kDropCancel, true}}), shown[0]);
  EXPECT_FALSE(Child(t2, "s1"));
  choice = kDropCopy;
  // The copy is made while the drop itself reports 0. The drag source removes its item after a
  // move, so a reported effect here could cost z1 its system.
  EXPECT_EQ(0u, DragOnto(*topology_, sys.get(), t2, Qt::RightButton)) << "the source keeps its item";
  EXPECT_TRUE(Child(t2, "s1"));
  EXPECT_TRUE(Child(t1, "s1"));
  // In the domain plane a right drag drops like a left one: no popup.
  shown.clear();
  DragOnto(*domain_, fromDomain.get(), d, Qt::RightButton);
  EXPECT_TRUE(shown.empty());

  // Data of another program, or a record whose item is gone, is refused.
  QMimeData foreign;
  // The literal is split because a hex escape takes in all hex digits that follow, so the 0 of the
  // second part would become part of the last escape. The length, 6 bytes and 16 characters, is
  // given since the zero bytes would otherwise end the data early.
  foreign.setData(CVpnOleDataSource::format(), QByteArray("\x01\x00\x01\x00\x00\x00" "0123456789abcdef", 22));
  EXPECT_EQ(0u, DragOnto(*domain_, &foreign, d, Qt::LeftButton));
  QMimeData text;
  text.setText("z1");
  EXPECT_EQ(0u, DragOnto(*domain_, &text, d, Qt::LeftButton));
}

// Covers the source side, which the tests above skip by calling RunMoveOrCopy() or sending drop
// events directly. That call leaves the source item in place; removing it is the work of
// OnBeginDrag().
TEST_F(MovesTest, TheDragSourceRemovesItsItemOnlyAfterAMoveThatHeld) {
  CXelTreeItem* t1 = top()->AddChild(Device("z1", 1));
  CXelTreeItem* t2 = top()->AddChild(Device("z2", 2));
  t1->AddChild(Device("z3", 3));
  MakeViews();
  // Stands in for Qt's blocking drag loop: it sends the drop events at once and returns their
  // effect, from which the source learns whether the move took place.
  CQuendalTreeView::s_runDrag = [&](CQuendalTreeView&, QMimeData* data, unsigned) {
    return DragOnto(*topology_, data, t2, Qt::LeftButton);
  };
  state_.presenter.answerMessages({nbx::ui::kIdNo});
  topology_->OnBeginDrag(*topology_, H(Child(t1, "z3")), false);
  EXPECT_TRUE(Child(t1, "z3")) << "No: the item stays";
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  topology_->OnBeginDrag(*topology_, H(Child(t1, "z3")), false);
  EXPECT_FALSE(Child(t1, "z3"));
  EXPECT_TRUE(Child(t2, "z3"));
}

TEST_F(MovesTest, AutoScrollPeriodsGrowWithTheDistanceAndAHoveredItemExpandsOnce) {
  // The periods fall by one for each full 20 pixels beyond the line, from 6 down to 1. With lines
  // at 10 and 490, y = 9 is 1 pixel out and gives 6, -9 is 19 out and still 6, -10 is 20 out and
  // gives 5, -90 is 100 out and gives 1, and -110 stays at 1. At the lower edge 510 is 20 out and
  // gives 5.
  struct Period {
    int y;
    int period;
  };
  // Client area 0..500: the lines 10 pixels inside each edge.
  for (const Period& p : std::vector<Period>{{250, 0}, {10, 0}, {9, 6}, {-9, 6}, {-10, 5}, {-30, 4}, {-50, 3},
                                             {-70, 2}, {-90, 1}, {-110, 1}, {491, 6}, {510, 5}, {590, 1}})
    EXPECT_EQ(p.period, CQuendalTreeView::AutoScrollPeriod(p.y, 0, 500)) << p.y;

  CXelTreeItem* t1 = top()->AddChild(Device("z1", 1));
  t1->AddChild(System("s1", 1));
  CXelTreeItem* t2 = top()->AddChild(Device("z2", 2));
  MakeViews();
  // z1 is collapsed first, so that the wait below has a change to see when the hover expands it.
  topology_->Expand(H(t1), nbx::ui::kTveCollapse);
  t1->SetExpandState(1);
  // The tips are switched on and checked before the drag. Without them the later check that they
  // are gone during a drag would prove nothing.
  app_.m_bDisplayGlimmerbox[0] = app_.m_bDisplayGlimmerbox[1] = 1;
  topology_->OnUpdate(2);
  ASSERT_TRUE(topology_->GetToolTips());
  std::unique_ptr<QMimeData> data(topology_->MakeDragData(t2));
  const nbx::ui::Rect r = topology_->GetItemRect(H(t1));
  const QPoint at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // The events are sent by hand and not through DragOnto(), whose drop would end the drag at once
  // and stop the timers before the hover time has passed.
  QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(topology_->viewport(), &enter);
  QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(topology_->viewport(), &move);
  EXPECT_NE(0, topology_->GetScrollTimer());
  EXPECT_NE(0, topology_->GetHoverTimer());
  EXPECT_FALSE(topology_->GetToolTips()) << "no tips while a drag is over the view";
  EXPECT_EQ(H(t1), topology_->GetDropHilightItem());
  // The timers fire only while events are processed, so the wait does that in each round instead
  // of sleeping.
  EXPECT_TRUE(nbx::test::waitFor([&] {
    QApplication::processEvents();
    return topology_->GetItemState(H(t1), nbx::ui::kTvisExpanded) != 0;
  }));
  EXPECT_EQ(0, topology_->GetHoverTimer()) << "once per hovered item";
  // The scroll timer goes on ticking while the pointer rests on an item, whereas the hover timer
  // has stopped after its one expansion.
  EXPECT_GT(topology_->GetScrollTicks(), 0u);
  QDragLeaveEvent leave;
  QApplication::sendEvent(topology_->viewport(), &leave);
  EXPECT_EQ(0, topology_->GetScrollTimer());
  EXPECT_FALSE(topology_->GetDropHilightItem());
  EXPECT_TRUE(topology_->GetToolTips()) << "back after the leave";
}

// ---- cut and paste ------------------------------------------------------------------------------------

TEST_F(MovesTest, CutThenPasteMovesWithItsQuestionOrPlacesIntoADomainThroughTheClipboard) {
  CXelTreeItem* t1 = top()->AddChild(Device("z1", 1));
  CXelTreeItem* t2 = top()->AddChild(Device("z2", 2));
  t1->AddChild(Device("z3", 3));
  CXelTreeItem* d = doms()->AddChild(Domain("d", 7));
  MakeViews();
  // The commands work on the selected item of their view, so the source is selected before the cut
  // and the target before the paste.
  topology_->SelectItem(H(Child(t1, "z3")));
  EXPECT_TRUE(Update(*topology_, kCut).enabled);
  topology_->OnCmdMsg(kCut, nullptr);
  // A cut leaves three traces that must agree: the record on the clipboard, the object remembered
  // by the document, and the cut mark on the control item. The item itself stays until the paste.
  EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(CVpnOleDataSource::format()));
  EXPECT_EQ(Child(t1, "z3")->GetObject(), doc_.GetCutObject());
  EXPECT_TRUE(topology_->GetItemState(H(Child(t1, "z3")), nbx::ui::kTvisCut));
  topology_->SelectItem(H(t2));
  EXPECT_TRUE(Update(*topology_, kPaste).enabled);
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  topology_->OnCmdMsg(kPaste, nullptr);
  EXPECT_EQ(std::vector<unsigned>{kMsgConfirmMove}, MessageIds());
  EXPECT_FALSE(Child(t1, "z3")) << "the cut item went";
  EXPECT_TRUE(Child(t2, "z3"));
  // mimeData() may return null on an empty clipboard, so it is tested before it is asked for the
  // format.
  EXPECT_FALSE(QApplication::clipboard()->mimeData() &&
               QApplication::clipboard()->mimeData()->hasFormat(CVpnOleDataSource::format()));

  // Into a domain: the topology item stays, its cut mark and the clipboard are cleared.
  topology_->SelectItem(H(t1));
  topology_->OnCmdMsg(kCut, nullptr);
  // Cut in one view and pasted in the other. The source goes from plane 1 to plane 2, which is a
  // placement and no move, so no answer is queued and z1 must keep its topology item.
  domain_->SelectItem(H(d));
  EXPECT_TRUE(Update(*domain_, kPaste).enabled);
  domain_->OnCmdMsg(kPaste, nullptr);
  EXPECT_TRUE(Child(d, "z1"));
  EXPECT_TRUE(Child(top(), "z1"));
  EXPECT_FALSE(doc_.GetCutObject());
  EXPECT_FALSE(QApplication::clipboard()->mimeData() &&
               QApplication::clipboard()->mimeData()->hasFormat(CVpnOleDataSource::format()));

  // Paste where the rules give nothing: 350 with both names.
  state_.presenter.clear();
  topology_->SelectItem(H(t2));
  topology_->OnCmdMsg(kCut, nullptr);
  // z3 was moved behind z2 above, so this pastes z2 onto its own descendant, which the drop rules
  // answer with 0. The command is sent although it is disabled, to check that it tests the rules
  // itself.
  topology_->SelectItem(H(Child(t2, "z3")));
  EXPECT_FALSE(Update(*topology_, kPaste).enabled);
  topology_->OnCmdMsg(kPaste, nullptr);
  EXPECT_EQ(std::vector<unsigned>{kMsgCannotPaste}, MessageIds());
}

TEST_F(MovesTest, PasteRefusesARecordWhoseItemWentOrThatAnotherProgramOffered) {
  CXelTreeItem* t1 = top()->AddChild(Device("z1", 1));
  CXelTreeItem* t2 = top()->AddChild(Device("z2", 2));
  t1->AddChild(System("s1", 1));
  MakeViews();
  topology_->SelectItem(H(Child(t1, "s1")));
  topology_->OnCmdMsg(kCut, nullptr);
  // A copy of the bytes, taken while the object still exists, so that the record outlives both the
  // object and the clipboard's content.
  const QByteArray record = QApplication::clipboard()->mimeData()->data(CVpnOleDataSource::format());
  topology_->DeleteItem(H(Child(t1, "s1")));  // the object removed after the cut
  // Puts raw bytes on the clipboard under the console's own format, so a refusal has to come from
  // what the record says and not from its format. The clipboard takes ownership of the data, hence
  // no delete.
  auto offer = [&](const QByteArray& bytes) {
    auto* data = new QMimeData;
    data->setData(CVpnOleDataSource::format(), bytes);
    QApplication::clipboard()->setMimeData(data);
  };
  offer(record);  // Remove emptied it; the old record is offered again
  topology_->SelectItem(H(t2));
  EXPECT_FALSE(Update(*topology_, kPaste).enabled);
  topology_->OnCmdMsg(kPaste, nullptr);
  EXPECT_EQ(std::vector<unsigned>{kMsgClipboardInvalid}, MessageIds());
  // Another program's record: another token, or an unknown handle with this console's token.
  QByteArray foreign = record;
  // The exclusive or with a value other than zero changes the byte whatever it was, so the token
  // is sure to differ. The rest of the record stays valid.
  foreign[12] = static_cast<char>(foreign[12] ^ 0x5A);
  QByteArray unknown = record;
  // Here the token stays right and three bytes of the handle are overwritten, so the refusal has
  // to come from the lookup of the handle.
  unknown[4] = unknown[5] = unknown[6] = static_cast<char>(0x7F);
  for (const QByteArray& bytes : {foreign, unknown}) {
    state_.presenter.clear();
    offer(bytes);
    EXPECT_FALSE(Update(*topology_, kPaste).enabled);
    topology_->OnCmdMsg(kPaste, nullptr);
    EXPECT_EQ(std::vector<unsigned>{kMsgClipboardInvalid}, MessageIds());
  }
  // A cut in a real view records kind 3 or 4, which no plane holds.
  QByteArray real = RenderCutRecord(4, t1);
  state_.presenter.clear();
  offer(real);
  topology_->OnCmdMsg(kPaste, nullptr);
  EXPECT_EQ(std::vector<unsigned>{kMsgClipboardInvalid}, MessageIds());
}

// Cut is enabled by the rights of the user, by the kind of item and by the view it stands in.
// While a label is being edited, the same commands belong to the text field instead.
TEST_F(MovesTest, CutAvailabilityFollowsTheViewsRulesAndALabelEditCutsText) {
  CZephDevice* z1 = Device("z1", 1);
  CXelTreeItem* t1 = top()->AddChild(z1);
  CXelTreeItem* any = top()->AddChild(GetAnySystem());
  CXelTreeItem* d = doms()->AddChild(Domain("d"));
  // The membership matters for the topology rows: since z1 is in a domain, right 68 alone does not
  // enable Cut, while 68 with 74 does.
  CXelTreeItem* dz = d->AddChild(z1);
  MakeViews();
  struct Row {
    const char* what;
    CQuendalTreeView* view;
    CXelTreeItem* item;
    std::vector<int> rights;
    bool enabled;
  };
  const std::vector<Row> rows = {
      {"device with 69", topology_.get(), t1, {69}, true},
      {"device in a domain with 68 alone", topology_.get(), t1, {68}, false},
      {"device in a domain with 68 and 74", topology_.get(), t1, {68, 74}, true},
      {"device with 76", topology_.get(), t1, {76}, true},
      {"the Internet", topology_.get(), top(), kAllMoveRights, false},
      {"the Any System", topology_.get(), any, kAllMoveRights, false},
      {"a domain member with 70", domain_.get(), dz, {70}, true},
      {"a domain member without 70", domain_.get(), dz, {69}, false},
      {"the domain root manager", domain_.get(), doms(), {70}, false},
      {"the tunnel", domain_.get(), tunnelItem(), {70}, false},
  };
  // The user and the selection are both set anew for each row, and Cut is just asked for its
  // state, not run, so no row affects the next.
  for (const Row& r : rows) {
    LogInWithRights(r.rights);
    r.view->SelectItem(H(r.item));
    EXPECT_EQ(r.enabled, Update(*r.view, kCut).enabled) << r.what;
  }
  // The last row left a user with right 70 alone, so all rights are given back before the label
  // edit.
  LogInWithRights(kAllMoveRights);
  topology_->SelectItem(H(t1));
  QLineEdit* edit = topology_->EditItemLabel(H(t1));
  ASSERT_TRUE(edit);
  edit->selectAll();
  EXPECT_TRUE(Update(*topology_, kPaste).enabled) << "pastes text during a label edit";
  // With the whole label selected, the cut moves the text z1 to the clipboard, and the paste below
  // has to bring the same text back into the field. The document must not record a cut object on
  // the way.
  topology_->OnCmdMsg(kCut, nullptr);
  EXPECT_EQ("z1", QApplication::clipboard()->text().toStdString());
  EXPECT_FALSE(doc_.GetCutObject()) << "no item cut";
  topology_->OnCmdMsg(kPaste, nullptr);
  EXPECT_EQ("z1", edit->text().toStdString());
  // Ends the edit before the fixture takes the views down, so that no open field is left in the
  // tree.
  topology_->EndEditLabelNow(true);
}

}  // namespace
