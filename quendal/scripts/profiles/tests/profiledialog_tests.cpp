// The profile management dialog offscreen over topologies of each kind, and the menu commands.
#include <QFileInfo>
#include <QDir>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/frameparts.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/frame.h"
#include "profiles/profiledialogs.h"
#include "profiles/profiles.h"
#include "profiles/resource.h"

using namespace nbx::profiles;
namespace t = nbx::test;

namespace {

std::string artifact(const std::string& name) {
  const std::string dir = t::buildDir() + "/artifacts/profiles";
  QDir().mkpath(QString::fromStdString(dir));
  return dir + "/" + name;
}

// The rows of the Used by list as "name:image".
std::vector<std::string> usedBy(CProfileManagementDialog& d) {
  std::vector<std::string> out;
  for (int i = 0; i < d.m_usedByList->GetItemCount(); ++i)
    out.push_back(d.m_usedByList->GetItemText(i, 0) + ":" + std::to_string(d.m_usedByList->GetItemImage(i)));
  return out;
}

// Clicks a radio button on its indicator, as the operator does.
void clickRadio(QWidget* root, int id) {
  if (auto* r = t::control<QRadioButton>(root, id)) QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(8, r->height() / 2));
}

}  // namespace

class ProfileDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Devices of the four models and of another, out of order, under the root and behind a device.
    auto device = [&](const char* name, int model, CXelTreeItem* parent) {
      auto* d = new CZephDevice;
      d->SetDeviceModel(model);
      d->SetName(name);
      return parent->AddChild(d);
    };
    CXelTreeItem* z3 = device("zeph3", ModelZeph3, roots_.topology);
    device("zeph", ModelZeph, roots_.topology);
    device("morl", ModelMorl, z3);
    device("zeph2", ModelZeph2, roots_.topology);
    device("morl2", ModelMorl2, roots_.topology);
    device("morl-b", ModelMorl, roots_.topology);
    z3->AddChild(new CVpnSystem("host1", 0x0A000009, 0xFFFFFFFF, 6, 1));
    roots_.topology->AddChild(new CVpnSystem("lan", 0x0A010000, 0xFFFF0000, 6, 1));
    roots_.topology->AddChild(new CVpnSupervisor("sup", 0x0A00000A, 6, 1));
    roots_.topology->AddChild(new CVpnSystem("host2", 0x0A00000B, 0xFFFFFFFF, 6, 1));
  }
  void TearDown() override {
    NetworkProfileList().clear();
    HostSecurityProfileList().clear();
  }
  ModelState state_;
  ViewRoots roots_;
};

TEST_F(ProfileDialog, EmptyListsAsAlwaysAndTheFiltersOfEachKind) {
  CProfileManagementDialog d(nullptr);
  t::runModal(d, [&] {
    EXPECT_EQ(d.GetWindowText(), "Profiles Mangement");
    EXPECT_EQ(t::control<QRadioButton>(&d, IDC_VIEW_ZEPH_SECURITY)->text().toStdString(), "Security Policy ZEPH Profles ");
    EXPECT_TRUE(t::control<QRadioButton>(&d, IDC_VIEW_ALL_PROFILES)->isChecked());
    EXPECT_TRUE(t::control<QRadioButton>(&d, IDC_FILTER_ALL)->isChecked());
    ASSERT_EQ(d.m_profileList->GetColumnCount(), 3);
    EXPECT_EQ(d.m_profileList->GetColumnText(0), "Profile Name");
    EXPECT_EQ(d.m_profileList->GetColumnText(1), "Type");
    EXPECT_EQ(d.m_profileList->GetColumnText(2), "Description");
    EXPECT_EQ(d.m_profileList->GetColumnWidth(0),
              d.m_profileList->fontMetrics().horizontalAdvance("Profile Name") + 60);
    EXPECT_EQ(d.m_profileList->GetColumnWidth(1), d.m_profileList->GetColumnWidth(2));
    // Every view button and the three buttons without handler leave both lists empty.
    for (int id : {IDC_VIEW_NETWORK, IDC_VIEW_ZEPH_SECURITY, IDC_VIEW_HOST_SECURITY, IDC_VIEW_ALL_PROFILES}) clickRadio(&d, id);
    for (int id : {IDC_PROFILE_NEW, IDC_PROFILE_EDIT, IDC_PROFILE_DELETE}) t::click(&d, id);
    EXPECT_EQ(d.m_profileList->GetItemCount(), 0);
    EXPECT_TRUE(usedBy(d).empty());
    EXPECT_TRUE(d.isVisible());
    // The model filters need no profile; the radio values skip 4.
    clickRadio(&d, IDC_FILTER_MORL);
    EXPECT_EQ(d.m_usedByFilter, 1);
    EXPECT_EQ(usedBy(d), (std::vector<std::string>{"morl:53", "morl-b:53"}));
    clickRadio(&d, IDC_FILTER_ZEPH2);
    EXPECT_EQ(usedBy(d), std::vector<std::string>{"zeph2:32"});
    clickRadio(&d, IDC_FILTER_SYSTEMS);
    EXPECT_EQ(d.m_usedByFilter, 5);
    // A supervisor whose mask is all ones is a host too.
    EXPECT_EQ(usedBy(d), (std::vector<std::string>{"host1:7", "sup:7", "host2:7", "sup:8"}));
    clickRadio(&d, IDC_FILTER_SUBNETS);
    EXPECT_EQ(usedBy(d), std::vector<std::string>{"lan:6"});
    clickRadio(&d, IDC_FILTER_SUPERVISORS);
    EXPECT_EQ(d.m_usedByFilter, 7);
    EXPECT_EQ(usedBy(d), std::vector<std::string>{"sup:8"});
    // "All" without a profile: nothing to choose between devices and systems.
    clickRadio(&d, IDC_FILTER_ALL);
    EXPECT_TRUE(usedBy(d).empty());
    t::click(&d, nbx::ui::kIdOk);
  });
  EXPECT_FALSE(d.isVisible());
}

