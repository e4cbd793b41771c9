#pragma once
// The choice of a push of CA certificates, CRLs or OCSP certificates: the Halvex devices that can
// receive files and the records of the kind's store, each moved between an Available and a
// Selected list. Update returns both selections in the order of the Selected lists.
#include <string>
#include <vector>

#include "certificates/records.h"
#include "platform/ui/dialog.h"

class CVpnDevice;
class QListWidget;

class DeviceFileUpdaterDialog : public nbx::ui::Dialog {
 public:
  explicit DeviceFileUpdaterDialog(QWidget* parent = nullptr);
  void SetKind(int kind) { m_kind = kind; }  // 0 CA certificates, 1 CRLs, 3 OCSP certificates

  bool OnInitDialog() override;
  void OnOK() override;

  // The candidate devices: Halvex, installed, base keys and registration in order.
  static std::vector<CVpnDevice*> LoadDevices();

  std::vector<CVpnDevice*> m_selectedDevices;
  std::vector<std::string> m_selectedFiles;

 protected:
  virtual std::vector<CVpnDevice*> CandidateDevices() const { return LoadDevices(); }

 private:
  struct Pair {
    int available, selected, add, remove, addAll, removeAll;
  };
  QListWidget* List(int id) const;
  void Move(int from, int to, bool selectedOnly);
  void Refill(const Pair& pair, bool toSelected);
  void Fill(int id, bool devices);
  void UpdateButtons();

  int m_kind = 0;
  CACertificateList m_certificates;
  CRLList m_crls;
  std::vector<CVpnDevice*> m_devices;
};
