// The removals with the keys on the card, opened from the topology view's commands as the console
// wires them, over the software token of slot 0.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>

#include <cstdlib>
#include <functional>
#include <memory>

#include "app/commandids.h"
#include "app/console.h"
#include "app/mainframe.h"
#include "app/resource.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "keys/dialogs/removaldialogs.h"
#include "keys/resource.h"
#include "model/clients.h"
#include "model/manager.h"
#include "model/slotnumber.h"
#include "platform/testing/gui.h"
#include "platform/ui/frame.h"
#include "slot_keys.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "view_world.h"

using nbx::ui::kIdCancel;
using nbx::ui::kIdOk;

namespace {

// Writes a screenshot of the widget as a PNG under artifacts/keys_dialog_tests in NBX_BUILD_DIR,
// or in the working directory when that variable is unset. The results of mkpath and save are
// dropped, so a picture that can't be written does not fail a test.
void Save(QWidget* w, const char* name) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  QDir dir(QString::fromUtf8(build ? build : ".") + "/artifacts/keys_dialog_tests");
  dir.mkpath(".");
  w->grab().save(dir.filePath(QString::fromUtf8(name) + ".png"));
}

// Reads the combo box from top to bottom, so a comparison with a literal list checks the order of
// the names as well as their presence.
std::vector<std::string> Names(QWidget* dialog, int id) {
  auto* combo = nbx::test::control<QComboBox>(dialog, id);
  std::vector<std::string> out;
  for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
  return out;
}
std::string Current(QWidget* dialog, int id) {
  return nbx::test::control<QComboBox>(dialog, id)->currentText().toStdString();
}
bool Enabled(QWidget* dialog, int id) { return nbx::test::control<QWidget>(dialog, id)->isEnabled(); }

