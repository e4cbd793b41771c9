// The new device dialog of the ZEPH and MORL families and the installation smart card dialog, driven
// offscreen as the operator does: the layout of each model, the copies between the address edits as
// typed, the refusals that leave the model as it was, the device created, placed and journalled, and
// the installation card written on an LKC2 card (its record only after a card written).
#include <QLineEdit>
#include <QTest>

#include <functional>

#include "app/helpers.h"
#include "card_test_util.h"
#include "model/manager.h"
#include "model/zephdevice.h"
#include "platform/testing/fixture.h"
#include "platform/ui/ip_address.h"
#include "sheets_fixture.h"
#include "sheetsdlg/newzephdialog.h"

namespace {

namespace t = nbx::test;
namespace ui = nbx::ui;

constexpr unsigned kEnterName = 356, kInvalidAddress = 354, kNewAbSameSubnet = 61371, kGatewayNeeded = 449,
                   kGatewayOutside = 448, kUnknownManager = 302, kSecurized = 62550, kFollowReader = 394,
                   kCardFailed = 395;

std::size_t DeviceCount() {
  CVpnDevice::List* list = CVpnDevice::GetList();
  return list ? list->size() : 0;
}

std::string Text(QWidget* d, int id) { return t::control<QLineEdit>(d, id)->text().toStdString(); }

class NewZephTest : public SheetsTest {
 protected:
  // Runs the dialog of `model` with `script` once it shows; placements are counted, refused when
  // `refuse` is set.
  int Run(int model, const std::function<void(CNewZephDialog&)>& script, bool refuse = false) {
    CNewZephDialog d(
        [this, refuse](CXelObject* o) {
          ++placements_;
          if (refuse) return 0;
          placed_ = dynamic_cast<CZephDevice*>(o);
          items_[o] = DocumentRoot(RootSlotTopology)->AddChild(o);
          return 1;
        },
        model);
    return t::runModal(d, [&] { script(d); });
  }
  // Name and the A and B pairs of a router in two subnets; the administration address follows B.
  static void FillRouter(CNewZephDialog& d, const std::string& name = "gw") {
    t::keyIn(&d, IDC_NEWZ_NAME, name);
    t::keyIn(&d, IDC_NEWZ_A_ADDRESS, "10.1.0.1");
    t::keyIn(&d, IDC_NEWZ_A_MASK, "255.255.255.0");
    t::keyIn(&d, IDC_NEWZ_B_ADDRESS, "10.2.0.1");
    t::keyIn(&d, IDC_NEWZ_B_MASK, "255.255.255.0");
  }
  // Reopens the card layer on the same token as an LKC2 card (the installation card's kind).
  void UseLkc2Card() {
    host_.setSlotManagerKey(0, 0);
    model_test::CloseCard(session_);
    t::setCardModule(kLkc2ModuleName);
    session_ = model_test::OpenLoggedInSession(token_);
    ASSERT_TRUE(session_);
    TestHost().setSlotCryptoSession(0, session_.get());
    SetMainCryptoSessionIndex(0);
    SetCryptoSlotCount(1);
    host_.setSlotManagerKey(0, model_test::MakeTestKnbx(*session_).GetHandle());
  }

