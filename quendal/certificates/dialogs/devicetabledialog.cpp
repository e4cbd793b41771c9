/*
 * Shows the CA certificate, OCSP certificate or CRL table held in a device, with details, refresh
 * and deletion. A DeviceTableDesign supplies ids and texts, so one class serves the three tables.
 * Refresh asks for the entry count, OnCountReport then asks for the cells, and OnTableReport fills
 * the list. Deletion sends one row at a time, each successful report starting the next. m_busy
 * spans such a whole chain, not just one request. List entries hold raw pointers to records owned
 * by m_rows, so an entry must go before its record does.
 */
#include "certificates/dialogs/devicetabledialog.h"

#include <algorithm>
#include <string>

#include "certificates/helpers.h"
#include "certificates/resource.h"
#include "certificates/stores.h"
#include "kelvet/comrequest.h"
#include "model/vpndevice.h"
#include "platform/base/address.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"

namespace nbx::certificates {

namespace ui = nbx::ui;
namespace win = nbx::win;

// What differs between the tables: template, controls, messages and texts.
struct DeviceTableDesign {
  int templateId;
  const char* caption;
  int list, refresh, remove, close, details, name, comments, issuer, subject, serial, start, end, authorityKey,
      subjectKey;  // 0: no such box
  const char* startLabel;
  const char* endLabel;
  // The three ids must differ within one design, because OnReport tells the replies apart by them
  // alone.
  unsigned countMessage, tableMessage, deleteMessage;
  // The five column titles follow the order of the cells AddRow writes: index, name, start, end,
  // comments.
  unsigned title, columns[5], countFailed, readFailed, confirmDelete, deleteFailed, deleted;
};

namespace {

const DeviceTableDesign kCaDesign = {
    IDD_DEVICE_CA_TABLE, "Table CA Certificates", IDC_DEVICE_CA_LIST, IDC_DEVICE_CA_REFRESH, IDC_DEVICE_CA_DELETE,
    IDC_DEVICE_CA_CLOSE, IDC_DEVICE_CA_DETAILS, IDC_DEVICE_CA_NAME, IDC_DEVICE_CA_COMMENTS, IDC_DEVICE_CA_ISSUER,
    IDC_DEVICE_CA_SUBJECT, IDC_DEVICE_CA_SERIAL, IDC_DEVICE_CA_START, IDC_DEVICE_CA_EXPIRATION,
    IDC_DEVICE_CA_AUTHORITY_KEY, IDC_DEVICE_CA_SUBJECT_KEY, "Start date:", "Expiration date:",
    win::WM_USER + 63, win::WM_USER + 62, win::WM_USER + 84, IDS_TABLE_CA_TITLE,
    {IDS_TABLE_CA_INDEX, IDS_TABLE_CA_NAME, IDS_TABLE_CA_START, IDS_TABLE_CA_EXPIRATION, IDS_TABLE_CA_COMMENTS},
    IDS_TABLE_CA_COUNT_FAILED, IDS_TABLE_CA_READ_FAILED, IDS_TABLE_CA_CONFIRM_DELETE, IDS_TABLE_CA_DELETE_FAILED,
    IDS_TABLE_CA_DELETED};
// The OCSP table is the CA table with its own texts (its read failure shows the CA text).
const DeviceTableDesign kOcspDesign = [] {
  // Copying needs kCaDesign to be initialized already, so it must stay above this one. Controls
  // and message ids are shared, which causes no mix-up because each dialog has its own message
  // window.
  DeviceTableDesign d = kCaDesign;
  d.title = IDS_TABLE_OCSP_TITLE;
  d.countFailed = IDS_TABLE_OCSP_COUNT_FAILED;
  d.confirmDelete = IDS_TABLE_OCSP_CONFIRM_DELETE;
  d.deleteFailed = IDS_TABLE_OCSP_DELETE_FAILED;
  d.deleted = IDS_TABLE_OCSP_DELETED;
  return d;
}();
const DeviceTableDesign kCrlDesign = {
    IDD_DEVICE_CRL_TABLE, "Table CRL", IDC_DEVICE_CRL_LIST, IDC_DEVICE_CRL_REFRESH, IDC_DEVICE_CRL_DELETE,
    IDC_DEVICE_CRL_CLOSE, IDC_DEVICE_CRL_DETAILS, IDC_DEVICE_CRL_NAME, IDC_DEVICE_CRL_COMMENTS, IDC_DEVICE_CRL_ISSUER,
    0, IDC_DEVICE_CRL_SERIAL, IDC_DEVICE_CRL_LAST_UPDATE, IDC_DEVICE_CRL_NEXT_UPDATE, IDC_DEVICE_CRL_AUTHORITY_KEY, 0,
    "Last update:", "Next update:", win::WM_USER + 66, win::WM_USER + 65, win::WM_USER + 83, IDS_TABLE_CRL_TITLE,
    {IDS_TABLE_CRL_INDEX, IDS_TABLE_CRL_NAME, IDS_TABLE_CRL_LAST_UPDATE, IDS_TABLE_CRL_NEXT_UPDATE,
     IDS_TABLE_CRL_COMMENTS},
    IDS_TABLE_CRL_COUNT_FAILED, IDS_TABLE_CRL_READ_FAILED, IDS_TABLE_CRL_CONFIRM_DELETE, IDS_TABLE_CRL_DELETE_FAILED,
    IDS_TABLE_CRL_DELETED};

// A table that is neither CRL nor OCSP gets the CA design.
const DeviceTableDesign& DesignOf(DeviceTable t) {
  return t == DeviceTable::Crls ? kCrlDesign : t == DeviceTable::OcspCertificates ? kOcspDesign : kCaDesign;
}

}  // namespace

CDeviceTableDialog::CDeviceTableDialog(DeviceTable table, CVpnDevice* device, QWidget* parent)
    : CDeviceRequestDialog(DesignOf(table).templateId, device, parent), m_table(table), m_design(DesignOf(table)) {
  using namespace ui::layout;
  const DeviceTableDesign& d = m_design;
  auto box = [](const char* label, int id, bool lines = false) {
    return field(label, edit(id, kReadOnly | (lines ? kMultiLine : 0u)));
  };
  std::vector<Item> left = {box("Name:", d.name), box("Comments:", d.comments, true), box("Issuer:", d.issuer, true)};
  // A CRL has no subject, so its design holds 0 here and no box is created; the subject key below
  // works the same way.
  if (d.subject) left.push_back(box("Subject:", d.subject, true));
  std::vector<Item> right = {box("Serial number:", d.serial), box(d.startLabel, d.start), box(d.endLabel, d.end),
                             box("Authority key ID:", d.authorityKey)};
  if (d.subjectKey) right.push_back(box("Subject key ID:", d.subjectKey));
  build(*this, d.caption,
        column({
            report(d.list, kMultiSelect | kNoSortHeader).grow(1),
            row({button(d.refresh, "R&efresh"), button(d.remove, "&Delete"), stretch(), button(d.close, "Close")}),
            group(d.details, "Details", {row({form(left).grow(1), form(right).grow(1)})}),
        }));
  resize(ui::dluX(560), ui::dluY(330));
  m_list = item<ui::ListCtrl>(d.list);
  m_list->setOwner(this);
  onCommand(d.refresh, [this] { Refresh(); });
  onCommand(d.remove, [this] { OnDelete(); });
  // This goes past the busy check in CDeviceRequestDialog::OnCancel; EnableButtons keeps the
  // button disabled while an exchange runs.
  onCommand(d.close, [this] { CBaseDialog::OnCancel(); });
}

CDeviceTableDialog::~CDeviceTableDialog() {
  // The list is a child widget and is destroyed later than this part of the object, so it must not
  // report back to it any more.
  if (m_list) m_list->setOwner(nullptr);
}

// Only the delete report needs l, which brings back the cookie given to Send. Returning false
// leaves other messages to the default window procedure.
bool CDeviceTableDialog::OnReport(win::UINT m, win::WPARAM w, win::LPARAM l, win::LRESULT& result) {
  if (m == m_design.countMessage)
    result = OnCountReport(w);
  else if (m == m_design.tableMessage)
    result = OnTableReport(w);
  else if (m == m_design.deleteMessage)
    result = OnDeleteReport(w, l);
  else
    return false;
  return true;
}

bool CDeviceTableDialog::OnInitDialog() {
  CBaseDialog::OnInitDialog();
  SetWindowText(CertificateText::format(
      m_design.title, {m_device->GetName(), FormatIpAddress(m_device->GetMainAddress())}));
  // One width for each column, in the order of m_design.columns.
  static constexpr int kWidths[5] = {50, 230, 130, 130, 292};
  for (int c = 0; c < 5; ++c)
    m_list->InsertColumn(c, CertificateText::text(m_design.columns[c]), ui::kLvcfmtLeft, kWidths[c]);
  Refresh();
  return true;
}

// Ends a failed exchange. The wait cursor goes before the message box opens, and the buttons
// return once it is closed.
void CDeviceTableDialog::Fail(unsigned text) {
  SetBusy(false);
  CertificateText::message(text, ui::kMbIconError);
  EnableButtons(true);
}

void CDeviceTableDialog::EnableButtons(bool enable) {
  EnableDlgItem(m_design.refresh, enable);
  EnableDlgItem(m_design.close, enable);
  // Delete needs a selected row as well, so this has to be called again whenever the selection
  // changes.
  EnableDlgItem(m_design.remove, enable && m_list->GetSelectedCount() > 0);
}

void CDeviceTableDialog::Refresh() {
  if (m_busy) return;  // one exchange at a time
  SetBusy(true);
  EnableButtons(false);
  // The entries go before m_rows, since their item data points into it; m_deleting holds such
  // pointers too and is emptied as well.
  m_list->DeleteAllItems();
  m_rows.clear();
  m_deleting.clear();
  // With no row left to select, this just blanks the detail boxes.
  ShowDetails();
  // The count is a single value, not a table cell, and SNMP addresses such a value with the suffix
  // ".0".
  if (!Send(true, true, m_design.countMessage, 0, {CSnmpMibObject(TableObjects(m_table).count, ".0")})) {
    // No report will follow a failed send, so the busy state has to be lifted here.
    SetBusy(false);
    EnableButtons(true);
  }
}

// Second step of a refresh. The dialog stays busy from Refresh through the table request, unless
// the count is zero or something fails.
long CDeviceTableDialog::OnCountReport(win::WPARAM slot) {
  CComResponse response(slot);
  std::uint32_t count = 0;
  CSnmpMibObject value;
  response >> value;
  if (response.ReportCode() != Success || !DecodeEntryCount(value.Value(), count)) {
    Fail(m_design.countFailed);
    return 0;
  }
  if (count > kMaxDeviceTableRows)
    CertificateText::message(IDS_TABLE_TOO_MANY_ROWS, ui::kMbIconWarning,
                             {std::to_string(count), std::to_string(kMaxDeviceTableRows)});
  // A larger table is cut to the limit after the warning, and OnTableReport later decodes exactly
  // this many rows.
  m_count = std::min<std::uint32_t>(count, kMaxDeviceTableRows);
  // An empty table is a success: there are no cells to ask for and the list is already empty.
  if (m_count == 0) {
    SetBusy(false);
    EnableButtons(true);
    return 1;
  }
  const DeviceTableObjects& t = TableObjects(m_table);
  std::vector<CSnmpMibObject> objects;
  // Cells are requested row by row, and rows count from 1. With columns 2 to 3 and two rows the
  // suffixes are .2.1, .3.1, .2.2, .3.2. DecodeTableRows gets the values in the order of the
  // reply.
  for (unsigned i = 1; i <= m_count; ++i)
    for (int c = t.firstColumn; c <= t.lastColumn; ++c)
      objects.emplace_back(t.column, ("." + std::to_string(c) + "." + std::to_string(i)).c_str());
  if (!Send(true, true, m_design.tableMessage, 0, objects)) {
    SetBusy(false);
    EnableButtons(true);
  }
  return 1;
}

long CDeviceTableDialog::OnTableReport(win::WPARAM slot) {
  CComResponse response(slot);
  std::vector<CBuffer> values;
  for (int i = 0; i < response.Count(); ++i) {
    CSnmpMibObject o;
    response >> o;
    values.push_back(o.Value());
  }
  std::vector<DeviceTableRow> rows;
  // Rows are decoded into a local vector first, so a bad reply puts nothing into the list.
  if (response.ReportCode() != Success || !DecodeTableRows(m_table, values, m_count, rows)) {
    Fail(m_design.readFailed);
    return 0;
  }
  m_list->DeleteAllItems();
  m_rows.clear();
  // This must come before AddRow, which copies the texts of each row into the list.
  MatchStoreEntries(m_table, rows);
  for (DeviceTableRow& r : rows) {
    // Each record has its own allocation, so its address stays the same when m_rows grows; item
    // data and m_deleting depend on that.
    m_rows.push_back(std::make_unique<DeviceTableRow>(std::move(r)));
    AddRow(m_rows.back().get(), false);
  }
  // Busy has to end before a row is selected, because OnItemChanged ignores changes while it is
  // set.
  SetBusy(false);
  for (int i = 0; i < m_list->GetItemCount(); ++i) m_list->SetItemState(i, 0, ui::kLvisSelected);
  m_list->SetItemState(0, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
  m_list->EnsureVisible(0);
  m_list->setFocus();
  EnableButtons(true);
  ShowDetails();
  return 1;
}

// A record already in the list is not added twice; it is recognized by its address, not by its
// texts. With select set, the new row becomes the only selected one.
void CDeviceTableDialog::AddRow(DeviceTableRow* record, bool select) {
  for (int i = 0; i < m_list->GetItemCount(); ++i)
    if (m_list->GetItemData(i) == reinterpret_cast<std::uintptr_t>(record)) return;
  const int row = m_list->InsertItem(m_list->GetItemCount(), record->index);
  m_list->SetItemData(row, reinterpret_cast<std::uintptr_t>(record));
  m_list->SetItemText(row, 1, record->name);
  m_list->SetItemText(row, 2, record->startDate);
  m_list->SetItemText(row, 3, record->endDate);
  m_list->SetItemText(row, 4, record->comments);
  if (!select) return;
  for (int i = 0; i < m_list->GetItemCount(); ++i) m_list->SetItemState(i, 0, ui::kLvisSelected);
  m_list->SetItemState(row, ui::kLvisSelected, ui::kLvisSelected);
  m_list->EnsureVisible(row);
  m_list->setFocus();
}

void CDeviceTableDialog::OnItemChanged(ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  // The exclusive or keeps only bits that changed, so a row that merely gains focus is ignored.
  // Changes during an exchange are ignored too, since EnableButtons(true) would release the
  // buttons too early.
  if (m_busy || !((oldState ^ newState) & ui::kLvisSelected)) return;
  EnableButtons(true);
  ShowDetails();
}

// Blanks the boxes first and fills them only for exactly one selected row, so nothing from an
// earlier row remains when none or several are selected.
void CDeviceTableDialog::ShowDetails() {
  const DeviceTableDesign& d = m_design;
  for (int id : {d.name, d.comments, d.issuer, d.subject, d.serial, d.start, d.end, d.authorityKey, d.subjectKey})
    if (id) SetDlgItemText(id, "");
  if (m_list->GetSelectedCount() != 1) return;
  const auto* r = reinterpret_cast<const DeviceTableRow*>(m_list->GetItemData(m_list->GetNextItem(-1, ui::kLvniSelected)));
  if (!r) return;
  SetDlgItemText(d.name, r->name);
  SetDlgItemText(d.comments, r->comments);
  SetDlgItemText(d.issuer, SplitDistinguishedName(r->issuer, ',', false));
  if (d.subject) SetDlgItemText(d.subject, SplitDistinguishedName(r->subject, ',', false));
  // A CRL's number is shown as it stands, while a certificate's serial number is formatted like a
  // fingerprint.
  SetDlgItemText(d.serial, m_table == DeviceTable::Crls ? r->serialNumber : FormatFingerprint(r->serialNumber));
  SetDlgItemText(d.start, r->startDate);
  SetDlgItemText(d.end, r->endDate);
  SetDlgItemText(d.authorityKey, r->authorityKeyId);
  if (d.subjectKey) SetDlgItemText(d.subjectKey, r->subjectKeyId);
}

void CDeviceTableDialog::OnDelete() {
  if (CertificateText::message(m_design.confirmDelete, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return;
  // The rows chosen now are the ones deleted, whatever the selection becomes meanwhile.
  m_deleting.clear();
  for (int i = m_list->GetNextItem(-1, ui::kLvniSelected); i >= 0; i = m_list->GetNextItem(i, ui::kLvniSelected))
    m_deleting.push_back(reinterpret_cast<const DeviceTableRow*>(m_list->GetItemData(i)));
  m_deleted = 0;
  SetBusy(true);
  EnableButtons(false);
  // False means that nothing was selected or the send failed. No report will come in either case,
  // so the dialog is released here.
  if (!DeleteNext()) {
    SetBusy(false);
    EnableButtons(true);
  }
}

// m_deleted counts the requests sent and is also the index of the next row. With three rows the
// cookies are 0, 1 and 2; at 3 the function returns false. The count rises only after a successful
// send.
bool CDeviceTableDialog::DeleteNext() {
  if (m_deleted >= m_deleting.size()) return false;
  CSnmpMibObject remove(TableObjects(m_table).remove, ".0");
  remove = DeleteEntryValue(*m_deleting[m_deleted]);
  // Sent as a set request with the fixed timeout and no retries, unlike the reads, which use the
  // manager's values.
  if (!Send(false, false, m_design.deleteMessage, static_cast<win::LPARAM>(m_deleted), {remove})) return false;
  ++m_deleted;
  return true;
}

// Handles the report for one deletion: journals it, sends the next one, and updates the list only
// when no further request goes out.
long CDeviceTableDialog::OnDeleteReport(win::WPARAM slot, win::LPARAM sent) {
  CComResponse response(slot);
  if (response.ReportCode() != Success) {
    Fail(m_design.deleteFailed);
    return 0;
  }
  // The cookie names the row this report belongs to. m_deleted cannot be used, as it already
  // points one further; a cookie out of range gives null and skips the journal.
  const DeviceTableRow* r =
      sent >= 0 && static_cast<std::size_t>(sent) < m_deleting.size() ? m_deleting[static_cast<std::size_t>(sent)]
                                                                       : nullptr;
  if (r) {
    if (m_table == DeviceTable::Crls) {
      CRLList crls;
      LoadCrlStore(crls);
      // The journal values come from the local store entry of the same name; without one, the
      // deletion is not journaled.
      if (const CRL* c = FindCrlByName(crls, r->name))
        JournalDeleteCRLInDevice(m_device, {c->GetName(), c->GetIssuer(), c->GetNumber(), c->GetLastUpdate(),
                                            c->GetNextUpdate()});
    } else {
      CACertificateList certificates;
      LoadCaCertificateStore(certificates, m_table == DeviceTable::OcspCertificates);
      if (const CACertificate* c = FindCaCertificateByName(certificates, r->name)) {
        const JournalCertificateValues v{c->GetName(), c->GetIssuer(), c->GetSubject()};
        if (m_table == DeviceTable::OcspCertificates)
          JournalDeleteOCSPCertificateInDevice(m_device, v);
        else
          JournalDeleteCACertificateInDevice(m_device, v);
      }
    }
  }
  // Another request is now outstanding, so the dialog stays busy and the list is left alone for
  // the moment.
  if (DeleteNext()) return 1;
  // Every row whose deletion the device acknowledged leaves the list (all but those a failed send
  // left unsent).
  const bool all = m_deleted == m_deleting.size();
  // A request goes out only after the previous report, so the number sent equals the number
  // acknowledged here. If the second of three sends fails, m_deleted is 1: one row leaves the
  // list, two stay, and the closing message is left out.
  m_deleting.resize(std::min(m_deleted, m_deleting.size()));
  // Running backwards keeps the indexes still to be visited valid after a row is removed.
  for (int i = m_list->GetItemCount() - 1; i >= 0; --i) {
    const auto* row = reinterpret_cast<const DeviceTableRow*>(m_list->GetItemData(i));
    if (std::find(m_deleting.begin(), m_deleting.end(), row) == m_deleting.end()) continue;
    // The list entry goes first, because its item data points to the record freed next.
    m_list->DeleteItem(i);
    std::erase_if(m_rows, [row](const auto& p) { return p.get() == row; });
  }
  m_deleting.clear();
  // Busy lasts until the removals are done, so OnItemChanged does not react to them; the two calls
  // below then bring details and buttons up to date.
  SetBusy(false);
  ShowDetails();
  EnableButtons(true);
  if (all) CertificateText::message(m_design.deleted, ui::kMbIconInformation);
  return 1;
}

}  // namespace nbx::certificates
