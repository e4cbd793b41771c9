#pragma once
// The "Algorithms" tab of a package's ESP part: encryption, integrity (none with AES256-GCM),
// Diffie-Hellman and extended sequence numbers, with red markers on the choices the Full IPsec DR
// mode refuses, or only the allowed choices offered.
#include "certificates/ipsec.h"
#include "platform/ui/dialog.h"

class QComboBox;

class ESPInformationAlgorithmsDialog : public nbx::ui::Dialog {
 public:
  explicit ESPInformationAlgorithmsDialog(QWidget* parent = nullptr);

  void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
  void SetDrCompliantOnly(bool compliantOnly) { m_compliantOnly = compliantOnly; }

  bool OnInitDialog() override;
  // Enter and Escape belong to the package dialog.
  void OnOK() override {}
  void OnCancel() override {}

  // New: the first entry of each list; else the given choices (and the integrity row shown unless
  // the encryption is AES256-GCM).
  void InitSelection(bool isNew);
  // 1 with the four choices taken from the lists; 0 when a list has no selection.
  int ReadSelection();
  // 1 unless the Full IPsec DR mode is on, the compliant-only flag clear, and a choice refused
  // (messages 789, 792, 793, 795 in that order).
  int CheckFullIpsecDr();

  IpsecAlgorithm espEncryption{kIpsecAes256Cbc};
  OptionalIpsecAlgorithm espIntegrity{IpsecAlgorithm(kIpsecHmacSha1)};
  IpsecAlgorithm espDhGroup{kIpsecModp1536};
  IpsecAlgorithm espEsn{kIpsecEsnAuto};

 private:
  QComboBox* Combo(int id) const;
  int Selected(int id) const;  // the selected code, -1 for none
  void Select(int id, int code);
  void ShowIntegrity();
  void UpdateMarkers();

  bool m_readOnly = false;
  bool m_compliantOnly = false;
};
