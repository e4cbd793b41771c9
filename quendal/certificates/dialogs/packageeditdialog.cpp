/*
 * Shows one external device configuration and lets the operator fill in its fields and its list of
 * VPN records, whose details appear on seven tab pages. m_vpnInformation is the working list and
 * runs parallel to the rows of the list control, so one index serves both and the two must change
 * together. Selecting a single row carries its record into the pages; adding or modifying goes the
 * other way, through reading, checking and copying the pages. OK reads and validates the package
 * fields, but the caller takes the results from the dialog and stores them. Device, edited package
 * and package list must be set before the dialog opens.
 */
#include "certificates/dialogs/packageeditdialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include "app/helpers.h"
#include "certificates/dialogs/espalgorithmsdialog.h"
#include "certificates/dialogs/espgeneraldialog.h"
#include "certificates/dialogs/espsubnetsdialog.h"
#include "certificates/dialogs/ikepages.h"
#include "certificates/dialogs/listrows.h"
#include "certificates/dialogs/storedialogs.h"
#include "certificates/packagejournal.h"
#include "certificates/resource.h"
#include "document/document.h"
#include "journal/params.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/base/address.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"

using namespace nbx::certificates;
namespace ui = nbx::ui;

namespace {

// One limit for the edit box, the check on saving and the number quoted in the bad-name message.
constexpr int kNameLimit = 32;

// Text made only of blanks gives an empty string, so callers can treat it as missing. For " ab "
// the first kept index is 1 and the last is 2, so 2 - 1 + 1 = 2 characters are taken.
std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}
std::string RowAddress(std::uint32_t a) { return FormatIpAddress(a, false); }
int StopBox(unsigned id, const std::vector<std::string>& args = {}) {
  return CertificateText::message(id, ui::kMbIconError, args);
}

}  // namespace

// Both tab controls are built empty here; CreatePages fills them during initialisation, when the
// mode and the edited package are known.
PackageAddAndEditDialog::PackageAddAndEditDialog(QWidget* parent, const std::string& title, int mode)
    : Dialog(IDD_PACKAGE_EDIT, parent), m_title(title), m_mode(mode) {
  using namespace ui::layout;
  build(*this, "Edit external device configuration",
        column({
            row({group(IDC_PACKAGE_GENERAL_GROUP, "General",
                       {form({field(label(IDC_PACKAGE_NAME_LABEL, "Name:"), edit(IDC_PACKAGE_NAME).limit(kNameLimit)),
                              field(label(IDC_PACKAGE_COMMENTS_LABEL, "Comments:"), edit(IDC_PACKAGE_COMMENTS))})})
                     .grow(1),
                 group(IDC_PACKAGE_DEVICE_GROUP, "Halvex device information",
                       {form({field(label(IDC_PACKAGE_DEVICE_LABEL, "Local device:"), combo(IDC_PACKAGE_DEVICE)),
                              field(label(IDC_PACKAGE_ADDRESS_LABEL, "Local IPSEC address:"),
                                    row({ipAddress(IDC_PACKAGE_ADDRESS), stretch()})),
                              field(label(IDC_PACKAGE_IKE_ID_LABEL, "Local IKE ID:"), edit(IDC_PACKAGE_IKE_ID))})})
                     .grow(1)}),
            group(IDC_PACKAGE_VPN_GROUP, "VPN Information",
                  {row({report(IDC_PACKAGE_VPN_LIST, kMultiSelect | kNoSortHeader).grow(1),
                        column({button(IDC_PACKAGE_VPN_ADD, "Add"), button(IDC_PACKAGE_VPN_MODIFY, "Modify"),
                                button(IDC_PACKAGE_VPN_DELETE, "Delete"), stretch()})})})
                .grow(1),
            row({group(IDC_PACKAGE_IKE_GROUP, "IKE SA Information", {tabs(IDC_PACKAGE_IKE_TABS, {})}).grow(1),
                 group(IDC_PACKAGE_ESP_GROUP, "ESP SA Information", {tabs(IDC_PACKAGE_ESP_TABS, {})}).grow(1)}),
            row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Cancel")}),
        }));
  resize(ui::dluX(760), ui::dluY(420));
  // From here on the list reports to this dialog, before any page exists; OnItemChanged ignores
  // such calls until CreatePages has run.
  List()->setOwner(this);
  onCommand(IDC_PACKAGE_VPN_ADD, [this] { OnAddVpnInformation(); });
  onCommand(IDC_PACKAGE_VPN_MODIFY, [this] { OnModifyVpnInformation(); });
  onCommand(IDC_PACKAGE_VPN_DELETE, [this] { OnDeleteVpnInformation(); });
}