  CZephDevice* placed_ = nullptr;
  int placements_ = 0;
};

TEST_F(NewZephTest, EachModelOpensWithItsLayout) {
  struct Case {
    int model;
    const char* caption;
    bool routerChecked, modeEnabled, options, vlanReport, morlPlus;
  };
  const Case cases[] = {
      {3, "New ZEPH2", true, true, true, false, false},  {4, "New ZEPH3", true, false, false, true, false},
      {5, "New MORL", true, false, false, true, false},  {6, "New MORL2", true, false, false, true, false},
      {7, "New MORL3", true, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    Run(c.model, [&](CNewZephDialog& d) {
      EXPECT_EQ(c.caption, d.GetWindowText());
      EXPECT_EQ(c.routerChecked, d.IsDlgButtonChecked(IDC_NEWZ_ROUTER) != 0);
      EXPECT_FALSE(d.IsDlgButtonChecked(IDC_NEWZ_PROMISCUOUS));
      EXPECT_EQ(c.modeEnabled, d.IsDlgItemEnabled(IDC_NEWZ_PROMISCUOUS));
      EXPECT_EQ(c.options, d.IsDlgItemVisible(IDC_NEWZ_OPTIONS_GROUP));
      EXPECT_EQ(c.options, d.IsDlgItemVisible(IDC_NEWZ_SMART_CARD));
      EXPECT_EQ(c.vlanReport, d.IsDlgItemVisible(IDC_NEWZ_VLAN_REPORT));
      EXPECT_EQ(c.morlPlus, d.IsDlgItemVisible(IDC_NEWZ_MORL_PLUS));
      // Installed by ZRT: no manager controls, no card now.
      EXPECT_TRUE(d.IsDlgButtonChecked(IDC_NEWZ_ZRT));
      EXPECT_FALSE(d.IsDlgItemVisible(IDC_NEWZ_MANAGER));
      EXPECT_FALSE(d.IsDlgItemVisible(IDC_NEWZ_GENERATE_NOW));
      EXPECT_EQ(c.model == 4, d.IsDlgButtonChecked(IDC_NEWZ_FULL_AES) != 0);
      EXPECT_EQ(IDC_NEWZ_NAME, d.GetFocusId());
      if (c.model == 3 || c.model == 7) Render(&d, std::string("new_device_") + c.caption);
    });
  }
}

TEST_F(NewZephTest, TypedAddressesCascadeUntilAnEditIsTypedInto) {
  Run(3, [](CNewZephDialog& d) {
    t::keyIn(&d, IDC_NEWZ_A_ADDRESS, "10.1.0.1");
    EXPECT_EQ("", Text(&d, IDC_NEWZ_B_ADDRESS));  // a router copies nothing from A
    t::keyIn(&d, IDC_NEWZ_B_ADDRESS, "10.2.0.1");
    for (int id : {IDC_NEWZ_IPSEC_ADDRESS, IDC_NEWZ_ADMIN_ADDRESS, IDC_NEWZ_AUDIT_ADDRESS, IDC_NEWZ_SUPERVISION_ADDRESS})
      EXPECT_EQ("10.2.0.1", Text(&d, id)) << id;
    t::keyIn(&d, IDC_NEWZ_AUDIT_ADDRESS, "10.9.0.9");
    t::keyIn(&d, IDC_NEWZ_ADMIN_ADDRESS, "10.2.0.7");
    EXPECT_EQ("10.9.0.9", Text(&d, IDC_NEWZ_AUDIT_ADDRESS));
    EXPECT_EQ("10.2.0.7", Text(&d, IDC_NEWZ_SUPERVISION_ADDRESS));
    // Cleared by the operator, the audit address still does not follow.
    t::keyIn(&d, IDC_NEWZ_AUDIT_ADDRESS, "");
    QTest::keyClick(t::control<QLineEdit>(&d, IDC_NEWZ_AUDIT_ADDRESS), Qt::Key_Backspace);
    t::keyIn(&d, IDC_NEWZ_ADMIN_ADDRESS, "10.2.0.8");
    EXPECT_EQ("", Text(&d, IDC_NEWZ_AUDIT_ADDRESS));
    // B again: the edited administration address stays, the untouched IPsec one follows.
    t::keyIn(&d, IDC_NEWZ_B_ADDRESS, "10.3.0.1");
    EXPECT_EQ("10.2.0.8", Text(&d, IDC_NEWZ_ADMIN_ADDRESS));
    EXPECT_EQ("10.3.0.1", Text(&d, IDC_NEWZ_IPSEC_ADDRESS));
    // Promiscuous: B takes A and turns read-only; the edited administration address stays.
    t::click(&d, IDC_NEWZ_PROMISCUOUS);
    EXPECT_EQ("10.1.0.1", Text(&d, IDC_NEWZ_B_ADDRESS));
    EXPECT_TRUE(t::control<QLineEdit>(&d, IDC_NEWZ_B_ADDRESS)->isReadOnly());
    EXPECT_EQ("10.2.0.8", Text(&d, IDC_NEWZ_ADMIN_ADDRESS));
    EXPECT_EQ("10.1.0.1", Text(&d, IDC_NEWZ_IPSEC_ADDRESS));  // through B's own change
  });
}

TEST_F(NewZephTest, RefusalsKeepTheDialogOpenAndCreateNothing) {
  struct Case {
    const char* name;
    std::function<void(CNewZephDialog&)> fill;
    std::vector<unsigned> messages;
  };
  auto smartCard = [](CNewZephDialog& d, const std::string& manager, const std::string& gateway) {
    FillRouter(d);
    t::click(&d, IDC_NEWZ_SMART_CARD);
    d.SetDlgItemText(IDC_NEWZ_MANAGER, manager);
    t::keyIn(&d, IDC_NEWZ_GATEWAY, gateway);
  };
  const Case cases[] = {
      {"blank name", [](CNewZephDialog& d) { FillRouter(d, "   "); }, {kEnterName}},
      {"bad A address", [](CNewZephDialog& d) { FillRouter(d); t::keyIn(&d, IDC_NEWZ_A_ADDRESS, "10.1.0"); },
       {kInvalidAddress}},
      {"A and B in one subnet", [](CNewZephDialog& d) { FillRouter(d); t::keyIn(&d, IDC_NEWZ_B_ADDRESS, "10.1.0.2"); },
       {kNewAbSameSubnet}},
      {"manager off the subnet, no gateway", [&](CNewZephDialog& d) { smartCard(d, "127.0.0.1", ""); },
       {kGatewayNeeded}},
      {"gateway off the subnet", [&](CNewZephDialog& d) { smartCard(d, "127.0.0.1", "10.7.0.1"); },
       {kGatewayOutside}},
      {"unknown manager", [&](CNewZephDialog& d) { smartCard(d, "127.0.0.9", "10.2.0.254"); }, {kUnknownManager}},
  };
  const std::size_t before = DeviceCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Messages();
    const int r = Run(3, [&](CNewZephDialog& d) {
      c.fill(d);
      t::click(&d, ui::kIdOk);
      EXPECT_TRUE(d.isVisible());
    });
    EXPECT_EQ(-1, r);
    EXPECT_EQ(c.messages, Messages());
    EXPECT_EQ(before, DeviceCount());
    EXPECT_EQ(0, placements_);
  }
}

TEST_F(NewZephTest, CreatesPlacesAndJournalsTheDevice) {
  // ZEPH3 by ZRT, IPsec mask left empty; its base keys come later (no card slot yet).
  Run(4, [](CNewZephDialog& d) {
    FillRouter(d, "z3");
    t::keyIn(&d, IDC_NEWZ_IPSEC_MASK, "");
    QTest::keyClick(t::control<QLineEdit>(&d, IDC_NEWZ_IPSEC_MASK), Qt::Key_Backspace);
    t::click(&d, ui::kIdOk);
  });
  ASSERT_TRUE(placed_);
  CZephDevice* z3 = placed_;
  EXPECT_EQ(0x0A020001u, z3->GetAdminAddress());
  EXPECT_EQ(0u, z3->GetIpsecMask());
  EXPECT_TRUE(z3->IsFullAesCryptography());
  EXPECT_EQ(GetRootManager()->GetAddress(), z3->GetManagerAddress());
  EXPECT_EQ(2, z3->GetInterfaceToManager());
  EXPECT_EQ(-1, z3->GetSlotNumber());
  EXPECT_NE(std::string::npos, Journal().find("Create ZEPH3"));

  // MORL3 with MORL Plus: full AES whatever was chosen.
  Run(7, [](CNewZephDialog& d) {
    FillRouter(d, "m3");
    t::keyIn(&d, IDC_NEWZ_A_ADDRESS, "10.4.0.1");
    t::keyIn(&d, IDC_NEWZ_B_ADDRESS, "10.5.0.1");
    t::click(&d, IDC_NEWZ_MORL_PLUS);
    t::click(&d, ui::kIdOk);
  });
  ASSERT_NE(placed_, z3);
  EXPECT_TRUE(placed_->IsMorlPlusMode());
  EXPECT_TRUE(placed_->IsFullAesCryptography());

  // A placement refused: the device goes, the dialog stays with what was typed.
  const std::size_t before = DeviceCount();
  const int r = Run(
      5,
      [&](CNewZephDialog& d) {
        FillRouter(d, "m1");
        t::keyIn(&d, IDC_NEWZ_A_ADDRESS, "10.6.0.1");
        t::keyIn(&d, IDC_NEWZ_B_ADDRESS, "10.7.0.1");
        t::click(&d, ui::kIdOk);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ("m1", Text(&d, IDC_NEWZ_NAME));
      },
      true);
  EXPECT_EQ(-1, r);
  EXPECT_EQ(before, DeviceCount());
  EXPECT_EQ(1, placements_ - 2);
}

TEST_F(NewZephTest, VlanReportEditsTheListTheDeviceIsCreatedWith) {
  Run(4, [](CNewZephDialog& d) {
    FillRouter(d, "vlans");
    t::driveModals(
        [&] {
          t::click(&d, IDC_NEWZ_VLAN_REPORT);
          return 0;
        },
        {[](QWidget* w) {
          t::keyIn(w, IDC_VLAN_NUMBER, "7");
          t::control<ui::IpAddressCtrl>(w, IDC_VLAN_ADDRESS)->setText("10.8.0.0");
          t::control<ui::IpAddressCtrl>(w, IDC_VLAN_MASK)->setText("255.255.0.0");
          t::click(w, IDC_VLAN_ADD);
          t::click(w, ui::kIdOk);
        }});
    EXPECT_EQ(1u, d.m_vlans.size());
    t::click(&d, ui::kIdOk);
  });
  ASSERT_TRUE(placed_);
  ASSERT_EQ(1u, placed_->GetVlans().size());
  EXPECT_EQ(7, placed_->GetVlans()[0].m_number);
  EXPECT_EQ(0x0A080000u, placed_->GetVlans()[0].m_address);
}

TEST_F(NewZephTest, SmartCardChoiceFollowsRightsCardAndSecurizedManagers) {
  // LKC4: the card cannot be written now.
  Run(3, [](CNewZephDialog& d) {
    t::click(&d, IDC_NEWZ_SMART_CARD);
    EXPECT_TRUE(d.IsDlgItemVisible(IDC_NEWZ_MANAGER));
    EXPECT_TRUE(d.IsDlgItemVisible(IDC_NEWZ_GENERATE_NOW));
    EXPECT_FALSE(d.IsDlgItemEnabled(IDC_NEWZ_GENERATE_NOW));
    // DES3 forces the smart card.
    t::click(&d, IDC_NEWZ_DES3);
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_NEWZ_SMART_CARD));
    EXPECT_FALSE(d.IsDlgItemEnabled(IDC_NEWZ_ZRT));
    t::click(&d, IDC_NEWZ_AES);
    EXPECT_TRUE(d.IsDlgItemEnabled(IDC_NEWZ_ZRT));
  });
  // A securized manager: neither installation is left checked, and the device is made by ZRT.
  GetRootManager()->SetSecurized(1);
  Messages();
  Run(3, [](CNewZephDialog& d) {
    FillRouter(d, "sec");
    t::click(&d, IDC_NEWZ_SMART_CARD);
    EXPECT_FALSE(d.IsDlgButtonChecked(IDC_NEWZ_SMART_CARD));
    EXPECT_FALSE(d.IsDlgButtonChecked(IDC_NEWZ_ZRT));
    t::click(&d, ui::kIdOk);
  });
  GetRootManager()->SetSecurized(0);
  EXPECT_EQ(std::vector<unsigned>{kSecurized}, Messages());
  ASSERT_TRUE(placed_);
  EXPECT_FALSE(placed_->IsSmartCardMode());
}

