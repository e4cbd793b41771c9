/*
 * Four pages that edit the IKE side of a VPN: general settings, authentication, algorithms and
 * dead peer detection. They share one pattern: Display copies the fields to the controls, or the
 * defaults first when reset is true, and ReadControls copies the controls back and returns false
 * when they cannot be read. Where a page has CheckValues, it judges the stored fields and reports
 * the first problem, so it belongs after ReadControls. With m_readOnly the pages show their values
 * but take no changes.
 */
#include "certificates/dialogs/ikepages.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "certificates/dialogs/storedialogs.h"
#include "certificates/resource.h"
#include "document/document.h"
#include "model/services.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"

using namespace nbx::certificates;
namespace ui = nbx::ui;

namespace {

// Six minutes to 24 hours, in seconds; both ends are accepted. The upper end is also the default
// after a reset.
constexpr int kMinIkeLifetime = 360, kMaxIkeLifetime = 86400;
// Thirty seconds to ten minutes, both ends accepted; a reset uses the lower one.
constexpr int kMinDpdDelay = 30, kMaxDpdDelay = 600;

// A read-only box, unlike a disabled one, still lets the user move through text longer than the
// box.
void MakeReadOnly(ui::Dialog& d, int id) {
  if (auto* e = d.item<QLineEdit>(id)) e->setReadOnly(true);
}
// An integer box's value: false for no number or one outside an int.
bool ReadInt(const ui::Dialog& d, int id, int& value) {
  bool ok = false;
  const long long v = d.GetDlgItemInt(id, &ok);
  // The test comes before the cast, which would otherwise change the number: 4294967656 would
  // become 360 and look like a valid lifetime. On failure value is not written.
  if (!ok || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}
// Returns false in all cases, so that a CheckValues can report the error and fail in one
// statement.
bool OutOfRange(const ui::Dialog& d, unsigned message, int labelId, int low, int high) {
  CertificateText::message(message, ui::kMbIconError,
                           {LabelWithoutColons(d.GetDlgItemText(labelId)), std::to_string(low), std::to_string(high)});
  return false;
}

}  // namespace

// ---- General --------------------------------------------------------------------------------------

IKEInformationGeneralDialog::IKEInformationGeneralDialog(QWidget* parent) : IKEInformationPage(IDD_IKE_GENERAL, parent) {
  using namespace ui::layout;
  build(*this, column({form({field(label(IDC_IKE_REMOTE_ADDRESS_LABEL, "Remote device IP address:"),
                                   row({ipAddress(IDC_IKE_REMOTE_ADDRESS), stretch()})),
                             field(label(IDC_IKE_REMOTE_ID_LABEL, "Remote device IKE ID:"), edit(IDC_IKE_REMOTE_ID)),
                             field(label(IDC_IKE_UDP_LABEL, "UDP encapsulation for ESP:"), check(IDC_IKE_UDP, "")),
                             field(label(IDC_IKE_LIFETIME_LABEL, "IKE lifetime:"),
                                   row({edit(IDC_IKE_LIFETIME).limit(10), label(IDC_IKE_LIFETIME_UNIT, "seconds"),
                                        stretch()}))}),
                       stretch()}));
}

bool IKEInformationGeneralDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (m_readOnly) {
    EnableDlgItem(IDC_IKE_REMOTE_ADDRESS, false);
    EnableDlgItem(IDC_IKE_UDP, false);
    MakeReadOnly(*this, IDC_IKE_REMOTE_ID);
    MakeReadOnly(*this, IDC_IKE_LIFETIME);
  }
  if (IsFullIPsecDRMode()) {
    // Full IPsec DR mode requires UDP encapsulation, so the box is ticked and locked. The field is
    // set before Display, which ticks the box from it.
    udpEncapsulation = 1;
    EnableDlgItem(IDC_IKE_UDP, false);
  }
  Display(false);
  return true;
}

// Applies the same rule to a value loaded from outside, so a stored 0 cannot turn encapsulation
// off while the mode is on.
void IKEInformationGeneralDialog::SetUdpEncapsulation(int value) { udpEncapsulation = IsFullIPsecDRMode() ? 1 : value; }

