/*
 * Lets the user choose the ESP encryption, integrity, Diffie-Hellman and ESN settings, and marks
 * choices that Full IPsec DR mode refuses. OnInitDialog fills the lists from kChoices, then
 * InitSelection selects either the first entries or the stored members. ReadSelection copies the
 * lists back to the members, and CheckFullIpsecDr judges those members, so it belongs after
 * ReadSelection. AES-256-GCM is treated apart throughout: it takes no separate integrity
 * algorithm, so that list is hidden and its value left empty.
 */
#include "certificates/dialogs/espalgorithmsdialog.h"

#include <QComboBox>
#include <QLabel>

#include "certificates/resource.h"
#include "model/services.h"
#include "platform/ui/layout.h"

using namespace nbx::certificates;
namespace ui = nbx::ui;

namespace {
// One entry of a list: the combo box it belongs to, the algorithm code stored as item data, and
// whether it is still offered when m_compliantOnly is set.
struct Choice {
  int list;
  int code;
  bool compliant;
};
// Order matters, because the first entry offered becomes the default. With the full table
// encryption starts at AES-256-CBC; with m_compliantOnly that row is skipped and it starts at
// AES-256-GCM. The compliant flags have to agree with Allowed, or a restricted list would offer
// something that Allowed rejects.
constexpr Choice kChoices[] = {
    {IDC_ESP_ENCRYPTION, kIpsecAes256Cbc, false}, {IDC_ESP_ENCRYPTION, kIpsecAes256Gcm, true},
    {IDC_ESP_ENCRYPTION, kIpsecAes256Ctr, true},  {IDC_ESP_INTEGRITY, kIpsecHmacSha1, false},
    {IDC_ESP_INTEGRITY, kIpsecHmacSha256, true},  {IDC_ESP_DH_GROUP, kIpsecModp1536, false},
    {IDC_ESP_DH_GROUP, kIpsecEcp256, true},       {IDC_ESP_DH_GROUP, kIpsecBrainpoolP256r1, true},
    {IDC_ESP_ESN, kIpsecEsnAuto, false},          {IDC_ESP_ESN, kIpsecEsn, true},
    {IDC_ESP_ESN, kIpsecNoEsn, false},
};
// The captions need ids of their own so that code can reach them; ShowIntegrity hides the
// integrity caption together with its list.
enum : int {
  IDC_ESP_ENCRYPTION_LABEL = 1958,
  IDC_ESP_INTEGRITY_LABEL = 1960,
  IDC_ESP_DH_GROUP_LABEL = 1962,
  IDC_ESP_ESN_LABEL = 1964,
};
bool Allowed(int list, int code) {
  switch (list) {
    case IDC_ESP_ENCRYPTION: return code == kIpsecAes256Gcm || code == kIpsecAes256Ctr;
    case IDC_ESP_INTEGRITY: return code == kIpsecHmacSha256;
    case IDC_ESP_DH_GROUP: return code == kIpsecEcp256 || code == kIpsecBrainpoolP256r1;
    // Any other list id is treated as the ESN list, so a new list needs its own case here.
    default: return code == kIpsecEsn;
  }
}
}  // namespace