// The list may outlive this part of the object, so it must not keep a pointer to its owner.
PackageAddAndEditDialog::~PackageAddAndEditDialog() {
  if (auto* list = List()) list->setOwner(nullptr);
}

ui::ListCtrl* PackageAddAndEditDialog::List() const { return item<ui::ListCtrl>(IDC_PACKAGE_VPN_LIST); }
QTabWidget* PackageAddAndEditDialog::IkeTabs() const { return item<QTabWidget>(IDC_PACKAGE_IKE_TABS); }
QTabWidget* PackageAddAndEditDialog::EspTabs() const { return item<QTabWidget>(IDC_PACKAGE_ESP_TABS); }

// The name journal entries are filed under: that of the package being edited, not the text now in
// the box. It is empty for a new package.
std::string PackageAddAndEditDialog::PackageName() const { return m_edited ? m_edited->GetName() : std::string(); }

bool PackageAddAndEditDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (!m_title.empty()) SetWindowText(m_title);
  const bool view = m_mode == kView;

  auto* devices = item<QComboBox>(IDC_PACKAGE_DEVICE);
  // When viewing, the combo holds just the package's own device; otherwise it offers each listed
  // device for which HalvexObjectOf gives an object.
  if (view) {
    if (m_device) ui::addStringWithData(devices, m_device->GetName(), reinterpret_cast<std::uintptr_t>(m_device));
  } else if (CZephDevice::List* all = GetZephDeviceList()) {
    for (CZephDevice* d : *all)
      if (COsmalDevice* halvex = HalvexObjectOf(d))
        ui::addStringWithData(devices, halvex->GetName(), reinterpret_cast<std::uintptr_t>(halvex));
  }
  // Index -1 means no choice. ReadPackageFields then leaves m_device as it is, so a new package
  // without a device is stopped by ValidatePackage.
  devices->setCurrentIndex(m_device ? ui::findItemData(devices, reinterpret_cast<std::uintptr_t>(m_device)) : -1);
  EnableDlgItem(IDC_PACKAGE_DEVICE, !view);

  static constexpr struct {
    unsigned heading;
    int width;
  } kColumns[] = {{IDS_VPN_REMOTE_ADDRESS_COLUMN, 150},
                  {IDS_VPN_REMOTE_ID_COLUMN, 200},
                  {IDS_VPN_AUTHENTICATION_COLUMN, 120},
                  {IDS_VPN_LOCAL_SUBNET_COLUMN, 180},
                  {IDS_VPN_REMOTE_SUBNET_COLUMN, 190}};
  for (int c = 0; c < 5; ++c)
    List()->InsertColumn(c, CertificateText::text(kColumns[c].heading), ui::kLvcfmtLeft, kColumns[c].width);
  // A first setting only: UpdateButtons below decides again by whether there are VPN records.
  EnableDlgItem(ui::kIdOk, m_edited != nullptr);

  bool focused = false;
  // The values and the record list are copied into the dialog, and the package itself is only
  // read. Cancelling therefore leaves it unchanged.
  if (m_edited) {
    m_archivePath = m_edited->GetArchivePath();
    m_paramsPath = m_edited->GetParamsPath();
    m_name = m_edited->GetName();
    m_comments = m_edited->GetComments();
    m_localIpsecAddress = m_edited->GetLocalIpsecAddress();
    m_localIpsecAddressBlank = false;
    m_localIkeId = m_edited->GetLocalIkeId();
    m_vpnInformation = m_edited->GetVpnInformationList();
    // The address is not part of DoDataExchange, so it is set by hand here and read by hand in
    // ReadPackageFields.
    item<ui::IpAddressCtrl>(IDC_PACKAGE_ADDRESS)->SetAddress(m_localIpsecAddress);
    for (std::size_t i = 0; i < m_vpnInformation.size(); ++i) {
      const int row = List()->InsertItem(static_cast<int>(i), "");
      SetRowTexts(row, m_vpnInformation[i]);
    }
    focused = true;
  }
  if (view) {
    for (int id : {IDC_PACKAGE_NAME, IDC_PACKAGE_COMMENTS, IDC_PACKAGE_IKE_ID}) item<QLineEdit>(id)->setReadOnly(true);
    EnableDlgItem(IDC_PACKAGE_ADDRESS, false);
    for (int id : {int(IDC_PACKAGE_VPN_ADD), int(IDC_PACKAGE_VPN_MODIFY), int(IDC_PACKAGE_VPN_DELETE), int(ui::kIdOk)})
      ShowDlgItem(id, false);
    SetDlgItemText(ui::kIdCancel, CertificateText::text(IDS_PACKAGE_CLOSE));
  }
  // The pages must exist before a row is selected below, because that selection is what loads the
  // first record into them.
  CreatePages();
  // Writes name, comments and IKE ID to the controls, so it has to come after they were loaded
  // from the edited package.
  UpdateData(false);
  if (focused) {
    GotoDlgCtrl(IDC_PACKAGE_NAME);
    if (auto* name = item<QLineEdit>(IDC_PACKAGE_NAME)) name->selectAll();
  }
  // With records present, selecting the first row fills the pages through OnItemChanged. With
  // none, the pages are reset directly, as no selection change would do it.
  if (List()->GetItemCount() > 0) {
    SelectOnly(0);
    focused = true;
  } else {
    ShowVpnInformation(nullptr);
  }
  UpdateButtons();
  // False tells the framework that the focus was already dealt with here; true leaves it to the
  // default.
  return !focused;
}

