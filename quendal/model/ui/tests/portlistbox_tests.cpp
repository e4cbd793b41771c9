// The port list boxes on real list widgets.
#include "model/ui/portlistbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/host.h"
#include "model/services.h"
#include "platform/ui/dialog.h"

namespace {

constexpr int kPortsList = 1040;  // the list control of the exchange tests

// The flag defaults to 1, so a test that passes 0 can tell a kept flag from a reset one.
CPortList ports(std::vector<std::uint16_t> p, int allowed = 1) {
  CPortList l;
  l.ports = std::move(p);
  l.allowed = allowed;
  return l;
}

// Compares label and port together, so a right text with wrong item data still fails.
struct Item {
  std::string text;
  std::uintptr_t data;
  bool operator==(const Item&) const = default;
};

std::vector<Item> items(const QListWidget& list) {
  std::vector<Item> out;
  for (int i = 0; i < list.count(); ++i)
    out.push_back({list.item(i)->text().toStdString(), nbx::ui::itemData(&list, i)});
  return out;
}

// Replaces any earlier selection, so an empty rows vector selects nothing. Multi-selection is
// needed because in single-selection mode selecting a second row would drop the first.
void select(QListWidget& list, std::vector<int> rows) {
  list.setSelectionMode(QAbstractItemView::MultiSelection);
  list.clearSelection();
  for (int r : rows) list.item(r)->setSelected(true);
}

// Gives each test the same three services. The table belongs to the shared application defaults,
// so the former one is saved first and put back afterwards; otherwise later tests would see these
// entries.
class PortListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = DefaultAppValues().services;
    // The map is ordered by port, which is why the expected lists run 21, 80, 443.
    DefaultAppValues().services = {{21, "ftp"}, {80, "http"}, {443, "https"}};
  }
  void TearDown() override { DefaultAppValues().services = saved_; }

  QListWidget a, b;

 private:
  std::map<std::uint16_t, std::string> saved_;
};

TEST_F(PortListBoxTest, FillServicesEmptiesAndListsEveryServiceWithItsPort) {
  // The stale item would raise the count to 4 if filling didn't empty the list first.
  nbx::ui::addStringWithData(&a, "stale", 1);
  EXPECT_EQ(FillServicesListBox(&a), 3);
  EXPECT_EQ(items(a), (std::vector<Item>{{"ftp (21)", 21}, {"http (80)", 80}, {"https (443)", 443}}));
  EXPECT_TRUE(a.updatesEnabled());
}

TEST_F(PortListBoxTest, FillPortsKeepsListOrderAndNamesUnknownPortsByNumber) {
  nbx::ui::addStringWithData(&a, "stale", 1);
  // Port 8080 has no entry in the table, so its label is the bare number. The ports are neither
  // sorted nor grouped: 443 stays ahead of 21.
  EXPECT_EQ(FillPortsListBox(&a, ports({443, 8080, 21})), 3);
  EXPECT_EQ(items(a), (std::vector<Item>{{"https (443)", 443}, {"8080", 8080}, {"ftp (21)", 21}}));
  EXPECT_EQ(FillPortsListBox(&a, ports({})), 0);
  EXPECT_EQ(a.count(), 0);
}

TEST_F(PortListBoxTest, RedrawingStateIsRestoredAfterFilling) {
  // Starting with redrawing off tells restoring the state from simply turning it on.
  a.setUpdatesEnabled(false);
  FillPortsListBox(&a, ports({80}));
  EXPECT_FALSE(a.updatesEnabled());
}