ESPInformationAlgorithmsDialog::ESPInformationAlgorithmsDialog(QWidget* parent) : Dialog(IDD_ESP_ALGORITHMS, parent) {
  using namespace ui::layout;
  auto line = [](int labelId, const char* text, int comboId, int markId) {
    return field(label(labelId, text), row({combo(comboId).grow(1), label(markId, "*")}));
  };
  build(*this, column({
                   form({line(IDC_ESP_ENCRYPTION_LABEL, "Encryption:", IDC_ESP_ENCRYPTION, IDC_ESP_ENCRYPTION_MARK),
                         line(IDC_ESP_INTEGRITY_LABEL, "Integrity:", IDC_ESP_INTEGRITY, IDC_ESP_INTEGRITY_MARK),
                         line(IDC_ESP_DH_GROUP_LABEL, "Diffie-Hellman:", IDC_ESP_DH_GROUP, IDC_ESP_DH_GROUP_MARK),
                         line(IDC_ESP_ESN_LABEL, "ESN:", IDC_ESP_ESN, IDC_ESP_ESN_MARK)}),
                   stretch(),
               }));
  for (int mark : {IDC_ESP_ENCRYPTION_MARK, IDC_ESP_INTEGRITY_MARK, IDC_ESP_DH_GROUP_MARK, IDC_ESP_ESN_MARK})
    if (auto* l = item<QLabel>(mark)) l->setStyleSheet("color: rgb(255, 0, 0); background: transparent;");
  // Encryption is the one choice that affects another list, so its handler also updates the
  // integrity list before the marks.
  on(IDC_ESP_ENCRYPTION, ui::kCbnSelChange, [this] {
    ShowIntegrity();
    UpdateMarkers();
  });
  for (int id : {IDC_ESP_INTEGRITY, IDC_ESP_DH_GROUP, IDC_ESP_ESN})
    on(id, ui::kCbnSelChange, [this] { UpdateMarkers(); });
}

QComboBox* ESPInformationAlgorithmsDialog::Combo(int id) const { return item<QComboBox>(id); }

int ESPInformationAlgorithmsDialog::Selected(int id) const {
  QComboBox* c = Combo(id);
  // Gives -1 for a missing combo box or for no selection. The callers test for a negative value,
  // so algorithm codes have to be zero or above.
  return c && c->currentIndex() >= 0 ? c->currentData().toInt() : -1;
}

void ESPInformationAlgorithmsDialog::Select(int id, int code) {
  QComboBox* c = Combo(id);
  const int at = c->findData(code);
  if (at >= 0) {
    c->setCurrentIndex(at);
    return;
  }
  // A stored choice the list does not offer: shown as the list's text, with no selection.
  c->setCurrentIndex(-1);
  // Selected now returns -1 for this list, so ReadSelection refuses until the user picks an
  // offered entry. For integrity that applies unless encryption is AES-256-GCM.
  c->setPlaceholderText(QString::fromStdString(GetIpsecAlgorithmDisplayName(code)));
}

bool ESPInformationAlgorithmsDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  for (const Choice& c : kChoices)
    if (!m_compliantOnly || c.compliant)
      Combo(c.list)->addItem(QString::fromStdString(GetIpsecAlgorithmDisplayName(c.code)), c.code);
  for (int id : {IDC_ESP_ENCRYPTION, IDC_ESP_INTEGRITY, IDC_ESP_DH_GROUP, IDC_ESP_ESN}) {
    Combo(id)->setCurrentIndex(0);
    if (m_readOnly) EnableDlgItem(id, false);
  }
  UpdateMarkers();
  return true;
}

void ESPInformationAlgorithmsDialog::InitSelection(bool isNew) {
  if (isNew) {
    for (int id : {IDC_ESP_ENCRYPTION, IDC_ESP_INTEGRITY, IDC_ESP_DH_GROUP, IDC_ESP_ESN}) Combo(id)->setCurrentIndex(0);
  } else {
    Select(IDC_ESP_ENCRYPTION, espEncryption.GetCode());
    // A stored set made with AES-256-GCM has no integrity algorithm; the list then keeps its
    // current entry and ShowIntegrity hides it.
    if (espIntegrity) Select(IDC_ESP_INTEGRITY, espIntegrity->GetCode());
    Select(IDC_ESP_DH_GROUP, espDhGroup.GetCode());
    Select(IDC_ESP_ESN, espEsn.GetCode());
  }
  ShowIntegrity();
  UpdateMarkers();
}

void ESPInformationAlgorithmsDialog::ShowIntegrity() {
  const bool shown = Selected(IDC_ESP_ENCRYPTION) != kIpsecAes256Gcm;
  ShowDlgItem(IDC_ESP_INTEGRITY, shown);
  ShowDlgItem(IDC_ESP_INTEGRITY_LABEL, shown);
}

