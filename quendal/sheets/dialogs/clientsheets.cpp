/*
 * Lets the user view and edit a VPN client or a client group in modeless property sheets. The
 * sheet constructors copy model values into page members, DoDataExchange moves them between
 * members and controls, and ApplyChanges writes them back after checking the user's rights. For a
 * group, the provider change and the black list are judged before the first write, so a refusal
 * leaves the model untouched. Pages hold plain client pointers, which is why a refresh of the
 * group sheet first discards those whose clients no longer exist.
 */
#include "sheetsdlg/clientsheets.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "app/accessors.h"
#include "app/addressddx.h"
#include "app/helpers.h"
#include "app/reauthenticate.h"
#include "app/rights.h"
#include "document/document.h"
#include "journal/params.h"
#include "kelvet/pkcscontext.h"
#include "model/clients.h"
#include "model/rules.h"
#include "model/services.h"
#include "objectsheetsupport.h"
#include "platform/archive/archive.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/ui/check_list.h"
#include "platform/ui/layout.h"
#include "qjournal/writers.h"
#include "sheets/resource.h"
#include "sheetsdlg/sheetmessage.h"
#include "sheetsstrings.h"

namespace ui = nbx::ui;
using ui::DataExchange;

namespace {

// Command rights: the first guards the client sheet, the second the group sheet, and the third is
// asked for in addition when the black list changes.
constexpr int kRightClient = 84, kRightClientGroup = 89, kRightBlackList = 88;
// Domain security levels.
constexpr std::uint16_t kTransportDes3 = 4, kTransportAes = 5, kTunnelDes3 = 6, kTunnelAes = 7;
// These values follow the order of the radio buttons on the group's General page, because
// DDX_Radio stores the index of the chosen button in m_provider. Reordering the buttons means
// changing these too.
constexpr int kSoftware = 0, kWdx = 1, kFullAesWdx = 2;

// Tells whether the current user holds the right and, if not, shows the refusal with the login in
// it. Callers just have to stop on false.
bool Granted(ui::Dialog& sheet, int right, unsigned refusal) {
  if (GetCurrentUserCommandRights(right)) return true;
  ::ShowSheetMessage(sheet, kSheetsStrings, refusal, ui::kMbIconError, {GetCurrentUserLogin()});
  return false;
}

// The session timeout, in minutes.
void ExchangeTimeout(DataExchange& dx, int id, int& minutes) {
  ui::DDX_Text(dx, id, minutes);
  // The range is checked on saving alone, so a stored value outside 1 to 127 can still be
  // displayed. Both sheets go through here, including the client page whose timeout is read-only.
  if (dx.m_bSaveAndValidate) ui::DDV_MinMaxInt(dx, minutes, 1, 127);
}

// True when the group lies in a domain of either level; callers pass the tunnel and transport
// variants of one cipher.
bool InDomainOfType(const CVpnClientGroup* group, std::uint16_t a, std::uint16_t b) {
  return IsDeviceInDomainOfType(group, a) || IsDeviceInDomainOfType(group, b);
}

}  // namespace

// A null date gives an empty string, so the box stays blank, while any other status that is not
// valid gives a fixed text instead of a converted time.
std::string FormatCreationDate(const nbx::archive::OleDateTime& date) {
  if (date.status == nbx::archive::OleDateTime::null) return {};
  if (date.status != nbx::archive::OleDateTime::valid) return "Invalid DateTime";
  return nbx::time::formatLocaleLong(date.ToSeconds());
}

// ---- the client sheet

CVpnClientPropertyPage_General::CVpnClientPropertyPage_General() : _CPropertyPageEx(IDD_CLIENT_GENERAL_PAGE) {
  using namespace ui::layout;
  build(*this, "General",
        column({row({icon(0, "information"), label("Specify Client general parameters"), stretch()}),
                group("General Parameters",
                      {form({field("Idc:", edit(IDC_CLIENT_IDENTITY, kReadOnly)),
                             field("Timeout:", row({edit(IDC_CLIENT_TIMEOUT, kReadOnly), label("minute(s)")})),
                             field("IP Address:", edit(IDC_CLIENT_ADDRESS).limit(15))})}),
                group("Creation date", {edit(IDC_CLIENT_CREATED, kReadOnly)}), stretch()}));
  // The address is the one field of this page that can be edited, so it alone marks the page
  // modified.
  on(IDC_CLIENT_ADDRESS, ui::kEnChange, [this] { SetModified(true); });
}

