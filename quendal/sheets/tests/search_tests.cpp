// The search over both trees built by the views: the walk, its passages between the views, the
// three matchers, the dialog's fields and messages, and F3 from a view with nothing selected.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>

#include "app/commandids.h"
#include "model/find.h"
#include "platform/base/address.h"
#include "sheets/search.h"
#include "app/accessors.h"
#include "sheets_fixture.h"
#include "sheetsdlg/searchdialog.h"

namespace {

class SearchTest : public SheetsTest {
 protected:
  void SetUp() override {
    SheetsTest::SetUp();
    z0_ = Installed("z0", 1, ModelZeph);
    z1_ = Installed("z1", 2, ModelZeph3);
    z0_->SetSerialNumber("ABC-0");
    z1_->SetSerialNumber("ABC-1");
    z0_->SetAdminAddress(0);
    sys_ = System("sys-1", 5);
    items_[z1_]->AddChild(sys_);
    domain1_ = Domain("d1");
    CXelTreeItem* d = domainRoot()->AddChild(domain1_);
    d->AddChild(z1_)->AddChild(sys_);
    for (CQuendalTreeView* v : {static_cast<CQuendalTreeView*>(topology_.get()), static_cast<CQuendalTreeView*>(domain_.get())}) {
      v->OnInitialUpdate();
      v->expandAll();
    }
  }
  // The control item of the object in the view (null when the view does not show it).
  static CSearchItem ItemOf(CQuendalTreeView& v, CXelObject* o) {
    for (nbx::ui::HTreeItem h = v.GetRootItem(); h; h = WalkTreeItem(v, h, false))
      if (CXelTreeItem* x = v.GetXelTreeItem(h); x && x->GetObject() == o) return h;
    return nullptr;
  }
  static CSearchItem LastOf(CQuendalTreeView& v) { return GetLastTreeItem(v, nullptr); }
  static CXelObject* SelectedIn(CQuendalTreeView& v) {
    nbx::ui::HTreeItem h = v.GetSelectedItem();
    CXelTreeItem* x = h ? v.GetXelTreeItem(h) : nullptr;
    return x ? x->GetObject() : nullptr;
  }
  void ClearSelections() {
    for (CQuendalTreeView* v : {static_cast<CQuendalTreeView*>(topology_.get()), static_cast<CQuendalTreeView*>(domain_.get())})
      v->SelectItem(nullptr);
  }