// Fixture for the removal tests. A test fills the document and the token, opens a dialog through
// Run with a script that presses its buttons, then checks the recorded messages, the global object
// lists, the key objects on the token and the journal.
class RemovalDialogs : public ViewWorldTest<DocumentModelHostOf<TestModelHost>> {
 protected:
  void SetUp() override {
    ViewWorldTest::SetUp();
    // Made after the base has set up its world and dropped first in TearDown, so that the console
    // never outlives what it was installed over.
    console = std::make_unique<CConsoleInstallation>();
  }
  void TearDown() override {
    console.reset();
    ViewWorldTest::TearDown();
    // The groups that no view held outlive the document's contents.
    CVpnClientGroup::GetGroupsWithoutKey().clear();
    // Nothing here pops the list: the loop moves on only because a deleted group leaves GetList().
    // It ends on a null list as well as on an empty one.
    while (CVpnClientGroup::List* groups = CVpnClientGroup::GetList()) {
      if (groups->empty()) break;
      delete groups->front();
    }
  }
  // Puts the object directly under the topology root and returns its tree item, so that a test can
  // hang a further object beneath it.
  CXelTreeItem* Place(CVpnObject* object) { return DocumentRoot(RootSlotTopology)->AddChild(object); }
  // A group whose key the card lacks, shown in the topology when `placed`.
  CVpnClientGroup* LostGroup(const std::string& name, std::int32_t identity, bool placed = true) {
    CVpnClientGroup* group = CVpnClientGroup::CreateWithIdentity(name, identity);
    EXPECT_NE(group, nullptr);
    if (!group) return nullptr;
    // With `placed` false the group is still listed as lacking its key, but neither the active
    // group list nor the topology knows it. That is the state in which a dialog offers a name the
    // view can't find.
    if (placed) {
      GetActiveClientGroupList()->push_back(group);
      Place(group);
    }
    CVpnClientGroup::GetGroupsWithoutKey().push_back(group);
    return group;
  }
  // The device's two base keys made on slot 0 and bound to it.
  void GiveKeys(CZephDevice* device, std::uint32_t number) {
    // Both keys carry the same id, made from the device number, and differ only in type: AES for
    // the first, generic secret for the second. The slot is set to 0 to match the token the keys
    // are made on.
    const std::string id = slot_keys::DeviceId(number);
    device->SetSlotNumber(0);
    device->SetBaseKeyId(CBuffer(id.data(), id.size()));
    device->SetBaseKeys(slot_keys::MakeKey(*session_, id, CKK_AES), slot_keys::MakeKey(*session_, id, CKK_GENERIC_SECRET));
  }
  // Probes the handle by reading its class attribute. The value read is not used; only whether the
  // session throws decides the answer, which lets a test ask about a handle after the device that
  // held it is gone.
  bool OnCard(CK_OBJECT_HANDLE handle) {
    CK_OBJECT_CLASS c = 0;
    CK_ATTRIBUTE t{CKA_CLASS, &c, sizeof c};
    try {
      session_->GetAttributeValue(CCryptoKey(handle), &t, 1);
      return true;
    } catch (const CDravitException&) {
      return false;
    }
  }
  // Sends the command to the topology view while the scripts act on the modal dialog it opens. The
  // command returns only when the dialog has closed, so a script must leave it closed, by a
  // successful removal or by Cancel.
  void Run(unsigned command, std::vector<nbx::test::ModalScript> scripts) {
    nbx::test::driveModals(
        [&] {
          topology_->OnCmdMsg(static_cast<int>(command), nullptr);
          return 0;
        },
        std::move(scripts));
  }
  // Gives the string ids in the order the messages were shown since the presenter was last
  // cleared. Comparing the whole list also proves that no further question was asked.
  std::vector<unsigned> MessageIds() {
    std::vector<unsigned> ids;
    for (const auto& m : state_.presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }

  std::unique_ptr<CConsoleInstallation> console;
};

TEST_F(RemovalDialogs, DeviceAndKeyGoesWithItsKeysAndItsManagersMoveUp) {
  CZephDevice* a = Device("a", 1);
  CZephDevice* b = Device("b", 2);
  CZephDevice* c = Device("c", 3);
  GiveKeys(a, 1);
  GiveKeys(b, 2);
  // Only a and b are placed here; c is placed below, with the sub-manager as its child.
  for (CZephDevice* d : {a, b}) Place(d);
  auto* behind = CVpnSubManager::Create("behind", 0x0E000001, 0);
  ASSERT_TRUE(behind);
  Place(c)->AddChild(behind);
  MakeViews();
  // The handles are copied now because a removed device can't be asked for them afterwards.
  const CK_OBJECT_HANDLE aKeys[] = {a->GetPrimaryBaseKey().GetHandle(), a->GetSecondBaseKey().GetHandle()};
  const CK_OBJECT_HANDLE bKeys[] = {b->GetPrimaryBaseKey().GetHandle(), b->GetSecondBaseKey().GetHandle()};
  // Cancel on the confirmation; then a typed name of no device is refused before any question.
  state_.presenter.answerMessages({kIdCancel, kIdOk, kIdOk});
  std::vector<std::string> afterRemoval;
  bool removeEnabled = true;
  Run(ID_VIEW_REMOVE_DEVICE_AND_KEY, {[&](QWidget* w) {
        auto* d = dynamic_cast<CDeleteKeysDialog*>(w);
        // A failed ASSERT in a script leaves only the lambda; the test body goes on after Run.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(Names(w, IDC_DELETE_KEYS_NAME), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(Current(w, IDC_DELETE_KEYS_NAME), "a");
        Save(w, "remove_device_and_key");
        nbx::test::click(w, kIdOk);  // Cancel on the question
        // The declined question must leave all three names in the list.
        EXPECT_EQ(d->Names().size(), 3u);
        nbx::test::control<QComboBox>(w, IDC_DELETE_KEYS_NAME)->setEditText("nobody");
        nbx::test::click(w, kIdOk);  // 482, no question
        ASSERT_TRUE(w->isVisible());
        // Index 1 of a, b, c is b, and selecting it also replaces the typed "nobody" in the edit
        // field.
        nbx::test::control<QComboBox>(w, IDC_DELETE_KEYS_NAME)->setCurrentIndex(1);
        nbx::test::click(w, kIdOk);  // OK on the question, then message 200 closes it
        // Read inside the script, while the dialog object is still there; the values are checked
        // once Run has returned.
        afterRemoval = d->Names();
        removeEnabled = Enabled(w, kIdOk);
      }});
  EXPECT_EQ(afterRemoval, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(removeEnabled);
  // Four messages for three clicks: the declined question, the refusal of "nobody" with no
  // question before it, then the question and the success notice for b.
  EXPECT_EQ(MessageIds(), (std::vector<unsigned>{IDS_CONFIRM_REMOVE_DEVICE_AND_KEY, IDS_ENTER_VALID_DEVICE_NAME,
                                                 IDS_CONFIRM_REMOVE_DEVICE_AND_KEY, IDS_DEVICE_AND_KEY_REMOVED}));
  for (CK_OBJECT_HANDLE k : bKeys) EXPECT_FALSE(OnCard(k));
  for (CK_OBJECT_HANDLE k : aKeys) EXPECT_TRUE(OnCard(k)) << "the other device keeps its keys";
  EXPECT_EQ(CZephDevice::GetList()->size(), 2u);
  // The flag that marks a deletion of device keys must be back at 0 when the command is over, here
  // and after the removal of all devices.
  EXPECT_EQ(GetDeleteDeviceKeysFlag(), 0);
  EXPECT_NE(Journal().find("Delete Device and Key"), std::string::npos) << Journal();
  EXPECT_TRUE(doc_.IsModified());

  // Remove all: every device and key; the one with a manager behind it leaves the manager at the root.
  state_.presenter.answerMessages({kIdOk, kIdOk});
  Run(ID_VIEW_REMOVE_DEVICE_AND_KEY, {[&](QWidget* w) { nbx::test::click(w, IDC_DELETE_KEYS_REMOVE_ALL); }});
  // The presenter was not cleared, so it still holds the four messages of the first run; only the
  // last one is looked at.
  EXPECT_EQ(state_.presenter.messages().back().stringId, IDS_ALL_DEVICES_AND_KEYS_REMOVED);
  EXPECT_TRUE(CZephDevice::GetList()->empty());
  for (CK_OBJECT_HANDLE k : aKeys) EXPECT_FALSE(OnCard(k));
  bool lifted = false;
  // Only direct children of the root are searched. The manager began one level lower, under c, so
  // finding it here shows that it moved up when c went.
  for (CXelTreeItem* item : DocumentRoot(RootSlotTopology)->GetChildren()) lifted |= item->GetObject() == behind;
  EXPECT_TRUE(lifted);
  EXPECT_EQ(GetDeleteDeviceKeysFlag(), 0);
}

TEST_F(RemovalDialogs, UnsupportedDeviceStaysOpenAndRefusesNamesNotInItsList) {
  std::vector<CZephDevice*> devices;
  for (std::uint32_t n = 1; n <= 3; ++n) {
    // The names follow the numbers: 1 gives "a", 2 gives "b" and 3 gives "c".
    devices.push_back(Device(std::string(1, static_cast<char>('a' + n - 1)), n));
    Place(devices.back());
    AddDeviceWithoutBaseKey(devices.back());
  }
  // This device is known to the document but is not put on the list of devices without base key.
  // Its name is therefore valid, yet not one the dialog offers.
  CZephDevice* keyed = Device("keyed", 9);
  GiveKeys(keyed, 9);
  Place(keyed);
  MakeViews();
  // Two answers serve the question and the notice for c, the other two the refusals of the typed
  // names.
  state_.presenter.answerMessages({kIdOk, kIdOk, kIdOk, kIdOk});
  Run(ID_VIEW_REMOVE_UNSUPPORTED_DEVICE, {[&](QWidget* w) {
        ASSERT_NE(dynamic_cast<CDeleteErrorKbDeviceDialog*>(w), nullptr);
        // The dialog preselects the device added last; once c is gone the selection falls to b,
        // the last of those left.
        EXPECT_EQ(Current(w, IDC_DELETE_ERROR_KB_NAME), "c");
        Save(w, "remove_unsupported_device");
        nbx::test::click(w, kIdOk);
        ASSERT_TRUE(w->isVisible()) << "the dialog stays open";
        EXPECT_EQ(Names(w, IDC_DELETE_ERROR_KB_NAME), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(Current(w, IDC_DELETE_ERROR_KB_NAME), "b");
        // A name of no device, then one of a device that has its keys: refused before any question.
        for (const char* typed : {"nobody", "keyed"}) {
          nbx::test::control<QComboBox>(w, IDC_DELETE_ERROR_KB_NAME)->setEditText(typed);
          nbx::test::click(w, kIdOk);
          EXPECT_EQ(Names(w, IDC_DELETE_ERROR_KB_NAME).size(), 2u) << typed;
        }
        nbx::test::click(w, kIdCancel);
      }});
  EXPECT_EQ(MessageIds(), (std::vector<unsigned>{IDS_CONFIRM_REMOVE_DEVICE_SUBTREE, IDS_DEVICE_REMOVED_UNINSTALL,
                                                 IDS_ENTER_VALID_DEVICE_NAME, IDS_ENTER_VALID_DEVICE_NAME}));
  // Four devices were made and only c was removed, so a, b and keyed remain.
  EXPECT_EQ(CZephDevice::GetList()->size(), 3u);
  EXPECT_TRUE(OnCard(keyed->GetPrimaryBaseKey().GetHandle()));
  // The text searched for is also the start of "Delete Device and Key", so neither kind of record
  // may be present.
  EXPECT_EQ(Journal().find("Delete Device"), std::string::npos) << "no record";
}

TEST_F(RemovalDialogs, UnsupportedClientGroupRefusesNamesNotInItsList) {
  MakeViews();
  std::vector<CVpnClientGroup*> groups;
  for (const char* name : {"lost1", "lost2", "keyed"}) {
    // The identity is worked out before push_back grows the vector, so the groups get 1, 2 and 3
    // in turn.
    groups.push_back(CVpnClientGroup::CreateWithIdentity(name, static_cast<std::int32_t>(groups.size()) + 1));
    ASSERT_NE(groups.back(), nullptr);
  }
  // Only the first two are listed as lacking their key. "keyed" stays a group that FindByName
  // knows but the dialog must refuse.
  CVpnClientGroup::GetGroupsWithoutKey().push_back(groups[0]);
  CVpnClientGroup::GetGroupsWithoutKey().push_back(groups[1]);
  state_.presenter.answerMessages({kIdOk, kIdOk});
  Run(ID_VIEW_REMOVE_UNSUPPORTED_CLIENT_GROUP, {[&](QWidget* w) {
        ASSERT_NE(dynamic_cast<CDeleteErrorKbgGroupDialog*>(w), nullptr);
        EXPECT_EQ(Names(w, IDC_DELETE_ERROR_KBG_NAME), (std::vector<std::string>{"lost1", "lost2"}));
        EXPECT_EQ(Current(w, IDC_DELETE_ERROR_KBG_NAME), "lost2") << "the last added";
        Save(w, "remove_unsupported_group");
        // A name of no group, then one of a group whose key is on the card: refused before any question.
        for (const char* typed : {"nobody", "keyed"}) {
          nbx::test::control<QComboBox>(w, IDC_DELETE_ERROR_KBG_NAME)->setEditText(typed);
          nbx::test::click(w, kIdOk);
          EXPECT_TRUE(w->isVisible()) << typed;
        }
        nbx::test::click(w, kIdCancel);
      }});
  // Two refusals and nothing else: no question was put for either name, and the checks below find
  // both lists of groups unchanged.
  EXPECT_EQ(MessageIds(), (std::vector<unsigned>{IDS_INVALID_CLIENT_GROUP_NAME, IDS_INVALID_CLIENT_GROUP_NAME}));
  EXPECT_EQ(CVpnClientGroup::GetGroupsWithoutKey().size(), 2u);
  EXPECT_NE(CVpnClientGroup::FindByName("keyed"), nullptr);
}

TEST_F(RemovalDialogs, UnsupportedClientGroupGoesWithWhatIsLeftOfItsKey) {
  CVpnClientGroup* first = LostGroup("lost1", 1);
  CVpnClientGroup* second = LostGroup("lost2", 2);
  ASSERT_TRUE(first && second);
  // The first has kept a key object on the slot; the second has none.
  const CK_OBJECT_HANDLE left = slot_keys::MakeGroupKey(*session_, 1);
  // Binds the leftover key object to lost1 on slot 0, so that removing the group has something to
  // destroy on the token.
  first->SetSlotKey(0, CCryptoKey(left));
  MakeViews();
  // Kept for comparison, since the journal may already hold text from the setup.
  const std::string journalBefore = Journal();
  // The first answer declines the question for lost2. The next two serve its question and notice
  // on the second click, and the last two serve those of lost1.
  state_.presenter.answerMessages({kIdCancel, kIdOk, kIdOk, kIdOk, kIdOk});
  std::vector<std::string> namesAfterFirst;
  // Each flag starts as the opposite of what is expected below, so a script that did not run to
  // its end fails the checks.
  bool enabledAfterFirst = false, enabledAtEnd = true, openAtEnd = false;
  Run(ID_VIEW_REMOVE_UNSUPPORTED_CLIENT_GROUP, {[&](QWidget* w) {
        nbx::test::click(w, kIdOk);  // Cancel on the question: nothing changes
        EXPECT_NE(CVpnClientGroup::FindByName("lost2"), nullptr);
        nbx::test::click(w, kIdOk);  // lost2, the last added, goes
        namesAfterFirst = Names(w, IDC_DELETE_ERROR_KBG_NAME);
        enabledAfterFirst = Enabled(w, kIdOk);
        nbx::test::click(w, kIdOk);  // then lost1 with its key object
        enabledAtEnd = Enabled(w, kIdOk);
        openAtEnd = w->isVisible();
        nbx::test::click(w, kIdCancel);
      }});
  EXPECT_EQ(namesAfterFirst, std::vector<std::string>{"lost1"});
  EXPECT_TRUE(enabledAfterFirst);
  EXPECT_FALSE(enabledAtEnd) << "the list is empty";
  EXPECT_TRUE(openAtEnd) << "the dialog stays open";
  EXPECT_EQ(MessageIds(), (std::vector<unsigned>{IDS_CONFIRM_REMOVE_CLIENT_GROUP, IDS_CONFIRM_REMOVE_CLIENT_GROUP,
                                                 IDS_CLIENT_GROUP_REMOVED, IDS_CONFIRM_REMOVE_CLIENT_GROUP,
                                                 IDS_CLIENT_GROUP_REMOVED}));
  // The groups are looked up by name because `first` and `second` must not be used once the groups
  // are removed.
  EXPECT_EQ(CVpnClientGroup::FindByName("lost1"), nullptr);
  EXPECT_EQ(CVpnClientGroup::FindByName("lost2"), nullptr);
  EXPECT_TRUE(CVpnClientGroup::GetGroupsWithoutKey().empty());
  // The leftover key object must go from the token together with its group.
  EXPECT_FALSE(OnCard(left));
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_EQ(Journal(), journalBefore) << "no record";
}

// An object listed by a dialog whose item the view lacks is not removed, and no success is told.
TEST_F(RemovalDialogs, AnObjectTheViewDoesNotHoldIsNotFound) {
  // Neither device is placed in the topology, and the lost group is made with `placed` false. All
  // three are thus known to the dialogs' lists only.
  CZephDevice* keyed = Device("keyed", 1);
  GiveKeys(keyed, 1);
  CZephDevice* unkeyed = Device("unkeyed", 2);
  AddDeviceWithoutBaseKey(unkeyed);
  ASSERT_NE(LostGroup("lost", 3, false), nullptr);
  MakeViews();
  // One removal command, the message expected when its object isn't in the view, and a check that
  // the object and its key or list entry are still there.
  struct Case {
    unsigned command;
    unsigned notFound;
    std::function<bool()> kept;
  };
  const Case cases[] = {
      {ID_VIEW_REMOVE_DEVICE_AND_KEY, IDS_DEVICE_NOT_FOUND,
       [&] { return CZephDevice::GetList()->size() == 2 && OnCard(keyed->GetPrimaryBaseKey().GetHandle()); }},
      {ID_VIEW_REMOVE_UNSUPPORTED_DEVICE, IDS_DEVICE_NOT_FOUND,
       [&] { return CZephDevice::GetList()->size() == 2 && !NoDeviceWithoutBaseKey(); }},
      {ID_VIEW_REMOVE_UNSUPPORTED_CLIENT_GROUP, IDS_CLIENT_GROUP_NOT_FOUND,
       [&] { return CVpnClientGroup::FindByName("lost") && CVpnClientGroup::GetGroupsWithoutKey().size() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    state_.presenter.clear();
    // One answer for the confirmation and one for the message that the object was not found.
    state_.presenter.answerMessages({kIdOk, kIdOk});
    bool open = false;
    Run(c.command, {[&](QWidget* w) {
          nbx::test::click(w, kIdOk);
          // Taken before Cancel, to show that the failed removal itself did not close the dialog.
          open = w->isVisible();
          nbx::test::click(w, kIdCancel);
        }});
    EXPECT_TRUE(open);
    // Must hold before the next line indexes the second message. The first is the question, which
    // is asked before the view is searched.
    ASSERT_EQ(MessageIds().size(), 2u);
    EXPECT_EQ(MessageIds()[1], c.notFound);
    EXPECT_TRUE(c.kept());
    EXPECT_EQ(GetDeleteDeviceKeysFlag(), 0);
  }
  EXPECT_FALSE(doc_.IsModified());
  // No view holds them: they go here.
  delete keyed;
  // Deleted only after the loop, since the `kept` checks ask keyed for its handle and count both
  // devices. The lost group is left to TearDown.
  delete unkeyed;
}

// The File menu of the console's frame opens each removal, and each removes its object; the
// device without base key, out of that menu, is reached through its command's dialog.
TEST_F(RemovalDialogs, TheFrameOpensEachRemovalAndEachRemovesItsObject) {
  CZephDevice* keyed = Device("keyed", 1);
  GiveKeys(keyed, 1);
  Place(keyed);
  // Copied because the first case removes the device, while its `removed` check still needs the
  // handles.
  const CK_OBJECT_HANDLE keys[] = {keyed->GetPrimaryBaseKey().GetHandle(), keyed->GetSecondBaseKey().GetHandle()};
  CZephDevice* unkeyed = Device("unkeyed", 2);
  Place(unkeyed);
  AddDeviceWithoutBaseKey(unkeyed);
  ASSERT_NE(LostGroup("lost", 3), nullptr);
  // This test builds the whole frame instead of calling MakeViews, so the commands go through the
  // frame's own menu and topology view.
  auto frame = std::make_unique<CQuendalMainFrame>();
  ASSERT_EQ(0, frame->OnCreate());
  frame->show();
  frame->RefreshViews();
  // The File menu's Remove submenu, shown as the operator opens it.
  QMenu* file = frame->menuAt(0);
  // The signal is emitted by hand, so that whatever prepares the menu on opening runs without the
  // menu popping up.
  emit file->aboutToShow();
  QMenu* remove = nbx::ui::subMenuAt(file, nbx::ui::FindMenuItemPosition(file, "Remove"));
  ASSERT_NE(nullptr, remove);
  // Finds the command's place in the Remove submenu, or -1 when it is absent. The opening signal
  // is sent again on each call, so the answer reflects the state after the removals made so far.
  auto position = [&](unsigned id) {
    emit remove->aboutToShow();
    for (int i = 0; i < nbx::ui::menuItemCount(remove); ++i)
      if (nbx::ui::menuItemId(remove, i) == static_cast<int>(id)) return i;
    return -1;
  };
  struct Case {
    unsigned command;
    const char* title;
    std::vector<unsigned> messages;
    std::function<bool()> removed;
  };
  // The cases run in this order on one document, and each removes a different object, so none
  // depends on what an earlier one left.
  const Case cases[] = {
      {ID_VIEW_REMOVE_DEVICE_AND_KEY, "Remove device and key",
       {IDS_CONFIRM_REMOVE_DEVICE_AND_KEY, IDS_DEVICE_AND_KEY_REMOVED},
       [&] { return !CZephDevice::FindByName("keyed") && !OnCard(keys[0]) && !OnCard(keys[1]); }},
      {ID_VIEW_REMOVE_UNSUPPORTED_DEVICE, "Remove unsupported device (without key)",
       {IDS_CONFIRM_REMOVE_DEVICE_SUBTREE, IDS_DEVICE_REMOVED_UNINSTALL},
       [&] { return !CZephDevice::FindByName("unkeyed") && NoDeviceWithoutBaseKey(); }},
      {ID_VIEW_REMOVE_UNSUPPORTED_CLIENT_GROUP, "Remove unsupported group (without key)",
       {IDS_CONFIRM_REMOVE_CLIENT_GROUP, IDS_CLIENT_GROUP_REMOVED},
       [&] { return !CVpnClientGroup::FindByName("lost") && CVpnClientGroup::GetGroupsWithoutKey().empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    state_.presenter.clear();
    state_.presenter.answerMessages({kIdOk, kIdOk});
    const bool inMenu = c.command != ID_VIEW_REMOVE_UNSUPPORTED_DEVICE;
    const int at = position(c.command);
    // Works both ways: two commands must be in the submenu, and the one for a device without base
    // key must not be.
    EXPECT_EQ(inMenu, at >= 0);
    std::string title;
    nbx::test::driveModals(
        [&] {
          if (inMenu) {
            // `at` is a valid position only in this branch; for the command outside the menu it is
            // -1.
            EXPECT_TRUE(nbx::ui::IsMenuItemEnabledAt(remove, at));
            remove->actions().at(at)->trigger();
          } else {
            frame->GetTopologyView()->OnCmdMsg(static_cast<int>(c.command), nullptr);
          }
          return 0;
        },
        {[&](QWidget* w) {
          title = w->windowTitle().toStdString();
          nbx::test::click(w, kIdOk);
          // The device and key dialog closes itself after its success message, whereas the two for
          // objects without a key stay open and need Cancel to end the modal loop.
          if (w->isVisible()) nbx::test::click(w, kIdCancel);
        }});
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(MessageIds(), c.messages);
    EXPECT_TRUE(c.removed());
  }
  EXPECT_EQ(GetDeleteDeviceKeysFlag(), 0);
  // Of the three removals the one for a device and its key leaves this record.
  EXPECT_NE(Journal().find("Delete Device and Key"), std::string::npos) << Journal();
}

}  // namespace