void IKEInformationGeneralDialog::Display(bool reset) {
  if (reset) {
    udpEncapsulation = 1;
    ikeLifetime = kMaxIkeLifetime;
    remoteIkeId.clear();
    remoteDeviceAddressBlank = true;
  }
  SetDlgItemText(IDC_IKE_REMOTE_ID, remoteIkeId);
  CheckDlgButton(IDC_IKE_UDP, udpEncapsulation ? 1 : 0);
  SetDlgItemInt(IDC_IKE_LIFETIME, ikeLifetime);
  auto* address = item<ui::IpAddressCtrl>(IDC_IKE_REMOTE_ADDRESS);
  if (remoteDeviceAddressBlank)
    address->ClearAddress();
  else
    address->SetAddress(remoteDeviceAddress);
}

bool IKEInformationGeneralDialog::ReadControls() {
  int lifetime = 0;
  // Lifetime is the one control here that can fail to read. Taking it first means a failure leaves
  // all the page's fields unchanged.
  if (!ReadInt(*this, IDC_IKE_LIFETIME, lifetime)) return false;
  ikeLifetime = lifetime;
  remoteIkeId = GetDlgItemText(IDC_IKE_REMOTE_ID);
  udpEncapsulation = IsDlgButtonChecked(IDC_IKE_UDP) ? 1 : 0;
  auto* address = item<ui::IpAddressCtrl>(IDC_IKE_REMOTE_ADDRESS);
  remoteDeviceAddressBlank = address->IsBlank();
  // Set to 0 first so that a blank control does not leave the former address in the field.
  remoteDeviceAddress = 0;
  address->GetAddress(remoteDeviceAddress);
  return true;
}

bool IKEInformationGeneralDialog::CheckValues() {
  if (remoteDeviceAddressBlank) {
    CertificateText::message(IDS_FIELD_EMPTY, ui::kMbIconError,
                             {LabelWithoutColons(GetDlgItemText(IDC_IKE_REMOTE_ADDRESS_LABEL))});
    return false;
  }
  // The syntax check works on copies, so whatever it does to its arguments, remoteIkeId stays as
  // the user typed it. The separator and star results are not used here.
  std::string identity = remoteIkeId, separator;
  int cnIsStar = 0;
  if (!CQuendalDocument::CheckQuilGroupFieldSyntax(LabelWithoutColons(GetDlgItemText(IDC_IKE_REMOTE_ID_LABEL)),
                                                   identity, separator, cnIsStar))
    return false;
  if (ikeLifetime < kMinIkeLifetime || ikeLifetime > kMaxIkeLifetime)
    return OutOfRange(*this, IDS_LIFETIME_RANGE, IDC_IKE_LIFETIME_LABEL, kMinIkeLifetime, kMaxIkeLifetime);
  return true;
}

// ---- Authentication type --------------------------------------------------------------------------

IKEInformationAuthenticationTypeDialog::IKEInformationAuthenticationTypeDialog(QWidget* parent)
    : IKEInformationPage(IDD_IKE_AUTHENTICATION, parent) {
  using namespace ui::layout;
  // The key box is masked and offers no way to show the key.
  build(*this, column({row({radio(IDC_IKE_CERTIFICATE, "Certificate"), combo(IDC_IKE_CERTIFICATE_ALGORITHM), stretch()}),
                       row({radio(IDC_IKE_PRE_SHARED_KEY, "Pre-shared key:"), edit(IDC_IKE_KEY, kPassword).grow(1)}),
                       row({label(""), radio(IDC_IKE_FORMAT_STRING, "String"), radio(IDC_IKE_FORMAT_HEX, "Hexadecimal"),
                            radio(IDC_IKE_FORMAT_BASE64, "Base64"), stretch()}),
                       stretch()}));
  // Two exclusive groups on one page.
  auto* kind = new QButtonGroup(this);
  // Qt makes radio buttons with the same parent exclusive by default. Without separate groups,
  // choosing a key format could clear the choice of pre-shared key.
  for (int id : {IDC_IKE_CERTIFICATE, IDC_IKE_PRE_SHARED_KEY}) kind->addButton(item<QRadioButton>(id));
  auto* formats = new QButtonGroup(this);
  for (int id : {IDC_IKE_FORMAT_STRING, IDC_IKE_FORMAT_HEX, IDC_IKE_FORMAT_BASE64})
    formats->addButton(item<QRadioButton>(id));
  onCommand(IDC_IKE_PRE_SHARED_KEY, [this] { OnPreSharedKey(); });
  onCommand(IDC_IKE_CERTIFICATE, [this] { OnCertificate(); });
}

bool IKEInformationAuthenticationTypeDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  QComboBox* c = item<QComboBox>(IDC_IKE_CERTIFICATE_ALGORITHM);
  // The code goes in as item data, which SelectCertificateAlgorithm searches and ReadControls
  // reads. The list must be filled before Display, which makes a selection in it.
  for (int code : {kIpsecEcdsa, kIpsecEcsdsa}) c->addItem(QString::fromStdString(GetIpsecAlgorithmDisplayName(code)), code);
  if (m_readOnly) {
    for (int id : {IDC_IKE_CERTIFICATE, IDC_IKE_CERTIFICATE_ALGORITHM, IDC_IKE_PRE_SHARED_KEY, IDC_IKE_FORMAT_STRING,
                   IDC_IKE_FORMAT_HEX, IDC_IKE_FORMAT_BASE64})
      EnableDlgItem(id, false);
    MakeReadOnly(*this, IDC_IKE_KEY);
  }
  Display(false);
  return true;
}

// Splits a stored key into a format and the text shown. The prefix counts only at the very start:
// 0x1A2B becomes hexadecimal with the text 1A2B, 0sQUJD becomes Base64 with QUJD, and anything
// else is kept whole as a string.
void IKEInformationAuthenticationTypeDialog::SetPreSharedKey(const std::string& stored) {
  format = kString;
  keyText = stored;
  if (stored.rfind("0x", 0) == 0) format = kHexadecimal;
  if (stored.rfind("0s", 0) == 0) format = kBase64;
  if (format != kString) keyText = stored.substr(2);
}

// Reverses SetPreSharedKey by putting the prefix back: hexadecimal with 1A2B gives 0x1A2B again.
// It uses the fields, so ReadControls has to run first for typed changes to appear.
std::string IKEInformationAuthenticationTypeDialog::GetPreSharedKey() const {
  if (format == kHexadecimal) return "0x" + keyText;
  if (format == kBase64) return "0s" + keyText;
  return keyText;
}

void IKEInformationAuthenticationTypeDialog::SelectCertificateAlgorithm() {
  QComboBox* c = item<QComboBox>(IDC_IKE_CERTIFICATE_ALGORITHM);
  const int at = certificateAlgorithm ? c->findData(certificateAlgorithm->GetCode()) : -1;
  // With no algorithm set, or one the list lacks, the first entry is selected instead.
  c->setCurrentIndex(at >= 0 ? at : 0);
}

// Brings the page in line with the pre-shared key button. It reads the button's state, so Display
// sets the buttons before calling it.
void IKEInformationAuthenticationTypeDialog::OnPreSharedKey() {
  const bool on = IsDlgButtonChecked(IDC_IKE_PRE_SHARED_KEY);
  EnableDlgItem(IDC_IKE_CERTIFICATE_ALGORITHM, !on && !m_readOnly);
  if (on) item<QComboBox>(IDC_IKE_CERTIFICATE_ALGORITHM)->setCurrentIndex(-1);
  EnableDlgItem(IDC_IKE_KEY, on);
  // OnCertificate blanks the box but leaves keyText alone, so returning to the pre-shared key
  // brings back the last key loaded or read. Text typed since then was not stored and does not
  // return.
  if (on) SetDlgItemText(IDC_IKE_KEY, keyText);
  const int formatIds[] = {IDC_IKE_FORMAT_STRING, IDC_IKE_FORMAT_HEX, IDC_IKE_FORMAT_BASE64};
  // The format value doubles as an index, so formatIds must keep the order of the format
  // constants.
  for (int i = 0; i < 3; ++i) {
    EnableDlgItem(formatIds[i], on && !m_readOnly);
    if (on && i == format) CheckRadioButton(IDC_IKE_FORMAT_STRING, IDC_IKE_FORMAT_BASE64, formatIds[i]);
  }
}