void PackageAddAndEditDialog::CreatePages() {
  const bool readOnly = m_mode == kView;
  // In full DR mode a new package, or one already marked compliant, gets the restricted algorithm
  // choice. A package not so marked keeps the unrestricted one, yet ValidatePackage refuses OK
  // until each of its records complies.
  const bool compliantOnly = IsFullIPsecDRMode() && (!m_edited || m_edited->GetFullIpsecDrCompliant());
  QTabWidget* ike = IkeTabs();
  QTabWidget* esp = EspTabs();
  // Read-only state, parent and tab are all set before initialize runs. The page is returned with
  // its own type so that the member can hold it.
  auto place = [readOnly](QTabWidget* tabs, auto* page, unsigned caption) {
    page->SetReadOnly(readOnly);
    page->placeAsChild(tabs);
    tabs->addTab(page, QString::fromStdString(CertificateText::text(caption)));
    page->initialize();
    return page;
  };
  m_ikeGeneral = place(ike, new IKEInformationGeneralDialog(ike), IDS_TAB_GENERAL);
  m_ikeAuthentication = place(ike, new IKEInformationAuthenticationTypeDialog(ike), IDS_TAB_AUTHENTICATION);
  // Made outside place so that the compliance limit is already set when place calls initialize;
  // the ESP algorithms page below follows the same order.
  m_ikeAlgorithms = new IKEInformationAlgorithmsDialog(ike);
  m_ikeAlgorithms->SetDrCompliantOnly(compliantOnly);
  place(ike, m_ikeAlgorithms, IDS_TAB_ALGORITHMS);
  m_ikeDpd = place(ike, new IKEInformationDeadPeerDetectionDialog(ike), IDS_TAB_DEAD_PEER_DETECTION);
  m_espGeneral = place(esp, new ESPInformationGeneralDialog(esp), IDS_TAB_GENERAL);
  m_espSubnets = place(esp, new ESPInformationSubnetsDialog(esp), IDS_TAB_SUBNETS);
  m_espAlgorithms = new ESPInformationAlgorithmsDialog(esp);
  m_espAlgorithms->SetDrCompliantOnly(compliantOnly);
  place(esp, m_espAlgorithms, IDS_TAB_ALGORITHMS);
}

