/*
 * Edits a device's policies, MTU and compression on two property pages. A page fills its combo
 * boxes when initialised and then loads its fields into them, an order that matters because
 * filling clears the selection. The same exchange functions run in both directions, and on saving
 * they reject a policy missing from the list or an MTU out of range. On the ZEPH page the
 * cryptography and CIK choices bypass that exchange: click handlers copy the radio buttons into
 * fields, and the device's model, version and domains decide which buttons are shown and enabled.
 */
#include "sheetsdlg/basicpages.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>

#include <vector>

#include "model/rules.h"
#include "model/zephdevice.h"
#include "platform/ui/layout.h"
#include "sheets/resource.h"
#include "sheetsstrings.h"

using nbx::ui::DataExchange;

namespace {

// Replaces the contents, which loses the current selection, so callers load the fields with
// UpdateData(false) afterwards. A missing control is skipped.
void fill(QComboBox* c, std::initializer_list<unsigned> ids) {
  if (!c) return;
  c->clear();
  for (unsigned id : ids) c->addItem(QString::fromStdString(SheetsText::text(id)));
}

// Checks or unchecks a radio button of an exclusive button group.
void setRadio(nbx::ui::Dialog& d, int id, bool checked) {
  auto* b = d.item<QAbstractButton>(id);
  if (!b) return;
  QButtonGroup* g = b->group();
  // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for the
  // change. That allows a state with no button checked, as when ShowCryptography gets a choice
  // outside 0 to 2.
  if (g) g->setExclusive(false);
  b->setChecked(checked);
  if (g) g->setExclusive(true);
}

nbx::ui::layout::Item policyRow(int labelId, const char* text, int id) {
  using namespace nbx::ui::layout;
  return field(label(labelId, text), combo(id));
}

}  // namespace

// Loading selects the entry with exactly the stored text, or none. Saving takes the selected text,
// then tests the result against the list: with nothing selected the old value remains, and if the
// list lacks it the user gets the message and the exchange fails.
void ExchangePolicy(DataExchange& dx, int id, std::string& policy, unsigned message) {
  auto* c = dynamic_cast<QComboBox*>(dx.PrepareCtrl(id));
  if (!c) return;
  if (!dx.m_bSaveAndValidate) {
    c->setCurrentIndex(c->findText(QString::fromStdString(policy), Qt::MatchExactly));
    return;
  }
  if (c->currentIndex() >= 0) policy = c->currentText().toStdString();
  if (c->findText(QString::fromStdString(policy), Qt::MatchExactly) < 0) {
    SheetsText::message(message, nbx::ui::kMbIconWarning);
    dx.Fail();
  }
}

void ExchangeMtu(DataExchange& dx, int id, std::int32_t& mtu) {
  int value = mtu;
  nbx::ui::DDX_Text(dx, id, value);
  nbx::ui::DDV_MinMaxInt(dx, value, 0, 9999);
  // Zero passes as a special value; otherwise the lower bound is 64. So 0 and 1500 are accepted,
  // while 40 passes the first range and fails this one.
  if (value != 0) nbx::ui::DDV_MinMaxInt(dx, value, 64, 9999);
  mtu = value;
}

// ---- the JXB page

CVpnDevicePropertyPage_Basic_Parameters::CVpnDevicePropertyPage_Basic_Parameters()
    : _CScrollDialog(IDD_JXB_BASIC_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Basic parameters",
        column({group(IDC_BASIC_GROUP, "Basic parameters",
                      {form({policyRow(IDC_BASIC_X_LABEL, "&X:", IDC_BASIC_X),
                             policyRow(IDC_BASIC_Y_LABEL, "&Y:", IDC_BASIC_Y),
                             policyRow(IDC_BASIC_U_LABEL, "&U:", IDC_BASIC_U),
                             policyRow(IDC_BASIC_Z_LABEL, "&Z:", IDC_BASIC_Z),
                             policyRow(IDC_BASIC_S_LABEL, "&S:", IDC_BASIC_S),
                             field(label(IDC_BASIC_MTU_LABEL, "&MTU:"), edit(IDC_BASIC_MTU).limit(4))}),
                       check(IDC_BASIC_COMPRESSION, "Enable compression")}),
                stretch()}));
  auto modified = [this] { SetModified(true); };
  for (int id : {IDC_BASIC_X, IDC_BASIC_Y, IDC_BASIC_U, IDC_BASIC_Z, IDC_BASIC_S})
    on(id, nbx::ui::kCbnSelChange, modified);
  on(IDC_BASIC_MTU, nbx::ui::kEnChange, modified);
  onCommand(IDC_BASIC_COMPRESSION, modified);
}