  CZephDevice* z0_ = nullptr;
  CZephDevice* z1_ = nullptr;
  CVpnSystem* sys_ = nullptr;
  CVpnDomain* domain1_ = nullptr;
};

TEST_F(SearchTest, TheWalkPassesBetweenTheViewsAndEndsOnTheStartItem) {
  CQuendalTreeView& top = *topology_;
  CQuendalTreeView& dom = *domain_;
  enum Mode { Name, Address, Serial };
  struct Case {
    const char* what;
    Mode mode;
    std::string text;
    std::uint32_t address;
    int up, matchCase, whole;
    CQuendalTreeView* startView;
    CXelObject* start;  // null: the view's root; the view itself: its last item
    ESearchResult result;
    CQuendalTreeView* foundView;
    CXelObject* found;
  };
  const std::uint32_t z1Address = z1_->GetAdminAddress();
  CXelObject* const root = nullptr;
  CXelObject* const last = reinterpret_cast<CXelObject*>(&dom);
  CXelObject* const outside = reinterpret_cast<CXelObject*>(&top);
  const Case cases[] = {
      {"down from the root", Name, "z1", 0, 0, 0, 0, &top, root, ESearchResult::Found, &top, z1_},
      {"a part, any case", Name, "SYS", 0, 0, 0, 0, &top, root, ESearchResult::Found, &top, sys_},
      {"a part with case", Name, "SYS", 0, 0, 1, 0, &top, root, ESearchResult::NotFound, nullptr, nullptr},
      {"whole name", Name, "sys", 0, 0, 0, 1, &top, root, ESearchResult::NotFound, nullptr, nullptr},
      {"down past the domain view's last item", Name, "z0", 0, 0, 0, 0, &dom, last, ESearchResult::Found, &top,
       z0_},
      {"up past the topology root", Name, "sys-1", 0, 1, 0, 0, &top, root, ESearchResult::Found, &dom,
       sys_},
      {"only the start item", Name, "d1", 0, 0, 0, 0, &dom, domain1_, ESearchResult::OnlyStart, &dom, domain1_},
      {"nothing", Name, "nowhere", 0, 0, 0, 0, &top, z1_, ESearchResult::NotFound, nullptr, nullptr},
      {"an address", Address, "", z1Address, 0, 0, 0, &top, root, ESearchResult::Found, &top, z1_},
      {"0.0.0.0, which z0 has", Address, "", 0, 0, 0, 0, &top, root, ESearchResult::NotFound, nullptr,
       nullptr},
      {"serial, first model skipped", Serial, "abc", 0, 0, 0, 0, &top, root, ESearchResult::Found, &top,
       z1_},
      {"serial of the first model", Serial, "ABC-0", 0, 0, 0, 1, &top, root, ESearchResult::NotFound,
       nullptr, nullptr},
      {"serial never a system", Serial, "sys", 0, 0, 0, 0, &top, root, ESearchResult::NotFound, nullptr,
       nullptr},
      {"a start item outside the trees", Name, "nowhere", 0, 0, 0, 0, &top, outside, ESearchResult::NotFound, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearSelections();
    CSearchSettings s;
    s.byName = c.mode == Name, s.byAddress = c.mode == Address, s.bySerialNumber = c.mode == Serial;
    s.directionUp = c.up, s.matchCase = c.matchCase, s.wholeName = c.whole;
    CSearchQuery q{c.text, c.address, c.text};
    // The views remake their control items as selections change: the start is found for each case.
    CSearchItem start = c.start == nullptr   ? c.startView->GetRootItem()
                  : c.start == outside ? nullptr
                  : c.start == last    ? LastOf(*c.startView)
                                       : ItemOf(*c.startView, c.start);
    EXPECT_EQ(c.result, RunSearch(s, q, c.startView, start));
    if (c.found) {
      EXPECT_EQ(c.found, SelectedIn(*c.foundView));
    }
    EXPECT_EQ(c.mode == Address ? FormatIpAddress(c.address, true) : c.text, s.lastText);
  }
}

TEST_F(SearchTest, TheHistoryKeepsEachTextOnceInTheOrderOfItsFirstSearch) {
  CSearchSettings s;
  for (const char* text : {"z1", "nowhere", "z1"}) RunSearch(s, {text, 0, {}}, topology_.get(), topology_->GetRootItem());
  EXPECT_EQ((std::vector<std::string>{"z1", "nowhere"}), s.history);
  s.byName = 0, s.byAddress = 1;
  RunSearch(s, {{}, z1_->GetAdminAddress(), {}}, topology_.get(), topology_->GetRootItem());
  const std::string padded = FormatIpAddress(z1_->GetAdminAddress(), true);
  EXPECT_EQ(padded, s.lastText);
  EXPECT_EQ(padded, s.history.back());

  // A second dialog fills its address from the last text, and lists the history sorted.
  CSearchDialog dialog(topology_.get(), topology_->GetRootItem(), s);
  EXPECT_EQ(z1_->GetAdminAddress(), dialog.m_address);
  ASSERT_TRUE(dialog.Create(nullptr));
  dialog.ShowWindow(true);
  auto* combo = dialog.item<QComboBox>(IDC_SEARCH_TEXT);
  ASSERT_EQ(3, combo->count());
  EXPECT_EQ(padded, combo->itemText(0).toStdString());
  EXPECT_EQ("nowhere", combo->itemText(1).toStdString());
  EXPECT_EQ(FormatIpAddress(z1_->GetAdminAddress()), combo->currentText().toStdString());
  EXPECT_FALSE(dialog.IsDlgItemEnabled(IDC_SEARCH_MATCH_CASE));
  Render(&dialog, "search");
  // By name the two options come back; the last text (an address) is not a name's.
  dialog.item<QAbstractButton>(IDC_SEARCH_BY_NAME)->click();
  EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_SEARCH_MATCH_CASE));
  EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_SEARCH_WHOLE_NAME));
  dialog.EndDialog(nbx::ui::kIdCancel);

  s.byAddress = 0, s.bySerialNumber = 1;
  EXPECT_EQ(padded, CSearchDialog(nullptr, nullptr, s).m_serialNumber);
  s.lastText = "not an address";
  s.bySerialNumber = 0, s.byAddress = 1;
  EXPECT_EQ(0u, CSearchDialog(nullptr, nullptr, s).m_address);
}