// Runs in both directions: members to controls when the dialog opens, controls to members on OK. A
// failure while saving makes UpdateData(true) return false, which stops ReadPackageFields.
void PackageAddAndEditDialog::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_PACKAGE_NAME, m_name);
  if (dx.m_bSaveAndValidate) {
    // Trimming comes first, so a name of blanks counts as empty and outer blanks do not count
    // towards the limit.
    m_name = Trimmed(m_name);
    if (m_name.empty()) {
      CertificateText::message(IDS_ENTER_NAME, ui::kMbIconWarning);
      dx.Fail();
    }
    ui::DDV_MaxChars(dx, m_name, kNameLimit);
  }
  ui::DDX_Text(dx, IDC_PACKAGE_COMMENTS, m_comments);
  ui::DDX_Text(dx, IDC_PACKAGE_IKE_ID, m_localIkeId);
}

// The cells follow the column order set up in OnInitDialog. Subnets are written as address, slash
// and mask, with the mask formatted like an address and not as a prefix length. A record without
// certificate authentication is shown as using a pre-shared key.
void PackageAddAndEditDialog::SetRowTexts(int row, const VPNInformation& r) {
  ui::ListCtrl* list = List();
  list->SetItemText(row, 0, RowAddress(r.GetRemoteDeviceAddress()));
  list->SetItemText(row, 1, r.GetRemoteIkeId());
  list->SetItemText(row, 2, CertificateText::text(r.GetCertificateAuthentication() ? IDS_VPN_CERTIFICATE
                                                                                    : IDS_VPN_PRE_SHARED_KEY));
  list->SetItemText(row, 3, RowAddress(r.GetLocalSubnetAddress()) + "/" + RowAddress(r.GetLocalSubnetMask()));
  list->SetItemText(row, 4, RowAddress(r.GetRemoteSubnetAddress()) + "/" + RowAddress(r.GetRemoteSubnetMask()));
}

void PackageAddAndEditDialog::SelectOnly(int row) { SelectOnlyRow(*List(), row); }

// Keeps the pages in step with the list: exactly one selected row shows its record, while none or
// several reset the pages.
void PackageAddAndEditDialog::OnItemChanged(ui::ListCtrl& list, int, unsigned oldState, unsigned newState) {
  // The exclusive or keeps only the bits that changed, so a mere focus move is ignored. If the
  // selected bit were 2, states 1 and 3 would give 2 and pass, while 2 and 3 would give 1 and be
  // dropped.
  if (!((oldState ^ newState) & ui::kLvisSelected) || !m_ikeGeneral) return;
  const int last = LastSelectedRow(list);
  // The row is checked against the records because the list can briefly be one row longer:
  // deletion erases the record first. With three records and row 2 going, the size is already 2
  // while row 2 still exists.
  const bool one = list.GetSelectedCount() == 1 && last >= 0 && last < static_cast<int>(m_vpnInformation.size());
  // The pointer into the vector serves for this call only; a later insertion or erasure could make
  // it invalid.
  ShowVpnInformation(one ? &m_vpnInformation[static_cast<std::size_t>(last)] : nullptr);
  UpdateButtons();
}