void CVpnClientPropertyPage_General::DoDataExchange(DataExchange& dx) {
  ui::DDX_Text(dx, IDC_CLIENT_IDENTITY, m_identity);
  ExchangeTimeout(dx, IDC_CLIENT_TIMEOUT, m_timeout);
  ui::DDX_Text(dx, IDC_CLIENT_CREATED, m_created);
  dx.PrepareEditCtrl(IDC_CLIENT_ADDRESS);
  if (!dx.m_bSaveAndValidate) {
    // Address 0 stands for "none" and is shown as an empty box rather than as 0.0.0.0.
    SetDlgItemText(IDC_CLIENT_ADDRESS, m_address ? FormatIpAddress(m_address) : std::string());
    return;
  }
  const std::string text = nbx::text::trim(GetDlgItemText(IDC_CLIENT_ADDRESS));
  std::uint32_t address = 0;
  // An empty or blank box skips the check and stores 0, which the display branch turns back into
  // an empty box. Clearing the field is thus how an address is removed.
  if (!text.empty()) DDV_IpAddressText(dx, text, kIpIsAddress, address);
  m_address = address;
}

CVpnClientPropertySheet::CVpnClientPropertySheet(CVpnClient* client, QWidget* parent, int startPage)
    : CModelessObjectSheet(client, ObjectSheetCaption(*client), parent, startPage), m_client(client) {
  AddPage(&m_generalPage);
  AddPage(&m_commentsPage);
  m_generalPage.m_identity = client->GetIdentity();
  // The timeout belongs to the group, which the client knows by name. If no such group is found,
  // the page keeps its initial value.
  if (CVpnClientGroup* group = CVpnClientGroup::FindByName(client->GetGroupName()))
    m_generalPage.m_timeout = group->GetTimeout();
  m_generalPage.m_created = FormatCreationDate(client->GetCreationDate());
  m_generalPage.m_address = client->GetIpAddress();
  client->GetComments(m_commentsPage.m_comments);
}

// Writes the address and the comments back; the other fields are for display. Returns 0 when the
// right is refused, with nothing changed, and 1 once the values are written.
int CVpnClientPropertySheet::ApplyChanges() {
  if (!Granted(*this, kRightClient, IDS_CLIENT_RIGHT)) return 0;
  CVpnClient& c = *m_client;
  // Must be worked out before the setters run, since afterwards the page and the client hold the
  // same address and a change could not be seen.
  m_modifiedResult = m_commentsPage.IsModified() || m_generalPage.m_address != c.GetIpAddress();
  c.SetIpAddress(m_generalPage.m_address);
  c.SetComments(m_commentsPage.m_comments);
  if (m_modifiedResult) UpdateItemsAndMarkModified(&c);
  m_applied = 1;
  return 1;
}

// ---- the client group sheet

CVpnClientGroupPropertyPage_General::CVpnClientGroupPropertyPage_General(CVpnClientGroup* clientGroup)
    : _CPropertyPageEx(IDD_CLIENT_GROUP_GENERAL_PAGE), m_group(clientGroup) {
  using namespace ui::layout;
  build(*this, "General",
        column({row({icon(0, "information"), label("Specify Client group general parameters"), stretch()}),
                group("General Parameters",
                      {form({field("Idg:", edit(IDC_GROUP_IDENTITY, kReadOnly)),
                             field("Timeout:", row({edit(IDC_GROUP_TIMEOUT), label("minute(s)")}))})}),
                group("Creation date", {edit(IDC_GROUP_CREATED, kReadOnly)}),
                group("Crypto Service Provider",
                      {row({radio(IDC_GROUP_SOFTWARE, "Software"), radio(IDC_GROUP_WDX, "WDX"),
                            radio(IDC_GROUP_FULL_AES_WDX, "full AES WDX"), stretch()})}),
                stretch()}));
  on(IDC_GROUP_TIMEOUT, ui::kEnChange, [this] { SetModified(true); });
  for (int id : {IDC_GROUP_SOFTWARE, IDC_GROUP_WDX, IDC_GROUP_FULL_AES_WDX})
    onCommand(id, [this] { SetModified(true); });
}

