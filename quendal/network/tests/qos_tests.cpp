// The QoS configuration dialog over the test home's services table, driven offscreen: the rule
// fields and their checks, the rows and the program-wide list written back on OK only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "document/modelhost.h"
#include "model/services.h"
#include "network/resource.h"
#include "networkdlg/qosdialog.h"
#include "platform/testing/gui.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/list_ctrl.h"
#include "view_world.h"

using namespace nbx::network;
namespace ui = nbx::ui;

namespace qos_tests {

using Host = DocumentModelHostOf<TestModelHost>;

// Picks a combo box entry by its item data, so a test does not depend on the text shown for it.
void SelectData(QWidget* w, int id, std::uintptr_t data) {
  auto* c = nbx::test::control<QComboBox>(w, id);
  const int i = ui::findItemData(c, data);
  // A fatal assertion returns from this helper only. The caller goes on after a missing entry,
  // with the failure recorded.
  ASSERT_GE(i, 0) << id << " " << data;
  c->setCurrentIndex(i);
  // Qt emits activated for a user's choice but not for setCurrentIndex, so it is emitted by hand
  // to let the dialog react.
  emit c->activated(i);
}

// One rule as a user would enter it. The DSCP stays a text so that malformed input can be given
// too.
struct Entry {
  const char* source;       // "" blank
  const char* destination;  // "" blank
  std::int32_t protocol;
  std::uintptr_t from, to;  // source ports
  const char* dscp;
};

// The protocol is chosen before the ports because the port boxes depend on it: with ICMP they are
// disabled.
void Enter(QWidget* w, const Entry& e) {
  nbx::test::control<ui::IpAddressCtrl>(w, IDC_QOS_SOURCE_ADDRESS)->setText(e.source);
  nbx::test::control<ui::IpAddressCtrl>(w, IDC_QOS_DESTINATION_ADDRESS)->setText(e.destination);
  SelectData(w, IDC_QOS_PROTOCOL, static_cast<std::uintptr_t>(e.protocol));
  // For other protocols the from and to values of the entry are ignored and the boxes stay as they
  // are.
  if (e.protocol == 1 || e.protocol == 2) {
    SelectData(w, IDC_QOS_SOURCE_PORT_FROM, e.from);
    SelectData(w, IDC_QOS_SOURCE_PORT_TO, e.to);
  }
  // The edit text is set directly, since cases such as "0X3F " or "2e" have to be typed and not
  // picked from the list.
  nbx::test::control<QComboBox>(w, IDC_QOS_DSCP)->setEditText(e.dscp);
}

// The rules live in the global g_QosRules, so the fixture empties it before and after each test.
// Otherwise rows of one test would show up in the dialog of the next.
class QosTest : public ViewWorldTest<Host> {
 protected:
  void SetUp() override {
    ViewWorldTest<Host>::SetUp();
    // A services file in the test home, read as the application reads it.
    const std::string path = std::string(home_.home()) + "/services";
    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // written and closed before LoadServicesFile opens it.
    std::ofstream(path) << "# test services\nssh 22/tcp\nhttp 80/tcp\nhttps 443/tcp\nsyslog 514/udp\n";
    ASSERT_EQ(1, app_.LoadServicesFile(path));
    host_.app.services = app_.GetServicesTable();
    g_QosRules.RemoveAll();
    // Drops messages recorded during the set-up, so that a test sees those of its own steps.
    state_.presenter.clear();
  }
  void TearDown() override {
    g_QosRules.RemoveAll();
    ViewWorldTest<Host>::TearDown();
  }
  std::vector<unsigned> MessageIds() const {
    std::vector<unsigned> ids;
    for (const auto& m : state_.presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
};

TEST_F(QosTest, FormattersGiveTheCellsOfARule) {
  // 46 is 2 * 16 + 14, hence 0x2e. Two digits are always expected here, so 0 becomes 0x00, and
  // 256, which needs a third digit, gives an empty text.
  EXPECT_EQ("0x2e", CQoSConfigDialog::FormatDscp(46));
  EXPECT_EQ("0x00", CQoSConfigDialog::FormatDscp(0));
  EXPECT_EQ("", CQoSConfigDialog::FormatDscp(256));
  EXPECT_EQ("ICMP", CQoSConfigDialog::FormatProtocol(3));
  EXPECT_EQ("all", CQoSConfigDialog::FormatProtocol(0));
  EXPECT_EQ("", CQoSConfigDialog::FormatProtocol(4));
  // The service name comes from the file written in SetUp. It lists 443 but not 444, so the latter
  // stays a bare number.
  EXPECT_EQ("443 (https)", CQoSConfigDialog::FormatPort(443));
  EXPECT_EQ("444", CQoSConfigDialog::FormatPort(444));
  EXPECT_EQ("0", CQoSConfigDialog::FormatPort(0));
}

TEST_F(QosTest, RulesAreCheckedAsEnteredAndWrittenBackInRowOrderOnOk) {
  QoSRule stored;
  stored.protocol = 1;
  stored.sourcePortLow = stored.sourcePortHigh = 54321;  // no service: added to every port box
  stored.dscp = 10;
  g_QosRules.AddTail(stored);
  const std::uintptr_t known = 80;

  const struct {
    Entry entry;
    unsigned message;  // 0: a row added
  } cases[] = {
      {{"10.0.0.1", "", 1, known, known, "0x0"}, 0},
      {{"10.0.0.2", "", 1, known, known, "0X3F "}, 0},
      {{"10.0.0.3", "", 1, known, known, "0x40"}, IDS_QOS_INVALID_DSCP},
      {{"10.0.0.3", "", 1, known, known, "0x123"}, IDS_QOS_INVALID_DSCP},
      {{"10.0.0.3", "", 1, known, known, "2e"}, IDS_QOS_INVALID_DSCP},
      {{"10.0.0.3", "", 1, known, known, ""}, IDS_QOS_INVALID_DSCP},
      {{"10.0.0.3", "", 2, 514, known, "0x1"}, IDS_QOS_INVALID_PORT_RANGE},
      {{"255.255.255.255", "", 3, 0, 0, "0x1"}, IDS_QOS_NOT_GIVEN_ADDRESS},
  };
  CQoSConfigDialog d;
  // An ASSERT inside the lambda leaves the lambda only, so the checks after runModal still run.
  nbx::test::runModal(d, [&] {
    ui::ListCtrl* rows = nbx::test::control<ui::ListCtrl>(&d, IDC_QOS_RULES);
    EXPECT_EQ("DSCP", rows->GetColumnText(0));
    EXPECT_EQ("Protocol", rows->GetColumnText(1));
    // The one row is the rule put into g_QosRules above, loaded when the dialog opens. Its DSCP 10
    // shows as 0x0a.
    ASSERT_EQ(1, rows->GetItemCount());
    EXPECT_EQ("0x0a", rows->GetItemText(0, 0));
    EXPECT_EQ("", rows->GetItemText(0, 2)) << "no address given";
    for (int id : {IDC_QOS_SOURCE_PORT_FROM, IDC_QOS_SOURCE_PORT_TO, IDC_QOS_DESTINATION_PORT_FROM,
                   IDC_QOS_DESTINATION_PORT_TO}) {
      auto* box = nbx::test::control<QComboBox>(&d, id);
      EXPECT_GE(box->findText("54321"), 0) << id;
      // Sorted as texts: "0", "22 (ssh)", "443 (https)", "514 (syslog)", "54321", "80 (http)".
      ASSERT_EQ(6, box->count());
      EXPECT_EQ("22 (ssh)", box->itemText(1).toStdString());
      EXPECT_EQ("80 (http)", box->itemText(5).toStdString());
    }
    // Starts at 1 for the stored rule and grows with accepted cases only, so a refused rule that
    // still added a row would be noticed.
    int expected = 1;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.entry.dscp);
      state_.presenter.clear();
      nbx::test::click(&d, IDC_QOS_ADD);
      EXPECT_EQ("Add", d.GetDlgItemText(IDC_QOS_APPLY_EDIT));
      Enter(&d, c.entry);
      nbx::test::click(&d, IDC_QOS_APPLY_EDIT);
      if (c.message) {
        EXPECT_EQ(std::vector<unsigned>{c.message}, MessageIds());
        EXPECT_TRUE(d.IsDlgItemVisible(IDC_QOS_APPLY_EDIT)) << "still editing";
        // A refused rule leaves the entry open for correction. It is cancelled here so that the
        // next click on Add starts a new one.
        nbx::test::click(&d, IDC_QOS_CANCEL_EDIT);
      } else {
        EXPECT_TRUE(MessageIds().empty());
        ++expected;
      }
      EXPECT_EQ(expected, rows->GetItemCount());
    }
    // ICMP keeps no ports whatever the boxes show; the same rule again adds nothing.
    for (int i = 0; i < 2; ++i) {
      nbx::test::click(&d, IDC_QOS_ADD);
      // Entered with protocol 1 first, so that port 80 is really chosen in both boxes before the
      // switch to ICMP disables them.
      Enter(&d, {"", "10.1.0.0", 1, known, known, "0x5"});
      SelectData(&d, IDC_QOS_PROTOCOL, 3);
      EXPECT_FALSE(d.IsDlgItemEnabled(IDC_QOS_SOURCE_PORT_FROM));
      nbx::test::click(&d, IDC_QOS_APPLY_EDIT);
    }
    // One stored rule, two accepted cases and one ICMP rule make four. The second pass of the loop
    // added none.
    ASSERT_EQ(4, rows->GetItemCount());
    EXPECT_EQ("0", rows->GetItemText(3, 4));
    // Delete the first row: the last is selected.
    rows->SetItemState(0, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
    nbx::test::click(&d, IDC_QOS_DELETE);
    EXPECT_EQ(3, rows->GetItemCount());
    EXPECT_EQ(2, rows->GetNextItem(-1, ui::kLvniSelected));
    nbx::test::click(&d, ui::kIdOk);
  });
  // The deleted row was the stored rule, so the indexes move down by one: r[0] is the "0x0" case,
  // r[1] is "0X3F " with 3 * 16 + 15 = 63, and r[2] is the ICMP rule.
  ASSERT_EQ(3u, g_QosRules.GetCount());
  const auto& r = g_QosRules.Rules();
  EXPECT_EQ(0, r[0].dscp);
  EXPECT_EQ(0x0A000001, r[0].sourceAddress);
  EXPECT_EQ(-1, r[0].destinationAddress) << "blank: not given";
  EXPECT_EQ(63, r[1].dscp);
  EXPECT_EQ(3, r[2].protocol);
  EXPECT_EQ(0, r[2].sourcePortLow);
  EXPECT_EQ(0, r[2].sourcePortHigh);

  // Cancel changes nothing.
  CQoSConfigDialog cancelled;
  nbx::test::runModal(cancelled, [&] {
    auto* rows = nbx::test::control<ui::ListCtrl>(&cancelled, IDC_QOS_RULES);
    rows->SetItemState(0, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
    // The row disappears from the dialog's own list only. As the dialog is cancelled, the global
    // list must still hold three rules at the end.
    nbx::test::click(&cancelled, IDC_QOS_DELETE);
    cancelled.resize(1000, 560);
    // Lets the layout follow the new size before the picture is taken.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const char* build = std::getenv("NBX_BUILD_DIR");
    const std::string folder = std::string(build ? build : ".") + "/artifacts/network";
    std::filesystem::create_directories(folder);
    cancelled.grab().save(QString::fromStdString(folder + "/qos_config.png"));
    nbx::test::click(&cancelled, ui::kIdCancel);
  });
  EXPECT_EQ(3u, g_QosRules.GetCount());
}

}  // namespace qos_tests
