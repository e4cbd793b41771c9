// The generated-classes dialog over a class list of each version mark, offscreen; its classes.log
// compared byte for byte with a fixture; Send and Cancel against a real Update task window.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/mainframe.h"
#include "app/frameparts.h"
#include "../dialogs_resource.h"
#include "dialogs_fixture.h"
#include "model/classlist.h"
#include "model/domain.h"
#include "platform/testing/gui.h"
#include "platform/tools/color_list_ctrl.h"
#include "platform/ui/frame.h"
#include "quendaltask/tasksdialog.h"
#include "sendingdlg/classlistdlg.h"

namespace {

namespace t = nbx::test;
using Rows = std::vector<std::vector<std::string>>;

// Reads the list through its own item text, cell by cell, so a test compares what is displayed and
// not the model. The from argument skips leading columns: the domain checks pass 1 and compare
// from the second column on.
Rows ClassRows(nbx::ui::ListCtrl* list, int from = 0) {
  Rows rows;
  for (int r = 0; r < list->GetItemCount(); ++r) {
    rows.emplace_back();
    for (int c = from; c < list->GetColumnCount(); ++c) rows.back().push_back(list->GetItemText(r, c));
  }
  return rows;
}

// Binary mode keeps line ends untranslated, which a byte for byte comparison needs. A file that
// can't be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds one class list that the tests share: two classes owned by d1 and one by d2, with marks
// -1, 1 and 2. The classes are plain heap objects; the list holds their pointers and TearDown
// deletes them.
class ClassListTest : public SendingDialogsTest {
 protected:
  void SetUp() override {
    SendingDialogsTest::SetUp();
    // This entry makes port 80 appear as "http (80)", while 443 has no name here and stays a bare
    // number.
    host_.app.services[80] = "http";
    d1_ = Device("d1", ModelZeph3, true, 0x0A000001);
    SetDeviceUpdateNeeded(*d1_);
    d2_ = Device("Z\xC3\xBCrich", ModelZeph2, true, 0x0A000002);
    // d1: an Any System class in the virtual domains 1 and 3, and a class of d2 in every domain
    // with a port list; d2: a host class named after d1's address.
    CVpnClass* any = Class(d1_, 0, 0xFFFFFFFF, 3, '2', -1);
    any->reserved = 1;
    any->peerAddress = 0x0A000001;
    // Shown as four hexadecimal digits, so 0x1A is expected as "001A".
    any->spi = 0x1A;
    any->mtu = 1400;
    any->compress = 1;
    any->portMode = 1;
    any->AddDomain(1);
    any->AddDomain(3);
    CVpnClass* web = Class(d1_, 0xC0A80100, 0xFF, 7, 'B', 1);
    web->object = d2_;
    web->spi = 0xBEEF;
    web->allProtocols = 1;
    web->AddDomain(CVpnClass::kAllDomains);
    CPortList ports;
    // Ascending as numbers, but the dialog is expected to list "443" before "http (80)", so the
    // order of the displayed text is what counts.
    ports.ports = {80, 443};
    list_.AssignPorts(d1_, web, ports);
    Class(d2_, 0x0A000001, 0, 0, 'A', 2);
  }
  // The classes must be deleted before RemoveAll, because the list holds the only pointers to them
  // that are left by then. The base class is torn down last, after the list is empty.
  void TearDown() override {
    list_.ForEachEntry([](CVpnClassList::Key, CVpnClass* c) {
      delete c;
      return 1;
    });
    list_.RemoveAll();
    list_.ClearPortMaps();
    SendingDialogsTest::TearDown();
  }
  // Appends the class before returning it, so callers fill in the remaining fields through the
  // returned pointer. The mark goes into slot, which decides the row colour: -1 black, 1 red, 2
  // blue. The caller must not delete the result, as TearDown does.
  CVpnClass* Class(CZephDevice* owner, std::uint32_t address, std::uint32_t inverse, std::uint16_t security, char side,
                   int mark) {
    auto* c = new CVpnClass;
    c->address = address;
    c->inverseMask = inverse;
    c->security = security;
    c->side = side;
    c->slot = mark;
    list_.AppendDeviceClass(owner, c);
    return c;
  }
  CVpnClassList list_;
  TestDevice* d1_ = nullptr;
  TestDevice* d2_ = nullptr;
};

TEST_F(ClassListTest, ColumnsColoursDomainsAndTheTypedDeviceName) {
  const std::uint32_t kDomainColour = 0x00336699;
  host_.app.securityColors[3] = kDomainColour;
  const std::uint32_t north = 40;
  // Declared before the dialog, so it is destroyed after it and stays valid while the dialog shows
  // it.
  CVpnDomain domain("North", 6, &north);
  // A second class for d2, which brings the total to four: two of d1 and two of d2.
  CVpnClass* inNorth = Class(d2_, 0x0A000100, 0xFF, 6, 'A', -1);
  inNorth->AddDomain(2);
  inNorth->AddDomain(north);

  CClassListDialog d(&list_, nullptr);
  ASSERT_TRUE(d.Create());
  d.ShowWindow(true);
  EXPECT_EQ("Generated classes", d.GetWindowText());
  EXPECT_FALSE(d.IsDlgItemVisible(1045));
  EXPECT_LT(d.height(), d.FullWindowRect().Height()) << "the window ends above the notes box";
  EXPECT_EQ("Total: 4 classes", d.GetDlgItemText(nbx::sendingdlg::IDC_CLASSES_TOTAL));
  EXPECT_EQ((std::vector<std::string>{"d1 (modified)", "Z\xC3\xBCrich"}),
            (std::vector<std::string>{d.DeviceBox()->itemText(0).toStdString(), d.DeviceBox()->itemText(1).toStdString()}));

  ColorCListCtrl* classes = d.Classes();
  EXPECT_EQ("All_IP_securization", classes->GetColumnText(9));
  EXPECT_LE(104, classes->GetColumnWidth(9));  // the template's width, widened to the heading
  // The first row has address 0 with an all-ones inverse mask, hence "Any System" and a zero mask.
  // Side '2' is shown as "A/B", and the two yes/no columns follow compress and allProtocols.
  EXPECT_EQ((Rows{{"Any System", "000.000.000.000", "000.000.000.000", "C+", "A/B", "010.000.000.001", "001A", "1400",
                   "yes", "no", "A"},
                  {"Z\xC3\xBCrich", "192.168.001.000", "255.255.255.000", "E", "B", "000.000.000.000", "BEEF", "0", "no",
                   "yes", "A"}}),
            ClassRows(classes));
  // Counts the selected device's classes only, unlike the total of 4 above.
  EXPECT_EQ("2 classes", d.GetDlgItemText(nbx::sendingdlg::IDC_CLASSES_COUNT));
  // Colours by version mark: all versions black, version 1 red (selected on red).
  EXPECT_EQ(0x000000u, classes->GetLineColor(0));
  // Colours keep red in the low byte, so 0x0000FF is red and 0xFF0000, expected further down, is
  // blue.
  EXPECT_EQ(0x0000FFu, classes->GetLineColor(1));
  EXPECT_EQ(0x0000FFu, classes->GetLineHighlightBgColor(1));
  // Row 0 selected: its virtual domains.
  EXPECT_EQ((Rows{{"VirtualForward", "Forward", "Undefined...", "Undefined..."},
                  {"VirtualTransparentForward", "Forward", "Undefined...", "Undefined..."}}),
            ClassRows(d.Domains(), 1));
  EXPECT_EQ(Qt::Unchecked, d.PortLists()->item(0)->checkState());
  EXPECT_TRUE(nbx::ui::renderToPng(&d, Artifact("generated-classes.png")));

  // Selecting the other row must refill the domain list and the port list check marks. A class in
  // every domain gives one "AllDomains" row instead of one row for each domain.
  classes->SetItemState(1, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  EXPECT_EQ((Rows{{"AllDomains", "Undefined...", "Undefined...", "Undefined..."}}), ClassRows(d.Domains(), 1));
  ASSERT_EQ(1, d.PortLists()->count());
  EXPECT_EQ(Qt::Checked, d.PortLists()->item(0)->checkState());
  // The check mark shows that the class uses the port list; it is the selection that fills the
  // list of ports.
  d.PortLists()->item(0)->setSelected(true);
  EXPECT_EQ((std::vector<std::string>{"443", "http (80)"}), Texts(d.Ports())) << "sorted";

  // The typed name without its suffix; the other device's version 2 class is blue.
  QLineEdit* typed = d.DeviceBox()->lineEdit();
  // Selecting the old text first makes the keystrokes replace "d1 (modified)" instead of adding to
  // it.
  typed->selectAll();
  QTest::keyClicks(typed, "d1");
  EXPECT_EQ(d1_, d.SelectedDevice());
  d.DeviceBox()->setCurrentIndex(1);
  // Qt emits a combo box's activated signal only for a choice by the user, so the test calls the
  // handler itself after setting the index in code.
  d.OnSelChangeDevice();
  EXPECT_EQ(d2_, d.SelectedDevice());
  ASSERT_EQ(2, classes->GetItemCount());
  EXPECT_EQ("d1", classes->GetItemText(0, 0)) << "named after the device with that address";
  EXPECT_EQ(0xFF0000u, classes->GetLineColor(0));
  // Row 1 is the class added in this test, in domain 2 and in "North", so one virtual and one
  // defined domain can be compared side by side.
  classes->SetItemState(1, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  const Rows domains = ClassRows(d.Domains(), 1);
  ASSERT_EQ(2u, domains.size());
  EXPECT_EQ((std::vector<std::string>{"VirtualSecureAdmin", "Tunnel-AES", "Undefined...", "Undefined..."}), domains[0]);
  EXPECT_EQ("North", domains[1][0]);
  EXPECT_EQ("meshy", domains[1][3]);
  EXPECT_EQ(45, d.Domains()->GetItemImage(1));
  EXPECT_EQ(kDomainColour, d.Domains()->GetLineColor(1));
  EXPECT_FALSE(d.Domains()->GetLineColor(0)) << "the virtual domains keep the list's colours";

  // Enter does nothing.
  QTest::keyClick(&d, Qt::Key_Return);
  EXPECT_EQ(CClassListDialog::AnswerNone, d.GetAnswer());
  EXPECT_TRUE(d.isVisible());
  t::click(&d, nbx::sendingdlg::IDC_CLASSES_SEND);
  EXPECT_EQ(CClassListDialog::AnswerSend, d.GetAnswer());
}

TEST_F(ClassListTest, ClassesLogMatchesTheFixtureAndTheBoxShowsTheChosenDeviceAgain) {
  // The directory has to exist before the write; the last part of this test shows that without it
  // no log appears.
  std::filesystem::create_directories(home_.home() + "/VQlog");
  CClassListDialog d(&list_, nullptr);
  ASSERT_TRUE(d.Create());
  // Choosing the second device first makes the later checks meaningful: after writing, the box
  // must still show d2 and not have gone back to the first entry.
  d.DeviceBox()->setCurrentIndex(1);
  d.OnSelChangeDevice();
  t::click(&d, nbx::sendingdlg::IDC_CLASSES_WRITE);
  EXPECT_EQ(ReadFile(std::string(NBX_SENDING_DIALOGS_FIXTURES) + "/classes.log"),
            ReadFile(home_.home() + "/VQlog/classes.log"));
  EXPECT_EQ(2, d.DeviceBox()->count()) << "each device once";
  EXPECT_EQ(d2_, d.SelectedDevice());
  EXPECT_EQ("d1", d.Classes()->GetItemText(0, 0));

  // A file that cannot be written gives nothing and no message.
  std::filesystem::remove_all(home_.home() + "/VQlog");
  t::click(&d, nbx::sendingdlg::IDC_CLASSES_WRITE);
  EXPECT_FALSE(std::filesystem::exists(home_.home() + "/VQlog/classes.log"));
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(ClassListTest, CancelAndTheCloseRequestStopTheUpdateTaskWindow) {
  QWidget frame;
  ASSERT_TRUE(CreateTaskWindows(&frame));
  CQuendalTasksDialog* update = GetUpdateTasksDialog();
  ASSERT_NE(nullptr, update);
  for (bool closeRequest : {false, true}) {
    // The first pass leaves the task window stopped. Without the reset, the second pass would
    // start stopped and prove nothing about the close request.
    update->Reset();
    update->EnableStop(1);
    CClassListDialog d(&list_, nullptr);
    ASSERT_TRUE(d.Create());
    d.ShowWindow(true);
    EXPECT_FALSE(update->IsStopped());
    if (closeRequest)
      d.close();
    else
      t::click(&d, nbx::ui::kIdCancel);
    EXPECT_EQ(CClassListDialog::AnswerCancel, d.GetAnswer());
    EXPECT_TRUE(update->IsStopped()) << closeRequest;
  }
  // Called while the frame, a local of this test, still exists.
  DestroyTaskWindows();
}

// The phase's display: the dialog comes up over the user-interface thread while the caller waits,
// and its answer comes back.
TEST_F(ClassListTest, ShowClassListWaitsForTheAnswer) {
  int answer = -1;
  t::forEachModal([] {}, [](QWidget*) {});
  // Queued before the blocking call, since ShowClassList returns only once the dialog is answered.
  // The click runs from the event loop that turns during that wait, and it has to look for the
  // dialog among the top-level widgets because the caller gets no pointer to it.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = dynamic_cast<CClassListDialog*>(w); d && d->isVisible())
        t::click(d, nbx::sendingdlg::IDC_CLASSES_SEND);
  });
  answer = ShowClassList(nullptr, &list_);
  EXPECT_EQ(CClassListDialog::AnswerSend, answer);
}

}  // namespace
