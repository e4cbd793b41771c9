// The Halvex port configuration editor and the new Halvex device dialog, driven offscreen as the
// operator does: number lists, interface kinds, the roles' text following, the VRRP refusals and
// the validation messages; the device created from the topology view's command, bound to its keys
// on the token, placed and journalled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <functional>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/accessors.h"
#include "app/commandids.h"
#include "app/console.h"
#include "document/modelhost.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "model/osmaldevice.h"
#include "model/zephdevice.h"
#include "network/resource.h"
#include "networkdlg/osmalconfdialog.h"
#include "networkdlg/osmalnewdialog.h"
#include "platform/testing/gui.h"
#include "platform/ui/ip_address.h"
#include "network_test_util.h"
#include "view_world.h"

using namespace nbx::network;
namespace t = nbx::test;
namespace ui = nbx::ui;

namespace halvex_tests {

using namespace network_test;

using Host = DocumentModelHostOf<TestModelHost>;

// "Please enter a name.", the console's own message.
constexpr unsigned kEnterName = 356;

// Chooses the item of this data in a drop-down list as the operator does.
void Choose(QWidget* w, int id, std::uintptr_t data) {
  auto* c = t::control<QComboBox>(w, id);
  const int i = data == 0 ? -1 : ui::findItemData(c, data);
  ASSERT_TRUE(data == 0 || i >= 0) << id << " " << data;
  c->setCurrentIndex(i);
  emit c->activated(i);
}

std::vector<std::uint32_t> Offered(COsmalPortDialog* p) {
  std::vector<std::uint32_t> out;
  auto* c = t::control<QComboBox>(p, IDC_PORT_NUMBER);
  for (int i = 0; i < c->count(); ++i) out.push_back(static_cast<std::uint32_t>(ui::itemData(c, i)));
  return out;
}

bool Offers(COsmalPortDialog* p, std::uint32_t n) {
  const auto list = Offered(p);
  return std::find(list.begin(), list.end(), n) != list.end();
}

// A device's AES base key pair on the card, under the identifier a device of that administration
// address looks its keys up by.
void MakeBaseKeys(CCryptoSession& s, std::uint32_t adminAddress) {
  const unsigned char id[8] = {'z', 'e', 'p', 'h', static_cast<unsigned char>(adminAddress),
                               static_cast<unsigned char>(adminAddress >> 8), static_cast<unsigned char>(adminAddress >> 16),
                               static_cast<unsigned char>(adminAddress >> 24)};
  const CBuffer label(id, 8);
  for (EKeyProfileType kind : {KeyBase_Kbc, KeyBase_Kbi}) s.Key(CKeyProfile(kind, DevZeph, label).Generate());
}

std::string Text(QWidget* w, int id) { return t::control<QLineEdit>(w, id)->text().toStdString(); }

// A port of a loaded configuration.
void SetPort(COsmalConf& c, int slot, std::uint32_t id, bool a, std::uint32_t address, bool admin = false) {
  COsmalPort& p = *c.GetPort(slot);
  p.m_id = id;
  p.m_interfaceA = a ? 1 : 0;
  p.m_interfaceB = a ? 0 : 1;
  p.m_address = address;
  p.m_mask = 0xFFFFFF00;
  if (admin) p.m_admin = {1, address + 1, 0xFFFFFF00};
  if (!a) p.m_ipsec = {1, address + 2, 0xFFFFFF00};
}

// Two ports typed in: 1 an A port on 10.n.0.1/24 with the administration (and the supervision when
// asked) following its address, 2 a B port on 172.n.0.1/24 with its IPsec pair.
void FillTwoPorts(COsmalConfDialog* c, const std::string& name, int n, bool supervision = false) {
  t::keyIn(c, IDC_OSMAL_NAME, name);
  Choose(c, IDC_OSMAL_COUNT, 2);
  COsmalPortDialog* p0 = c->GetPortDialog(0);
  COsmalPortDialog* p1 = c->GetPortDialog(1);
  Choose(p0, IDC_PORT_NUMBER, 1);
  t::click(p0, IDC_PORT_A);
  t::click(p0, IDC_PORT_ADMIN);
  if (supervision) t::click(p0, IDC_PORT_SUPERVISION);
  t::keyIn(p0, IDC_PORT_ADDRESS, "10." + std::to_string(n) + ".0.1");
  t::keyIn(p0, IDC_PORT_MASK, "255.255.255.0");
  Choose(p1, IDC_PORT_NUMBER, 2);
  t::click(p1, IDC_PORT_B);
  t::keyIn(p1, IDC_PORT_ADDRESS, "172." + std::to_string(n) + ".0.1");
  t::keyIn(p1, IDC_PORT_MASK, "255.255.255.0");
}

class HalvexTest : public ViewWorldTest<Host> {
 protected:
  void SetUp() override {
    ViewWorldTest<Host>::SetUp();
    state_.presenter.clear();
  }
  std::vector<unsigned> MessageIds() const {
    std::vector<unsigned> ids;
    for (const auto& m : state_.presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
  unsigned LastMessage() const { return state_.presenter.messages().empty() ? 0 : state_.presenter.messages().back().stringId; }
  // Runs a new-device dialog, placing into the topology unless `refuse`.
  int Run(const std::function<void(COsmalNewDialog&)>& script, bool refuse = false) {
    COsmalNewDialog d([this, refuse](CXelObject* o) {
      ++placements_;
      if (refuse) return 0;
      placed_ = dynamic_cast<COsmalDevice*>(o);
      DocumentRoot(RootSlotTopology)->AddChild(o);
      return 1;
    });
    return t::runModal(d, [&] { script(d); });
  }
  COsmalDevice* placed_ = nullptr;
  int placements_ = 0;
};

TEST_F(HalvexTest, PortEditorsFollowTheNumberOfInterfacesAndScroll) {
  Run([&](COsmalNewDialog& d) {
    COsmalConfDialog* c = d.GetConfDialog();
    ASSERT_TRUE(c);
    // A fresh configuration: no count chosen, no editor, a view 30 pixels wide and 0 high.
    EXPECT_EQ(-1, t::control<QComboBox>(c, IDC_OSMAL_COUNT)->currentIndex());
    EXPECT_EQ(nullptr, c->GetPortDialog(0));
    EXPECT_EQ(30, c->GetPortView()->width());
    EXPECT_EQ(0, c->GetPortView()->height());
    EXPECT_EQ("Not registered", Text(c, IDC_OSMAL_SERIAL));

    Choose(c, IDC_OSMAL_COUNT, 24);
    EXPECT_EQ(24, d.GetConf().GetPortCount());
    ASSERT_TRUE(c->GetPortDialog(23));
    COsmalPortView* v = c->GetPortView();
    const int h = c->GetPortDialog(0)->height();
    EXPECT_EQ(2 * h, v->height());
    EXPECT_EQ(22 * h, v->GetRange());
    EXPECT_EQ(c->GetPortDialog(0)->width() + 30, v->width());
    v->OnVScroll(ui::kSbLineDown, 0);
    EXPECT_EQ(h / 3, v->GetPosition());
    EXPECT_EQ(-h / 3, c->GetPortDialog(0)->y());
    v->OnVScroll(ui::kSbPageDown, 0);
    EXPECT_EQ(h / 3 + h, v->GetPosition());
    v->OnVScroll(ui::kSbBottom, 0);
    EXPECT_EQ(22 * h, v->GetPosition());
    v->OnVScroll(ui::kSbLineUp, 0);
    EXPECT_EQ(22 * h - h / 3, v->GetPosition());
    v->OnVScroll(ui::kSbTop, 0);
    EXPECT_EQ(0, v->GetPosition());
    Shot(&d, "new_halvex_24_ports.png");

    // Fewer interfaces: the editors beyond go, the view shows two rows without scrolling.
    Choose(c, IDC_OSMAL_COUNT, 2);
    EXPECT_EQ(nullptr, c->GetPortDialog(2));
    EXPECT_EQ(0, v->GetRange());
    EXPECT_EQ(2, d.GetConf().GetPortCount());
  });
}

TEST_F(HalvexTest, NumbersKindsAndRoleTextsFollowTheOperator) {
  Run([&](COsmalNewDialog& d) {
    COsmalConfDialog* c = d.GetConfDialog();
    Choose(c, IDC_OSMAL_COUNT, 3);
    COsmalPortDialog* p0 = c->GetPortDialog(0);
    COsmalPortDialog* p1 = c->GetPortDialog(1);
    COsmalPortDialog* p2 = c->GetPortDialog(2);
    // No number: neither A nor B can be chosen.
    EXPECT_FALSE(p0->IsDlgItemEnabled(IDC_PORT_A));
    EXPECT_FALSE(p0->IsDlgItemEnabled(IDC_PORT_ADMIN));

    // A number chosen in one editor is offered by no other; the empty item gives it back.
    Choose(p0, IDC_PORT_NUMBER, 5);
    EXPECT_FALSE(Offers(p1, 5));
    EXPECT_FALSE(Offers(p2, 5));
    EXPECT_TRUE(Offers(p0, 5));
    Choose(p0, IDC_PORT_NUMBER, 0xFFFF);
    EXPECT_TRUE(Offers(p1, 5));
    std::vector<std::uint32_t> head = Offered(p1);
    head.resize(7);
    EXPECT_EQ((std::vector<std::uint32_t>{0xFFFF, 1, 2, 3, 4, 5, 6}), head);

    Choose(p0, IDC_PORT_NUMBER, 1);
    Choose(p1, IDC_PORT_NUMBER, 2);
    EXPECT_TRUE(p0->IsDlgItemEnabled(IDC_PORT_A));
    t::click(p0, IDC_PORT_A);
    EXPECT_TRUE(p0->IsDlgItemEnabled(IDC_PORT_VLAN_REPORT));
    // B checks IPSec, which the operator cannot toggle; A clears it.
    t::click(p1, IDC_PORT_B);
    EXPECT_TRUE(p1->IsDlgButtonChecked(IDC_PORT_IPSEC));
    EXPECT_FALSE(p1->IsDlgItemEnabled(IDC_PORT_IPSEC));
    EXPECT_FALSE(p1->IsDlgItemEnabled(IDC_PORT_VLAN_REPORT));
    t::click(p1, IDC_PORT_A);
    EXPECT_FALSE(p1->IsDlgButtonChecked(IDC_PORT_IPSEC));
    EXPECT_FALSE(p1->IsDlgButtonChecked(IDC_PORT_B));
    t::click(p1, IDC_PORT_B);

    // Administration and audit on port 0: the port address reaches the administration edit and
    // from there the audit edit; the audit edit typed into goes its own way.
    t::click(p0, IDC_PORT_ADMIN);
    EXPECT_EQ(1, d.GetConf().m_flagA[0]);
    t::click(p0, IDC_PORT_AUDIT);
    EXPECT_EQ(1, d.GetConf().m_flagB[0]);
    t::keyIn(p0, IDC_PORT_ADDRESS, "10.1.0.1");
    t::keyIn(p0, IDC_PORT_MASK, "255.255.255.0");
    EXPECT_EQ("10.1.0.1", Text(p0, IDC_PORT_ADMIN_ADDRESS));
    EXPECT_EQ("10.1.0.1", Text(p0, IDC_PORT_AUDIT_ADDRESS));
    EXPECT_EQ("255.255.255.0", Text(p0, IDC_PORT_AUDIT_MASK));
    t::keyIn(p0, IDC_PORT_AUDIT_ADDRESS, "10.1.0.9");
    EXPECT_TRUE(p0->IsIndependent(IDC_PORT_AUDIT_ADDRESS));
    t::keyIn(p0, IDC_PORT_ADDRESS, "10.1.0.2");
    EXPECT_EQ("10.1.0.2", Text(p0, IDC_PORT_ADMIN_ADDRESS));
    EXPECT_EQ("10.1.0.9", Text(p0, IDC_PORT_AUDIT_ADDRESS));
    // The IPsec edits follow the B port's address.
    t::keyIn(p1, IDC_PORT_ADDRESS, "172.16.0.1");
    EXPECT_EQ("172.16.0.1", Text(p1, IDC_PORT_IPSEC_ADDRESS));
    // Unchecking keeps the marks.
    t::click(p0, IDC_PORT_ADMIN);
    EXPECT_EQ("", Text(p0, IDC_PORT_ADMIN_ADDRESS));
    EXPECT_FALSE(p0->IsDlgItemEnabled(IDC_PORT_ADMIN_ADDRESS));
    EXPECT_EQ(1, d.GetConf().m_flagA[0]);
    t::click(p0, IDC_PORT_ADMIN);
    Shot(&d, "new_halvex.png");
    // The exchange recomputes the independence: the audit address differs, the mask does not.
    EXPECT_TRUE(p0->UpdateData(true));
    EXPECT_EQ(Ip(10, 1, 0, 9), d.GetConf().GetPort(0)->GetAuditAddress());
    EXPECT_TRUE(p0->IsIndependent(IDC_PORT_AUDIT_ADDRESS));
    EXPECT_FALSE(p0->IsIndependent(IDC_PORT_AUDIT_MASK));
  });
}

TEST_F(HalvexTest, ValidationRefusesTheConfigurationsItMustInOrder) {
  struct Case {
    const char* what;
    std::function<void(COsmalConf&)> fill;
    unsigned message;  // 0: accepted
  };
  const std::uint32_t a = Ip(10, 1, 0, 1), b = Ip(172, 16, 0, 1);
  const Case cases[] = {
      {"accepted", [&](COsmalConf& c) { SetPort(c, 0, 1, true, a, true), SetPort(c, 1, 2, false, b); }, 0},
      {"no kind", [&](COsmalConf& c) { SetPort(c, 0, 1, true, a, true), SetPort(c, 1, 2, false, b), c.GetPort(1)->m_interfaceB = 0; },
       IDS_OSMAL_SELECT_A_OR_B},
      {"same numbers", [&](COsmalConf& c) { SetPort(c, 0, 1, true, a, true), SetPort(c, 1, 1, false, b); },
       IDS_OSMAL_DIFFERENT_NUMBERS},
      {"no A", [&](COsmalConf& c) { SetPort(c, 0, 1, false, a), SetPort(c, 1, 2, false, b); }, IDS_OSMAL_NEED_A},
      {"no B", [&](COsmalConf& c) { SetPort(c, 0, 1, true, a, true), SetPort(c, 1, 2, true, b); }, IDS_OSMAL_NEED_B},
      {"no administration", [&](COsmalConf& c) { SetPort(c, 0, 1, true, a), SetPort(c, 1, 2, false, b); },
       IDS_OSMAL_ONE_ADMINISTRATION},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    state_.presenter.clear();
    COsmalConf conf(2);
    conf.SetName("h");
    k.fill(conf);
    QWidget host;
    host.resize(600, 600);
    COsmalConfDialog editor(&conf);
    editor.CreateChild(&host);
    host.show();
    EXPECT_EQ(k.message == 0, editor.UpdateData(true));
    EXPECT_EQ(k.message, LastMessage());
  }
  // The name is required, its blanks trimmed.
  state_.presenter.clear();
  COsmalConf conf(2);
  SetPort(conf, 0, 1, true, a, true);
  SetPort(conf, 1, 2, false, b);
  conf.SetName("   ");
  QWidget host;
  COsmalConfDialog editor(&conf);
  editor.CreateChild(&host);
  EXPECT_FALSE(editor.UpdateData(true));
  EXPECT_EQ(kEnterName, LastMessage());
}

TEST_F(HalvexTest, VrrpInterfacesRefuseANewNumberKindOrCount) {
  COsmalConf conf(4);
  conf.SetName("vrrp");
  SetPort(conf, 0, 1, true, Ip(10, 1, 0, 1), true);
  SetPort(conf, 1, 2, true, Ip(10, 2, 0, 1));
  SetPort(conf, 2, 3, false, Ip(172, 16, 0, 1));
  SetPort(conf, 3, 4, false, Ip(172, 17, 0, 1));
  conf.GetPort(3)->SetVrrpInterface(1);
  QWidget host;
  host.resize(600, 600);
  COsmalConfDialog editor(&conf);
  editor.CreateChild(&host);
  host.show();
  COsmalPortDialog* vrrp = editor.GetPortDialog(3);
  // The count cannot drop below the VRRP port's slot.
  Choose(&editor, IDC_OSMAL_COUNT, 3);
  EXPECT_EQ(IDS_PORT_VRRP_INTERFACE, LastMessage());
  EXPECT_EQ(4, editor.GetSelectedPortCount());
  EXPECT_EQ(4, conf.GetPortCount());
  EXPECT_EQ(vrrp, editor.GetPortDialog(3));
  // Nor its number or kind change.
  state_.presenter.clear();
  Choose(vrrp, IDC_PORT_NUMBER, 7);
  EXPECT_EQ(IDS_PORT_VRRP_INTERFACE, LastMessage());
  EXPECT_EQ(4u, vrrp->GetChosenNumber());
  state_.presenter.clear();
  t::click(vrrp, IDC_PORT_A);
  EXPECT_EQ(IDS_PORT_VRRP_INTERFACE, LastMessage());
  EXPECT_TRUE(vrrp->IsDlgButtonChecked(IDC_PORT_B));
  EXPECT_FALSE(vrrp->IsDlgButtonChecked(IDC_PORT_A));
  // Any VRRP port makes every IPsec pair read-only; the other ports stay free.
  EXPECT_TRUE(t::control<QLineEdit>(editor.GetPortDialog(2), IDC_PORT_IPSEC_ADDRESS)->isReadOnly());
  state_.presenter.clear();
  Choose(editor.GetPortDialog(1), IDC_PORT_NUMBER, 9);
  EXPECT_TRUE(state_.presenter.messages().empty());
  EXPECT_FALSE(Offers(editor.GetPortDialog(0), 9));
  EXPECT_TRUE(Offers(editor.GetPortDialog(0), 2));
}

TEST_F(HalvexTest, TopologyCommandCreatesTheDeviceOnItsKeysAndJournalsIt) {
  auto console = std::make_unique<CConsoleInstallation>();
  MakeViews(true);
  topology_->SelectItem(topology_->GetRootItem());
  EXPECT_TRUE(Update(*topology_, ID_VIEW_NEW_HALVEX).enabled);
  MakeBaseKeys(*session_, Ip(10, 61, 0, 1));
  t::driveModals(
      [&] {
        topology_->OnCmdMsg(ID_VIEW_NEW_HALVEX, nullptr);
        return 0;
      },
      {[&](QWidget* w) {
        auto* d = dynamic_cast<COsmalNewDialog*>(w);
        ASSERT_TRUE(d);
        EXPECT_EQ("New Halvex", d->GetWindowText());
        COsmalConfDialog* c = d->GetConfDialog();
        // Create without a number of interfaces: the range check refuses, the dialog stays.
        t::keyIn(c, IDC_OSMAL_NAME, "hx1");
        t::click(d, ui::kIdOk);
        EXPECT_TRUE(d->isVisible());
        FillTwoPorts(c, "hx1", 61, true);
        t::click(d, ui::kIdOk);
        EXPECT_FALSE(d->isVisible());
      }});
  CZephDevice* made = CZephDevice::FindByName("hx1");
  ASSERT_TRUE(made);
  COsmalDevice* h = HalvexObjectOf(made);
  ASSERT_TRUE(h);
  EXPECT_EQ(Ip(10, 61, 0, 1), h->GetAdminAddress());
  EXPECT_EQ(Ip(10, 61, 0, 1), h->GetSupervisionAddress());
  EXPECT_EQ(Ip(172, 61, 0, 1), h->GetIpsecAddress());
  EXPECT_EQ(0xFFFFFF00u, h->GetIpsecMask());
  EXPECT_EQ(2, h->GetConf().GetPortCount());
  EXPECT_EQ(1u, h->GetConf().GetPort(0)->GetId());
  // Bound to the slot that holds the base keys of its administration address.
  EXPECT_NE(nullptr, h->GetCryptoSession());
  EXPECT_EQ(0, h->GetSlotNumber());
  // Shown in the topology and selected.
  EXPECT_EQ(made, topology_->GetItemObject(topology_->GetSelectedItem()));
  EXPECT_NE(std::string::npos, Journal().find("hx1"));
  console.reset();
}

TEST_F(HalvexTest, ARefusedPlacementOrNoSlotLeavesTheDialogAsItShould) {

  const std::size_t before = CVpnDevice::GetList() ? CVpnDevice::GetList()->size() : 0;
  const std::string journal = Journal();
  EXPECT_EQ(-1, Run([&](COsmalNewDialog& d) {
              FillTwoPorts(d.GetConfDialog(), "refused", 62);
              t::click(&d, ui::kIdOk);
              EXPECT_TRUE(d.isVisible());
            },
            true));
  EXPECT_EQ(1, placements_);
  EXPECT_EQ(before, CVpnDevice::GetList() ? CVpnDevice::GetList()->size() : 0);
  EXPECT_EQ(nullptr, CZephDevice::FindByName("refused"));
  EXPECT_EQ(journal, Journal());

  // No slot to look the keys up in: created all the same, without a session.
  const int slotCount = GetCryptoSlotCount();
  SetCryptoSlotCount(0);
  EXPECT_EQ(ui::kIdOk, Run([&](COsmalNewDialog& d) {
              FillTwoPorts(d.GetConfDialog(), "unbound", 63);
              t::click(&d, ui::kIdOk);
            }));
  SetCryptoSlotCount(slotCount);
  ASSERT_TRUE(placed_);
  EXPECT_EQ("unbound", std::string(placed_->GetName()));
  EXPECT_EQ(nullptr, placed_->GetCryptoSession());
  EXPECT_EQ(Ip(10, 63, 0, 1), placed_->GetAdminAddress());
}

}  // namespace halvex_tests

namespace halvex_tests {

TEST_F(HalvexTest, VlanReportEditsThePortsListAndTellsTheOwningPage) {
  COsmalConf conf(2);
  conf.SetName("vlans");
  SetPort(conf, 0, 3, true, Ip(10, 1, 0, 1), true);
  SetPort(conf, 1, 4, false, Ip(172, 16, 0, 1));
  QWidget host;
  host.resize(600, 600);
  COsmalConfDialog editor(&conf);
  bool modified = false;
  std::vector<std::uint32_t> told;
  editor.SetOwner({[&](bool m) { modified = m; }, [&] { return modified; },
                   [&](std::uint32_t id, const COsmalPort& port) {
                     told.push_back(id);
                     EXPECT_EQ(1u, port.m_vlans.size());
                   }});
  editor.CreateChild(&host);
  host.show();
  EXPECT_FALSE(modified) << "a page opens unmodified";
  COsmalPortDialog* a = editor.GetPortDialog(0);
  EXPECT_TRUE(a->IsDlgItemEnabled(IDC_PORT_VLAN_REPORT));
  EXPECT_FALSE(editor.GetPortDialog(1)->IsDlgItemEnabled(IDC_PORT_VLAN_REPORT));
  t::driveModals(
      [&] {
        t::click(a, IDC_PORT_VLAN_REPORT);
        return 0;
      },
      {[](QWidget* w) {
        t::keyIn(w, IDC_VLAN_NUMBER, "7");
        t::control<ui::IpAddressCtrl>(w, IDC_VLAN_ADDRESS)->setText("10.8.0.0");
        t::control<ui::IpAddressCtrl>(w, IDC_VLAN_MASK)->setText("255.255.0.0");
        t::click(w, IDC_VLAN_ADD);
        Shot(w, "halvex_port_vlans.png");
        t::click(w, ui::kIdOk);
      }});
  ASSERT_EQ(1u, conf.GetPort(0)->GetVlanList().size());
  EXPECT_EQ(7, conf.GetPort(0)->GetVlanList()[0].m_number);
  EXPECT_EQ(std::vector<std::uint32_t>{3}, told);
  EXPECT_TRUE(modified);
}

}  // namespace halvex_tests
