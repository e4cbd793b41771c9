/*
 * Creates client and QUILC group objects from what is typed in two dialogs. OnOK in each runs the
 * field exchange, asks the document's checks, creates the object and hands it to the placement
 * callback given at construction. An object refused after its creation is deleted again and the
 * dialog stays open with its input, so EndDialog is reached only with an object in place.
 */
#include "sheetsdlg/newclientdialogs.h"

#include <QRadioButton>

#include "app/addressddx.h"
#include "document/document.h"
#include "model/clients.h"
#include "platform/base/text.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/layout.h"
#include "qjournal/writers.h"
#include "sheets/resource.h"
#include "sheetsstrings.h"

namespace ui = nbx::ui;
using ui::DataExchange;

namespace {


// The name at most 32 characters, not blank once trimmed.
void ExchangeRequiredName(DataExchange& dx, int id, std::string& name) {
  // The length is checked before the trim, so blanks around the name count towards the 32
  // characters. After the trim " Paris " is stored as "Paris", and a name of blanks alone is
  // refused with the message.
  ui::DDX_Text(dx, id, name);
  if (!dx.m_bSaveAndValidate) return;
  ui::DDV_MaxChars(dx, name, 32);
  name = nbx::text::trim(name);
  if (name.empty()) {
    SheetsText::message(IDS_NEWZ_ENTER_NAME, ui::kMbIconWarning);
    dx.Fail();
  }
}

}  // namespace

// ---- a client

CNewClientDialog::CNewClientDialog(NewObjectPlacement placement, CVpnClientGroup* group, QWidget* parent)
    : Dialog(IDD_NEW_CLIENT, parent), m_placement(std::move(placement)), m_group(group) {
  using namespace ui::layout;
  build(*this, "New Client",
        column({form({field("Name:", edit(IDC_NEWC_NAME).limit(32)), field("IP Address:", edit(IDC_NEWC_ADDRESS).limit(15)),
                      field("Comments:", edit(IDC_NEWC_COMMENTS, kMultiLine))}),
                row({stretch(), button(ui::kIdOk, "Create", kDefault), button(ui::kIdCancel, "Cancel")})}));
}

void CNewClientDialog::DoDataExchange(DataExchange& dx) {
  ui::DDX_Text(dx, IDC_NEWC_NAME, m_name);
  if (dx.m_bSaveAndValidate) ui::DDV_MaxChars(dx, m_name, 32);
  ui::DDX_Text(dx, IDC_NEWC_COMMENTS, m_comments);
  dx.PrepareEditCtrl(IDC_NEWC_ADDRESS);
  // An address of 0 means none and is shown as an empty field. The load ends here, as the rest
  // only judges what was typed.
  if (!dx.m_bSaveAndValidate) {
    SetDlgItemText(IDC_NEWC_ADDRESS, m_address ? FormatIpAddress(m_address) : std::string());
    return;
  }
  // The address control was prepared last, so the name is prepared again to make the refusal of a
  // blank name point at the right field.
  dx.PrepareEditCtrl(IDC_NEWC_NAME);
  m_name = nbx::text::trim(m_name);
  if (m_name.empty()) {
    SheetsText::message(IDS_NEWZ_ENTER_NAME, ui::kMbIconWarning);
    dx.Fail();
  }
  const std::string text = nbx::text::trim(GetDlgItemText(IDC_NEWC_ADDRESS));
  m_address = 0;
  if (!text.empty()) {
    dx.PrepareEditCtrl(IDC_NEWC_ADDRESS);
    DDV_IpAddressText(dx, text, kIpIsAddress, m_address);
  }
}

void CNewClientDialog::OnOK() {
  // Without a group there is nowhere to create the client, so the button does nothing. The name is
  // checked together with the group's name.
  if (!UpdateData(true) || !m_group) return;
  if (!CQuendalDocument::CheckClientNameUnique(nullptr, m_name, m_group->GetName())) return;
  // Created and placed before the dialog closes: a full group or a refused placement keeps the input.
  CVpnClient* client = CVpnClient::Create(m_name, m_address, m_group);
  if (!client) return;
  // Set before the placement, so the callback receives a client that already has its comments.
  client->SetComments(m_comments);
  // A missing callback counts as a refusal. The client already exists in the model by now and has
  // to be deleted, or the next click on Create would make a second one.
  if (!m_placement || !m_placement(client)) {
    CVpnObject::Delete(client);
    return;
  }
  EndDialog(ui::kIdOk);
}

// ---- a QUILC group