bool CVpnDevicePropertyPage_Basic_Parameters::OnInitDialog() {
  _CScrollDialog::OnInitDialog();
  for (int id : {IDC_BASIC_X, IDC_BASIC_Y, IDC_BASIC_U})
    fill(item<QComboBox>(id), {IDS_SHEETS_POLICY_DROP, IDS_SHEETS_POLICY_FORWARD});
  fill(item<QComboBox>(IDC_BASIC_Z), {IDS_SHEETS_POLICY_MANUAL, IDS_SHEETS_POLICY_AUTOMATIC});
  fill(item<QComboBox>(IDC_BASIC_S), {IDS_SHEETS_POLICY_VERIFY, IDS_SHEETS_POLICY_DONT_VERIFY});
  UpdateData(false);
  if (m_disableCompression) EnableDlgItem(IDC_BASIC_COMPRESSION, false);
  return true;
}

void CVpnDevicePropertyPage_Basic_Parameters::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  ExchangePolicy(dx, IDC_BASIC_X, m_xPolicy, IDS_SHEETS_SELECT_XYU);
  ExchangePolicy(dx, IDC_BASIC_U, m_uPolicy, IDS_SHEETS_SELECT_XYU);
  ExchangePolicy(dx, IDC_BASIC_S, m_sPolicy, IDS_SHEETS_SELECT_S);
  ExchangePolicy(dx, IDC_BASIC_Y, m_yPolicy, IDS_SHEETS_SELECT_XYU);
  ExchangePolicy(dx, IDC_BASIC_Z, m_zPolicy, IDS_SHEETS_SELECT_Z);
  ExchangeMtu(dx, IDC_BASIC_MTU, m_mtu);
  nbx::ui::DDX_Check(dx, IDC_BASIC_COMPRESSION, m_compression);
}

// ---- the ZEPH page

CZephDevicePropertyPage_Basic_Parameters::CZephDevicePropertyPage_Basic_Parameters()
    : _CScrollDialog(IDD_ZEPH_BASIC_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Basic parameters",
        column({group(IDC_BASIC_GROUP, "Basic parameters",
                      {form({policyRow(IDC_BASIC_X_LABEL, "&X:", IDC_BASIC_X),
                             policyRow(IDC_BASIC_U_LABEL, "&U:", IDC_BASIC_U),
                             policyRow(IDC_BASIC_S_LABEL, "&S:", IDC_BASIC_S),
                             field(label(IDC_BASIC_MTU_LABEL, "&MTU:"), edit(IDC_BASIC_MTU).limit(4))}),
                       check(IDC_BASIC_COMPRESSION, "&Enable compression")}),
                group(IDC_BASIC_CRYPTO_GROUP, "Cryptography",
                      {row({label(IDC_BASIC_CRYPTO_LABEL, "Optimized for:"), radio(IDC_BASIC_DES3, "DES3"),
                            radio(IDC_BASIC_AES, "AES"), radio(IDC_BASIC_FULL_AES, "Full AES"), stretch()}),
                       row({label(IDC_BASIC_CIK_LABEL, "CIK mode:"), radio(IDC_BASIC_CIK_NBX, "NBX"),
                            radio(IDC_BASIC_CIK_SMART_CARD, "Smart card"), stretch()})}),
                group(IDC_BASIC_CRL_GROUP, "CRL policy",
                      {form({field(label(IDC_BASIC_CRL_LABEL, "&CRL policy:"), combo(IDC_BASIC_CRL))})}),
                stretch()}));
  ShowDlgItem(IDC_BASIC_CRL_GROUP, false);
  // The two radio groups are separate groups.
  for (auto ids : {std::vector<int>{IDC_BASIC_DES3, IDC_BASIC_AES, IDC_BASIC_FULL_AES},
                   std::vector<int>{IDC_BASIC_CIK_NBX, IDC_BASIC_CIK_SMART_CARD}}) {
    auto* g = new QButtonGroup(this);
    for (int id : ids)
      if (auto* b = item<QAbstractButton>(id)) g->addButton(b);
  }
  auto modified = [this] { SetModified(true); };
  for (int id : {IDC_BASIC_X, IDC_BASIC_U, IDC_BASIC_S}) on(id, nbx::ui::kCbnSelChange, modified);
  on(IDC_BASIC_MTU, nbx::ui::kEnChange, modified);
  onCommand(IDC_BASIC_COMPRESSION, modified);
  for (int id : {IDC_BASIC_DES3, IDC_BASIC_AES, IDC_BASIC_FULL_AES}) onCommand(id, [this] { OnCryptographyClicked(); });
  for (int id : {IDC_BASIC_CIK_NBX, IDC_BASIC_CIK_SMART_CARD}) onCommand(id, [this] { OnCikModeClicked(); });
}