// Counterpart of OnPreSharedKey: it opens the algorithm list and closes the key box and the format
// buttons. In a read-only page the list and the formats stay disabled either way.
void IKEInformationAuthenticationTypeDialog::OnCertificate() {
  const bool on = IsDlgButtonChecked(IDC_IKE_CERTIFICATE);
  EnableDlgItem(IDC_IKE_CERTIFICATE_ALGORITHM, on && !m_readOnly);
  SelectCertificateAlgorithm();
  EnableDlgItem(IDC_IKE_KEY, !on);
  if (on) SetDlgItemText(IDC_IKE_KEY, "");
  auto* formats = item<QRadioButton>(IDC_IKE_FORMAT_STRING)->group();
  if (on && formats) {
    // Unchecking every button of an exclusive group needs the group open for a moment.
    formats->setExclusive(false);
    for (int id : {IDC_IKE_FORMAT_STRING, IDC_IKE_FORMAT_HEX, IDC_IKE_FORMAT_BASE64}) CheckDlgButton(id, 0);
    formats->setExclusive(true);
  }
  for (int id : {IDC_IKE_FORMAT_STRING, IDC_IKE_FORMAT_HEX, IDC_IKE_FORMAT_BASE64})
    EnableDlgItem(id, !on && !m_readOnly);
}

void IKEInformationAuthenticationTypeDialog::Display(bool reset) {
  if (reset) {
    certificateAuthentication = 0;
    certificateAlgorithm.reset();
    preSharedKeyAuthentication = 1;
    format = kString;
    keyText.clear();
  }
  SelectCertificateAlgorithm();
  CheckDlgButton(IDC_IKE_CERTIFICATE, certificateAuthentication ? 1 : 0);
  // The certificate wins if both flags are set, since the two buttons exclude each other.
  CheckDlgButton(IDC_IKE_PRE_SHARED_KEY, certificateAuthentication ? 0 : (preSharedKeyAuthentication ? 1 : 0));
  SetDlgItemText(IDC_IKE_KEY, keyText);
  // The handler runs last, because it reads the buttons set above and may blank the key text just
  // written.
  if (certificateAuthentication)
    OnCertificate();
  else
    OnPreSharedKey();
}

bool IKEInformationAuthenticationTypeDialog::ReadControls() {
  certificateAuthentication = IsDlgButtonChecked(IDC_IKE_CERTIFICATE) ? 1 : 0;
  preSharedKeyAuthentication = IsDlgButtonChecked(IDC_IKE_PRE_SHARED_KEY) ? 1 : 0;
  // With the certificate chosen the box was blanked, so keyText becomes empty here and the key is
  // not carried along.
  keyText = GetDlgItemText(IDC_IKE_KEY);
  if (IsDlgButtonChecked(IDC_IKE_FORMAT_HEX))
    format = kHexadecimal;
  else if (IsDlgButtonChecked(IDC_IKE_FORMAT_BASE64))
    format = kBase64;
  else
    format = kString;
  if (certificateAuthentication) {
    QComboBox* c = item<QComboBox>(IDC_IKE_CERTIFICATE_ALGORITHM);
    // An empty selection has no code to store, so the page counts as unreadable.
    if (c->currentIndex() < 0) return false;
    certificateAlgorithm = IpsecAlgorithm(c->currentData().toInt());
  }
  return true;
}

// ---- Algorithms -----------------------------------------------------------------------------------

namespace {
// One entry of a list: its combo box, the algorithm code kept as item data, and whether it is
// still offered under m_compliantOnly.
struct IkeChoice {
  int list;
  int code;
  bool compliant;
};
// Rows are added in this order, and the first one offered in each list is the default. Under
// m_compliantOnly the Diffie-Hellman list loses MODP-1536 and starts at ECP-256. The flags have to
// agree with IkeAllowed.
constexpr IkeChoice kIkeChoices[] = {
    {IDC_IKE_ENCRYPTION, kIpsecAes256Cbc, false}, {IDC_IKE_ENCRYPTION, kIpsecAes256Gcm, true},
    {IDC_IKE_ENCRYPTION, kIpsecAes256Ctr, true},  {IDC_IKE_INTEGRITY, kIpsecHmacSha1, false},
    {IDC_IKE_INTEGRITY, kIpsecHmacSha256, true},  {IDC_IKE_DH_GROUP, kIpsecModp1536, false},
    {IDC_IKE_DH_GROUP, kIpsecEcp256, true},       {IDC_IKE_DH_GROUP, kIpsecBrainpoolP256r1, true},
    {IDC_IKE_PRF, kIpsecPrfSha256, true},
};
constexpr int kIkeLists[] = {IDC_IKE_ENCRYPTION, IDC_IKE_INTEGRITY, IDC_IKE_DH_GROUP, IDC_IKE_PRF};
bool IkeAllowed(int list, int code) {
  switch (list) {
    case IDC_IKE_ENCRYPTION: return code == kIpsecAes256Gcm || code == kIpsecAes256Ctr;
    case IDC_IKE_INTEGRITY: return code == kIpsecHmacSha256;
    case IDC_IKE_DH_GROUP: return code == kIpsecEcp256 || code == kIpsecBrainpoolP256r1;
    // The PRF list has a single entry and is not judged.
    default: return true;
  }
}
}  // namespace