TEST_F(ProfileDialog, ProfilesOfEachKindListTheirObjects) {
  CVpnDeviceNetworkProfile network;
  network.m_name = "net";
  network.m_description = "the network one";
  CVpnHostSecurityProfile host;
  host.m_name = "hosts";
  NetworkProfileList().push_back(&network);
  HostSecurityProfileList().push_back(&host);
  CProfileManagementDialog d(nullptr);
  t::runModal(d, [&] {
    clickRadio(&d, IDC_VIEW_ALL_PROFILES);  // already checked: the click changes nothing
    clickRadio(&d, IDC_VIEW_NETWORK);
    ASSERT_EQ(d.m_profileList->GetItemCount(), 1);
    EXPECT_EQ(d.m_profileList->GetItemText(0, 1), "ZEPH Network");
    EXPECT_EQ(d.m_profileList->GetItemText(0, 2), "the network one");
    EXPECT_EQ(d.m_currentProfile, &network);
    // A device profile with "All": model after model, the other models left out.
    EXPECT_EQ(usedBy(d), (std::vector<std::string>{"morl:53", "morl-b:53", "zeph:20", "zeph2:32", "zeph3:49"}));
    clickRadio(&d, IDC_VIEW_ALL_PROFILES);
    ASSERT_EQ(d.m_profileList->GetItemCount(), 2);
    EXPECT_EQ(d.m_profileList->GetItemText(1, 1), "Host Security Policy");
    // Selecting the host profile turns the filters over to the systems.
    d.m_profileList->SetItemState(1, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
    EXPECT_EQ(d.m_currentProfile, &host);
    for (int id : {IDC_FILTER_MORL, IDC_FILTER_ZEPH, IDC_FILTER_ZEPH2}) EXPECT_FALSE(d.GetDlgItem(id)->isEnabled());
    for (int id : {IDC_FILTER_SYSTEMS, IDC_FILTER_SUBNETS, IDC_FILTER_SUPERVISORS}) EXPECT_TRUE(d.GetDlgItem(id)->isEnabled());
    EXPECT_EQ(usedBy(d), (std::vector<std::string>{"host1:7", "sup:7", "host2:7", "lan:6", "sup:8"}));
    d.grab().save(QString::fromStdString(artifact("profiles_management.png")));
    // The selection lost: no current profile, an empty Used by list.
    d.m_profileList->SetItemState(1, 0, nbx::ui::kLvisSelected);
    EXPECT_EQ(d.m_currentProfile, nullptr);
    EXPECT_TRUE(usedBy(d).empty());
    t::click(&d, nbx::ui::kIdOk);
  });
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(artifact("profiles_management.png"))));
}

TEST_F(ProfileDialog, MenuCommandsAndTemplateOnlyDialogs) {
  nbx::ui::CmdTarget& target = DocumentCommandTarget();
  for (int id : {ID_PROFILES_MANAGEMENT, ID_PROFILES_DEVICE_ASSOCIATIONS, ID_PROFILES_HOST_ASSOCIATIONS}) {
    nbx::ui::CmdUI ui(id);
    EXPECT_TRUE(target.OnCmdMsg(id, &ui)) << id;
    EXPECT_TRUE(ui.enabled) << id;
  }
  std::string caption;
  t::driveModals([&] { return target.OnCmdMsg(ID_PROFILES_MANAGEMENT, nullptr) ? 1 : 0; },
                 {[&](QWidget* w) {
                   caption = w->windowTitle().toStdString();
                   t::click(w, nbx::ui::kIdOk);
                 }});
  EXPECT_EQ(caption, "Profiles Mangement");
  // The two association commands open nothing (a window would be cancelled by the driver).
  for (int id : {ID_PROFILES_DEVICE_ASSOCIATIONS, ID_PROFILES_HOST_ASSOCIATIONS}) EXPECT_TRUE(target.OnCmdMsg(id, nullptr));
  CProfileNewDialog n;
  CProfileAssociationsDialog a;
  CProfileSelAssociation s;
  CProfileGroupAssociation g;
  CObjectsProfilesView v;
  EXPECT_EQ(n.windowTitle().toStdString(), "New Profile");
  EXPECT_EQ(a.windowTitle().toStdString(), "Profiles Associations");
  EXPECT_EQ(s.windowTitle().toStdString(), "Selective Association");
  EXPECT_EQ(g.windowTitle().toStdString(), "Group Association");
  EXPECT_EQ(v.windowTitle().toStdString(), "Objects with profiles View");
  EXPECT_NE(t::findControl(&n, IDC_CREATE_FROM_PROFILE), nullptr);
  EXPECT_NE(t::findControl(&a, IDC_GROUP_ASSOCIATION), nullptr);
  EXPECT_NE(t::findControl(&v, IDC_OBJECTS_PROFILES_LIST), nullptr);
}