void CZephDevicePropertyPage_Basic_Parameters::OnCryptographyClicked() {
  // With no button checked the field stays as it was, while the page is marked modified in either
  // case. OnInitDialog calls this too, to set the field from the buttons it has just checked.
  if (IsDlgButtonChecked(IDC_BASIC_DES3))
    m_cryptography = 0;
  else if (IsDlgButtonChecked(IDC_BASIC_AES))
    m_cryptography = 1;
  else if (IsDlgButtonChecked(IDC_BASIC_FULL_AES))
    m_cryptography = 2;
  SetModified(true);
}

void CZephDevicePropertyPage_Basic_Parameters::OnCikModeClicked() {
  if (IsDlgButtonChecked(IDC_BASIC_CIK_NBX))
    m_cikMode = 1;
  else if (IsDlgButtonChecked(IDC_BASIC_CIK_SMART_CARD))
    m_cikMode = 0;
  SetModified(true);
}

// Takes 0 for DES3, 1 for AES and 2 for full AES, the same coding as in OnCryptographyClicked. The
// final load refreshes the other controls from their fields, so input not yet read from them is
// replaced.
void CZephDevicePropertyPage_Basic_Parameters::ShowCryptography(int choice) {
  m_cryptography = choice;
  setRadio(*this, IDC_BASIC_DES3, choice == 0);
  setRadio(*this, IDC_BASIC_AES, choice == 1);
  setRadio(*this, IDC_BASIC_FULL_AES, choice == 2);
  UpdateData(false);
}