IKEInformationAlgorithmsDialog::IKEInformationAlgorithmsDialog(QWidget* parent) : IKEInformationPage(IDD_IKE_ALGORITHMS, parent) {
  using namespace ui::layout;
  auto line = [](Item caption, int comboId, int markId) {
    return field(std::move(caption), row({combo(comboId).grow(1), label(markId, "*")}));
  };
  build(*this, column({form({line(label("Encryption:"), IDC_IKE_ENCRYPTION, IDC_IKE_ENCRYPTION_MARK),
                             line(label(IDC_IKE_INTEGRITY_LABEL, "Integrity:"), IDC_IKE_INTEGRITY, IDC_IKE_INTEGRITY_MARK),
                             line(label("Diffie-Hellman:"), IDC_IKE_DH_GROUP, IDC_IKE_DH_GROUP_MARK),
                             line(label("PRF:"), IDC_IKE_PRF, IDC_IKE_PRF_MARK)}),
                       stretch()}));
  for (int mark : {IDC_IKE_ENCRYPTION_MARK, IDC_IKE_INTEGRITY_MARK, IDC_IKE_DH_GROUP_MARK, IDC_IKE_PRF_MARK})
    if (auto* l = item<QLabel>(mark)) l->setStyleSheet("color: rgb(255, 0, 0); background: transparent;");
  on(IDC_IKE_ENCRYPTION, ui::kCbnSelChange, [this] {
    // Visibility comes first and the marks second: ShowIntegrity can hide the integrity mark, but
    // UpdateMarkers decides whether it is shown.
    ShowIntegrity(Selected(IDC_IKE_ENCRYPTION) != kIpsecAes256Gcm);
    UpdateMarkers();
  });
  for (int id : {IDC_IKE_INTEGRITY, IDC_IKE_DH_GROUP, IDC_IKE_PRF}) on(id, ui::kCbnSelChange, [this] { UpdateMarkers(); });
}

QComboBox* IKEInformationAlgorithmsDialog::Combo(int id) const { return item<QComboBox>(id); }

int IKEInformationAlgorithmsDialog::Selected(int id) const {
  QComboBox* c = Combo(id);
  // A missing box or an empty selection gives -1, which the callers recognise by its sign.
  return c && c->currentIndex() >= 0 ? c->currentData().toInt() : -1;
}

void IKEInformationAlgorithmsDialog::Select(int id, int code) {
  QComboBox* c = Combo(id);
  const int at = c->findData(code);
  // findData returns -1 when the code is absent, and -1 is also the index for no selection, so one
  // call covers both cases.
  c->setCurrentIndex(at);
  // A stored choice the list does not offer shows as its name with no selection.
  if (at < 0) c->setPlaceholderText(QString::fromStdString(GetIpsecAlgorithmDisplayName(code)));
}

bool IKEInformationAlgorithmsDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  for (const IkeChoice& c : kIkeChoices)
    if (!m_compliantOnly || c.compliant)
      Combo(c.list)->addItem(QString::fromStdString(GetIpsecAlgorithmDisplayName(c.code)), c.code);
  for (int id : kIkeLists) {
    // Unlike the other three pages, this one does not call Display when it opens. The lists start
    // at their first entries, and the stored algorithms appear once Display(false) is called.
    Combo(id)->setCurrentIndex(0);
    if (m_readOnly) EnableDlgItem(id, false);
  }
  ShowIntegrity(Selected(IDC_IKE_ENCRYPTION) != kIpsecAes256Gcm);
  UpdateMarkers();
  return true;
}

