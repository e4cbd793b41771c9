// The SNAT-by-DSCP configurations of Halvex devices made on a software token: the DSCP text and
// the checks of a configuration, the editor, the management dialog with its journal records and
// the updater, driven offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/resource.h"
#include "document/modelhost.h"
#include "model/osmaldevice.h"
#include "network/resource.h"
#include "network/snatbydscp.h"
#include "networkdlg/snateditdialog.h"
#include "networkdlg/snatmanagementdialog.h"
#include "networkdlg/snatupdaterdialog.h"
#include "platform/testing/gui.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/list_ctrl.h"
#include "network_test_util.h"
#include "view_world.h"

using namespace nbx::network;
namespace ui = nbx::ui;

namespace snat_tests {

using namespace network_test;

ui::ListCtrl* List(QWidget* w, int id) { return nbx::test::control<ui::ListCtrl>(w, id); }

// Makes the given rows the whole selection. An empty list of rows leaves nothing selected, which
// the selection mode test relies on.
void SelectRows(QWidget* w, int id, const std::vector<int>& rows) {
  ui::ListCtrl* l = List(w, id);
  // Row -1 addresses all rows at once, so no earlier selection is left over.
  l->SetItemState(-1, 0, ui::kLvisSelected | ui::kLvisFocused);
  for (int r : rows) l->SetItemState(r, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
}

// Finds a row by the text of its first column, because row numbers shift when configurations are
// added, deleted or filtered. A missing name is reported as a failure and gives -1.
int RowNamed(QWidget* w, int id, const std::string& name) {
  ui::ListCtrl* l = List(w, id);
  for (int r = 0; r < l->GetItemCount(); ++r)
    if (l->GetItemText(r, 0) == name) return r;
  ADD_FAILURE() << name;
  return -1;
}

// A rule typed into the editor's entry fields, then "Add".
void AddRule(QWidget* w, const std::string& address, const std::string& dscp) {
  nbx::test::control<ui::IpAddressCtrl>(w, IDC_SNAT_ADDRESS)->setText(address);
  nbx::test::type(w, IDC_SNAT_DSCP, dscp);
  // The button adds the rule only if the dialog accepts it. Callers that expect a refusal look at
  // the row count and the messages afterwards.
  nbx::test::click(w, IDC_SNAT_RULE_ADD);
}

using Rules = CSNATByDSCPDeviceConfiguration::RuleList;
using Host = DocumentModelHostOf<TestModelHost>;

TEST(SnatDscpText, HexadecimalAfterTrimmingAndLowerCasing) {
  // Parsing checks the form and not the DSCP range: 0x0 and 0x40 pass here and are refused later
  // by the configuration checks. Without the 0x prefix, without digits after it, or with anything
  // but blanks after the digits, the text is refused. A number too large for 32 bits ends up as
  // the largest signed value, 0x7FFFFFFF.
  const struct {
    const char* text;
    bool accepted;
    std::int32_t value;
  } cases[] = {{"0X1F ", true, 31}, {" 0x3f", true, 63}, {"0x0", true, 0}, {"0x40", true, 64},
               {"1F", false, 0},    {"0x", false, 0},    {"0x1g", false, 0}, {"0x1F 2", false, 0},
               {"", false, 0},      {"0xffffffffff", true, 0x7FFFFFFF}};
  for (const auto& c : cases) {
    std::int32_t v = 0;
    EXPECT_EQ(c.accepted, ParseSnatDscpText(c.text, v)) << c.text;
    // The value is compared only for accepted texts, so nothing is required of it after a refusal.
    if (c.accepted) {
      EXPECT_EQ(c.value, v) << c.text;
    }
  }
  EXPECT_EQ("0x2e", FormatSnatDscp(46));
}

// Gives each test a clean message record and builds devices directly in the model, so that the
// dialogs find them as they would find those of an open document.
class SnatTest : public ViewWorldTest<Host> {
 protected:
  void SetUp() override {
    ViewWorldTest<Host>::SetUp();
    state_.presenter.clear();
  }
  void TearDown() override {
    // The flag is raised around the deletions only and put back to 0, since it is a global that
    // outlives the test.
    g_nContentsClearing = 1;
    // The pointers are copied first, so the loop does not walk the device list while the devices
    // in it are being destroyed.
    std::vector<CZephDevice*> all(CZephDevice::GetList()->begin(), CZephDevice::GetList()->end());
    for (CZephDevice* d : all) delete d;
    g_nContentsClearing = 0;
    // Comes last, so the devices are gone before the base fixture takes down the world they were
    // created in.
    ViewWorldTest<Host>::TearDown();
  }
  // A Halvex device of two ports, installed and registered.
  COsmalDevice* Halvex(const std::string& name, int n) {
    COsmalConf c(2);
    c.SetName(name);
    for (int i = 0; i < 2; ++i) {
      COsmalPort& p = *c.GetPort(i);
      // Port identifiers count from 1 while the index counts from 0.
      p.m_id = static_cast<std::uint32_t>(i + 1);
      p.m_mask = 0xFFFFFF00;
      (i == 0 ? p.m_interfaceA : p.m_interfaceB) = 1;
      p.m_address = Ip(10, 100 + n, i, 1);
    }
    // The same address as port 0, so the device is administered through its first port.
    c.m_adminAddress = Ip(10, 100 + n, 0, 1);
    c.m_adminMask = 0xFFFFFF00;
    auto* h = new COsmalDevice(c);
    // EXPECT is used throughout this helper because a fatal ASSERT can only stand in a function
    // returning void.
    EXPECT_FALSE(h->KeysFailed());
    h->SetInstalled(1);
    EXPECT_EQ(1, h->SetBaseKeyIdentifier(-1, c.m_adminAddress));
    h->SetSlotNumber(0);
    h->InitSlotResources();
    // Key generation follows the identifier and the slot set-up above, and the registration check
    // comes last, when the keys and the serial number are in place.
    EXPECT_EQ(1, h->GenerateBaseKeys(0, 0));
    h->SetSerialNumber("HX-" + std::to_string(n));
    EXPECT_EQ(1, h->CheckKeysAndRegistration(1));
    return h;
  }
  // Puts a configuration straight into the device, past the checks of the dialogs. Making it
  // active does not switch the feature on: tests that need both also call SetSNATByDSCPEnabled.
  static CSNATByDSCPDeviceConfiguration* Configure(COsmalDevice* h, const std::string& name, const Rules& rules,
                                                   bool active = false) {
    auto* c = new CSNATByDSCPDeviceConfiguration(h, name, "", &rules);
    h->GetSNATByDSCPConfigurations().push_back(c);
    if (active) h->SetActiveSNATByDSCPConfiguration(c);
    return c;
  }
  std::vector<unsigned> MessageIds() const {
    std::vector<unsigned> ids;
    for (const auto& m : state_.presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
};

TEST_F(SnatTest, AConfigurationIsCheckedByNameRulesAndOtherDevicesAddresses) {
  COsmalDevice* a = Halvex("a", 1);
  COsmalDevice* b = Halvex("b", 2);
  CSNATByDSCPDeviceConfiguration* own = Configure(a, "abc", {{Ip(10, 0, 0, 1), 10}});
  Configure(a, "shared", {{Ip(10, 0, 0, 7), 12}});
  Configure(b, "other", {{Ip(10, 0, 0, 9), 12}});
  // Taken after all three configurations exist and across both devices, because names and
  // addresses are compared beyond the device being checked.
  const SnatConfigurationList all = AllSnatConfigurations();
  ASSERT_EQ(3u, all.size());
  const struct {
    const char* name;
    Rules rules;
    const CSNATByDSCPDeviceConfiguration* edited;
    unsigned id;
    std::vector<std::string> args;
  } cases[] = {
      {"abc", {{Ip(10, 0, 0, 1), 10}}, own, 0, {}},             // its own name kept on edit
      {"ABC", {{Ip(10, 0, 0, 1), 10}}, nullptr, 0, {}},         // names compare case-sensitively
      {"abc", {{Ip(10, 0, 0, 1), 10}}, nullptr, IDS_SNAT_NAME_EXISTS, {"abc"}},
      {"other", {{Ip(10, 0, 0, 1), 10}}, nullptr, IDS_SNAT_NAME_EXISTS, {"other"}},
      {"a b", {{Ip(10, 0, 0, 1), 10}}, nullptr, IDS_SNAT_INVALID_NAME, {"32"}},
      {"n", {{Ip(1, 1, 1, 1), 0x2e}, {Ip(1, 1, 1, 1), 0x2e}}, nullptr, IDS_SNAT_ADDRESS_EXISTS, {"1.1.1.1"}},
      {"n", {{Ip(1, 1, 1, 1), 0x2e}, {Ip(1, 1, 1, 2), 0x2e}}, nullptr, IDS_SNAT_DSCP_EXISTS, {"46"}},
      {"n", {{Ip(1, 1, 1, 1), 1}, {Ip(1, 1, 1, 1), 2}}, nullptr, 0, {}},  // one address, two DSCP values
      {"n", {{Ip(10, 0, 0, 9), 3}}, nullptr, IDS_SNAT_ADDRESS_EXISTS, {"10.0.0.9"}},  // another device's
      {"n", {{Ip(10, 0, 0, 7), 3}}, nullptr, 0, {}},                                  // the same device's
      {"n", {{Ip(1, 1, 1, 1), 64}}, nullptr, IDS_SNAT_DSCP_RANGE, {"DSCP", "1", "63"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The edited configuration is left out of the name comparison. Without that, saving "abc"
    // under its own name would be refused.
    const SnatRefusal r = CheckSnatConfiguration(a, c.name, c.rules, all, c.edited);
    EXPECT_EQ(c.id, r.id);
    // The arguments are the values filled into the message. The DSCP appears there in decimal, so
    // 0x2e is reported as 46.
    EXPECT_EQ(c.args, r.args);
  }
}

TEST_F(SnatTest, TheEditorChecksEachRuleAsItIsEnteredAndOnlyClosesInViewMode) {
  COsmalDevice* a = Halvex("a", 1);
  // The name is already required when a rule is added, so the first case fails although its
  // address and DSCP are good. 0x0 and 0x40 parse as 0 and 64 but lie just outside the range 1 to
  // 63, and 0x3f is its upper end.
  const struct {
    const char* name;
    const char* address;
    const char* dscp;
    unsigned message;  // 0: added
  } cases[] = {
      {"", "1.1.1.1", "0x1", IDS_CHK_NAME_EMPTY},
      {"c", "1.1.1.1", "0X1F ", 0},
      {"c", "1.1.1.1", "1F", IDS_SNAT_DSCP_NOT_HEXADECIMAL},
      {"c", "", "0x1", IDS_FIELD_EMPTY},
      {"c", "1.1.1.1", "0x0", IDS_SNAT_DSCP_RANGE},
      {"c", "1.1.1.1", "0x40", IDS_SNAT_DSCP_RANGE},
      {"c", "1.1.1.1", "0x3f", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.dscp);
    // A new dialog for each case, so that no accepted rule carries over and the row count is
    // either 0 or 1.
    SNATByDSCPAddAndEditDialog d(nullptr, "t", SNATByDSCPAddAndEditDialog::kModeNew);
    state_.presenter.clear();
    nbx::test::runModal(d, [&] {
      EXPECT_FALSE(d.IsDlgItemEnabled(ui::kIdOk)) << "no rule yet";
      nbx::test::type(&d, IDC_SNAT_NAME, c.name);
      AddRule(&d, c.address, c.dscp);
      EXPECT_EQ(c.message ? 0 : 1, List(&d, IDC_SNAT_RULES)->GetItemCount());
      // OK follows the rule list: it is enabled once a rule has been accepted and stays disabled
      // after a refusal.
      EXPECT_EQ(c.message == 0, d.IsDlgItemEnabled(ui::kIdOk));
      nbx::test::click(&d, ui::kIdCancel);
    });
    // Read after the dialog has closed, so a message raised by Cancel would fail the case too.
    EXPECT_EQ(c.message ? std::vector<unsigned>{c.message} : std::vector<unsigned>{}, MessageIds());
    if (c.message == IDS_FIELD_EMPTY) {
      EXPECT_EQ("Field \"Local IPSEC address\" cannot be empty.", state_.presenter.messages()[0].text);
    }
  }

  // Two rules, one deleted after its confirmation; the device is taken from the list on OK.
  SnatConfigurationList all;
  SNATByDSCPAddAndEditDialog d(nullptr, "", SNATByDSCPAddAndEditDialog::kModeNew);
  d.SetConfigurationList(&all);
  state_.presenter.clear();
  // The answer has to be queued before the dialog runs, as the confirmation is asked inside the
  // click on Delete.
  state_.presenter.answerMessages({ui::kIdYes});
  nbx::test::runModal(d, [&] {
    nbx::test::type(&d, IDC_SNAT_NAME, " snat-1 ");
    AddRule(&d, "10.1.1.1", "0x2e");
    AddRule(&d, "10.1.1.2", "0xa");
    // Column 0 holds the DSCP and column 1 the address. The text has no leading zero, so 10 shows
    // as 0xa and not as the 0x0a of the QoS dialog.
    EXPECT_EQ("0xa", List(&d, IDC_SNAT_RULES)->GetItemText(1, 0));
    SelectRows(&d, IDC_SNAT_RULES, {0});
    // Selecting a row copies its rule into the entry fields.
    EXPECT_EQ("0x2e", d.GetDlgItemText(IDC_SNAT_DSCP));
    nbx::test::click(&d, IDC_SNAT_RULE_DELETE);
    Shot(&d, "snat_editor.png");
    nbx::test::click(&d, ui::kIdOk);
  });
  EXPECT_EQ(ui::kIdOk, d.result());
  // No device was set on this dialog. With a single one in the model, that is the one it ends up
  // with.
  EXPECT_EQ(a, d.GetDevice());
  EXPECT_EQ("snat-1", d.GetName()) << "trimmed";
  // Only the second rule is left, its 0xa read back as 10. The extra parentheses keep the
  // preprocessor from splitting the braces at their commas.
  EXPECT_EQ((Rules{{Ip(10, 1, 1, 2), 10}}), d.GetRules());

  // View mode: the configuration shown, nothing but Close.
  CSNATByDSCPDeviceConfiguration* c = Configure(a, "shown", {{Ip(10, 1, 1, 3), 5}});
  SNATByDSCPAddAndEditDialog v(nullptr, "View", SNATByDSCPAddAndEditDialog::kModeView);
  // In view mode the device and the configuration are handed in before the dialog runs, and the
  // rows checked below come from them.
  v.SetDevice(a);
  v.SetConfiguration(c);
  nbx::test::runModal(v, [&] {
    EXPECT_EQ("View", v.GetWindowText());
    for (int id : std::initializer_list<int>{IDC_SNAT_RULE_ADD, IDC_SNAT_RULE_MODIFY, IDC_SNAT_RULE_DELETE, ui::kIdOk})
      EXPECT_FALSE(v.IsDlgItemVisible(id)) << id;
    EXPECT_EQ("Close", v.GetDlgItemText(ui::kIdCancel));
    EXPECT_EQ("0x5", List(&v, IDC_SNAT_RULES)->GetItemText(0, 0));
    EXPECT_EQ("10.1.1.3", List(&v, IDC_SNAT_RULES)->GetItemText(0, 1));
    Shot(&v, "snat_editor_view.png");
    nbx::test::click(&v, ui::kIdCancel);
  });
}

TEST_F(SnatTest, ManagementAddsEditsAndDeletesWithTheirConfirmationsAndRecords) {
  // Created as b before a on purpose: the model keeps that order, so an alphabetical filter list
  // proves that the dialog sorts.
  COsmalDevice* b = Halvex("b", 2);
  COsmalDevice* a = Halvex("a", 1);
  CSNATByDSCPDeviceConfiguration* active = Configure(a, "live", {{Ip(10, 0, 0, 1), 10}}, true);
  CSNATByDSCPDeviceConfiguration* second = Configure(a, "live2", {{Ip(10, 0, 0, 2), 10}}, false);
  a->SetSNATByDSCPEnabled(1);
  Configure(b, "idle", {{Ip(10, 0, 0, 3), 10}});
  // Setting up the devices may have marked the document as modified. Clearing the flag makes the
  // check at the end tell what the dialog did.
  doc_.SetModifiedFlag(0);
  ASSERT_EQ(b, HalvexDevices()[0]) << "the devices' order";

  // A null device as the last argument opens the dialog for management. The selection mode test
  // passes a device there instead.
  SNATByDSCPManagementDialog m(nullptr, 0, nullptr);
  nbx::test::runModal(m, [&] {
    auto* filter = nbx::test::control<QComboBox>(&m, IDC_SNAT_FILTER);
    // One entry for all devices, then a and b.
    ASSERT_EQ(3, filter->count());
    EXPECT_EQ("All Halvex devices", filter->itemText(0).toStdString());
    EXPECT_EQ("a", filter->itemText(1).toStdString()) << "sorted";
    EXPECT_EQ(3, List(&m, IDC_SNAT_CONFIGURATIONS)->GetItemCount());
    EXPECT_FALSE(m.IsDlgItemVisible(IDC_SNAT_SELECT));
    filter->setCurrentIndex(2);  // "b"
    // As with any combo box set from code, the signal is sent by hand so that the list is filtered
    // anew.
    emit filter->activated(2);
    ASSERT_EQ(1, List(&m, IDC_SNAT_CONFIGURATIONS)->GetItemCount());

    // Add for a, shown even though the filter names b.
    nbx::test::driveModals([&] { return nbx::test::click(&m, IDC_SNAT_ADD), 0; },
                           {[&](QWidget* e) {
                              EXPECT_EQ("New SNAT by DSCP configuration\"", static_cast<ui::Dialog*>(e)->GetWindowText());
                              auto* devices = nbx::test::control<QComboBox>(e, IDC_SNAT_DEVICE);
                              // The device is picked by name, because the filter stands on b and
                              // the new configuration is meant for a.
                              devices->setCurrentIndex(devices->findText("a"));
                              nbx::test::type(e, IDC_SNAT_NAME, "fresh");
                              AddRule(e, "10.9.9.9", "0x2e");
                              nbx::test::click(e, ui::kIdOk);
                            }});
    // The filter on b leaves one row, "idle". The new configuration is listed after it although it
    // belongs to a.
    EXPECT_EQ(2, List(&m, IDC_SNAT_CONFIGURATIONS)->GetItemCount());
    EXPECT_EQ("fresh", List(&m, IDC_SNAT_CONFIGURATIONS)->GetItemText(1, 0));

    // Editing the active configuration asks first; No leaves it.
    filter->setCurrentIndex(0);
    emit filter->activated(0);
    // Back with all devices listed, the row is looked up by name and not assumed.
    SelectRows(&m, IDC_SNAT_CONFIGURATIONS, {RowNamed(&m, IDC_SNAT_CONFIGURATIONS, "live")});
    state_.presenter.clear();
    // With No queued, no editor should open, so a plain click is enough and no handler for a
    // second dialog is given.
    state_.presenter.answerMessages({ui::kIdNo});
    nbx::test::click(&m, IDC_SNAT_EDIT);
    EXPECT_EQ(std::vector<unsigned>{IDS_SNAT_CONFIRM_ACTIVE_EDIT}, MessageIds());
    state_.presenter.clear();
    state_.presenter.answerMessages({ui::kIdYes});
    // The click returns only when the editor it opens has closed, so the second lambda is there to
    // operate that editor. The comma expression drops the click's result and returns 0.
    nbx::test::driveModals([&] { return nbx::test::click(&m, IDC_SNAT_EDIT), 0; },
                           {[&](QWidget* e) {
                              EXPECT_EQ("Edit SNAT by DSCP configuration", static_cast<ui::Dialog*>(e)->GetWindowText());
                              nbx::test::type(e, IDC_SNAT_COMMENTS, "night");
                              nbx::test::click(e, ui::kIdOk);
                            }});
    EXPECT_EQ("night", List(&m, IDC_SNAT_CONFIGURATIONS)->GetItemText(RowNamed(&m, IDC_SNAT_CONFIGURATIONS, "live"), 2));

    // Delete "idle" and "live": 820, then 847 for the active one; No there ends the command after "idle".
    SelectRows(&m, IDC_SNAT_CONFIGURATIONS, {RowNamed(&m, IDC_SNAT_CONFIGURATIONS, "idle"),
                                             RowNamed(&m, IDC_SNAT_CONFIGURATIONS, "live")});
    state_.presenter.clear();
    state_.presenter.answerMessages({ui::kIdYes, ui::kIdNo});
    nbx::test::click(&m, IDC_SNAT_DELETE);
    EXPECT_EQ((std::vector<unsigned>{IDS_SNAT_CONFIRM_DELETE, IDS_SNAT_CONFIRM_ACTIVE_DELETE}), MessageIds());
    // Four configurations existed: live, live2, idle and fresh. Idle was deleted before the No,
    // and that deletion is not undone.
    EXPECT_EQ(3, List(&m, IDC_SNAT_CONFIGURATIONS)->GetItemCount());
    SelectRows(&m, IDC_SNAT_CONFIGURATIONS, {RowNamed(&m, IDC_SNAT_CONFIGURATIONS, "live"),
                                             RowNamed(&m, IDC_SNAT_CONFIGURATIONS, "live2")});
    state_.presenter.clear();
    // The first Yes covers the whole selection and the second the active configuration in it. No
    // further question is asked for live2.
    state_.presenter.answerMessages({ui::kIdYes, ui::kIdYes});
    nbx::test::click(&m, IDC_SNAT_DELETE);
    Shot(&m, "snat_management.png");
    nbx::test::click(&m, IDC_SNAT_CLOSE);
  });
  // Closing counts as Cancel although changes were made: each add, edit and delete took effect at
  // once, and nothing waits for an OK.
  EXPECT_EQ(ui::kIdCancel, m.result());
  EXPECT_EQ(1, a->IsSNATByDSCPEnabled()) << "the flag stays";
  // Deleting the active configuration also clears the device's reference to it, which would
  // otherwise point to a destroyed object.
  EXPECT_EQ(nullptr, a->GetActiveSNATByDSCPConfiguration());
  ASSERT_EQ(1u, a->GetSNATByDSCPConfigurations().size());
  EXPECT_EQ("fresh", a->GetSNATByDSCPConfigurations()[0]->GetName());
  // The configuration belongs to a, the device chosen in the editor, and not to b, on which the
  // filter stood.
  EXPECT_EQ(a, a->GetSNATByDSCPConfigurations()[0]->GetOwnerDevice());
  EXPECT_EQ(1, doc_.IsModified());
  (void)active;
  (void)second;
  const std::string journal = Journal();
  EXPECT_NE(std::string::npos, journal.find("SNAT by DSCP configuration creation ## 310"));
  // A rule is recorded as its address and DSCP joined by #.
  EXPECT_NE(std::string::npos, journal.find("Configuration details : 10.9.9.9#0x2e"));
  EXPECT_NE(std::string::npos, journal.find("Configuration comments (After)   : night"));
  EXPECT_NE(std::string::npos, journal.find("SNAT by DSCP configuration deletion ## 312"));
  EXPECT_NE(std::string::npos, journal.find("Configuration name : live2"));
  EXPECT_TRUE(b->GetSNATByDSCPConfigurations().empty());
}

TEST_F(SnatTest, SelectionModeOnlyPicksOrShowsOneConfiguration) {
  COsmalDevice* a = Halvex("a", 1);
  CSNATByDSCPDeviceConfiguration* c1 = Configure(a, "one", {{Ip(10, 0, 0, 1), 10}}, true);
  Configure(a, "two", {{Ip(10, 0, 0, 2), 11}});
  // Passing a device turns the dialog into a picker limited to that device. The filter then has a
  // single entry, and the buttons for adding and deleting are hidden.
  SNATByDSCPManagementDialog m(nullptr, 0, a);
  EXPECT_EQ(c1, m.GetSelectedConfiguration()) << "the active one at first";
  nbx::test::runModal(m, [&] {
    EXPECT_EQ("Select SNAT by DSCP configuration", m.GetWindowText());
    EXPECT_FALSE(m.IsDlgItemVisible(IDC_SNAT_ADD));
    EXPECT_FALSE(m.IsDlgItemVisible(IDC_SNAT_DELETE));
    EXPECT_EQ("Details...", m.GetDlgItemText(IDC_SNAT_EDIT));
    EXPECT_EQ("Cancel", m.GetDlgItemText(IDC_SNAT_CLOSE));
    EXPECT_EQ(1, nbx::test::control<QComboBox>(&m, IDC_SNAT_FILTER)->count());
    SelectRows(&m, IDC_SNAT_CONFIGURATIONS, {1});
    // Details opens the editor in view mode, which has no OK button, so the handler has to leave
    // it through Cancel.
    nbx::test::driveModals([&] { return nbx::test::click(&m, IDC_SNAT_EDIT), 0; },
                           {[&](QWidget* e) {
                              EXPECT_FALSE(static_cast<ui::Dialog*>(e)->IsDlgItemVisible(ui::kIdOk));
                              nbx::test::click(e, ui::kIdCancel);
                            }});
    Shot(&m, "snat_select.png");
    // Choosing with no row selected is a valid answer. It closes the dialog with OK and a null
    // configuration, so callers must tell null from a cancelled dialog by the result.
    SelectRows(&m, IDC_SNAT_CONFIGURATIONS, {});
    nbx::test::click(&m, IDC_SNAT_SELECT);
  });
  EXPECT_EQ(ui::kIdOk, m.result());
  EXPECT_EQ(nullptr, m.GetSelectedConfiguration()) << "nothing selected: no configuration";
  // The dialog only reports the choice, and writing it to the device is left to the caller.
  EXPECT_EQ(c1, a->GetActiveSNATByDSCPConfiguration()) << "nothing written";
}

TEST_F(SnatTest, TheUpdaterWritesTheChoicesOnlyOnceOneDeviceHasAConfiguration) {
  // No candidate: "No VPN Devices" and IDCANCEL at once.
  COsmalDevice* uninstalled = Halvex("u", 9);
  // This is the only device so far, so once it is not installed the updater has nothing to offer.
  uninstalled->SetInstalled(0);
  {
    SNATByDSCPUpdaterDialog none;
    // Called without a driver, as the dialog is expected to return by itself before anything is
    // shown.
    EXPECT_EQ(ui::kIdCancel, none.DoModal());
    EXPECT_EQ(std::vector<unsigned>{IDS_NO_VPN_DEVICES}, MessageIds());
  }
  COsmalDevice* a = Halvex("a", 1);
  COsmalDevice* b = Halvex("b", 2);
  COsmalDevice* c = Halvex("c", 3);
  // The three devices cover the starting states: a is enabled with an active configuration, b has
  // a configuration but is disabled, and c is enabled without any.
  CSNATByDSCPDeviceConfiguration* a1 = Configure(a, "a1", {{Ip(10, 0, 0, 1), 10}}, true);
  a->SetSNATByDSCPEnabled(1);
  CSNATByDSCPDeviceConfiguration* b1 = Configure(b, "b1", {{Ip(10, 0, 0, 2), 10}});
  c->SetSNATByDSCPEnabled(1);  // enabled, no configuration
  doc_.SetModifiedFlag(0);

  SNATByDSCPUpdaterDialog d;
  // Removes the message left by the empty updater above, so that the refusal below is the only one
  // recorded.
  state_.presenter.clear();
  nbx::test::runModal(d, [&] {
    auto* available = nbx::test::control<QListWidget>(&d, IDC_SNAT_AVAILABLE);
    ui::ListCtrl* selected = List(&d, IDC_SNAT_SELECTED);
    // The enabled flag decides the side a device starts on, so c is selected even without a
    // configuration.
    ASSERT_EQ(1, available->count()) << "a and c start selected; u is not installed";
    EXPECT_EQ("b", available->item(0)->text().toStdString());
    ASSERT_EQ(2, selected->GetItemCount());
    EXPECT_EQ("a1", selected->GetItemText(0, 1));
    EXPECT_EQ("", selected->GetItemText(1, 1));

    // Only c selected, without a configuration: refused, nothing written.
    SelectRows(&d, IDC_SNAT_SELECTED, {0});
    // Row 0 is a, which leaves c alone among the selected devices.
    nbx::test::click(&d, IDC_SNAT_REMOVE);
    nbx::test::click(&d, IDC_SNAT_UPDATE);
    // The refusal keeps the dialog open with its lists as they were, and the next steps go on from
    // there.
    EXPECT_EQ(std::vector<unsigned>{IDS_SNAT_EMPTY_UPDATE}, MessageIds());
    EXPECT_EQ(1, a->IsSNATByDSCPEnabled());
    EXPECT_EQ(a1, a->GetActiveSNATByDSCPConfiguration());
    EXPECT_EQ(0, doc_.IsModified());

    // Remove all then add all: every device shows its stored configuration.
    nbx::test::click(&d, IDC_SNAT_REMOVE_ALL);
    // Four devices exist, less the one that is not installed.
    EXPECT_EQ(4 - 1, available->count());
    nbx::test::click(&d, IDC_SNAT_ADD_ALL);
    ASSERT_EQ(3, selected->GetItemCount());
    // Moving a device out and back takes its configuration from the model again, so a still shows
    // a1.
    EXPECT_EQ("a1", selected->GetItemText(0, 1));

    // b takes b1 through the selection dialog; a is removed again.
    SelectRows(&d, IDC_SNAT_SELECTED, {1});
    nbx::test::driveModals([&] { return nbx::test::click(&d, IDC_SNAT_SELECT_CONFIGURATION), 0; },
                           {[&](QWidget* m) {
                              // The picker lists the configurations of b only, so row 0 is b1.
                              SelectRows(m, IDC_SNAT_CONFIGURATIONS, {0});
                              nbx::test::click(m, IDC_SNAT_SELECT);
                            }});
    EXPECT_EQ("b1", selected->GetItemText(1, 1));
    EXPECT_EQ(nullptr, b->GetActiveSNATByDSCPConfiguration()) << "not written before Update";
    // Removing a row changes nothing in the model yet. It is Update that switches off the devices
    // left out.
    SelectRows(&d, IDC_SNAT_SELECTED, {0});
    nbx::test::click(&d, IDC_SNAT_REMOVE);
    Shot(&d, "snat_updater.png");
    nbx::test::click(&d, IDC_SNAT_UPDATE);
  });
  EXPECT_EQ(ui::kIdOk, d.result());
  EXPECT_EQ((std::vector<COsmalDevice*>{b, c}), d.GetSelectedDevices());
  EXPECT_EQ(1, b->IsSNATByDSCPEnabled());
  EXPECT_EQ(b1, b->GetActiveSNATByDSCPConfiguration());
  // One selected device with a configuration is enough for the update to go through, so c is
  // written as well: enabled, with no active configuration.
  EXPECT_EQ(1, c->IsSNATByDSCPEnabled());
  EXPECT_EQ(nullptr, c->GetActiveSNATByDSCPConfiguration());
  // Update also reaches devices that are not selected: a loses both its flag and its active
  // configuration, though a1 itself was never asked to be deleted.
  EXPECT_EQ(0, a->IsSNATByDSCPEnabled()) << "not selected: cleared";
  EXPECT_EQ(nullptr, a->GetActiveSNATByDSCPConfiguration());
  EXPECT_EQ(1, doc_.IsModified()) << "the changed devices are saved with the document";
}

}  // namespace snat_tests
