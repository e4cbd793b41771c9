/*
 * Edits the address and mask of the local and remote subnets protected by an ESP tunnel. The table
 * kBoxes ties each edit box to its caption, its group and the member holding its value, and
 * Display, ReadAddresses and CheckAddresses all loop over it. Values are kept in host byte order,
 * with kBlank standing for an empty box. ReadAddresses accepts empty boxes; CheckAddresses is the
 * step that refuses them.
 */
#include "certificates/dialogs/espsubnetsdialog.h"

#include <arpa/inet.h>

#include <QGroupBox>

#include "certificates/dialogs/storedialogs.h"
#include "certificates/resource.h"
#include "platform/ui/layout.h"

using namespace nbx::certificates;
namespace ui = nbx::ui;

namespace {
// The member pointer lets one loop serve all four values: this->*b.value is the field behind box
// b.
struct Box {
  int id, labelId, groupId;
  std::uint32_t ESPInformationSubnetsDialog::*value;
};
constexpr Box kBoxes[] = {
    {IDC_ESP_LOCAL_ADDRESS, IDC_ESP_LOCAL_ADDRESS_LABEL, IDC_ESP_SUBNET_LOCAL_GROUP,
     &ESPInformationSubnetsDialog::localSubnetAddress},
    {IDC_ESP_LOCAL_MASK, IDC_ESP_LOCAL_MASK_LABEL, IDC_ESP_SUBNET_LOCAL_GROUP,
     &ESPInformationSubnetsDialog::localSubnetMask},
    {IDC_ESP_REMOTE_ADDRESS, IDC_ESP_REMOTE_ADDRESS_LABEL, IDC_ESP_SUBNET_REMOTE_GROUP,
     &ESPInformationSubnetsDialog::remoteSubnetAddress},
    {IDC_ESP_REMOTE_MASK, IDC_ESP_REMOTE_MASK_LABEL, IDC_ESP_SUBNET_REMOTE_GROUP,
     &ESPInformationSubnetsDialog::remoteSubnetMask},
};
// Expects host byte order, highest byte first: 0xC0A80100 gives 192.168.1.0.
std::string Dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}
// Text of spaces and tabs counts as blank, and so does an empty string.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }
}  // namespace

ESPInformationSubnetsDialog::ESPInformationSubnetsDialog(QWidget* parent) : Dialog(IDD_ESP_SUBNETS, parent) {
  using namespace ui::layout;
  auto pair = [](int groupId, const char* caption, int addressLabel, int address, int maskLabel, int mask) {
    return group(groupId, caption,
                         {form({field(label(addressLabel, "IP address:"), edit(address).limit(15)),
                                field(label(maskLabel, "Mask:"), edit(mask).limit(15))})});
  };
  build(*this, column({pair(IDC_ESP_SUBNET_LOCAL_GROUP, "Subnet protected by local device", IDC_ESP_LOCAL_ADDRESS_LABEL,
                            IDC_ESP_LOCAL_ADDRESS, IDC_ESP_LOCAL_MASK_LABEL, IDC_ESP_LOCAL_MASK),
                       pair(IDC_ESP_SUBNET_REMOTE_GROUP, "Subnet protected by remote device",
                            IDC_ESP_REMOTE_ADDRESS_LABEL, IDC_ESP_REMOTE_ADDRESS, IDC_ESP_REMOTE_MASK_LABEL,
                            IDC_ESP_REMOTE_MASK),
                       stretch()}));
}

bool ESPInformationSubnetsDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  Display(false);
  return true;
}

void ESPInformationSubnetsDialog::Display(bool reset) {
  for (const Box& b : kBoxes) {
    if (reset) this->*b.value = kBlank;
    SetDlgItemText(b.id, reset || this->*b.value == kBlank ? std::string() : Dotted(this->*b.value));
    if (m_readOnly) EnableDlgItem(b.id, false);
  }
}

int ESPInformationSubnetsDialog::ReadAddresses() {
  // The size has to match the number of rows in kBoxes.
  std::uint32_t read[4];
  for (int i = 0; i < 4; ++i) {
    const std::string text = GetDlgItemText(kBoxes[i].id);
    in_addr a{};
    if (IsBlank(text))
      read[i] = kBlank;
    else if (inet_pton(AF_INET, text.c_str(), &a) == 1)
      read[i] = ntohl(a.s_addr);
    else
      return 0;
  }
  // Stored only after all four boxes were read, so a malformed last box does not leave the first
  // three members changed.
  for (int i = 0; i < 4; ++i) this->*kBoxes[i].value = read[i];
  return 1;
}

int ESPInformationSubnetsDialog::CheckAddresses() {
  // Looks at the text in the boxes, not at the members, and stops at the first blank one in table
  // order.
  for (const Box& b : kBoxes) {
    if (!IsBlank(GetDlgItemText(b.id))) continue;
    const auto* group = item<QGroupBox>(b.groupId);
    const std::string caption = group ? group->title().toStdString() : std::string();
    // Both groups use the same two captions, so the group title is put in front to tell the user
    // which box is meant.
    CertificateText::message(IDS_FIELD_EMPTY, ui::kMbIconError,
                             {caption + "/" + LabelWithoutColons(GetDlgItemText(b.labelId))});
    return 0;
  }
  return 1;
}
