// The device and file choice of a push: the moves between the lists, the Update button, the order of
// the results, and the empty store or device list that ends it.
#include <gtest/gtest.h>

#include <QListWidget>

#include "app/paths.h"
#include "app/quendalapp.h"
#include "certificates/dialogs/devicefileupdaterdialog.h"
#include "certificates/resource.h"
#include "certificates/stores.h"
#include "model/osmaldevice.h"
#include "platform/base/paths.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/presenter.h"

namespace ui = nbx::ui;
using namespace nbx::certificates;

namespace {

// The candidates given, in place of those of the open document.
class TestUpdaterDialog : public DeviceFileUpdaterDialog {
 public:
  explicit TestUpdaterDialog(std::vector<CVpnDevice*> devices) : m_candidates(std::move(devices)) {}

 protected:
  std::vector<CVpnDevice*> CandidateDevices() const override { return m_candidates; }

 private:
  std::vector<CVpnDevice*> m_candidates;
};

QListWidget* ListBox(QWidget* w, int id) { return nbx::test::control<QListWidget>(w, id); }
bool IsEnabled(QWidget* w, int id) { return nbx::test::control<QWidget>(w, id)->isEnabled(); }
void SelectRows(QListWidget* list, std::initializer_list<int> rows) {
  list->clearSelection();
  for (int r : rows) list->item(r)->setSelected(true);
}

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nbx::paths::makeDirs(GetUserObjectsDirectory()));
    CACertificateList certs;
    for (const char* n : {"A", "B", "C"})
      certs.push_back(std::make_unique<CACertificate>(std::string("/copies/") + n, n, "", "", "", "", "", "", "", ""));
    ASSERT_EQ(SaveCaCertificateStore(certs, 0), 1);
    for (int i = 0; i < 3; ++i) devices.emplace_back(new COsmalDevice(0));
  }
  std::vector<CVpnDevice*> Devices() const {
    std::vector<CVpnDevice*> out;
    for (const auto& d : devices) out.push_back(d.get());
    return out;
  }
  std::vector<unsigned> Ids() const {
    std::vector<unsigned> ids;
    for (const auto& m : presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
  nbx::test::TempHome home;
  ui::ScriptedPresenter presenter;
  ui::PresenterScope scope{presenter};
  CQuendalApp app;
  std::vector<std::unique_ptr<COsmalDevice>> devices;
};

TEST_F(Updater, MovesAndTheSelectionsInOrder) {
  TestUpdaterDialog d(Devices());
  d.SetKind(0);
  const int result = nbx::test::runModal(d, [&] {
    EXPECT_EQ(d.GetWindowText(), "Update CA Certificates");
    EXPECT_EQ(d.GetDlgItemText(IDC_UPDATER_ITEMS_GROUP), "CA Certificate list ");
    QListWidget* items = ListBox(&d, IDC_UPDATER_ITEMS_AVAILABLE);
    ASSERT_EQ(items->count(), 3);
    EXPECT_EQ(items->item(2)->text().toStdString(), "C");
    EXPECT_FALSE(IsEnabled(&d, IDC_UPDATER_UPDATE));
    EXPECT_FALSE(IsEnabled(&d, IDC_UPDATER_DEVICES_ADD));

    // Add All twice leaves each device once; Remove All brings them back.
    nbx::test::click(&d, IDC_UPDATER_DEVICES_ADD_ALL);
    nbx::test::click(&d, IDC_UPDATER_DEVICES_ADD_ALL);
    EXPECT_EQ(ListBox(&d, IDC_UPDATER_DEVICES_SELECTED)->count(), 3);
    EXPECT_EQ(ListBox(&d, IDC_UPDATER_DEVICES_AVAILABLE)->count(), 0);
    EXPECT_FALSE(IsEnabled(&d, IDC_UPDATER_UPDATE)) << "no item chosen yet";
    nbx::test::click(&d, IDC_UPDATER_DEVICES_REMOVE_ALL);
    EXPECT_EQ(ListBox(&d, IDC_UPDATER_DEVICES_AVAILABLE)->count(), 3);

    // The third device, then the first: the results follow the Selected list.
    SelectRows(ListBox(&d, IDC_UPDATER_DEVICES_AVAILABLE), {2});
    nbx::test::click(&d, IDC_UPDATER_DEVICES_ADD);
    SelectRows(ListBox(&d, IDC_UPDATER_DEVICES_AVAILABLE), {0});
    nbx::test::click(&d, IDC_UPDATER_DEVICES_ADD);
    // C and A chosen, A moved back and chosen again: its record is kept.
    SelectRows(items, {0, 2});
    nbx::test::click(&d, IDC_UPDATER_ITEMS_ADD);
    QListWidget* chosen = ListBox(&d, IDC_UPDATER_ITEMS_SELECTED);
    ASSERT_EQ(chosen->count(), 2);
    SelectRows(chosen, {0});
    nbx::test::click(&d, IDC_UPDATER_ITEMS_REMOVE);
    SelectRows(items, {1});
    nbx::test::click(&d, IDC_UPDATER_ITEMS_ADD);
    EXPECT_EQ(items->count(), 1);
    EXPECT_TRUE(IsEnabled(&d, IDC_UPDATER_UPDATE));
    nbx::test::click(&d, IDC_UPDATER_UPDATE);
  });
  EXPECT_EQ(result, ui::kIdOk);
  EXPECT_EQ(d.m_selectedDevices, (std::vector<CVpnDevice*>{devices[2].get(), devices[0].get()}));
  EXPECT_EQ(d.m_selectedFiles, (std::vector<std::string>{"/copies/C", "/copies/A"}));
  EXPECT_TRUE(presenter.messages().empty());
}

TEST_F(Updater, AnEmptyStoreOrNoDeviceEndsTheChoice) {
  struct Case {
    int kind;
    bool withDevices;
    unsigned message;
  } cases[] = {{1, true, IDS_NO_CRL}, {3, true, IDS_NO_OCSP_CERTIFICATE}, {0, false, IDS_NO_VPN_DEVICES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    presenter.clear();
    TestUpdaterDialog d(c.withDevices ? Devices() : std::vector<CVpnDevice*>{});
    d.SetKind(c.kind);
    EXPECT_EQ(d.DoModal(), ui::kIdCancel);
    EXPECT_EQ(Ids(), (std::vector<unsigned>{c.message}));
  }
  // Devices of the open document that are not Halvex, installed and keyed are never candidates.
  EXPECT_TRUE(DeviceFileUpdaterDialog::LoadDevices().empty());
}

}  // namespace