TEST_F(PortListBoxTest, SplitServicesFollowsTheChosenPortList) {
  struct Case {
    int which;
    std::vector<std::uint16_t> first, second;
    std::vector<std::uintptr_t> inFirst, inSecond;
  };
  // Port 9999 is no service, so it appears in neither list: the services table decides what is
  // shown and the port lists only decide where.
  const Case cases[] = {
      {1, {80, 9999}, {21}, {80}, {21, 443}},     // the first list decides; the second is ignored
      {2, {80}, {21, 443}, {80}, {21, 443}},      // the second list decides
      {0, {21}, {443}, {21, 80}, {443}},          // any other value: the second list decides
      {1, {}, {}, {}, {21, 80, 443}},
      {2, {}, {}, {21, 80, 443}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    // Both lists also still hold the previous case's items here, and the split has to clear those
    // as well.
    nbx::ui::addStringWithData(&a, "stale", 1);
    nbx::ui::addStringWithData(&b, "stale", 1);
    EXPECT_EQ(SplitServicesListBoxes(&a, &b, c.which, ports(c.first), ports(c.second)), 3);
    std::vector<std::uintptr_t> got1, got2;
    for (const Item& i : items(a)) got1.push_back(i.data);
    for (const Item& i : items(b)) got2.push_back(i.data);
    EXPECT_EQ(got1, c.inFirst);
    EXPECT_EQ(got2, c.inSecond);
  }
  // The last case put every service in the first list, so its first row shows that label and port
  // go together.
  EXPECT_EQ(items(a)[0], (Item{"ftp (21)", 21}));
}

TEST_F(PortListBoxTest, CopyAddsSelectedItemsTheTargetLacksWithTheirData) {
  FillServicesListBox(&a);
  FillPortsListBox(&b, ports({80}));
  select(a, {0, 1});
  // Rows 0 and 1 are ftp and http. The target already has http, so only ftp is added, after the
  // existing item.
  EXPECT_EQ(CopySelectedItems(&b, &a), 1);
  EXPECT_EQ(items(b), (std::vector<Item>{{"http (80)", 80}, {"ftp (21)", 21}}));
  EXPECT_EQ(a.count(), 3);
  select(a, {});
  EXPECT_EQ(CopySelectedItems(&b, &a), 0);
}

TEST_F(PortListBoxTest, CopyMatchesTextExactly) {
  nbx::ui::addStringWithData(&a, "HTTP (80)", 80);
  nbx::ui::addStringWithData(&a, "http (80)", 80);
  nbx::ui::addStringWithData(&b, "http (80)", 80);
  select(a, {0, 1});
  // Both items carry port 80, yet the upper-case one is added: the text decides, not the port.
  EXPECT_EQ(CopySelectedItems(&b, &a), 1);
  EXPECT_EQ(items(b), (std::vector<Item>{{"http (80)", 80}, {"HTTP (80)", 80}}));
}

TEST_F(PortListBoxTest, MoveRemovesEverySelectedSourceItemAndCountsOnlyTheAdded) {
  FillServicesListBox(&a);
  FillPortsListBox(&b, ports({443}));
  select(a, {0, 2});
  // Rows 0 and 2 are ftp and https. The target has https already, so one item is added while two
  // leave the source.
  EXPECT_EQ(MoveSelectedItems(&b, &a), 1);
  EXPECT_EQ(items(a), (std::vector<Item>{{"http (80)", 80}}));
  EXPECT_EQ(items(b), (std::vector<Item>{{"https (443)", 443}, {"ftp (21)", 21}}));
}

TEST_F(PortListBoxTest, DeleteRemovesTheSelectedItems) {
  FillPortsListBox(&a, ports({1, 2, 3, 4, 5}));
  // These rows hold ports 1, 3 and 5. Deleting from the top would shift the rows: after row 0
  // goes, row 2 holds 4 instead of 3.
  select(a, {0, 2, 4});
  EXPECT_EQ(DeleteSelectedItems(&a), 3);
  EXPECT_EQ(items(a), (std::vector<Item>{{"2", 2}, {"4", 4}}));
  // The selected items are gone and the remaining two were never selected, so a second call finds
  // nothing.
  EXPECT_EQ(DeleteSelectedItems(&a), 0);
  EXPECT_EQ(a.count(), 2);
}

TEST_F(PortListBoxTest, ExchangeLoadsLabelsAndSavesTheItemsPortsKeepingTheFlag) {
  nbx::ui::Dialog d;
  auto list = d.addControl(kPortsList, new QListWidget(&d));
  CPortList l = ports({80, 8080, 21}, 0);
  nbx::ui::DataExchange load(&d, false);
  ExchangePortsListBox(load, kPortsList, l);
  EXPECT_EQ(items(*list), (std::vector<Item>{{"http (80)", 80}, {"8080", 8080}, {"ftp (21)", 21}}));

  // Row 1 is 8080. Removing it and appending 443 leaves 80, 21, 443, which shows that saving
  // follows the list's present order and not the ports it was loaded with.
  select(*list, {1});
  DeleteSelectedItems(list);
  nbx::ui::addStringWithData(list, "https (443)", 443);
  nbx::ui::DataExchange save(&d, true);
  ExchangePortsListBox(save, kPortsList, l);
  EXPECT_EQ(l.ports, (std::vector<std::uint16_t>{80, 21, 443}));
  EXPECT_EQ(l.allowed, 0);

  // Saving from an emptied list must shrink the port list to nothing, not keep its old ports.
  list->clear();
  ExchangePortsListBox(save, kPortsList, l);
  EXPECT_TRUE(l.ports.empty());
}

TEST_F(PortListBoxTest, ExchangeWithoutTheControlLeavesThePortList) {
  nbx::ui::Dialog d;
  CPortList l = ports({80});
  // The dialog has no controls, so even a save must keep port 80 instead of treating the absent
  // list as an empty one.
  nbx::ui::DataExchange save(&d, true);
  ExchangePortsListBox(save, kPortsList, l);
  EXPECT_EQ(l.ports, (std::vector<std::uint16_t>{80}));
}

}  // namespace