// Decides which provider buttons can be used. Once a client of the group has a configuration, all
// three are disabled; otherwise the LKC4 rule below may still disable some.
bool CVpnClientGroupPropertyPage_General::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  const auto& clients = m_group->Clients();
  const bool configured = std::any_of(clients.begin(), clients.end(),
                                      [](const auto& entry) { return entry.first && entry.first->HasConfiguration(); });
  if (configured)
    for (int id : {IDC_GROUP_SOFTWARE, IDC_GROUP_WDX, IDC_GROUP_FULL_AES_WDX}) EnableDlgItem(id, false);
  if (CPkcsContext::IsLKC4()) {
    // The provider only moves from Software or WDX to full AES WDX.
    const int code = m_group->GetCryptoServiceProvider();
    if (code == kFullAesWdx) {
      CheckDlgButton(IDC_GROUP_FULL_AES_WDX, ui::kBstChecked);
      CheckDlgButton(IDC_GROUP_WDX, ui::kBstUnchecked);
      CheckDlgButton(IDC_GROUP_SOFTWARE, ui::kBstUnchecked);
    }
    // With code 0 WDX is disabled, with code 1 Software is disabled, and with code 2 both are,
    // which leaves full AES WDX as the one choice. Full AES WDX is never disabled by this rule.
    if (code != kWdx) EnableDlgItem(IDC_GROUP_WDX, false);
    if (code != kSoftware) EnableDlgItem(IDC_GROUP_SOFTWARE, false);
  }
  return true;
}

void CVpnClientGroupPropertyPage_General::DoDataExchange(DataExchange& dx) {
  ui::DDX_Text(dx, IDC_GROUP_IDENTITY, m_identity);
  ExchangeTimeout(dx, IDC_GROUP_TIMEOUT, m_timeout);
  ui::DDX_Text(dx, IDC_GROUP_CREATED, m_created);
  // Gives 0, 1 or 2, the same values as kSoftware, kWdx and kFullAesWdx.
  ui::DDX_Radio(dx, IDC_GROUP_SOFTWARE, m_provider);
}

CVpnClientGroupPropertyPage_Clients::CVpnClientGroupPropertyPage_Clients()
    : _CPropertyPageEx(IDD_CLIENT_GROUP_CLIENTS_PAGE) {
  using namespace ui::layout;
  build(*this, "Clients",
        column({label("Check the VPN/Clients which will be excluded from the group (i.e. the ones in the blacklist)",
                      kWordWrap),
                label("Clients:"), checkList(IDC_GROUP_CLIENTS).grow(1)}));
}

bool CVpnClientGroupPropertyPage_Clients::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  // The item toggled, to undo a check beyond the limit.
  if (auto* list = item<ui::CheckListBox>(IDC_GROUP_CLIENTS))
    list->checkChanged = [this](int index) { OnCheckChange(index); };
  return true;
}

// Clients without a configuration are left out and so are not offered for the black list.
// ApplyChanges counts a client missing from this map as unchanged.
void CVpnClientGroupPropertyPage_Clients::SetConfiguredClients(const CVpnClientGroup::ClientMap& map) {
  m_clients.clear();
  for (const auto& [client, flag] : map)
    if (client && client->HasConfiguration()) m_clients.emplace(client, flag);
}

// The list box carries the client pointer of each row as item data. Saving rebuilds m_clients from
// the rows, with flag 1 for a ticked row and 0 for the rest; loading rebuilds the rows from
// m_clients.
void CVpnClientGroupPropertyPage_Clients::DoDataExchange(DataExchange& dx) {
  auto* list = dynamic_cast<ui::CheckListBox*>(dx.PrepareCtrl(IDC_GROUP_CLIENTS));
  if (!list) return;
  if (dx.m_bSaveAndValidate) {
    m_clients.clear();
    for (int i = 0; i < list->GetCount(); ++i)
      m_clients[reinterpret_cast<CVpnClient*>(list->GetItemData(i))] = list->GetCheck(i) == ui::kBstChecked ? 1 : 0;
    return;
  }
  // A sorted list: by name, case-insensitively.
  std::vector<std::tuple<std::string, CVpnClient*, std::uint32_t>> rows;
  rows.reserve(m_clients.size());
  for (const auto& [client, flag] : m_clients) rows.emplace_back(nbx::text::toLowerAscii(client->GetName()), client, flag);
  // Tuples compare by the lowercase name first; equal names fall back to the pointer, so no row is
  // lost when two names differ only in case.
  std::sort(rows.begin(), rows.end());
  list->setUpdatesEnabled(false);
  list->ResetContent();
  for (const auto& [key, client, flag] : rows) {
    // The flag is set through the index AddString returns, so the tick lands on the right row
    // wherever the list box puts it.
    const int i = list->AddString(client->GetName(), reinterpret_cast<std::uintptr_t>(client));
    if (flag) list->SetCheck(i, ui::kBstChecked);
  }
  list->setUpdatesEnabled(true);
}

