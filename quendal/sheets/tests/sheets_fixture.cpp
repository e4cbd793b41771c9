/*
 * Puts devices into the topology tree, opens their property sheets and drives them with simulated
 * keys and button commands. A test installs a device, opens its sheet, types into a page and
 * presses a button, then reads the message ids the presenter recorded. Qt queues much of this
 * work, so the event loop is run between steps.
 */
#include "sheets_fixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>

#include <filesystem>

#include "platform/testing/fixture.h"

void SheetsTest::SetUp() {
  ViewWorldTest<SheetsHost>::SetUp();
  MakeViews(true);
}

void SheetsTest::TearDown() {
  // The object windows go first and their queued events are run, while the world of the base
  // fixture still stands.
  CloseAllObjectWindows(1);
  Pump();
  ViewWorldTest<SheetsHost>::TearDown();
}

CZephDevice* SheetsTest::Installed(const std::string& name, std::uint32_t n, int model) {
  CZephDevice* d = Device(name, n, model);
  if (!d) return nullptr;
  d->SetInstalled(1);
  // Interface B in a subnet of its own: a router.
  d->SetInterfaceBAddress(0x0B800000u + n * 8 + 2);
  items_[d] = DocumentRoot(RootSlotTopology)->AddChild(d);
  topology_->OnInitialUpdate();
  topology_->expandAll();
  return d;
}

COsmalDevice* SheetsTest::InstalledHalvex(const std::string& name, std::uint32_t host) {
  COsmalConf conf(2);
  conf.SetName(name);
  // Port indexes start at 0 while the m_id values start at 1.
  COsmalPort& a = *conf.GetPort(0);
  a.m_id = 1;
  a.m_interfaceA = 1;
  a.m_address = 0x7F3A0000u + host;
  a.m_mask = 0xFFFFFF00u;
  a.m_admin = a.m_superv = {1, a.m_address, a.m_mask};
  COsmalPort& b = *conf.GetPort(1);
  b.m_id = 2;
  b.m_interfaceB = 1;
  b.m_address = 0xAC140001u + (host << 8);
  b.m_mask = 0xFFFFFF00u;
  b.m_ipsec = {1, b.m_address, b.m_mask};
  conf.m_flagA[0] = 1;  // the editor's administration mark
  // The roles are held on the port and again on the configuration; both are filled from the same
  // port fields so that they agree.
  conf.m_adminAddress = conf.m_supervisionAddress = a.m_address;
  conf.m_adminMask = conf.m_supervisionMask = a.m_mask;
  conf.m_ipsecAddress = b.m_address;
  conf.m_ipsecMask = b.m_mask;
  auto* d = new COsmalDevice(conf);
  d->SetName(name);
  d->SetInstalled(1);
  items_[d] = DocumentRoot(RootSlotTopology)->AddChild(d);
  topology_->OnInitialUpdate();
  topology_->expandAll();
  return d;
}

CZephDevicePropertySheet* SheetsTest::SheetOf(CVpnObject* object) {
  // Null when the object has no sheet or one of another type.
  return dynamic_cast<CZephDevicePropertySheet*>(object->GetPropertySheet());
}

CZephDevicePropertySheet* SheetsTest::Open(CZephDevice* device) {
  device->OpenPropertySheet(0, 0, 0);
  Pump();
  return SheetOf(device);
}

std::vector<std::string> SheetsTest::Tabs(nbx::ui::PropertySheet& sheet) {
  std::vector<std::string> out;
  for (int i = 0; i < sheet.GetPageCount(); ++i) out.push_back(sheet.GetPage(i)->GetCaption());
  return out;
}

void SheetsTest::TypeOn(nbx::ui::PropertySheet& sheet, nbx::ui::PropertyPage& page, int id, const std::string& text) {
  sheet.SetActivePage(&page);
  Pump();
  // A multi-line edit is emptied by hand before the typing, then the function returns so that the
  // line-edit path does not type the text twice.
  if (auto* multi = nbx::test::findControl<QPlainTextEdit>(&page, id)) {
    multi->setFocus();
    multi->selectAll();
    QTest::keyClick(multi, Qt::Key_Delete);
    QTest::keyClicks(multi, QString::fromStdString(text));
    return;
  }
  nbx::test::keyIn(&page, id, text);
  // An empty text yields no key presses, so a Delete is what clears the line edit.
  if (text.empty())
    if (auto* e = nbx::test::control<QLineEdit>(&page, id)) QTest::keyClick(e, Qt::Key_Delete);
}

void SheetsTest::Press(nbx::ui::PropertySheet& sheet, int id) {
  sheet.OnCommand(id, nbx::ui::kBnClicked);
  Pump();
}

void SheetsTest::Pump() {
  // Handling one event can post others, hence several passes; the count is fixed and does not wait
  // for idleness.
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

std::vector<unsigned> SheetsTest::Messages() {
  std::vector<unsigned> out;
  const auto records = state_.presenter.records();
  // With 3 records and seen_ at 1, records 1 and 2 are returned and seen_ becomes 3, so an
  // immediate second call returns nothing.
  for (std::size_t i = seen_; i < records.size(); ++i) out.push_back(records[i].message.stringId);
  seen_ = records.size();
  return out;
}

std::string SheetsTest::Artifact(const std::string& name) {
  const std::string folder = nbx::test::buildDir() + "/artifacts/sheets_tests";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

void SheetsTest::Render(QWidget* w, const std::string& name) {
  Pump();
  EXPECT_TRUE(w->grab().save(QString::fromStdString(Artifact(name + ".png"))));
}
