/*
 * Builds the network pages of the JXB device and of the ZEPH family, and gives the address checks
 * used when a device belongs to a VRRP group. Each constructor lays out its controls and hooks the
 * change handlers that mark the page modified, and DoDataExchange moves values between the
 * controls and the members. The ZEPH page needs m_device set before OnInitDialog, which fills the
 * mode, serial number and buttons from it and unlocks the fields the device's state allows. On
 * save, the group checks run on the freshly read A and B addresses, and the first one that refuses
 * ends the exchange.
 */
#include "sheetsdlg/networkpages.h"

#include <QLineEdit>

#include "app/addressddx.h"
#include "app/helpers.h"
#include "model/zephdevice.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "sheets/resource.h"
#include "sheetsstrings.h"

using nbx::ui::DataExchange;

namespace {

// Fail does not return, so a caller needs no return after this and code following a refusal is not
// reached. The control is prepared first so that the failure belongs to it; an id of 0 leaves the
// control prepared last in place.
[[noreturn]] void refuseAt(DataExchange& dx, int id, unsigned message) {
  if (id) dx.PrepareEditCtrl(id);
  SheetsText::message(message, nbx::ui::kMbIconWarning);
  dx.Fail();
}

// An address or mask whose 0 shows as an empty text and whose empty text saves as 0.
void exchangeZeroAsEmpty(DataExchange& dx, int id, std::uint32_t& value, unsigned flags) {
  // Spaces and tabs count as empty here. The early return keeps such a text away from
  // DDX_IpAddress, so a cleared field gives 0 instead of being judged as an address.
  if (dx.m_bSaveAndValidate && dx.m_pDlgWnd->GetDlgItemText(id).find_first_not_of(" \t") == std::string::npos) {
    dx.PrepareEditCtrl(id);
    value = 0;
    return;
  }
  if (!dx.m_bSaveAndValidate && value == 0) {
    dx.PrepareEditCtrl(id);
    dx.m_pDlgWnd->SetDlgItemText(id, "");
    return;
  }
  // What is left is a nonzero value to show or a non-blank text to read; `flags` says whether it
  // is judged as an address or as a mask.
  DDX_IpAddress(dx, id, value, flags);
}

}  // namespace

// ---- the JXB device's page

CVpnDevicePropertyPage_Network::CVpnDevicePropertyPage_Network() : _CScrollDialog(IDD_JXB_NETWORK_PAGE) {
  SetEditChangeOnSetText(true);
  using namespace nbx::ui::layout;
  build(*this, "Network",
        fixed(226, 127,
              {icon(IDC_JXB_NET_ICON, "network").at(7, 7, 20, 20),
               label(IDC_JXB_NET_TITLE, "JXB/Device network parameters").at(37, 11, 182, 8),
               group(IDC_JXB_NET_GROUP, "Interface", {}).at(7, 33, 212, 60),
               label(IDC_JXB_NET_ADDRESS_LABEL, "Address:").at(15, 50, 40, 8),
               edit(IDC_JXB_NET_ADDRESS, kReadOnly).at(60, 48, 100, 12),
               label(IDC_JXB_NET_MASK_LABEL, "Mask:").at(15, 70, 40, 8),
               edit(IDC_JXB_NET_MASK, kReadOnly).at(60, 68, 100, 12)}));
  // Both fields are built read-only and the page's own code does not unlock them, yet a change of
  // their text still marks the page modified.
  for (int id : {IDC_JXB_NET_ADDRESS, IDC_JXB_NET_MASK}) on(id, nbx::ui::kEnChange, [this] { SetModified(true); });
}

bool CVpnDevicePropertyPage_Network::OnInitDialog() {
  _CScrollDialog::OnInitDialog();
  // Anchored left and right, these three follow the page's width; the mask and its label below are
  // tied to the right edge only and keep their size.
  for (int id : {IDC_JXB_NET_TITLE, IDC_JXB_NET_GROUP, IDC_JXB_NET_ADDRESS_LABEL})
    m_resizer.AddById(this, id, kAnchorLeft | kAnchorRight | kAnchorTop);
  for (int id : {IDC_JXB_NET_MASK, IDC_JXB_NET_MASK_LABEL}) m_resizer.AddById(this, id, kAnchorRight | kAnchorTop);
  return true;
}