void ESPInformationAlgorithmsDialog::UpdateMarkers() {
  // Marks make sense only while the mode is on and the lists may still contain refused entries.
  // With m_compliantOnly those entries were never added.
  const bool judged = IsFullIPsecDRMode() && !m_compliantOnly;
  const int encryption = Selected(IDC_ESP_ENCRYPTION), integrity = Selected(IDC_ESP_INTEGRITY);
  auto mark = [&](int id, int selected, bool refused) {
    // With nothing selected there is nothing to judge, so the mark keeps its present state.
    if (selected < 0) return;
    ShowDlgItem(id, judged && refused);
  };
  mark(IDC_ESP_ENCRYPTION_MARK, encryption, !Allowed(IDC_ESP_ENCRYPTION, encryption));
  // Integrity depends on encryption as well. In the mode, AES-256-CTR with HMAC-SHA1 shows this
  // mark, and switching to AES-256-GCM clears it although HMAC-SHA1 is still selected in the
  // hidden list. With no encryption selected, -1 leaves the mark alone.
  mark(IDC_ESP_INTEGRITY_MARK, encryption < 0 ? -1 : integrity,
       encryption != kIpsecAes256Gcm && !Allowed(IDC_ESP_INTEGRITY, integrity));
  const int dh = Selected(IDC_ESP_DH_GROUP), esn = Selected(IDC_ESP_ESN);
  mark(IDC_ESP_DH_GROUP_MARK, dh, !Allowed(IDC_ESP_DH_GROUP, dh));
  mark(IDC_ESP_ESN_MARK, esn, !Allowed(IDC_ESP_ESN, esn));
}

int ESPInformationAlgorithmsDialog::ReadSelection() {
  const int encryption = Selected(IDC_ESP_ENCRYPTION), integrity = Selected(IDC_ESP_INTEGRITY);
  const int dh = Selected(IDC_ESP_DH_GROUP), esn = Selected(IDC_ESP_ESN);
  // Checked before the first assignment, so a return of 0 leaves all four members as they were. A
  // missing integrity choice counts only when encryption is not AES-256-GCM.
  if (encryption < 0 || dh < 0 || esn < 0 || (encryption != kIpsecAes256Gcm && integrity < 0)) return 0;
  espEncryption = IpsecAlgorithm(encryption);
  espIntegrity = encryption == kIpsecAes256Gcm ? OptionalIpsecAlgorithm() : IpsecAlgorithm(integrity);
  espDhGroup = IpsecAlgorithm(dh);
  espEsn = IpsecAlgorithm(esn);
  return 1;
}

int ESPInformationAlgorithmsDialog::CheckFullIpsecDr() {
  if (!IsFullIPsecDRMode() || m_compliantOnly) return 1;
  unsigned refusal = 0;
  // The chain stops at the first refusal, so the user sees one message at a time: AES-256-CBC with
  // MODP-1536 reports the encryption, and the group only once that is corrected.
  if (!Allowed(IDC_ESP_ENCRYPTION, espEncryption.GetCode()))
    refusal = IDS_ESP_ENCRYPTION_NOT_ALLOWED;
  else if (espIntegrity && !Allowed(IDC_ESP_INTEGRITY, espIntegrity->GetCode()))
    refusal = IDS_ESP_INTEGRITY_NOT_ALLOWED;
  else if (!Allowed(IDC_ESP_DH_GROUP, espDhGroup.GetCode()))
    refusal = IDS_ESP_DH_NOT_ALLOWED;
  else if (!Allowed(IDC_ESP_ESN, espEsn.GetCode()))
    refusal = IDS_ESP_ESN_NOT_ALLOWED;
  if (!refusal) return 1;
  CertificateText::message(refusal, ui::kMbIconWarning);
  return 0;
}
