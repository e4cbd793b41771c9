/*
 * Creates the root manager, sub-managers, audit servers, hosts, subnets and supervisors from typed
 * values. Each OnOK follows one path: exchange the fields, ask the document whether name and
 * address are free, create the object, then offer it to the placement callback. A refused object
 * is taken out of the model again and the dialog stays open for another try. The three host
 * dialogs share a base class that fills the security levels, exchanges name and address, and
 * finishes with Place, which sets the roles and writes the journal.
 */
#include "sheetsdlg/newobjectdialogs.h"

#include <QComboBox>

#include "app/addressddx.h"
#include "app/helpers.h"
#include "document/document.h"
#include "model/classlist.h"
#include "model/manager.h"
#include "model/objectparams.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "platform/base/text.h"
#include "platform/ui/layout.h"
#include "qjournal/writers.h"
#include "sheets/hostroles.h"
#include "sheets/resource.h"
#include "sheetsdlg/advancedfeaturesdialog.h"
#include "sheetsstrings.h"

namespace ui = nbx::ui;
using ui::DataExchange;

namespace {

constexpr std::uint32_t kHostMask = 0xFFFFFFFFu;

// The name: at most 32 characters, not blank once trimmed.
void ExchangeName(DataExchange& dx, int id, std::string& name) {
  ui::DDX_Text(dx, id, name);
  if (!dx.m_bSaveAndValidate) return;
  // Counts the name as typed, so 32 letters followed by a blank are refused although the trimmed
  // name would fit.
  ui::DDV_MaxChars(dx, name, 32);
  name = nbx::text::trim(name);
  if (name.empty()) {
    SheetsText::message(IDS_NEWZ_ENTER_NAME, ui::kMbIconWarning);
    dx.Fail();
  }
}

// A text that must not be empty: `message` and the exchange fails otherwise.
std::string NonEmptyText(DataExchange& dx, int id, unsigned message) {
  // For the save pass only: on a load the field of a new dialog is still empty and would be
  // refused at once. The text comes back trimmed, and the control is prepared so that the refusal
  // belongs to it.
  dx.PrepareEditCtrl(id);
  const std::string text = nbx::text::trim(dx.m_pDlgWnd->GetDlgItemText(id));
  if (text.empty()) {
    SheetsText::message(message, ui::kMbIconWarning);
    dx.Fail();
  }
  return text;
}

ui::layout::Item Buttons() {
  using namespace ui::layout;
  return row({stretch(), button(ui::kIdOk, "Create", kDefault), button(ui::kIdCancel, "Close")});
}

}  // namespace

// ---- the root manager

CNewManagerDialog::CNewManagerDialog(NewObjectPlacement placement, CXelObject*, QWidget* parent)
    : Dialog(IDD_NEW_MANAGER, parent), m_placement(std::move(placement)) {
  using namespace ui::layout;
  build(*this, "New Manager",
        column({form({field("Name:", edit(IDC_NEWM_NAME).limit(32)), field("IP Address:", edit(IDC_NEWM_ADDRESS).limit(15))}),
                group("Local communication parameters",
                      {form({field("Acknowledgement timeout:", row({edit(IDC_NEWM_ACK_TIMEOUT), label("seconds")})),
                             field("Number of attempts:", edit(IDC_NEWM_ATTEMPTS))})}),
                group("Communication parameters",
                      {form({field("Session key life time:", row({edit(IDC_NEWM_KEY_LIFE), label("seconds")}))})}),
                Buttons()}));
}

void CNewManagerDialog::DoDataExchange(DataExchange& dx) {
  ui::DDX_Text(dx, IDC_NEWM_NAME, m_name);
  if (dx.m_bSaveAndValidate) ui::DDV_MaxChars(dx, m_name, 32);
  ui::DDX_Text(dx, IDC_NEWM_ACK_TIMEOUT, m_ackTimeout);
  // The bounds are 5 to 1000 seconds for the acknowledgement timeout, 1 to 100 for the attempts
  // and 600 to 10000 seconds for the session key. Each check directly follows its field's exchange
  // so that a refusal points at that field.
  ui::DDV_MinMaxInt(dx, m_ackTimeout, 5, 1000);
  ui::DDX_Text(dx, IDC_NEWM_ATTEMPTS, m_attempts);
  ui::DDV_MinMaxInt(dx, m_attempts, 1, 100);
  ui::DDX_Text(dx, IDC_NEWM_KEY_LIFE, m_keyLife);
  ui::DDV_MinMaxInt(dx, m_keyLife, 600, 10000);
  DDX_IpAddress(dx, IDC_NEWM_ADDRESS, m_address, kIpIsAddress);
  if (dx.m_bSaveAndValidate) {
    // The blank name is looked for last, after the numbers and the address, so the name control
    // must be prepared again. With a blank name and a timeout of 2, the timeout is reported first.
    dx.PrepareEditCtrl(IDC_NEWM_NAME);
    m_name = nbx::text::trim(m_name);
    if (m_name.empty()) {
      SheetsText::message(IDS_NEWZ_ENTER_NAME, ui::kMbIconWarning);
      dx.Fail();
    }
  }
}