// Copies a record into the members of the pages and then has them redraw. With null the members
// are not touched here and the pages are told to reset. CopyPagesInto is the reverse path, so a
// field added to one belongs in the other too.
void PackageAddAndEditDialog::ShowVpnInformation(const VPNInformation* r) {
  if (r) {
    m_ikeGeneral->remoteDeviceAddress = r->GetRemoteDeviceAddress();
    m_ikeGeneral->remoteDeviceAddressBlank = false;
    m_ikeGeneral->remoteIkeId = r->GetRemoteIkeId();
    m_ikeGeneral->SetUdpEncapsulation(r->GetUdpEncapsulation());
    m_ikeGeneral->ikeLifetime = r->GetIkeLifetime();
    m_ikeAuthentication->certificateAuthentication = r->GetCertificateAuthentication();
    m_ikeAuthentication->certificateAlgorithm = r->GetCertificateAlgorithm();
    m_ikeAuthentication->preSharedKeyAuthentication = r->GetPreSharedKeyAuthentication();
    m_ikeAuthentication->SetPreSharedKey(r->GetPreSharedKey());
    // Encryption, DH group, PRF and ESN can be absent from a record, so each is tested before it
    // is dereferenced.
    if (r->GetIkeEncryption()) m_ikeAlgorithms->ikeEncryption = *r->GetIkeEncryption();
    m_ikeAlgorithms->ikeIntegrity = r->GetIkeIntegrity();
    if (r->GetIkeDhGroup()) m_ikeAlgorithms->ikeDhGroup = *r->GetIkeDhGroup();
    if (r->GetIkePrf()) m_ikeAlgorithms->ikePrf = *r->GetIkePrf();
    m_ikeDpd->deadPeerDetection = r->GetDeadPeerDetection();
    m_ikeDpd->dpdDelay = r->GetDpdDelay();
    m_espGeneral->espLifetime = r->GetEspLifetime();
    m_espSubnets->localSubnetAddress = r->GetLocalSubnetAddress();
    m_espSubnets->localSubnetMask = r->GetLocalSubnetMask();
    m_espSubnets->remoteSubnetAddress = r->GetRemoteSubnetAddress();
    m_espSubnets->remoteSubnetMask = r->GetRemoteSubnetMask();
    if (r->GetEspEncryption()) m_espAlgorithms->espEncryption = *r->GetEspEncryption();
    m_espAlgorithms->espIntegrity = r->GetEspIntegrity();
    if (r->GetEspDhGroup()) m_espAlgorithms->espDhGroup = *r->GetEspDhGroup();
    if (r->GetEspEsn()) m_espAlgorithms->espEsn = *r->GetEspEsn();
  }
  // Redrawing waits until every member is set, so that no page is drawn from a mixture of two
  // records.
  const bool reset = r == nullptr;
  m_ikeGeneral->Display(reset);
  m_ikeAlgorithms->Display(reset);
  m_ikeAuthentication->Display(reset);
  m_ikeDpd->Display(reset);
  m_espGeneral->Display(reset);
  m_espSubnets->Display(reset);
  m_espAlgorithms->InitSelection(reset);
}

// Moves the controls into the page members, in tab order, IKE before ESP. The first page that
// fails ends the chain, leaving later pages unread.
bool PackageAddAndEditDialog::ReadPages() {
  return m_ikeGeneral->ReadControls() && m_ikeAuthentication->ReadControls() && m_ikeAlgorithms->ReadControls() &&
         m_ikeDpd->ReadControls() && m_espGeneral->ReadControls() && m_espSubnets->ReadAddresses() &&
         m_espAlgorithms->ReadSelection();
}

// Judges the values that ReadPages stored, so it must run after it. It too stops at the first page
// that refuses.
bool PackageAddAndEditDialog::CheckPages() {
  return m_ikeGeneral->CheckValues() && m_ikeAuthentication->CheckValues() && m_ikeAlgorithms->CheckValues() &&
         m_ikeDpd->CheckValues() && m_espGeneral->CheckLifetime() && m_espSubnets->CheckAddresses() &&
         m_espAlgorithms->CheckFullIpsecDr();
}