CNewQuilDialog::CNewQuilDialog(NewObjectPlacement placement, CXelObject*, QWidget* parent)
    : Dialog(IDD_NEW_QUIL, parent), m_placement(std::move(placement)) {
  using namespace ui::layout;
  build(*this, "New QUILC",
        column({form({field("Name:", edit(IDC_NEWQ_NAME).limit(32)),
                      field(label(IDC_NEWQ_GROUP_ID_LABEL, "Group ID:"), edit(IDC_NEWQ_GROUP_ID, kMultiLine).limit(512)),
                      field("IP Address Range:", row({ipAddress(IDC_NEWQ_FIRST), label("to"), ipAddress(IDC_NEWQ_LAST)})),
                      field("Dead Peer Detection:",
                            row({radio(IDC_NEWQ_SLOW, "Slow"), radio(IDC_NEWQ_FAST, "Fast"), stretch()})),
                      field("IKE SA lifetime:", row({edit(IDC_NEWQ_IKE_LIFETIME), label("seconds")})),
                      field("Child SA lifetime:", row({edit(IDC_NEWQ_CHILD_LIFETIME), label("seconds")}))}),
                row({stretch(), button(ui::kIdOk, "Create", kDefault), button(ui::kIdCancel, "Close")})}));
  onCommand(IDC_NEWQ_SLOW, [this] { OnDeadPeerDetection(IDC_NEWQ_SLOW); });
  onCommand(IDC_NEWQ_FAST, [this] { OnDeadPeerDetection(IDC_NEWQ_FAST); });
}

void CNewQuilDialog::OnDeadPeerDetection(int id) {
  // Checks the clicked button and clears the other, so the read on the next line sees the new
  // state. Anything but Fast gives the slow interval.
  CheckRadioButton(IDC_NEWQ_SLOW, IDC_NEWQ_FAST, id);
  m_deadPeerDetection = IsDlgButtonChecked(IDC_NEWQ_FAST) ? kFastDeadPeerDetection : kSlowDeadPeerDetection;
}

// The two ends of the address range are not exchanged here; OnOK reads them through RangeEnd.
void CNewQuilDialog::DoDataExchange(DataExchange& dx) {
  ExchangeRequiredName(dx, IDC_NEWQ_NAME, m_name);
  ui::DDX_Text(dx, IDC_NEWQ_GROUP_ID, m_groupId);
  if (dx.m_bSaveAndValidate) ui::DDV_MaxChars(dx, m_groupId, 512);
  // The radios only show the interval; a click sets it.
  if (!dx.m_bSaveAndValidate)
    CheckRadioButton(IDC_NEWQ_SLOW, IDC_NEWQ_FAST,
                     m_deadPeerDetection == kSlowDeadPeerDetection ? IDC_NEWQ_SLOW : IDC_NEWQ_FAST);
  ui::DDX_Text(dx, IDC_NEWQ_IKE_LIFETIME, m_ikeSaLifetime);
  ui::DDX_Text(dx, IDC_NEWQ_CHILD_LIFETIME, m_childSaLifetime);
}

std::uint32_t CNewQuilDialog::RangeEnd(int id) const {
  auto* c = item<ui::IpAddressCtrl>(id);
  std::uint32_t address = 0xFFFFFFFFu;
  if (c && !c->IsBlank()) c->GetAddress(address);
  return address;
}

// The checks that need only the values come first, while there is nothing to undo. From Create on,
// each way out other than success must delete the group.
void CNewQuilDialog::OnOK() {
  if (!UpdateData(true)) return;
  if (!CQuendalDocument::CheckQuilGroupNameUnique(nullptr, m_name)) return;
  const std::uint32_t first = RangeEnd(IDC_NEWQ_FIRST), last = RangeEnd(IDC_NEWQ_LAST);
  if (!CQuendalDocument::CheckQuilGroupAddresses(nullptr, first, last)) return;
  if (!CQuendalDocument::CheckQuilGroupLifetimes(m_ikeSaLifetime, 1) ||
      !CQuendalDocument::CheckQuilGroupLifetimes(m_childSaLifetime, 2))
    return;
  CVpnQuilGroup* group = CVpnQuilGroup::Create(m_name, m_groupId, first, last, m_deadPeerDetection, m_ikeSaLifetime,
                                               m_childSaLifetime);
  if (!group) return;
  // The field's caption is passed to the check without its colon, "Group ID:" becoming "Group ID".
  std::string label = GetDlgItemText(IDC_NEWQ_GROUP_ID_LABEL);
  if (!label.empty() && label.back() == ':') label.pop_back();
  // The check gets a copy, so m_groupId keeps what was typed whatever becomes of the argument.
  std::string groupId = m_groupId;
  // This check takes the group itself, so it can run only after Create.
  if (!CQuendalDocument::CheckQuilGroupFields(group, label, groupId, first, last)) {
    CVpnObject::Delete(group);
    return;
  }
  // The identity text is taken from the control as it stands, not from the copy handed to the
  // check.
  group->SetIdentityText(GetDlgItemText(IDC_NEWQ_GROUP_ID));
  if (!m_placement || !m_placement(group)) {
    CVpnObject::Delete(group);
    return;
  }
  // Journalled only once the group is placed, so a refused group leaves no entry.
  JournalCreateQuilClientGroup(group);
  EndDialog(ui::kIdOk);
}