void CVpnDevicePropertyPage_Network::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  // The address is exchanged before the mask, so when both texts are bad the address is the one
  // refused.
  DDX_IpAddress(dx, IDC_JXB_NET_ADDRESS, m_address, kIpIsAddress);
  DDX_IpAddress(dx, IDC_JXB_NET_MASK, m_mask, kIpIsMask);
}

void CVpnDevicePropertyPage_Network::OnSize(int type, int cx, int cy) {
  // The base class takes the new size first; the items registered in OnInitDialog are then placed
  // to match it.
  _CScrollDialog::OnSize(type, cx, cy);
  m_resizer.ResizeItems(this);
}

// ---- the ZEPH family's page

CZephDevicePropertyPage_Network::CZephDevicePropertyPage_Network() : _CScrollDialog(IDD_ZEPH_NETWORK_PAGE) {
  SetEditChangeOnSetText(true);
  using namespace nbx::ui::layout;
  auto pair = [](int group, const char* caption, int addressLabel, int address, int maskLabel, int mask) {
    return nbx::ui::layout::group(group, caption,
                                  {form({field(label(addressLabel, "Address:"), edit(address, kReadOnly).limit(15)),
                                         field(label(maskLabel, "Mask:"), edit(mask, kReadOnly).limit(15))})});
  };
  build(*this, "Network",
        // The mode name stands under the title, apart from the serial number, which it does not label.
        column({row({icon(IDC_ZNET_ICON, "network"),
                     column({label(IDC_ZNET_TITLE, "ZEPH/Device network parameters"), label(IDC_ZNET_MODE, "Mode")})
                         .grow(1),
                     edit(IDC_ZNET_SERIAL, kReadOnly)}),
                group(IDC_ZNET_ADMIN_GROUP, "Administration Interface",
                      {form({field("Address:", edit(IDC_ZNET_ADMIN_ADDRESS, kReadOnly).limit(15)),
                             field(label(IDC_ZNET_ADMIN_MASK_LABEL, "Mask:"),
                                   edit(IDC_ZNET_ADMIN_MASK, kReadOnly).limit(15)),
                             field(label(IDC_ZNET_GATEWAY_LABEL, "Gateway:"),
                                   edit(IDC_ZNET_GATEWAY, kReadOnly).limit(15))}),
                       row({label(IDC_ZNET_ACCESS_LABEL, "Access \nInterface:"), radio(IDC_ZNET_ACCESS_A, "&A"),
                            radio(IDC_ZNET_ACCESS_B, "&B"), stretch()})}),
                row({pair(IDC_ZNET_A_GROUP, "A Interface", IDC_ZNET_A_ADDRESS_LABEL, IDC_ZNET_A_ADDRESS,
                          IDC_ZNET_A_MASK_LABEL, IDC_ZNET_A_MASK),
                     pair(IDC_ZNET_B_GROUP, "B Interface", IDC_ZNET_B_ADDRESS_LABEL, IDC_ZNET_B_ADDRESS,
                          IDC_ZNET_B_MASK_LABEL, IDC_ZNET_B_MASK)}),
                pair(IDC_ZNET_IPSEC_GROUP, "IPSEC Interface", IDC_ZNET_IPSEC_ADDRESS_LABEL, IDC_ZNET_IPSEC_ADDRESS,
                     IDC_ZNET_IPSEC_MASK_LABEL, IDC_ZNET_IPSEC_MASK),
                row({pair(IDC_ZNET_AUDIT_GROUP, "Audit Interface", 0, IDC_ZNET_AUDIT_ADDRESS,
                          IDC_ZNET_AUDIT_MASK_LABEL, IDC_ZNET_AUDIT_MASK),
                     pair(IDC_ZNET_SUPERVISION_GROUP, "Supervision Interface", 0, IDC_ZNET_SUPERVISION_ADDRESS,
                          IDC_ZNET_SUPERVISION_MASK_LABEL, IDC_ZNET_SUPERVISION_MASK)}),
                check(IDC_ZNET_MORL_PLUS, "MORL Plus mode"), stretch()}));
  auto modified = [this] { SetModified(true); };
  // Besides marking the page, this records in m_adminEdited that the administration settings were
  // touched. The gateway and the access buttons count as part of them, not just the address and
  // mask.
  auto adminEdited = [this] {
    SetModified(true);
    m_adminEdited = 1;
  };
  for (int id : {IDC_ZNET_ADMIN_ADDRESS, IDC_ZNET_ADMIN_MASK, IDC_ZNET_GATEWAY}) on(id, nbx::ui::kEnChange, adminEdited);
  for (int id : {IDC_ZNET_ACCESS_A, IDC_ZNET_ACCESS_B}) onCommand(id, adminEdited);
  // The A address goes to the administration and B addresses, and the A mask below to their masks.
  // followA decides whether the device wants this, so the handler can stay hooked for the whole
  // family.
  on(IDC_ZNET_A_ADDRESS, nbx::ui::kEnChange, [this] {
    SetModified(true);
    followA(IDC_ZNET_A_ADDRESS, IDC_ZNET_ADMIN_ADDRESS, IDC_ZNET_B_ADDRESS);
  });
  on(IDC_ZNET_A_MASK, nbx::ui::kEnChange, [this] {
    SetModified(true);
    followA(IDC_ZNET_A_MASK, IDC_ZNET_ADMIN_MASK, IDC_ZNET_B_MASK);
  });
  for (int id : {IDC_ZNET_AUDIT_ADDRESS, IDC_ZNET_AUDIT_MASK, IDC_ZNET_SUPERVISION_ADDRESS, IDC_ZNET_SUPERVISION_MASK,
                 IDC_ZNET_B_ADDRESS, IDC_ZNET_B_MASK, IDC_ZNET_IPSEC_ADDRESS, IDC_ZNET_IPSEC_MASK})
    on(id, nbx::ui::kEnChange, modified);
  onCommand(IDC_ZNET_MORL_PLUS, modified);
}