void CNewManagerDialog::OnOK() {
  if (!UpdateData(true)) return;
  if (!CQuendalDocument::CheckManagerNameUnique(m_name) || !CQuendalDocument::CheckManagerAddressUnique(m_address))
    return;
  // Must be read before CreateRoot: afterwards a root manager exists in either case, and a refused
  // placement could not tell a new one from one that was there before.
  const bool existed = GetRootManager() != nullptr;
  CVpnManager* manager = CVpnManager::CreateRoot(m_name, m_address, m_ackTimeout, m_attempts, m_keyLife);
  if (!manager) return;
  // A missing callback is treated like one that refuses.
  if (!m_placement || !m_placement(manager)) {
    // Only the manager made here goes; a root manager already in the topology stays.
    if (!existed) DeletePendingManager();
    return;
  }
  EndDialog(ui::kIdOk);
}

// ---- a sub-manager or an audit server

CNewSubManagerDialog::CNewSubManagerDialog(NewObjectPlacement placement, int auditServer, CXelObject*, QWidget* parent)
    : Dialog(IDD_NEW_SUB_MANAGER, parent), m_placement(std::move(placement)), m_auditServer(auditServer) {
  using namespace ui::layout;
  build(*this, "New Sub-manager",
        column({form({field("Name:", edit(IDC_NEWM_NAME).limit(32)), field("IP Address:", edit(IDC_NEWM_ADDRESS).limit(15))}),
                check(IDC_NEWM_SECURIZED, "Securized"), Buttons()}));
}

bool CNewSubManagerDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  // The same dialog serves both kinds; only the title and the class created in OnOK depend on
  // m_auditServer.
  if (m_auditServer) SetWindowText(SheetsText::text(IDS_NEWS_NEW_YRT));
  // Sub-managers are made without secure administration.
  ShowDlgItem(IDC_NEWM_SECURIZED, false);
  return true;
}

void CNewSubManagerDialog::DoDataExchange(DataExchange& dx) {
  ExchangeName(dx, IDC_NEWM_NAME, m_name);
  DDX_IpAddress(dx, IDC_NEWM_ADDRESS, m_address, kIpIsAddress);
}

void CNewSubManagerDialog::OnOK() {
  if (!UpdateData(true)) return;
  // Both checks run before anything is created, so a name or address already taken needs no
  // clean-up.
  if (!CQuendalDocument::CheckSubManagerNameUnique(nullptr, m_name) ||
      !CQuendalDocument::CheckManagerAddressUniqueForSubManager(nullptr, m_address))
    return;
  // The cast gives both branches one type, as the two classes are joined only through their base.
  // The 0 passed for a sub-manager goes with the hidden "Securized" box, which is never read.
  CVpnBaseManager* manager = m_auditServer ? static_cast<CVpnBaseManager*>(CVpnYrt::Create(m_name, m_address))
                                           : CVpnSubManager::Create(m_name, m_address, 0);
  if (!manager) return;
  // Stricter than the other dialogs here: the callback must return exactly 1, and another nonzero
  // result counts as a refusal too.
  if (!m_placement || m_placement(manager) != 1) {
    // Not in the topology: not in the model either.
    CVpnObject::Delete(manager);
    return;
  }
  // Done only after the placement succeeded, so a refused manager leaves the devices unmarked and
  // the journal without an entry.
  MarkAllDevicesToUpdate();
  JournalCreateSubmanagerOrYrt(manager);
  EndDialog(ui::kIdOk);
}

// ---- hosts, subnets and supervisors

CNewHostDialogBase::CNewHostDialogBase(int templateId, NewObjectPlacement placement, CXelObject* parentObject,
                                       std::uint32_t roles, QWidget* parent)
    : Dialog(templateId, parent), m_roles(roles), m_placement(std::move(placement)), m_parentObject(parentObject) {}