// Writes the page members over the record without any check; callers run ReadPages and CheckPages
// first.
void PackageAddAndEditDialog::CopyPagesInto(VPNInformation& r) const {
  r.SetRemoteDeviceAddress(m_ikeGeneral->remoteDeviceAddress);
  r.SetRemoteIkeId(m_ikeGeneral->remoteIkeId);
  r.SetUdpEncapsulation(m_ikeGeneral->udpEncapsulation);
  r.SetIkeLifetime(m_ikeGeneral->ikeLifetime);
  r.SetIkeEncryption(m_ikeAlgorithms->ikeEncryption);
  r.SetIkeIntegrity(m_ikeAlgorithms->ikeIntegrity);
  r.SetIkeDhGroup(m_ikeAlgorithms->ikeDhGroup);
  r.SetIkePrf(m_ikeAlgorithms->ikePrf);
  r.SetCertificateAuthentication(m_ikeAuthentication->certificateAuthentication);
  r.SetCertificateAlgorithm(m_ikeAuthentication->certificateAlgorithm);
  r.SetPreSharedKeyAuthentication(m_ikeAuthentication->preSharedKeyAuthentication);
  r.SetPreSharedKey(m_ikeAuthentication->GetPreSharedKey());
  r.SetDeadPeerDetection(m_ikeDpd->deadPeerDetection);
  r.SetDpdDelay(m_ikeDpd->dpdDelay);
  r.SetLocalSubnetAddress(m_espSubnets->localSubnetAddress);
  r.SetLocalSubnetMask(m_espSubnets->localSubnetMask);
  r.SetRemoteSubnetAddress(m_espSubnets->remoteSubnetAddress);
  r.SetRemoteSubnetMask(m_espSubnets->remoteSubnetMask);
  r.SetEspLifetime(m_espGeneral->espLifetime);
  r.SetEspEncryption(m_espAlgorithms->espEncryption);
  r.SetEspIntegrity(m_espAlgorithms->espIntegrity);
  r.SetEspDhGroup(m_espAlgorithms->espDhGroup);
  r.SetEspEsn(m_espAlgorithms->espEsn);
}

// Modify needs exactly one row because the pages can show only one record. OK needs at least one
// VPN record, so a package cannot be accepted with an empty list.
void PackageAddAndEditDialog::UpdateButtons() {
  const int selected = List()->GetSelectedCount();
  EnableDlgItem(IDC_PACKAGE_VPN_MODIFY, selected == 1);
  EnableDlgItem(IDC_PACKAGE_VPN_DELETE, selected >= 1);
  EnableDlgItem(ui::kIdOk, !m_vpnInformation.empty());
}

void PackageAddAndEditDialog::OnAddVpnInformation() {
  // The list and the records stay untouched unless all pages can be read and pass their checks.
  if (!ReadPages() || !CheckPages()) return;
  VPNInformation record;
  CopyPagesInto(record);
  // The record goes in before its row is selected, since OnItemChanged looks it up by row. With
  // two records already there, the new row is 2 and is valid only because the size is now 3.
  m_vpnInformation.push_back(record);
  const int row = List()->InsertItem(List()->GetItemCount(), "");
  SetRowTexts(row, record);
  SelectOnly(row);
  UpdateButtons();
  JournalCreateVpn(PackageName(), VpnJournalValues(record));
}