TEST_F(SearchTest, FindEndsOrKeepsTheDialogByWhatMatched) {
  CSearchSettings s;
  struct Case {
    int mode;  // IDC_SEARCH_BY_NAME or IDC_SEARCH_BY_SERIAL
    std::string text;
    CXelObject* start;  // in the domain view; null: the topology root
    std::vector<unsigned> messages;
    bool open;
  };
  const Case cases[] = {
      {IDC_SEARCH_BY_NAME, "", nullptr, {IDS_SHEETS_ENTER_NAME}, true},
      {IDC_SEARCH_BY_SERIAL, "", nullptr, {IDS_SHEETS_ENTER_SERIAL}, true},
      {IDC_SEARCH_BY_NAME, "nowhere", nullptr, {IDS_SHEETS_NO_MATCH}, true},
      {IDC_SEARCH_BY_NAME, "d1", domain1_, {IDS_SHEETS_NO_MORE_MATCH}, false},
      {IDC_SEARCH_BY_NAME, "z1", nullptr, {}, false},
  };
  Messages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CQuendalTreeView& view = c.start ? static_cast<CQuendalTreeView&>(*domain_) : *topology_;
    CSearchDialog dialog(&view, c.start ? ItemOf(view, c.start) : view.GetRootItem(), s);
    ASSERT_TRUE(dialog.Create(nullptr));
    dialog.ShowWindow(true);
    dialog.item<QAbstractButton>(c.mode)->click();
    dialog.item<QComboBox>(IDC_SEARCH_TEXT)->setEditText(QString::fromStdString(c.text));
    dialog.OnCommand(IDC_SEARCH_FIND, nbx::ui::kBnClicked);
    Pump();
    EXPECT_EQ(c.messages, Messages());
    EXPECT_EQ(c.open, dialog.isVisible());
    if (dialog.isVisible()) dialog.EndDialog(nbx::ui::kIdCancel);
  }
}

TEST_F(SearchTest, F3SearchesWithTheKeptStateWithoutShowingTheDialog) {
  // The domain view shows its devices: z1 has a row in each view.
  SetShowDevicesInDomainView(1);
  domain_->OnInitialUpdate();
  domain_->expandAll();
  ViewSearchState() = CViewSearchState{};
  Messages();
  // Before any search: by name with an empty text, refused.
  ClearSelections();
  domain_->OnCmdMsg(ID_VIEW_FIND_NEXT, nullptr);
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_ENTER_NAME}, Messages());
  // Nothing selected in the domain view: the search starts at the topology view's root, whose
  // z1 comes before the domain view's.
  ViewSearchState().lastText = "z1";
  domain_->OnCmdMsg(ID_VIEW_FIND_NEXT, nullptr);
  EXPECT_EQ(std::vector<unsigned>{}, Messages());
  EXPECT_EQ(z1_, SelectedIn(*topology_));
  EXPECT_EQ(nullptr, SelectedIn(*domain_));
  // From the selected item onwards: the next z1 item, of the topology or of the domain view.
  const nbx::ui::HTreeItem first = topology_->GetSelectedItem();
  topology_->OnCmdMsg(ID_VIEW_FIND_NEXT, nullptr);
  EXPECT_TRUE(topology_->GetSelectedItem() != first || SelectedIn(*domain_) == z1_);
  EXPECT_EQ(std::vector<unsigned>{}, Messages());
  EXPECT_EQ((std::vector<std::string>{"z1"}), ViewSearchState().history);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(nullptr, dynamic_cast<CSearchDialog*>(w));
  SetShowDevicesInDomainView(0);
}

}  // namespace