bool CNewHostDialogBase::OnInitDialog() {
  Dialog::OnInitDialog();
  auto* combo = item<QComboBox>(IDC_NEWS_MIN_SECURITY);
  if (!combo) return true;
  // Under a device: its cipher bounds the levels; a DES3 device offers no AES level.
  auto* device = dynamic_cast<CVpnDevice*>(m_parentObject);
  // A parent that is not a device, or no parent at all, sets no bound and gets the full list.
  const bool aes = !device || device->IsAnyAesCryptography();
  // Fills from the highest level down and keeps the level as item data. With AES the list is 7, 6,
  // 5, 4, 1; without it 6, 4, 1. Levels 2 and 3 are not offered in either case.
  for (int level = aes ? 7 : 6; level >= 1; --level) {
    if (level == 2 || level == 3 || (!aes && (level == 5 || level == 7))) continue;
    combo->addItem(QString::fromStdString(GetDomainSecurityTypeName(static_cast<unsigned>(level))), level);
  }
  // The first entry is the highest level on offer: 7 with AES, 6 without.
  combo->setCurrentIndex(0);
  return true;
}

// Gives the level stored with the entry, not its position: the second entry of the AES list gives
// 6. A result of 0 means no selection, and the OnOK methods then stop without creating anything.
int CNewHostDialogBase::SelectedLevel() const {
  auto* combo = item<QComboBox>(IDC_NEWS_MIN_SECURITY);
  return combo && combo->currentIndex() >= 0 ? combo->currentData().toInt() : 0;
}

// `emptyMessage` is the text shown for an empty address. With 0 there is no such message, and an
// empty text goes on to DDV_IpAddressText like any other.
void CNewHostDialogBase::ExchangeNameAndAddress(DataExchange& dx, unsigned emptyMessage) {
  ExchangeName(dx, IDC_NEWS_NAME, m_name);
  if (!dx.m_bSaveAndValidate) {
    DDX_IpAddress(dx, IDC_NEWS_ADDRESS, m_address, kIpIsAddress);
    return;
  }
  const std::string text =
      emptyMessage ? NonEmptyText(dx, IDC_NEWS_ADDRESS, emptyMessage) : dx.m_pDlgWnd->GetDlgItemText(IDC_NEWS_ADDRESS);
  // The trim matters for the text read directly from the control; NonEmptyText has already trimmed
  // its own.
  DDV_IpAddressText(dx, nbx::text::trim(text), kIpIsAddress, m_address);
}

// The common end of the host dialogs: takes over a host just created and either keeps it or
// deletes it, so callers must not touch it afterwards. `journal` is the function that records this
// kind of object.
void CNewHostDialogBase::Place(CVpnSystem* host, int (*journal)(CVpnSystem*)) {
  if (!m_placement || !m_placement(host)) {
    CVpnObject::Delete(host);
    return;
  }
  // The roles are set before the journal call, so the host is complete when it is recorded; the
  // placement callback sees it before they are set.
  host->SetRoles(m_roles);
  journal(host);
  EndDialog(ui::kIdOk);
}

CNewSystemDialog::CNewSystemDialog(NewObjectPlacement placement, CXelObject* parentObject, QWidget* parent)
    : CNewHostDialogBase(IDD_NEW_SYSTEM, std::move(placement), parentObject, kRoleSystem, parent) {
  using namespace ui::layout;
  build(*this, "New System",
        column({form({field("Name:", edit(IDC_NEWS_NAME).limit(32)), field("IP Address:", edit(IDC_NEWS_ADDRESS).limit(15)),
                      field("Min. Security:", combo(IDC_NEWS_MIN_SECURITY))}),
                row({button(IDC_NEWS_ADVANCED, "Advanced..."), stretch(), button(ui::kIdOk, "Create", kDefault),
                     button(ui::kIdCancel, "Close")})}));
  // Only this dialog hooks the button; the subnet and supervisor dialogs build it hidden, so their
  // roles stay those given to the base class.
  onCommand(IDC_NEWS_ADVANCED, [this] { OnAdvanced(); });
}

void CNewSystemDialog::OnAdvanced() {
  CAdvancedFeaturesDialog roles(m_roles, this);
  // The chosen roles are only kept here, as the host does not exist yet; Place gives them to it.
  // Cancelling leaves the earlier choice.
  if (roles.DoModal() == ui::kIdOk) m_roles = roles.GetRoles();
}

void CNewSystemDialog::DoDataExchange(DataExchange& dx) { ExchangeNameAndAddress(dx, IDS_NEWS_ENTER_ADDRESS); }

void CNewSystemDialog::OnOK() {
  if (!UpdateData(true)) return;
  const int level = SelectedLevel();
  // Tested before the document's checks, so without a level there is no name or address message
  // either.
  if (!level) return;
  if (!CQuendalDocument::CheckSystemNameUnique(nullptr, m_name) ||
      !CQuendalDocument::CheckSystemAddressUnique(nullptr, m_address, kHostMask))
    return;
  CVpnSystem* host = CVpnSystem::Create(m_name, m_address, kHostMask, static_cast<std::uint16_t>(level));
  // When Create gives null there is nothing to place or delete, and the dialog stays open.
  if (host) Place(host, &JournalCreateSystemOrSubnet);
}

