/*
 * Edits the ESP lifetime in seconds. Display copies espLifetime to the box, ReadControls copies it
 * back, and CheckLifetime then tests the stored value against the permitted range.
 */
#include "certificates/dialogs/espgeneraldialog.h"

#include "certificates/dialogs/storedialogs.h"
#include "certificates/resource.h"
#include "platform/ui/layout.h"

using namespace nbx::certificates;
namespace ui = nbx::ui;

namespace {
// From 4 minutes to 8 hours, both ends accepted.
constexpr int kMinLifetime = 240, kMaxLifetime = 28800;
}  // namespace

ESPInformationGeneralDialog::ESPInformationGeneralDialog(QWidget* parent) : Dialog(IDD_ESP_GENERAL, parent) {
  using namespace ui::layout;
  build(*this, column({row({label(IDC_ESP_LIFETIME_LABEL, "ESP lifetime:"), edit(IDC_ESP_LIFETIME).limit(10),
                            label(IDC_ESP_LIFETIME_UNIT, "seconds"), stretch()}),
                       stretch()}));
}

bool ESPInformationGeneralDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  Display(false);
  return true;
}

void ESPInformationGeneralDialog::Display(bool reset) {
  // A reset takes the upper limit as the default lifetime.
  if (reset) espLifetime = kMaxLifetime;
  SetDlgItemInt(IDC_ESP_LIFETIME, espLifetime);
  if (m_readOnly) EnableDlgItem(IDC_ESP_LIFETIME, false);
}

int ESPInformationGeneralDialog::ReadControls() {
  bool ok = false;
  const long long value = GetDlgItemInt(IDC_ESP_LIFETIME, &ok);
  // The box takes ten characters, so 9999999999 can be typed although an int ends at 2147483647.
  // Such a value is refused here, before the cast, and espLifetime keeps its old value.
  if (!ok || value < INT32_MIN || value > INT32_MAX) return 0;
  espLifetime = static_cast<int>(value);
  return 1;
}

int ESPInformationGeneralDialog::CheckLifetime() {
  if (espLifetime >= kMinLifetime && espLifetime <= kMaxLifetime) return 1;
  CertificateText::message(IDS_LIFETIME_RANGE, ui::kMbIconError,
                           {LabelWithoutColons(GetDlgItemText(IDC_ESP_LIFETIME_LABEL)), std::to_string(kMinLifetime),
                            std::to_string(kMaxLifetime)});
  return 0;
}