void PackageAddAndEditDialog::OnModifyVpnInformation() {
  const int row = LastSelectedRow(*List());
  if (row < 0 || row >= static_cast<int>(m_vpnInformation.size())) return;
  if (CertificateText::message(IDS_VPN_CONFIRM_MODIFY, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return;
  if (!ReadPages() || !CheckPages()) return;
  // The reference stays valid to the end of the method, as nothing is inserted into or erased from
  // the vector meanwhile.
  VPNInformation& record = m_vpnInformation[static_cast<std::size_t>(row)];
  CParamsList before, after;
  // The former values must be collected before CopyPagesInto overwrites the record.
  GetPackageVpnInfoJournalParams(VpnJournalValues(record), &before);
  CopyPagesInto(record);
  SetRowTexts(row, record);
  GetPackageVpnInfoJournalParams(VpnJournalValues(record), &after);
  JournalModifyVpn(PackageName(), &before, &after);
}

void PackageAddAndEditDialog::OnDeleteVpnInformation() {
  ui::ListCtrl* list = List();
  if (list->GetSelectedCount() == 0) return;
  if (CertificateText::message(IDS_VPN_CONFIRM_DELETE, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return;
  // The search restarts from the top after each deletion because later rows move up. With rows 1
  // and 2 selected, deleting row 1 turns the other into row 1, and a search after row 1 would miss
  // it.
  for (int row = list->GetNextItem(-1, ui::kLvniSelected); row >= 0; row = list->GetNextItem(-1, ui::kLvniSelected)) {
    if (row < static_cast<int>(m_vpnInformation.size())) {
      // A copy, because the erasure destroys the element and the journal entry still needs its
      // values.
      const VPNInformation gone = m_vpnInformation[static_cast<std::size_t>(row)];
      m_vpnInformation.erase(m_vpnInformation.begin() + row);
      JournalDeleteVpn(PackageName(), VpnJournalValues(gone));
    }
    list->DeleteItem(row);
  }
  ShowVpnInformation(nullptr);
  UpdateButtons();
}

void PackageAddAndEditDialog::OnOK() {
  // Viewing never ends with OK, even if the command arrives while the button is hidden.
  if (m_mode == kView) return;
  if (ReadPackageFields() && ValidatePackage()) EndDialog(ui::kIdOk);
}

// Takes the package fields from the controls and derives the file paths. False means the dialog
// stays open.
bool PackageAddAndEditDialog::ReadPackageFields() {
  if (!UpdateData(true)) return false;
  auto* devices = item<QComboBox>(IDC_PACKAGE_DEVICE);
  if (devices->currentIndex() >= 0)
    m_device = reinterpret_cast<COsmalDevice*>(ui::itemData(devices, devices->currentIndex()));
  auto* address = item<ui::IpAddressCtrl>(IDC_PACKAGE_ADDRESS);
  // Blankness is kept apart from the value, so that ValidatePackage can tell a missing address
  // from 0.0.0.0.
  m_localIpsecAddressBlank = address->IsBlank();
  m_localIpsecAddress = 0;
  address->GetAddress(m_localIpsecAddress);
  // The folder's files of the name: empty after message 68, or after ours for a name that makes no
  // plain file name.
  // A name that the checks refuse gets its message there, in its turn.
  if (!IsValidConfigurationName(m_name)) return true;
  // Both paths come from the name, so a rename gives the package new ones. An empty result stops
  // OK.
  m_archivePath = PackageArchivePath(m_name);
  if (m_archivePath.empty()) return false;
  m_paramsPath = PackageParamsPath(m_name);
  return !m_paramsPath.empty();
}

// Reports only the first problem found, in the order device, name, duplicate, address, compliance
// and IKE ID. It relies on ReadPackageFields having refreshed the members.
bool PackageAddAndEditDialog::ValidatePackage() {
  if (!m_device) {
    StopBox(IDS_FIELD_EMPTY, {LabelWithoutColons(GetDlgItemText(IDC_PACKAGE_DEVICE_LABEL))});
    return false;
  }
  if (!IsValidConfigurationName(m_name)) {
    StopBox(IDS_PACKAGE_BAD_NAME, {std::to_string(kNameLimit)});
    return false;
  }
  // The edited package is passed over so that it can keep its own name. The comparison is exact,
  // so names that differ only in case count as different.
  if (m_packages)
    for (const auto& p : *m_packages)
      if (p && p.get() != m_edited && p->GetName() == m_name) {
        StopBox(IDS_PACKAGE_DUPLICATE, {m_name});
        return false;
      }
  if (m_localIpsecAddressBlank) {
    StopBox(IDS_FIELD_EMPTY, {LabelWithoutColons(GetDlgItemText(IDC_PACKAGE_ADDRESS_LABEL))});
    return false;
  }
  if (IsFullIPsecDRMode())
    for (const VPNInformation& r : m_vpnInformation)
      if (!r.IsFullIpsecDrCompliant()) {
        StopBox(IDS_VPN_LIST_NOT_COMPLIANT);
        return false;
      }
  // The check gets a copy, so m_localIkeId stays as typed whatever happens to the arguments;
  // separator and cnIsStar are not used afterwards.
  std::string identity = m_localIkeId, separator;
  int cnIsStar = 0;
  return CQuendalDocument::CheckQuilGroupFieldSyntax(LabelWithoutColons(GetDlgItemText(IDC_PACKAGE_IKE_ID_LABEL)),
                                                     identity, separator, cnIsStar) != 0;
}