void IKEInformationAlgorithmsDialog::ShowIntegrity(bool visible) {
  ShowDlgItem(IDC_IKE_INTEGRITY, visible);
  ShowDlgItem(IDC_IKE_INTEGRITY_LABEL, visible);
  // The mark is only hidden here. When the list becomes visible again, UpdateMarkers has to follow
  // to judge the selected entry.
  if (!visible) ShowDlgItem(IDC_IKE_INTEGRITY_MARK, false);
}

void IKEInformationAlgorithmsDialog::UpdateMarkers() {
  // Nothing is marked outside the mode, nor when the lists were limited to compliant entries from
  // the start.
  const bool judged = IsFullIPsecDRMode() && !m_compliantOnly;
  const int encryption = Selected(IDC_IKE_ENCRYPTION), integrity = Selected(IDC_IKE_INTEGRITY);
  const int dh = Selected(IDC_IKE_DH_GROUP);
  // Without a selected encryption neither mark changes, because the integrity verdict depends on
  // it. With AES-256-CBC and HMAC-SHA1 in the mode both marks show; choosing AES-256-GCM clears
  // both.
  if (encryption >= 0) {
    ShowDlgItem(IDC_IKE_ENCRYPTION_MARK, judged && !IkeAllowed(IDC_IKE_ENCRYPTION, encryption));
    ShowDlgItem(IDC_IKE_INTEGRITY_MARK,
                judged && encryption != kIpsecAes256Gcm && integrity >= 0 && integrity != kIpsecHmacSha256);
  }
  if (dh >= 0) ShowDlgItem(IDC_IKE_DH_GROUP_MARK, judged && !IkeAllowed(IDC_IKE_DH_GROUP, dh));
  ShowDlgItem(IDC_IKE_PRF_MARK, false);
}

void IKEInformationAlgorithmsDialog::Display(bool reset) {
  if (reset) {
    for (int id : kIkeLists) Combo(id)->setCurrentIndex(0);
  } else {
    Select(IDC_IKE_ENCRYPTION, ikeEncryption.GetCode());
    // No integrity algorithm is stored with AES-256-GCM. The list then keeps its present entry,
    // out of sight after ShowIntegrity.
    if (ikeIntegrity) Select(IDC_IKE_INTEGRITY, ikeIntegrity->GetCode());
    Select(IDC_IKE_DH_GROUP, ikeDhGroup.GetCode());
    Select(IDC_IKE_PRF, ikePrf.GetCode());
  }
  ShowIntegrity(Selected(IDC_IKE_ENCRYPTION) != kIpsecAes256Gcm);
  UpdateMarkers();
}

bool IKEInformationAlgorithmsDialog::ReadControls() {
  const int encryption = Selected(IDC_IKE_ENCRYPTION), integrity = Selected(IDC_IKE_INTEGRITY);
  const int dh = Selected(IDC_IKE_DH_GROUP), prf = Selected(IDC_IKE_PRF);
  // All the conditions are tested before the first assignment, so a false return leaves the four
  // fields unchanged. A stored algorithm that the list does not offer counts as no selection.
  if (encryption < 0 || dh < 0 || prf < 0 || (encryption != kIpsecAes256Gcm && integrity < 0)) return false;
  ikeEncryption = IpsecAlgorithm(encryption);
  // AES-256-GCM protects integrity itself, so the entry still selected in the hidden list is
  // dropped rather than stored.
  ikeIntegrity = encryption == kIpsecAes256Gcm ? OptionalIpsecAlgorithm() : IpsecAlgorithm(integrity);
  ikeDhGroup = IpsecAlgorithm(dh);
  ikePrf = IpsecAlgorithm(prf);
  return true;
}

// Judges the stored fields in the order encryption, integrity, Diffie-Hellman, and names the first
// one refused. An empty integrity field, as with AES-256-GCM, passes.
bool IKEInformationAlgorithmsDialog::CheckValues() {
  if (!IsFullIPsecDRMode() || m_compliantOnly) return true;
  unsigned refusal = 0;
  if (!IkeAllowed(IDC_IKE_ENCRYPTION, ikeEncryption.GetCode()))
    refusal = IDS_IKE_ENCRYPTION_NOT_ALLOWED;
  else if (ikeIntegrity && !IkeAllowed(IDC_IKE_INTEGRITY, ikeIntegrity->GetCode()))
    refusal = IDS_IKE_INTEGRITY_NOT_ALLOWED;
  else if (!IkeAllowed(IDC_IKE_DH_GROUP, ikeDhGroup.GetCode()))
    refusal = IDS_IKE_DH_NOT_ALLOWED;
  if (!refusal) return true;
  CertificateText::message(refusal, ui::kMbIconWarning);
  return false;
}