// A ZEPH's administration and B fields follow its A field.
void CZephDevicePropertyPage_Network::followA(int from, int first, int second) {
  // Other devices of the family have separate administration and B values, which must not be
  // overwritten when A is edited.
  if (!m_device || !m_device->IsZeph()) return;
  std::string text = GetDlgItemText(from);
  if (text.size() > 15) text.resize(15);
  SetDlgItemText(first, text);
  SetDlgItemText(second, text);
}

void CZephDevicePropertyPage_Network::setEditable(int id, bool editable) {
  // Does nothing when the id is missing or is not a line edit.
  if (auto* e = item<QLineEdit>(id)) e->setReadOnly(!editable);
}

void CZephDevicePropertyPage_Network::ShowMode(bool router) {
  SetDlgItemText(IDC_ZNET_MODE, SheetsText::text(router ? IDS_SHEETS_ROUTER_MODE : IDS_SHEETS_PROMISCUOUS_MODE));
}

// Without a device the page keeps its built state, with the address fields read-only. The controls
// set here come straight from the device, so the closing UpdateData(true) is needed to carry them
// into the members.
bool CZephDevicePropertyPage_Network::OnInitDialog() {
  _CScrollDialog::OnInitDialog();
  if (!m_device) return true;
  CZephDevice& d = *m_device;
  ShowMode(d.IsRouterMode());
  std::string serial = d.GetSerialNumber();
  // The "not registered" text stands in for a missing serial number, except on a ZEPH, where the
  // field stays empty.
  if (serial.empty() && !d.IsZeph()) serial = SheetsText::text(IDS_SHEETS_NOT_REGISTERED);
  SetDlgItemText(IDC_ZNET_SERIAL, serial);
  if (auto* e = item<QLineEdit>(IDC_ZNET_SERIAL)) e->setAlignment(Qt::AlignCenter);
  for (int id : {IDC_ZNET_A_ADDRESS, IDC_ZNET_A_MASK, IDC_ZNET_B_ADDRESS, IDC_ZNET_B_MASK, IDC_ZNET_IPSEC_ADDRESS,
                 IDC_ZNET_IPSEC_MASK, IDC_ZNET_AUDIT_ADDRESS, IDC_ZNET_AUDIT_MASK, IDC_ZNET_SUPERVISION_ADDRESS,
                 IDC_ZNET_SUPERVISION_MASK})
    setEditable(id, false);
  // An interface value other than 1 or 2 leaves both buttons unchecked, and the save pass then
  // keeps m_accessInterface as it was.
  CheckDlgButton(IDC_ZNET_ACCESS_A, d.GetInterfaceToManager() == 1);
  CheckDlgButton(IDC_ZNET_ACCESS_B, d.GetInterfaceToManager() == 2);
  // The gateway and the access interface are shown in smart card mode only. Hidden controls still
  // take part in DoDataExchange, so their values are kept through a save.
  if (!d.IsSmartCardMode())
    for (int id : {IDC_ZNET_GATEWAY, IDC_ZNET_GATEWAY_LABEL, IDC_ZNET_ACCESS_LABEL, IDC_ZNET_ACCESS_A, IDC_ZNET_ACCESS_B})
      ShowDlgItem(id, false);
  ShowDlgItem(IDC_ZNET_MORL_PLUS, d.IsMorl3());
  if (d.IsMorl3()) CheckDlgButton(IDC_ZNET_MORL_PLUS, d.IsMorlPlusMode() ? 1 : 0);
  // A device that is not installed keeps its address fields read-only. On a ZEPH the
  // administration and B fields stay locked even when installed, because followA fills them from
  // A. On the others they open, while the IPSEC pair stays locked as long as the device is in a
  // VRRP group.
  if (d.IsInstalled()) {
    for (int id : {IDC_ZNET_GATEWAY, IDC_ZNET_A_ADDRESS, IDC_ZNET_A_MASK}) setEditable(id, true);
    if (d.IsZeph()) {
      for (int id : {IDC_ZNET_IPSEC_ADDRESS, IDC_ZNET_IPSEC_MASK}) setEditable(id, true);
    } else {
      for (int id : {IDC_ZNET_ADMIN_ADDRESS, IDC_ZNET_ADMIN_MASK, IDC_ZNET_B_ADDRESS, IDC_ZNET_B_MASK,
                     IDC_ZNET_AUDIT_ADDRESS, IDC_ZNET_AUDIT_MASK, IDC_ZNET_SUPERVISION_ADDRESS,
                     IDC_ZNET_SUPERVISION_MASK})
        setEditable(id, true);
      for (int id : {IDC_ZNET_IPSEC_ADDRESS, IDC_ZNET_IPSEC_MASK}) setEditable(id, !d.IsInVrrpGroup());
    }
  }
  // Reads the controls back into the members. This is how m_accessInterface gets its first value:
  // with the device's interface at 2, button B was checked above and the save pass stores 2.
  UpdateData(true);
  return true;
}

