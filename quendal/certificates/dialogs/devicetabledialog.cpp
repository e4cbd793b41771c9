#include "certificates/dialogs/devicetabledialog.h"

#include <algorithm>
#include <string>

#include "certificates/helpers.h"
#include "certificates/resource.h"
#include "certificates/stores.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "model/manager.h"
#include "model/vpndevice.h"
#include "platform/base/address.h"
#include "platform/ui/cursor.h"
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
  unsigned countMessage, tableMessage, deleteMessage;
  unsigned title, columns[5], countFailed, readFailed, confirmDelete, deleteFailed, deleted;
};

namespace {

constexpr unsigned kRequestOptions = 6;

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

const DeviceTableDesign& DesignOf(DeviceTable t) {
  return t == DeviceTable::Crls ? kCrlDesign : t == DeviceTable::OcspCertificates ? kOcspDesign : kCaDesign;
}

}  // namespace

CDeviceTableDialog::CDeviceTableDialog(DeviceTable table, CVpnDevice* device, QWidget* parent)
    : CBaseDialog(DesignOf(table).templateId, parent), m_table(table), m_design(DesignOf(table)), m_device(device) {
  using namespace ui::layout;
  const DeviceTableDesign& d = m_design;
  auto box = [](const char* label, int id, bool lines = false) {
    return field(label, edit(id, kReadOnly | (lines ? kMultiLine : 0u)));
  };
  std::vector<Item> left = {box("Name:", d.name), box("Comments:", d.comments, true), box("Issuer:", d.issuer, true)};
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
  onCommand(d.close, [this] { CBaseDialog::OnCancel(); });
  m_window = win::CreateMessageWindow(
      [this](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
        if (m == m_design.countMessage) return OnCountReport(w);
        if (m == m_design.tableMessage) return OnTableReport(w);
        if (m == m_design.deleteMessage) return OnDeleteReport(w, l);
        return win::DefWindowProc(h, m, w, l);
      },
      "DeviceTableWindow");
}

CDeviceTableDialog::~CDeviceTableDialog() {
  if (m_list) m_list->setOwner(nullptr);
  if (m_device && m_device->GetPropertySheet() == this) m_device->SetPropertySheet(nullptr);
  if (m_window) win::DestroyWindow(m_window);
}

bool CDeviceTableDialog::OnInitDialog() {
  CBaseDialog::OnInitDialog();
  SetWindowText(CertificateText::format(
      m_design.title, {m_device->GetName(), FormatIpAddress(m_device->GetMainAddress())}));
  static constexpr int kWidths[5] = {50, 230, 130, 130, 292};
  for (int c = 0; c < 5; ++c)
    m_list->InsertColumn(c, CertificateText::text(m_design.columns[c]), ui::kLvcfmtLeft, kWidths[c]);
  Refresh();
  return true;
}

// Escape and Alt+F4 close the window only while no request is outstanding.
void CDeviceTableDialog::OnCancel() {
  if (!m_busy) CBaseDialog::OnCancel();
}
void CDeviceTableDialog::OnClose() {
  if (!m_busy) CBaseDialog::OnCancel();
}

void CDeviceTableDialog::Restore() {
  if (IsIconic()) showNormal();
  ShowWindow(true);
  raise();
  activateWindow();
}

void CDeviceTableDialog::SetBusy(bool busy) {
  m_busy = busy;
  ui::setSystemCursor(this, busy ? ui::kIdcWait : ui::kIdcArrow);
}

void CDeviceTableDialog::Fail(unsigned text) {
  SetBusy(false);
  CertificateText::message(text, ui::kMbIconError);
  EnableButtons(true);
}

void CDeviceTableDialog::EnableButtons(bool enable) {
  EnableDlgItem(m_design.refresh, enable);
  EnableDlgItem(m_design.close, enable);
  EnableDlgItem(m_design.remove, enable && m_list->GetSelectedCount() > 0);
}

bool CDeviceTableDialog::Send(bool read, unsigned message, win::LPARAM cookie,
                              const std::vector<CSnmpMibObject>& objects) {
  int timeout = 300, retries = 0;
  if (read) {
    CVpnBaseManager* manager = GetLocalManager(0);
    if (!manager) return false;
    timeout = static_cast<int>(manager->GetAcknowledgementTimeout());
    retries = static_cast<int>(manager->GetNumberOfAttempts()) - 1;
  }
  try {
    CComRequestAES request(m_device->GetSlotNumber(), read ? SNMP_PDU_GET : SNMP_PDU_SET,
                           FormatIpAddress(m_device->GetAdminAddress()).c_str(), DevZeph, timeout, retries,
                           m_device->GetPrimaryBaseKey(), m_device->GetSecondBaseKey(), m_window, message, cookie,
                           kRequestOptions);
    for (const CSnmpMibObject& o : objects) request << o;
    request.Flush();
    return true;
  } catch (const CDravitException&) {
    CertificateText::message(IDS_PUSH_LOCAL_CRYPTO_ERROR, ui::kMbIconError);
    return false;
  }
}