// Removes deleted clients from the map and from the list box. It must run before anything reads a
// client through these pointers, such as the load branch of DoDataExchange, which asks for names.
void CVpnClientGroupPropertyPage_Clients::DropGone() {
  std::unordered_set<const CVpnClient*> live;
  for (int kind = 1; kind <= 2; ++kind)
    if (CVpnClient::List* l = CVpnClient::GetListOfKind(kind)) live.insert(l->begin(), l->end());
  // Compares addresses and never follows them, because an entry may point to a client that has
  // already been destroyed.
  std::erase_if(m_clients, [&](const auto& entry) { return !live.count(entry.first); });
  // The rows are walked from the last to the first, since deleting a row shifts the ones after it
  // and a forward walk would skip the next one.
  if (auto* list = item<ui::CheckListBox>(IDC_GROUP_CLIENTS))
    for (int i = list->GetCount() - 1; i >= 0; --i)
      if (!live.count(reinterpret_cast<const CVpnClient*>(list->GetItemData(i)))) list->DeleteString(i);
}

// Runs after the box has toggled, so the count already includes the new tick. The tick that takes
// the count one past kBlackListLimit is taken back, and the page is not marked modified for it.
void CVpnClientGroupPropertyPage_Clients::OnCheckChange(int index) {
  auto* list = item<ui::CheckListBox>(IDC_GROUP_CLIENTS);
  if (!list) return;
  int checked = 0;
  for (int i = 0; i < list->GetCount(); ++i) checked += list->GetCheck(i) == ui::kBstChecked;
  if (checked > kBlackListLimit) {
    ShowPageMessage(*this, IDS_CLIENT_GROUP_BLACK_LIST_FULL, {std::to_string(kBlackListLimit)});
    list->SetCheck(index, ui::kBstUnchecked);
    return;
  }
  SetModified(true);
}

CVpnClientGroupPropertySheet::CVpnClientGroupPropertySheet(CVpnClientGroup* group, QWidget* parent, int startPage)
    : CModelessObjectSheet(group, ObjectSheetCaption(*group), parent, startPage), m_generalPage(group), m_group(group) {
  AddPage(&m_generalPage);
  AddPage(&m_clientsPage);
  AddPage(&m_commentsPage);
  m_generalPage.m_identity = group->GetIdentity();
  m_generalPage.m_timeout = group->GetTimeout();
  m_generalPage.m_created = FormatCreationDate(group->GetCreationDate());
  m_generalPage.m_provider = group->GetCryptoServiceProvider();
  // The page works on its own copy of the flags; the group's map changes only in ApplyChanges.
  m_clientsPage.SetConfiguredClients(group->Clients());
  group->GetComments(m_commentsPage.m_comments);
}

CVpnClientGroupPropertySheet::~CVpnClientGroupPropertySheet() {
  // The group is touched only if m_object is set and still names this sheet as its own. Ending the
  // "new" state here means that a later sheet on the group has to pass the right check in
  // ApplyChanges.
  if (m_object && m_object->GetPropertySheet() == this) m_group->SetNewGroup(0);
}

void CVpnClientGroupPropertySheet::DoDataExchange(DataExchange& dx) {
  // A refresh (the object windows are refreshed whenever a client goes): the Clients page lets go
  // of the clients that are gone.
  if (!dx.m_bSaveAndValidate) m_clientsPage.DropGone();
}

// Refuses a provider that does not fit the domains the group is in: Software while in an AES
// domain, or full AES WDX while in a DES3 one. For example, going from 1 to 0 in a domain of level
// 7 is refused, and from 0 to 2 in one of level 4 as well. An unchanged provider is always
// accepted.
bool CVpnClientGroupPropertySheet::ProviderAllowed() {
  const int from = m_group->GetCryptoServiceProvider(), to = m_generalPage.m_provider;
  unsigned refusal = 0;
  if (to == kSoftware && from != kSoftware && InDomainOfType(m_group, kTunnelAes, kTransportAes))
    refusal = IDS_CLIENT_GROUP_AES_SOFTWARE;
  else if (to == kFullAesWdx && from != kFullAesWdx && InDomainOfType(m_group, kTunnelDes3, kTransportDes3))
    refusal = IDS_CLIENT_GROUP_DES3_FULL_AES;
  if (!refusal) return true;
  ::ShowSheetMessage(*this, kSheetsStrings, refusal, ui::kMbIconError, {m_group->GetName()});
  // The page goes back to the group's provider, so the refused choice is not tried again at the
  // next apply.
  m_generalPage.m_provider = from;
  m_generalPage.UpdateData(false);
  return false;
}