void CZephDevicePropertyPage_Network::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  DDX_IpAddress(dx, IDC_ZNET_A_ADDRESS, m_aAddress, kIpIsAddress);
  DDX_IpAddress(dx, IDC_ZNET_A_MASK, m_aMask, kIpIsMask);
  DDX_IpAddress(dx, IDC_ZNET_B_ADDRESS, m_bAddress, kIpIsAddress);
  DDX_IpAddress(dx, IDC_ZNET_B_MASK, m_bMask, kIpIsMask);
  // Must come after the A and B exchanges above, since the checks compare the values just read and
  // not those of the previous save. The member lists are compared interface by interface: A
  // against the members' A addresses, B against their B addresses.
  if (m_device && dx.m_bSaveAndValidate && m_device->IsInVrrpGroup()) {
    const auto& members = m_device->GetVrrpGroupMembers();
    DDV_VrrpAddressesDiffer(dx, IDC_ZNET_A_ADDRESS, m_aAddress, m_bAddress);
    DDV_NotOwnVrrpVirtualAddress(dx, IDC_ZNET_A_ADDRESS, m_aAddress, m_device);
    DDV_NotGroupMemberAddress(dx, IDC_ZNET_A_ADDRESS, m_aAddress, m_device, members, true);
    DDV_NotOwnVrrpVirtualAddress(dx, IDC_ZNET_B_ADDRESS, m_bAddress, m_device);
    DDV_NotGroupMemberAddress(dx, IDC_ZNET_B_ADDRESS, m_bAddress, m_device, members, false);
  }
  // A load takes the IPSEC pair from the device and not from the members, so a value put into
  // m_ipsecAddress or m_ipsecMask beforehand is replaced. Whether the pair can be edited is
  // decided again at the same time, as group membership may have changed.
  if (m_device && !dx.m_bSaveAndValidate) {
    m_ipsecAddress = m_device->GetIpsecAddress();
    m_ipsecMask = m_device->GetIpsecMask();
    const bool editable = !m_device->IsInVrrpGroup() && m_device->IsInstalled();
    setEditable(IDC_ZNET_IPSEC_ADDRESS, editable);
    setEditable(IDC_ZNET_IPSEC_MASK, editable);
  }
  DDX_IpAddress(dx, IDC_ZNET_IPSEC_ADDRESS, m_ipsecAddress, kIpIsAddress);
  // The IPSEC mask and the gateway may be left empty and are then stored as 0; the page's other
  // addresses and masks go directly through DDX_IpAddress.
  exchangeZeroAsEmpty(dx, IDC_ZNET_IPSEC_MASK, m_ipsecMask, kIpIsMask);
  DDX_IpAddress(dx, IDC_ZNET_ADMIN_ADDRESS, m_adminAddress, kIpIsAddress);
  DDX_IpAddress(dx, IDC_ZNET_ADMIN_MASK, m_adminMask, kIpIsMask);
  DDX_IpAddress(dx, IDC_ZNET_AUDIT_ADDRESS, m_auditAddress, kIpIsAddress);
  DDX_IpAddress(dx, IDC_ZNET_AUDIT_MASK, m_auditMask, kIpIsMask);
  DDX_IpAddress(dx, IDC_ZNET_SUPERVISION_ADDRESS, m_supervisionAddress, kIpIsAddress);
  DDX_IpAddress(dx, IDC_ZNET_SUPERVISION_MASK, m_supervisionMask, kIpIsMask);
  exchangeZeroAsEmpty(dx, IDC_ZNET_GATEWAY, m_gateway, kIpIsAddress);
  nbx::ui::DDX_Check(dx, IDC_ZNET_MORL_PLUS, m_morlPlus);
  // The access buttons are read on save only; a load does not set them from m_accessInterface.
  // With neither checked the old value stays, and were both checked, B would win with 2. The two
  // CheckDlgButton calls then make the buttons agree with the stored value.
  if (dx.m_bSaveAndValidate) {
    if (IsDlgButtonChecked(IDC_ZNET_ACCESS_A)) m_accessInterface = 1;
    if (IsDlgButtonChecked(IDC_ZNET_ACCESS_B)) m_accessInterface = 2;
    CheckDlgButton(IDC_ZNET_ACCESS_A, m_accessInterface == 1);
    CheckDlgButton(IDC_ZNET_ACCESS_B, m_accessInterface == 2);
  }
}

