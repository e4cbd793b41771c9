#pragma once
// The modeless window of a device's external configuration: the name of the configuration the
// device holds, the package of the console's store of that name opened read-only (View), and the
// configuration deleted from the device (Delete). The window is the device's open window while it
// lives.
#include <memory>
#include <string>

#include "certificates/dialogs/devicerequestdialog.h"
#include "certificates/packages.h"

class COsmalDevice;
class CVpnDevice;

namespace nbx::certificates {

class CDisplayPackageDialog : public CDeviceRequestDialog {
 public:
  explicit CDisplayPackageDialog(CVpnDevice* device, QWidget* parent = nullptr);

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  // Reads the device's configuration name again.
  void Refresh() override;

  long OnReadReport(nbx::win::WPARAM slot);
  long OnDeleteReport(nbx::win::WPARAM slot);

  const std::string& ConfigurationName() const { return m_name; }
  const std::shared_ptr<Package>& MatchedPackage() const { return m_matched; }

 protected:
  bool OnReport(nbx::win::UINT message, nbx::win::WPARAM slot, nbx::win::LPARAM cookie,
                nbx::win::LRESULT& result) override;

 private:
  void OnView();
  void OnDelete();
  void DeleteConfiguration();
  void EnableButtons(bool enable);
  void Idle(bool showName);

  std::string m_name;
  PackageList m_packages;  // the store as it was when the window opened
  std::shared_ptr<Package> m_matched;
};

}  // namespace nbx::certificates