// Reloads the ticks from the group after a refusal and clears the page's modified mark, because it
// again shows what the model holds.
void CVpnClientGroupPropertySheet::RestoreBlackList() {
  m_clientsPage.SetConfiguredClients(m_group->Clients());
  m_clientsPage.UpdateData(false);
  m_clientsPage.SetModified(false);
}

// Checks everything first, then writes, then journals. Returns 0 on a refusal, before any setter
// has run, and 1 after the values are written.
int CVpnClientGroupPropertySheet::ApplyChanges() {
  CVpnClientGroup& g = *m_group;
  // A group still marked as new is exempt from the right check.
  if (!g.IsNewGroup() && !Granted(*this, kRightClientGroup, IDS_CLIENT_GROUP_RIGHT)) return 0;
  CParamsList before, after;
  // The journal needs the old values, so they are collected before the setters below replace them.
  GetClientGroupJournalParams(&g, &before);
  const bool generalModified = m_generalPage.IsModified();
  if (generalModified && !ProviderAllowed()) return 0;

  // What the apply makes of the black list, decided before anything is written: a refused right or
  // card authentication leaves the group as it was.
  const bool timeoutChanged = m_generalPage.m_timeout != g.GetTimeout();
  bool blackListChanged = false, unblacklisted = false;
  for (const auto& [client, was] : g.Clients()) {
    auto it = m_clientsPage.m_clients.find(client);
    // A client the page does not list keeps its old flag. With was 1 and now 0 a configured client
    // leaves the black list, which calls for a new authentication as well as the right; with was 0
    // and now 1 the right is enough.
    const std::uint32_t now = it == m_clientsPage.m_clients.end() ? was : it->second;
    if (was == 1 && now == 0 && client && client->HasConfiguration()) unblacklisted = true;
    if (was != now) blackListChanged = true;
  }
  const std::string login = GetCurrentUserLogin();
  if (blackListChanged && !GetCurrentUserCommandRights(kRightBlackList)) {
    RestoreBlackList();
    ::ShowSheetMessage(*this, kSheetsStrings, IDS_CLIENT_GROUP_BLACK_LIST_RIGHT, ui::kMbIconError, {login});
    return 0;
  }
  // Comes after the right check, so a user without the right is not asked to authenticate for
  // nothing.
  if (unblacklisted && !ReauthenticateCurrentUser(this, AppTitle(), SheetsText::text(IDS_CLIENT_GROUP_UNBLACKLIST_ACTION))) {
    RestoreBlackList();
    return 0;
  }

  if (generalModified) {
    // The model has one setter per provider. A value outside the three leaves the type alone.
    switch (m_generalPage.m_provider) {
      case kSoftware: g.SetSoftwareClientType(); break;
      case kWdx: g.SetClientType1(); break;
      case kFullAesWdx: g.SetFullAesClientType(); break;
      default: break;
    }
  }
  g.SetSessionTimeout(m_generalPage.m_timeout);
  g.SetClients(m_clientsPage.m_clients, 0);
  g.SetComments(m_commentsPage.m_comments);
  // Uses the comparisons made earlier, because by now the group already holds the new timeout and
  // flags. A change of comments alone does not mark the devices.
  if (timeoutChanged || blackListChanged) MarkDevicesCarryingObject(&g);
  m_modifiedResult = generalModified || m_clientsPage.IsModified() || m_commentsPage.IsModified();
  // An apply without modifications writes no journal entry and refreshes no views.
  if (m_modifiedResult) {
    GetClientGroupJournalParams(&g, &after);
    JournalModifyClientGroup(&g, &before, &after);
    if (CQuendalDocument* doc = GetAppDocument())
      for (const auto& [client, flag] : g.Clients())
        if (client) doc->UpdateObjectItems(client, 1, nullptr);
    UpdateItemsAndMarkModified(&g);
  }
  m_applied = 1;
  return 1;
}