// ---- the VRRP address checks

void DDV_VrrpAddressesDiffer(DataExchange& dx, int id, std::uint32_t a, std::uint32_t b) {
  if (dx.m_bSaveAndValidate && a == b) refuseAt(dx, id, IDS_SHEETS_VRRP_PROMISCUOUS);
}

void DDV_NotOwnVrrpVirtualAddress(DataExchange& dx, int id, std::uint32_t address, CZephDevice* device) {
  if (!dx.m_bSaveAndValidate || !device) return;
  // The address is held against both virtual addresses, whichever interface it is meant for, so an
  // A address equal to the B virtual address is refused too.
  if (address == device->GetVrrpVirtualAddressA() || address == device->GetVrrpVirtualAddressB())
    refuseAt(dx, id, IDS_SHEETS_VRRP_OWN_VIRTUAL);
}

void DDV_NotGroupMemberAddress(DataExchange& dx, int id, std::uint32_t address, CZephDevice* device,
                               const std::vector<CZephDevice*>& members, bool interfaceA) {
  if (!dx.m_bSaveAndValidate) return;
  for (CZephDevice* m : members) {
    // The device is normally in its own group's list; without this skip its unchanged address
    // would clash with itself.
    if (!m || m == device) continue;
    if ((interfaceA ? m->GetIpAddress() : m->GetInterfaceBAddress()) == address)
      refuseAt(dx, id, IDS_SHEETS_VRRP_MEMBER_ADDRESS);
  }
}