bool CZephDevicePropertyPage_Basic_Parameters::OnInitDialog() {
  _CScrollDialog::OnInitDialog();
  // Without a device the combo boxes stay empty and nothing is loaded here.
  if (!m_device) return true;
  CZephDevice& d = *m_device;
  const int crypto[] = {IDC_BASIC_DES3, IDC_BASIC_AES, IDC_BASIC_FULL_AES};
  setRadio(*this, IDC_BASIC_DES3, d.IsDes3Cryptography());
  setRadio(*this, IDC_BASIC_AES, d.IsAesCryptography());
  setRadio(*this, IDC_BASIC_FULL_AES, d.IsFullAesCryptography());
  // The buttons start disabled, and the rules below switch them on and off in turn. A later rule
  // overrides an earlier one, so their order is part of the result.
  for (int id : crypto) EnableDlgItem(id, false);
  OnCryptographyClicked();
  setRadio(*this, IDC_BASIC_CIK_NBX, d.GetCikMode() == 1);
  setRadio(*this, IDC_BASIC_CIK_SMART_CARD, d.IsSmartCardCikMode());
  EnableDlgItem(IDC_BASIC_CIK_NBX, false);
  EnableDlgItem(IDC_BASIC_CIK_SMART_CARD, false);
  OnCikModeClicked();
  auto hideCrypto = [&] {
    ShowDlgItem(IDC_BASIC_CRYPTO_LABEL, false);
    for (int id : crypto) ShowDlgItem(id, false);
  };
  // A Zeph device loses the whole group here; the Morl family keeps its frame for the CIK choice,
  // which is enabled further down.
  if (d.IsZeph() || d.IsMorlFamily()) {
    hideCrypto();
    if (d.IsZeph()) ShowDlgItem(IDC_BASIC_CRYPTO_GROUP, false);
  }
  if (d.IsZeph() || d.IsZeph2()) {
    ShowDlgItem(IDC_BASIC_CIK_LABEL, false);
    ShowDlgItem(IDC_BASIC_CIK_NBX, false);
    ShowDlgItem(IDC_BASIC_CIK_SMART_CARD, false);
  }
  if (d.IsZeph3()) hideCrypto();
  if (d.IsZeph3() || d.IsMorlFamily()) {
    EnableDlgItem(IDC_BASIC_CIK_NBX, true);
    EnableDlgItem(IDC_BASIC_CIK_SMART_CARD, true);
  }
  if (d.IsInstalled() && !d.IsMorl() && !d.IsZeph3() && !d.IsZeph()) {
    // The domain limits the choice: one of type 5 or 7 rules out DES3, one of type 4 or 6 rules
    // out full AES. Neither affects the AES button.
    EnableDlgItem(IDC_BASIC_DES3, !IsDeviceInDomainOfType(&d, 7) && !IsDeviceInDomainOfType(&d, 5));
    EnableDlgItem(IDC_BASIC_AES, true);
    EnableDlgItem(IDC_BASIC_FULL_AES, !IsDeviceInDomainOfType(&d, 6) && !IsDeviceInDomainOfType(&d, 4));
  }
  const std::string version = d.GetSoftwareVersion();
  if (!version.empty()) {
    // Text comparison gives version order as long as the parts are padded to two digits:
    // "04.02.10" is not below "04.01.23" but is below "04.03.02", so it loses full AES and the
    // other two stay as set above. An empty version, which would sort below both, skips these
    // limits.
    if (version < "04.01.23") {
      setRadio(*this, IDC_BASIC_DES3, 1);
      setRadio(*this, IDC_BASIC_AES, 0);
      setRadio(*this, IDC_BASIC_FULL_AES, 0);
      EnableDlgItem(IDC_BASIC_AES, false);
      EnableDlgItem(IDC_BASIC_FULL_AES, false);
      ShowDlgItem(IDC_BASIC_CRYPTO_GROUP, false);
      hideCrypto();
    } else if (version < "04.03.02") {
      setRadio(*this, IDC_BASIC_FULL_AES, 0);
      EnableDlgItem(IDC_BASIC_FULL_AES, false);
    }
  }
  // Placed after the other rules so that it has the last word on DES3: the button may have been
  // enabled above, and is disabled again here.
  if (!d.IsSmartCardMode() || d.HasProtectedSecurizedManager()) EnableDlgItem(IDC_BASIC_DES3, false);
  // With such a manager Drop is the sole entry for X. A stored "Forward" then matches nothing, the
  // box loads with no selection, and saving fails with the message until the user picks Drop.
  if (d.HasProtectedSecurizedManager())
    fill(item<QComboBox>(IDC_BASIC_X), {IDS_SHEETS_POLICY_DROP});
  else
    fill(item<QComboBox>(IDC_BASIC_X), {IDS_SHEETS_POLICY_DROP, IDS_SHEETS_POLICY_FORWARD});
  fill(item<QComboBox>(IDC_BASIC_U), {IDS_SHEETS_POLICY_DROP, IDS_SHEETS_POLICY_FORWARD});
  fill(item<QComboBox>(IDC_BASIC_S), {IDS_SHEETS_POLICY_VERIFY, IDS_SHEETS_POLICY_DONT_VERIFY});
  UpdateData(false);
  return true;
}

// Cryptography and CIK mode are absent here because their click handlers have already stored them.
void CZephDevicePropertyPage_Basic_Parameters::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  ExchangePolicy(dx, IDC_BASIC_X, m_xPolicy, IDS_SHEETS_SELECT_XYU);
  ExchangePolicy(dx, IDC_BASIC_U, m_uPolicy, IDS_SHEETS_SELECT_XYU);
  ExchangePolicy(dx, IDC_BASIC_S, m_sPolicy, IDS_SHEETS_SELECT_S);
  ExchangeMtu(dx, IDC_BASIC_MTU, m_mtu);
  nbx::ui::DDX_Check(dx, IDC_BASIC_COMPRESSION, m_compression);
}
