#pragma once
// Creates, edits or shows one external device configuration: its name and comments, the Halvex
// device it configures with that device's local IPsec address and IKE identity, and its tunnels,
// entered in the IKE and ESP tabs. The dialog works on copies and journals every change of the
// tunnel list when the button is used; the caller builds or changes the package from the results.
#include <cstdint>
#include <string>

#include "certificates/packages.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class COsmalDevice;
class ESPInformationAlgorithmsDialog;
class ESPInformationGeneralDialog;
class ESPInformationSubnetsDialog;
class IKEInformationAlgorithmsDialog;
class IKEInformationAuthenticationTypeDialog;
class IKEInformationDeadPeerDetectionDialog;
class IKEInformationGeneralDialog;
class QTabWidget;

class PackageAddAndEditDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  enum Mode { kNew = 0, kEdit = 1, kView = 2 };
  PackageAddAndEditDialog(QWidget* parent, const std::string& title, int mode);
  ~PackageAddAndEditDialog() override;

  void SetPackageList(const PackageList* list) { m_packages = list; }
  void SetEditedPackage(const Package* package) { m_edited = package; }
  void SetDevice(COsmalDevice* device) { m_device = device; }

  COsmalDevice* GetLocalDevice() const { return m_device; }
  std::string GetArchivePath() const { return m_archivePath; }
  std::string GetParamsPath() const { return m_paramsPath; }
  std::string GetName() const { return m_name; }
  std::string GetComments() const { return m_comments; }
  std::uint32_t GetLocalIpsecAddress() const { return m_localIpsecAddress; }
  std::string GetLocalIkeId() const { return m_localIkeId; }
  const VPNInformationList& GetListOfVpnInformation() const { return m_vpnInformation; }

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

  void OnAddVpnInformation();
  void OnModifyVpnInformation();
  void OnDeleteVpnInformation();

  void OnItemChanged(nbx::ui::ListCtrl&, int, unsigned oldState, unsigned newState) override;

  // The tabs, for the tests' eyes.
  IKEInformationGeneralDialog* IkeGeneral() const { return m_ikeGeneral; }
  IKEInformationAuthenticationTypeDialog* IkeAuthentication() const { return m_ikeAuthentication; }
  IKEInformationAlgorithmsDialog* IkeAlgorithms() const { return m_ikeAlgorithms; }
  IKEInformationDeadPeerDetectionDialog* IkeDeadPeerDetection() const { return m_ikeDpd; }
  ESPInformationGeneralDialog* EspGeneral() const { return m_espGeneral; }
  ESPInformationSubnetsDialog* EspSubnets() const { return m_espSubnets; }
  ESPInformationAlgorithmsDialog* EspAlgorithms() const { return m_espAlgorithms; }
  QTabWidget* IkeTabs() const;
  QTabWidget* EspTabs() const;

 private:
  void CreatePages();
  void ShowVpnInformation(const VPNInformation* record);
  bool ReadPages();
  bool CheckPages();
  void CopyPagesInto(VPNInformation& record) const;
  void SetRowTexts(int row, const VPNInformation& record);
  void SelectOnly(int row);
  void UpdateButtons();
  bool ReadPackageFields();
  bool ValidatePackage();
  std::string PackageName() const;
  nbx::ui::ListCtrl* List() const;

  std::string m_title;
  int m_mode;
  COsmalDevice* m_device = nullptr;
  const Package* m_edited = nullptr;
  const PackageList* m_packages = nullptr;
  std::string m_archivePath, m_paramsPath, m_name, m_comments, m_localIkeId;
  std::uint32_t m_localIpsecAddress = 0;
  bool m_localIpsecAddressBlank = true;
  // Stable element addresses: a row's item data is its index's record.
  VPNInformationList m_vpnInformation;

  IKEInformationGeneralDialog* m_ikeGeneral = nullptr;
  IKEInformationAuthenticationTypeDialog* m_ikeAuthentication = nullptr;
  IKEInformationAlgorithmsDialog* m_ikeAlgorithms = nullptr;
  IKEInformationDeadPeerDetectionDialog* m_ikeDpd = nullptr;
  ESPInformationGeneralDialog* m_espGeneral = nullptr;
  ESPInformationSubnetsDialog* m_espSubnets = nullptr;
  ESPInformationAlgorithmsDialog* m_espAlgorithms = nullptr;
};
