// The two device lists, offscreen: their rows, the second opening, the double click that finds the
// device in the topology view, Close and the frame's closing of all object windows.
#include <QApplication>
#include <QPointer>
#include <QTest>

#include "app/frameparts.h"
#include "dialogs_fixture.h"
#include "app/helpers.h"
#include "document/document.h"
#include "model/slotnumber.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "platform/testing/gui.h"
#include "platform/ui/frame.h"
#include "platform/ui/list_ctrl.h"
#include "sendingdlg/devicelists.h"
#include "views/treeview.h"

namespace {

namespace t = nbx::test;
using Rows = std::vector<std::vector<std::string>>;

// Returns rows in displayed order, so comparing the result checks the sorting as well as the cell
// texts.
Rows DeviceRows(nbx::ui::ListCtrl* list) {
  Rows rows;
  for (int r = 0; r < list->GetItemCount(); ++r) {
    rows.emplace_back();
    for (int c = 0; c < list->GetColumnCount(); ++c) rows.back().push_back(list->GetItemText(r, c));
  }
  return rows;
}

class DeviceListsTest : public SendingDialogsTest {};

TEST_F(DeviceListsTest, SmartCardListShowsFlaggedDevicesWithKeysInSmartCardModeAndClearsTheOthersFlags) {
  // Created in reverse alphabetical order, so the expected "alpha" before "zulu" can't come from
  // the order of creation.
  TestDevice* zulu = Device("zulu", ModelZeph3, true, 0x0A000005);
  TestDevice* alpha = Device("alpha", ModelMorl, true, 0x0A000006);
  TestDevice* noKeys = Device("nokeys", ModelZeph3, false);
  TestDevice* noCard = Device("nocard");
  for (TestDevice* d : {zulu, alpha, noKeys, noCard}) d->SetSmartCardRegenerationNeeded(1);
  // All four devices carry the flag, but noCard is left out here and noKeys was created without
  // keys. Each of them therefore misses a condition for being listed.
  for (TestDevice* d : {zulu, alpha, noKeys}) d->SetSmartCardMode(1);

  // The QPointer turns null when the window is deleted, which lets the test observe the
  // destruction without touching a dead object.
  QPointer<CListDeviceSmartcardRegenerationNeededDialog> d = OpenSmartcardRegenerationList(nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(d.data(), CListDeviceSmartcardRegenerationNeededDialog::Instance());
  EXPECT_EQ("Devices requiring smartcard re-generation", d->GetWindowText());
  nbx::ui::ListCtrl* list = d->List();
  EXPECT_EQ((std::vector<std::string>{"Name", "IP Address", "Type"}),
            (std::vector<std::string>{list->GetColumnText(0), list->GetColumnText(1), list->GetColumnText(2)}));
  EXPECT_EQ(120, list->GetColumnWidth(0));
  EXPECT_EQ((Rows{{"alpha", "10.0.0.6", "MORL"}, {"zulu", "10.0.0.5", "ZEPH3"}}), DeviceRows(list)) << "sorted by name";
  // Opening the list has a side effect on the model: devices that carry the flag but don't qualify
  // lose it.
  EXPECT_EQ(0, noKeys->IsSmartCardRegenerationNeeded());
  EXPECT_EQ(0, noCard->IsSmartCardRegenerationNeeded());

  // Close destroys the window; the instance goes with it.
  t::click(d, nbx::ui::kIdOk);
  // Events are processed on each try, so a deletion that is deferred to the event loop can take
  // place.
  EXPECT_TRUE(t::waitFor([&] {
    QApplication::processEvents();
    return d.isNull();
  }));
  EXPECT_EQ(nullptr, CListDeviceSmartcardRegenerationNeededDialog::Instance());
}

TEST_F(DeviceListsTest, WithoutBaseKeyListRefreshedOnASecondOpeningAndClosedWithTheObjectWindows) {
  TestDevice* card = Device("card", ModelZeph2, false, 0x0A000010);
  // Smart card mode is what separates the two devices in the last column: "smart card" for this
  // one, "register" for the other.
  card->SetSmartCardMode(1);
  TestDevice* reg = Device("reg", ModelHalvex, false, 0x0A000011);
  AddDeviceWithoutBaseKey(reg);
  AddDeviceWithoutBaseKey(card);

  QPointer<CListDeviceWithoutBaseKeyDialog> d = OpenDevicesWithoutBaseKeyList(nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ("Devices not manageable", d->GetWindowText());
  EXPECT_EQ("Base key obtained by", d->List()->GetColumnText(3));
  EXPECT_LE(140, d->List()->GetColumnWidth(3));  // the template's width, widened to the heading
  EXPECT_EQ((Rows{{"card", "10.0.0.16", "ZEPH2", "smart card"}, {"reg", "10.0.0.17", "Halvex", "register"}}),
            DeviceRows(d->List()));

  // A second opening refreshes the same window.
  TestDevice* late = Device("beta", ModelMorl2, false, 0x0A000012);
  AddDeviceWithoutBaseKey(late);
  // The same pointer must come back, now with three rows. "beta" was added last but sorts before
  // "card", so it is expected in row 0.
  EXPECT_EQ(d.data(), OpenDevicesWithoutBaseKeyList(nullptr));
  EXPECT_EQ(3, d->List()->GetItemCount());
  EXPECT_EQ("beta", d->List()->GetItemText(0, 0));
  // The model's refresh reaches it through the frame.
  RemoveDeviceWithoutBaseKey(late);
  // The removal changes the model's list; this call is what brings the open window up to date,
  // from three rows back to two.
  RefreshObjectWindows();
  EXPECT_EQ(2, d->List()->GetItemCount());
  EXPECT_TRUE(nbx::ui::renderToPng(d, Artifact("devices-without-base-key.png")));

  // Asked first: No leaves it open; without asking it is closed.
  ui_.answerMessages({nbx::ui::kIdNo});
  // The queued No is returned as the result, and exactly one question may have been recorded.
  EXPECT_EQ(nbx::ui::kIdNo, CloseAllObjectWindows(0));
  EXPECT_EQ((std::vector<unsigned>{IDS_CLOSE_OBJECT_WINDOWS}), MessageIds());
  EXPECT_TRUE(d && d->isVisible());
  EXPECT_EQ(nbx::ui::kIdYes, CloseAllObjectWindows(1));
  EXPECT_TRUE(t::waitFor([&] {
    QApplication::processEvents();
    return d.isNull();
  }));
  // Drops the question recorded earlier, so the final check covers only the call made with no
  // window open.
  ui_.clear();
  EXPECT_EQ(nbx::ui::kIdYes, CloseAllObjectWindows(0)) << "nothing open: nothing asked";
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(DeviceListsTest, DoubleClickFindsTheDeviceInTheTopologyByItsWholeNameWithCase) {
  // The document takes the manager that no tree holds.
  SetLocalManager(nullptr);
  // Gives up the fixture's ownership without deleting the manager. With the document as its owner,
  // keeping it here too would delete it twice.
  manager_.release();
  CQuendalDocument document;
  CXelTreeItem* root = new CXelTreeItem(GetInternet(), nullptr);
  DocumentRoot(RootSlotTopology) = root;
  // The tree owns these two.
  auto* other = new TestDevice;
  // Begins with the whole of "Gate-1" and is added to the tree first, so a search by prefix could
  // stop at the wrong device.
  other->SetName("Gate-10");
  other->SetInstalled(1);
  auto* gate = new TestDevice;
  gate->SetName("Gate-1");
  gate->SetInstalled(1);
  for (TestDevice* d : {other, gate}) {
    // These devices are made with new and not through the fixture's Device helper, so the test
    // enters them in the device list itself.
    GetZephDeviceList()->push_back(d);
    root->AddChild(d);
    AddDeviceWithoutBaseKey(d);
  }
  // The shell's answer: the topology view's search.
  struct ViewsHost : CAppHost {
    int FindAndSelectObjectInTopology(const std::string& text, int matchCase, int wholeName) override {
      // The leading :: selects the free function; without it the method would call itself without
      // end.
      return ::FindAndSelectObjectInTopology(text, matchCase, wholeName);
    }
  } host;
  ScopedAppHost hostScope(host);
  {
    // The inner scope destroys the view before the document's contents are deleted below.
    CQuendalTopologyView view(&document);
    ASSERT_EQ(0, view.OnCreate());
    view.resize(300, 300);
    view.show();
    view.OnInitialUpdate();
    // Registers the view that the topology search works on. It is taken out again before the scope
    // ends, so no pointer to a destroyed view remains.
    SetMainViews(nullptr, &view);

    QPointer<CListDeviceWithoutBaseKeyDialog> d = OpenDevicesWithoutBaseKeyList(nullptr);
    ASSERT_TRUE(d);
    nbx::ui::ListCtrl* list = d->List();
    ASSERT_EQ("Gate-1", list->GetItemText(0, 0));
    list->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
    const nbx::ui::Rect r = list->GetItemRect(0);
    // Item views receive mouse events on their viewport, so the click goes there: 10 pixels in
    // from the left edge of the row and halfway down its height.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.left + 10, (r.top + r.bottom) / 2));
    CXelTreeItem* selected = view.GetXelTreeItem(view.GetSelectedItem());
    ASSERT_NE(nullptr, selected);
    EXPECT_EQ(gate, selected->GetObject()) << "not the device whose name only starts the same";
    // Destroyed, with pending events processed, while the view is still alive and registered.
    d->DestroyWindow();
    QApplication::processEvents();
    SetMainViews(nullptr, nullptr);
  }
  // Must come before DeleteContents: the tree owns both devices, and the list would otherwise keep
  // pointers to deleted objects.
  ClearDevicesWithoutBaseKey();
  document.DeleteContents();
}

}  // namespace
