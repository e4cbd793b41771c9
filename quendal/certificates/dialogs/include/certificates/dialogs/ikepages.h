#pragma once
// The four IKE tabs of a package's tunnel: the remote peer and IKE lifetime, the authentication of
// the peers, the IKE algorithms and dead peer detection. Each tab holds its fields of the tunnel as
// members: Display puts them into the controls (the defaults first with reset), ReadControls takes
// them back (false when a box holds no number or a list no choice), CheckValues checks them and shows
// the first refusal. Enter and Escape inside a tab close nothing.
#include <cstdint>
#include <string>

#include "certificates/ipsec.h"
#include "platform/ui/dialog.h"

class QComboBox;

// What the four tabs share: made read-only before they exist; Enter and Escape do nothing.
class IKEInformationPage : public nbx::ui::Dialog {
 public:
  using nbx::ui::Dialog::Dialog;
  void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
  void OnOK() override {}
  void OnCancel() override {}

 protected:
  bool m_readOnly = false;
};

class IKEInformationGeneralDialog : public IKEInformationPage {
 public:
  explicit IKEInformationGeneralDialog(QWidget* parent = nullptr);

  bool OnInitDialog() override;

  void Display(bool reset);
  bool ReadControls();
  bool CheckValues();
  // Always on in Full IPsec DR mode.
  void SetUdpEncapsulation(int value);

  std::uint32_t remoteDeviceAddress = 0;
  bool remoteDeviceAddressBlank = true;
  std::string remoteIkeId;
  int udpEncapsulation = 1;
  int ikeLifetime = 86400;
};

class IKEInformationAuthenticationTypeDialog : public IKEInformationPage {
 public:
  explicit IKEInformationAuthenticationTypeDialog(QWidget* parent = nullptr);

  bool OnInitDialog() override;

  void Display(bool reset);
  bool ReadControls();
  bool CheckValues() { return true; }

  // The stored key: a "0x" (hexadecimal) or "0s" (Base64) prefix, case-sensitive, picks the format
  // and is not shown; any other text is a plain string.
  void SetPreSharedKey(const std::string& stored);
  std::string GetPreSharedKey() const;

  void OnPreSharedKey();
  void OnCertificate();

  enum Format { kString, kHexadecimal, kBase64 };
  int certificateAuthentication = 0;
  OptionalIpsecAlgorithm certificateAlgorithm;
  int preSharedKeyAuthentication = 1;
  std::string keyText;
  int format = kString;

 private:
  void SelectCertificateAlgorithm();
};

class IKEInformationAlgorithmsDialog : public IKEInformationPage {
 public:
  explicit IKEInformationAlgorithmsDialog(QWidget* parent = nullptr);

  // Only the choices the Full IPsec DR mode allows are offered.
  void SetDrCompliantOnly(bool compliantOnly) { m_compliantOnly = compliantOnly; }
  bool OnInitDialog() override;

  void Display(bool reset);
  bool ReadControls();
  // In Full IPsec DR mode without the compliant-only lists: messages 790, 791, 794 in that order.
  bool CheckValues();
  void ShowIntegrity(bool visible);

  IpsecAlgorithm ikeEncryption{kIpsecAes256Cbc};
  OptionalIpsecAlgorithm ikeIntegrity{IpsecAlgorithm(kIpsecHmacSha1)};
  IpsecAlgorithm ikeDhGroup{kIpsecModp1536};
  IpsecAlgorithm ikePrf{kIpsecPrfSha256};

 private:
  QComboBox* Combo(int id) const;
  int Selected(int id) const;  // the selected code, -1 for none
  void Select(int id, int code);
  void UpdateMarkers();

  bool m_compliantOnly = false;
};

class IKEInformationDeadPeerDetectionDialog : public IKEInformationPage {
 public:
  explicit IKEInformationDeadPeerDetectionDialog(QWidget* parent = nullptr);

  bool OnInitDialog() override;

  void Display(bool reset);
  bool ReadControls();
  bool CheckValues();
  void OnActivation();

  int deadPeerDetection = 1;
  int dpdDelay = 30;

 private:
  void EnableDelay(bool on);
};