TEST_F(NewZephTest, InstallationCardWrittenAtCreationIsJournalledOnlyWhenWritten) {
  ASSERT_NO_FATAL_FAILURE(UseLkc2Card());
  struct Case {
    const char* name;
    int cardAnswer;
    std::vector<unsigned> messages;
    bool record;
  };
  const Case cases[] = {{"written", ui::kIdOk, {0, kFollowReader}, true},
                        {"refused at the pad", ui::kIdCancel, {0, kCardFailed}, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "card" + std::to_string(n);
    const std::string before = Journal();
    Messages();
    state_.presenter.answerMessages({c.cardAnswer});
    Run(3, [&](CNewZephDialog& d) {
      FillRouter(d, name);
      t::keyIn(&d, IDC_NEWZ_A_ADDRESS, "10." + std::to_string(10 + n) + ".0.1");
      t::keyIn(&d, IDC_NEWZ_B_ADDRESS, "127.0.0." + std::to_string(20 + n));
      t::keyIn(&d, IDC_NEWZ_B_MASK, "255.0.0.0");
      t::click(&d, IDC_NEWZ_SMART_CARD);
      ASSERT_TRUE(d.IsDlgItemEnabled(IDC_NEWZ_GENERATE_NOW));
      t::click(&d, IDC_NEWZ_GENERATE_NOW);
      if (n == 0) Render(&d, "new_device_smart_card");
      t::click(&d, ui::kIdOk);
    });
    ++n;
    ASSERT_TRUE(placed_);
    EXPECT_EQ(name, placed_->GetName());
    EXPECT_EQ(c.messages, Messages());
    const std::string added = Journal().substr(before.size());
    EXPECT_NE(std::string::npos, added.find("Create ZEPH2"));
    EXPECT_EQ(c.record, added.find("Create ZEPH Smart Card") != std::string::npos);
    EXPECT_TRUE(placed_->IsSmartCardMode());
    // A written card leaves the device on slot 0 with its base keys on the token.
    if (c.record) {
      EXPECT_EQ(0, placed_->GetSlotNumber());
      EXPECT_EQ(1, placed_->HasBaseKeys(1));
    }
  }
}

TEST_F(NewZephTest, GeneratedCardAppliesThePendingAdministrationAddress) {
  ASSERT_NO_FATAL_FAILURE(UseLkc2Card());
  CZephDevice* d = Installed("pending", 5, ModelZeph2);
  ASSERT_TRUE(d);
  d->SetAdminMask(0xFFFFFFF8);
  const std::uint32_t pending = d->GetAdminAddress() + 1;
  d->SetPendingKeyNumber(static_cast<int>(pending));
  const std::uint32_t manager = GetRootManager()->GetAddress();
  Messages();
  CGenerateKV9ZephDialog g(d);
  const int r = t::runModal(g, [&] {
    EXPECT_EQ(d->GetName(), g.GetDlgItemText(IDC_NEWZ_NAME));
    g.SetDlgItemText(IDC_NEWZ_MANAGER, FormatIpAddress(manager));
    // The device's gateway, shown at the first exchange.
    EXPECT_EQ(FormatIpAddress(d->GetGatewayToManager()), g.GetDlgItemText(IDC_NEWZ_GATEWAY));
    Render(&g, "generate_smart_card");
    t::click(&g, ui::kIdOk);
  });
  EXPECT_EQ(ui::kIdOk, r);
  EXPECT_EQ((std::vector<unsigned>{0, kFollowReader}), Messages());
  EXPECT_EQ(pending, d->GetAdminAddress());
  EXPECT_EQ(0, d->GetPendingKeyNumber());
  EXPECT_EQ(manager, d->GetManagerAddress());
  EXPECT_NE(std::string::npos, Journal().find("Create ZEPH Smart Card"));
}

}  // namespace