// ---- Dead peer detection --------------------------------------------------------------------------

IKEInformationDeadPeerDetectionDialog::IKEInformationDeadPeerDetectionDialog(QWidget* parent)
    : IKEInformationPage(IDD_IKE_DEAD_PEER_DETECTION, parent) {
  using namespace ui::layout;
  build(*this, column({form({field(label(IDC_IKE_DPD_LABEL, "Activation:"), check(IDC_IKE_DPD, "")),
                             field(label(IDC_IKE_DPD_DELAY_LABEL, "Time delay between probes:"),
                                   row({edit(IDC_IKE_DPD_DELAY).limit(10), label(IDC_IKE_DPD_DELAY_UNIT, "seconds"),
                                        stretch()}))}),
                       stretch()}));
  onCommand(IDC_IKE_DPD, [this] { OnActivation(); });
}

bool IKEInformationDeadPeerDetectionDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (m_readOnly) {
    EnableDlgItem(IDC_IKE_DPD, false);
    MakeReadOnly(*this, IDC_IKE_DPD_DELAY);
  }
  Display(false);
  return true;
}

// The caption and the unit follow the box so that the whole row looks inactive. In a read-only
// page the box may be enabled here but still rejects typing.
void IKEInformationDeadPeerDetectionDialog::EnableDelay(bool on) {
  for (int id : {IDC_IKE_DPD_DELAY_LABEL, IDC_IKE_DPD_DELAY, IDC_IKE_DPD_DELAY_UNIT}) EnableDlgItem(id, on);
}

void IKEInformationDeadPeerDetectionDialog::OnActivation() {
  const bool on = IsDlgButtonChecked(IDC_IKE_DPD);
  EnableDelay(on);
  // The number comes from dpdDelay, not from the box. With 30 stored, typing 60 and then clearing
  // and ticking the check box shows 30 again.
  if (on)
    SetDlgItemInt(IDC_IKE_DPD_DELAY, dpdDelay);
  else
    SetDlgItemText(IDC_IKE_DPD_DELAY, "");
}

void IKEInformationDeadPeerDetectionDialog::Display(bool reset) {
  if (reset) {
    deadPeerDetection = 1;
    dpdDelay = kMinDpdDelay;
  }
  // Sets the row and the text itself, so the page is right without a click that would run
  // OnActivation.
  EnableDelay(deadPeerDetection != 0);
  CheckDlgButton(IDC_IKE_DPD, deadPeerDetection ? 1 : 0);
  if (deadPeerDetection)
    SetDlgItemInt(IDC_IKE_DPD_DELAY, dpdDelay);
  else
    SetDlgItemText(IDC_IKE_DPD_DELAY, "");
}

bool IKEInformationDeadPeerDetectionDialog::ReadControls() {
  // The delay box is blank while detection is off, and reading it would fail. It is skipped, and
  // dpdDelay keeps its last value for when detection is turned on again.
  if (!IsDlgButtonChecked(IDC_IKE_DPD)) {
    deadPeerDetection = 0;
    return true;
  }
  int delay = 0;
  // Read into a local first, so a bad number leaves both the switch and the delay as they were.
  if (!ReadInt(*this, IDC_IKE_DPD_DELAY, delay)) return false;
  deadPeerDetection = 1;
  dpdDelay = delay;
  return true;
}

bool IKEInformationDeadPeerDetectionDialog::CheckValues() {
  // The range applies only while detection is on; a delay kept from before does not block the page
  // when it is off.
  if (!deadPeerDetection || (dpdDelay >= kMinDpdDelay && dpdDelay <= kMaxDpdDelay)) return true;
  return OutOfRange(*this, IDS_DELAY_RANGE, IDC_IKE_DPD_DELAY_LABEL, kMinDpdDelay, kMaxDpdDelay);
}