void CDeviceTableDialog::Refresh() {
  SetBusy(true);
  EnableButtons(false);
  m_list->DeleteAllItems();
  m_rows.clear();
  ShowDetails();
  if (!Send(true, m_design.countMessage, 0, {CSnmpMibObject(TableObjects(m_table).count, ".0")})) {
    SetBusy(false);
    EnableButtons(true);
  }
}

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
  m_count = std::min<std::uint32_t>(count, kMaxDeviceTableRows);
  if (m_count == 0) {
    SetBusy(false);
    EnableButtons(true);
    return 1;
  }
  const DeviceTableObjects& t = TableObjects(m_table);
  std::vector<CSnmpMibObject> objects;
  for (unsigned i = 1; i <= m_count; ++i)
    for (int c = t.firstColumn; c <= t.lastColumn; ++c)
      objects.emplace_back(t.column, ("." + std::to_string(c) + "." + std::to_string(i)).c_str());
  if (!Send(true, m_design.tableMessage, 0, objects)) {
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
  if (response.ReportCode() != Success || !DecodeTableRows(m_table, values, m_count, rows)) {
    Fail(m_design.readFailed);
    return 0;
  }
  m_list->DeleteAllItems();
  m_rows.clear();
  MatchStoreEntries(m_table, rows);
  for (DeviceTableRow& r : rows) {
    m_rows.push_back(std::make_unique<DeviceTableRow>(std::move(r)));
    AddRow(m_rows.back().get(), false);
  }
  SetBusy(false);
  for (int i = 0; i < m_list->GetItemCount(); ++i) m_list->SetItemState(i, 0, ui::kLvisSelected);
  m_list->SetItemState(0, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
  m_list->EnsureVisible(0);
  m_list->setFocus();
  EnableButtons(true);
  ShowDetails();
  return 1;
}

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
  if (m_busy || !((oldState ^ newState) & ui::kLvisSelected)) return;
  EnableButtons(true);
  ShowDetails();
}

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
  SetDlgItemText(d.serial, m_table == DeviceTable::Crls ? r->serialNumber : FormatFingerprint(r->serialNumber));
  SetDlgItemText(d.start, r->startDate);
  SetDlgItemText(d.end, r->endDate);
  SetDlgItemText(d.authorityKey, r->authorityKeyId);
  if (d.subjectKey) SetDlgItemText(d.subjectKey, r->subjectKeyId);
}

void CDeviceTableDialog::OnDelete() {
  if (CertificateText::message(m_design.confirmDelete, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return;
  DeleteNextSelected(true);
}

void CDeviceTableDialog::DeleteNextSelected(bool first) {
  SetBusy(true);
  EnableButtons(false);
  m_position = m_list->GetNextItem(first ? -1 : m_position, ui::kLvniSelected);
  if (m_position < 0) return;
  const auto* r = reinterpret_cast<const DeviceTableRow*>(m_list->GetItemData(m_position));
  CSnmpMibObject remove(TableObjects(m_table).remove, ".0");
  remove = DeleteEntryValue(*r);
  if (!Send(false, m_design.deleteMessage, m_position, {remove})) {
    SetBusy(false);
    EnableButtons(true);
  }
}

long CDeviceTableDialog::OnDeleteReport(win::WPARAM slot, win::LPARAM row) {
  CComResponse response(slot);
  if (response.ReportCode() != Success) {
    Fail(m_design.deleteFailed);
    return 0;
  }
  const auto* r = row >= 0 && row < m_list->GetItemCount()
                      ? reinterpret_cast<const DeviceTableRow*>(m_list->GetItemData(static_cast<int>(row)))
                      : nullptr;
  if (r) {
    if (m_table == DeviceTable::Crls) {
      CRLList crls;
      LoadCrlStore(crls);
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
  // The walk follows the selection as it is now.
  if (m_list->GetNextItem(m_position, ui::kLvniSelected) >= 0) {
    DeleteNextSelected(false);
    return 1;
  }
  for (int i = m_list->GetItemCount() - 1; i >= 0; --i)
    if (m_list->GetItemState(i, ui::kLvisSelected) & ui::kLvisSelected) {
      const auto* gone = reinterpret_cast<const DeviceTableRow*>(m_list->GetItemData(i));
      m_list->DeleteItem(i);
      std::erase_if(m_rows, [gone](const auto& p) { return p.get() == gone; });
    }
  SetBusy(false);
  ShowDetails();
  EnableButtons(true);
  CertificateText::message(m_design.deleted, ui::kMbIconInformation);
  return 1;
}

}  // namespace nbx::certificates
