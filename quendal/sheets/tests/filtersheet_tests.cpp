// The device filter sheet opened by the views' "Edit filters" command and driven offscreen: the
// filter bytes after an apply, a read-only sheet that applies nothing, every box disabled in a domain
// of security level 3, a JXB without filters, and the device's one window shared with its property
// sheet both ways.
#include <QAbstractButton>
#include <QPointer>

#include <memory>

#include "app/commandids.h"
#include "loggedinuser.h"
#include "model/domain.h"
#include "model/zephdevice.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "sheets_fixture.h"
#include "sheetsdlg/filtersheet.h"

namespace {

namespace t = nbx::test;
namespace ui = nbx::ui;

// Opens the sheet the way a user does, through the selected item of the topology view, and turns
// the device's filters into a text that can be compared whole.
class FilterSheetTest : public SheetsTest {
 protected:
  // Runs "Edit filters" on the device's item of the topology view.
  CVpnFilterPropertySheet* EditFilters(CVpnDevice* d) {
    // The command acts on the view's selection, so the device's item has to be selected first.
    topology_->SelectItem(static_cast<ui::HTreeItem>(items_[d]->GetTreeItemHandle()));
    topology_->OnCmdMsg(ID_VIEW_EDIT_FILTERS, nullptr);
    Pump();
    // Null when no window opened and also when the device's window is of another kind. The
    // shared-window test uses the second case.
    return dynamic_cast<CVpnFilterPropertySheet*>(d->GetPropertySheet());
  }
  // One character per filter, so the position in the text is the filter's index.
  static std::string Filters(const CZephDevice& d) {
    std::string out;
    for (int i = 0; i < CZephDevice::kProtocolFilterCount; ++i) out += d.IsFilterApplied(i) ? '1' : '0';
    return out;
  }
};

TEST_F(FilterSheetTest, AppliedBoxesReachTheDeviceAndUnvisitedPagesWriteBackTheirValues) {
  CZephDevice* d = Installed("zeph", 1);
  d->SetArpFiltered(1);
  d->SetEchoReplyFiltered(0);
  // Cleared after the setters, so that the 1 expected at the end can come only from the apply.
  d->SetUpdateNeededFirst(0);
  const std::string before = Filters(*d);
  QPointer<CVpnFilterPropertySheet> s = EditFilters(d);
  ASSERT_TRUE(s);
  EXPECT_EQ("Filters - zeph (" + FormatIpAddress(d->GetMainAddress()) + ")", s->GetWindowText());
  EXPECT_EQ(std::vector<std::string>({"ICMP", "TCP/UDP", "Routing", "Miscellaneous"}), Tabs(*s));
  int n = 0;
  // Each page is made active before it is drawn, and n numbers the images 0 to 3 in tab order.
  for (ui::PropertyPage* p : {static_cast<ui::PropertyPage*>(&s->m_icmpPage), static_cast<ui::PropertyPage*>(&s->m_tcpUdpPage),
                              static_cast<ui::PropertyPage*>(&s->m_routingPage),
                              static_cast<ui::PropertyPage*>(&s->m_miscellaneousPage)}) {
    s->SetActivePage(p);
    Render(s, "filter_sheet_" + std::to_string(n++));
  }
  s->SetActivePage(&s->m_icmpPage);
  Pump();
  // The box starts clear because the filter was set to 0 above, so one click turns it on.
  t::click(&s->m_icmpPage, IDC_FILTER_ECHO_REPLY);
  Press(*s, ui::kIdOk);
  EXPECT_TRUE(s.isNull());
  EXPECT_EQ(1, d->IsEchoReplyFiltered());
  EXPECT_EQ(1, d->IsArpFiltered());
  // The expected text differs from the old one in a single place. Comparing all of it shows that
  // the other boxes were written back with the values they had.
  std::string expected = before;
  expected[CZephDevice::kFilterEchoReply] = '1';
  EXPECT_EQ(expected, Filters(*d));
  EXPECT_EQ(1, d->IsUpdateNeededFirst());
}

TEST_F(FilterSheetTest, ReadOnlySheetTogglesButAppliesNothing) {
  CZephDevice* d = Installed("zeph", 1);
  // The rights are taken away before the sheet opens, and the sheet then reports itself read-only.
  t::LogInUserWithRights(app_, {});
  const std::string before = Filters(*d);
  QPointer<CVpnFilterPropertySheet> s = EditFilters(d);
  ASSERT_TRUE(s);
  EXPECT_EQ(1, s->IsReadOnly());
  s->SetActivePage(&s->m_icmpPage);
  Pump();
  t::click(&s->m_icmpPage, IDC_FILTER_ECHO_REQUEST);
  // Discards whatever came before, so the next check sees the message from OK alone.
  Messages();
  Press(*s, ui::kIdOk);
  EXPECT_EQ(std::vector<unsigned>{IDS_FILTERS_READ_ONLY}, Messages());
  EXPECT_TRUE(s) << "the sheet stays open";
  EXPECT_EQ(before, Filters(*d));
  s->OnCommand(ui::kIdCancel, ui::kBnClicked);
  Pump();
  EXPECT_TRUE(s.isNull());
}

// The level also serves as the device's number and name ending, which keeps the two rounds apart.
// Level 6 is the counter-check that the boxes are not disabled everywhere.
TEST_F(FilterSheetTest, BoxesAreDisabledInADomainOfLevelThree) {
  for (std::uint16_t level : {3, 6}) {
    SCOPED_TRACE(level);
    CZephDevice* d = Installed("zeph" + std::to_string(level), level);
    CVpnDomain* domain = Domain("dom" + std::to_string(level), level);
    // AddChild returns the added domain, so the second call puts the device inside it. This must
    // precede opening the sheet, which takes the level from the device's domain.
    domainRoot()->AddChild(domain)->AddChild(d);
    QPointer<CVpnFilterPropertySheet> s = EditFilters(d);
    ASSERT_TRUE(s);
    s->SetActivePage(&s->m_routingPage);
    Pump();
    for (int id : {IDC_FILTER_GGP, IDC_FILTER_OSPF}) EXPECT_EQ(level != 3, s->m_routingPage.IsDlgItemEnabled(id));
    // The sheet is cancelled in each round so that none is left open for the next.
    s->OnCommand(ui::kIdCancel, ui::kBnClicked);
    Pump();
  }
}

TEST_F(FilterSheetTest, TheDevicesOneWindowIsSharedWithItsPropertySheet) {
  CZephDevice* d = Installed("zeph", 1);
  QPointer<CVpnFilterPropertySheet> filters = EditFilters(d);
  ASSERT_TRUE(filters);
  // Asking for the property sheet while the filters are open must leave the filter sheet in the
  // device's slot.
  d->OpenPropertySheet(0, 0, 0);
  Pump();
  EXPECT_EQ(filters.data(), dynamic_cast<CVpnFilterPropertySheet*>(d->GetPropertySheet()));
  EXPECT_EQ(nullptr, SheetOf(d));
  filters->OnCommand(ui::kIdCancel, ui::kBnClicked);
  Pump();
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  // Null here means that the slot holds the property sheet, not that it is empty; the next line
  // confirms it.
  EXPECT_EQ(nullptr, EditFilters(d));
  EXPECT_EQ(sheet.data(), SheetOf(d));
  // A JXB has no filter record: no sheet.
  auto jxb = std::make_unique<CVpnDevice>();
  jxb->SetName("jxb");
  // The call returns null and leaves the device's window slot empty, so a caller must be ready for
  // no sheet at all.
  EXPECT_EQ(nullptr, OpenFilterSheet(jxb.get(), 0));
  EXPECT_EQ(nullptr, jxb->GetPropertySheet());
}

}  // namespace