CNewSubnetDialog::CNewSubnetDialog(NewObjectPlacement placement, CXelObject* parentObject, QWidget* parent)
    : CNewHostDialogBase(IDD_NEW_SUBNET, std::move(placement), parentObject, kRoleSystem, parent) {
  using namespace ui::layout;
  build(*this, "New Subnet",
        column({form({field("Name:", edit(IDC_NEWS_NAME).limit(32)), field("&IP Address:", edit(IDC_NEWS_ADDRESS).limit(15)),
                      field("Mask:", edit(IDC_NEWS_MASK).limit(15)), field("Min. Security:", combo(IDC_NEWS_MIN_SECURITY))}),
                row({button(IDC_NEWS_ADVANCED, "Advanced...", kHidden), stretch(), button(ui::kIdOk, "Create", kDefault),
                     button(ui::kIdCancel, "Close")})}));
}

void CNewSubnetDialog::DoDataExchange(DataExchange& dx) {
  ExchangeNameAndAddress(dx, IDS_NEWS_ENTER_ADDRESS);
  if (!dx.m_bSaveAndValidate) {
    SetDlgItemText(IDC_NEWS_MASK, m_mask ? FormatIpAddress(m_mask) : std::string());
    return;
  }
  // Exchanged after the name and address, so an empty mask is reported only once those two are
  // accepted.
  const std::string text = NonEmptyText(dx, IDC_NEWS_MASK, IDS_NEWS_ENTER_MASK);
  DDV_IpAddressText(dx, text, kIpIsMask | kIpMaskNotAllOnes, m_mask);
}

void CNewSubnetDialog::OnOK() {
  if (!UpdateData(true)) return;
  const int level = SelectedLevel();
  if (!level) return;
  // Stops a mask of 0 that came through the exchange, before it reaches the address checks or
  // Create.
  if (!m_mask) {
    SheetsText::message(IDS_NEWS_INVALID_MASK, ui::kMbIconWarning);
    return;
  }
  // A subnet passes the same two checks as a host, with its own mask in place of all ones, and
  // then one more for subnets.
  if (!CQuendalDocument::CheckSystemNameUnique(nullptr, m_name) ||
      !CQuendalDocument::CheckSystemAddressUnique(nullptr, m_address, m_mask) ||
      !CQuendalDocument::CheckSubnetAddressUnique(nullptr, m_address, m_mask))
    return;
  // A subnet is a CVpnSystem like a host; what differs is the mask, which here is never 0 and
  // comes from the user.
  CVpnSystem* subnet = CVpnSystem::Create(m_name, m_address, m_mask, static_cast<std::uint16_t>(level));
  if (subnet) Place(subnet, &JournalCreateSystemOrSubnet);
}

CNewSupervisorDialog::CNewSupervisorDialog(NewObjectPlacement placement, CXelObject* parentObject, QWidget* parent)
    : CNewHostDialogBase(IDD_NEW_SUPERVISOR, std::move(placement), parentObject, kRoleSupervisor, parent) {
  using namespace ui::layout;
  build(*this, "New Supervisor",
        column({form({field("Name:", edit(IDC_NEWS_NAME).limit(32)), field("IP Address:", edit(IDC_NEWS_ADDRESS).limit(15)),
                      field("Min. Security:", combo(IDC_NEWS_MIN_SECURITY))}),
                row({button(IDC_NEWS_ADVANCED, "Advanced...", kHidden), stretch(), button(ui::kIdOk, "Create", kDefault),
                     button(ui::kIdCancel, "Close")})}));
}

// The 0 means that an empty address has no message of its own here, unlike in the system and
// subnet dialogs.
void CNewSupervisorDialog::DoDataExchange(DataExchange& dx) { ExchangeNameAndAddress(dx, 0); }

void CNewSupervisorDialog::OnOK() {
  if (!UpdateData(true)) return;
  if (!CQuendalDocument::CheckSystemNameUnique(nullptr, m_name) ||
      !CQuendalDocument::CheckSystemAddressUnique(nullptr, m_address, kHostMask))
    return;
  // The level is read after the name and address checks here, so a name already taken is reported
  // even when no level is selected.
  const int level = SelectedLevel();
  if (!level) return;
  // Create takes no mask for a supervisor; the address check above used the single-host mask.
  CVpnSystem* supervisor = CVpnSupervisor::Create(m_name, m_address, static_cast<std::uint16_t>(level));
  if (supervisor) Place(supervisor, &JournalCreateSupervisor);
}
