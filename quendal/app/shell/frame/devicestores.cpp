// The dialogs of the certificate and CRL stores that the views' commands open, made with the main
// frame as their parent, and the package archives secured for the chosen devices before a push.
#include <QWidget>

#include "certificates/dialogs/cacertificatemanagementdialog.h"
#include "certificates/dialogs/crlmanagementdialog.h"
#include "certificates/dialogs/devicefileupdaterdialog.h"
#include "certificates/dialogs/devicetabledialog.h"
#include "certificates/dialogs/displaypackagedialog.h"
#include "certificates/dialogs/packagemanagementdialog.h"
#include "certificates/dialogs/packageupdaterdialog.h"
#include "certificates/packages.h"
#include "model/osmaldevice.h"
#include "platform/ui/presenter.h"
#include "views/devicetransfers.h"

// Installs one function that serves every store dialog. It keeps `parent` as a bare pointer, so
// the entry must be withdrawn by a call with null before that widget is destroyed. The function
// answers false for a cancelled choice, a failure or an unknown dialog.
void InstallDeviceStoreEntries(QWidget* parent) {
  if (!parent) {
    SetDeviceStoreEntry(nullptr);
    return;
  }
  SetDeviceStoreEntry([parent](CDeviceStoreCall& call) {
    switch (call.dialog) {
      case EDeviceStoreDialog::ManageCaCertificates:
      case EDeviceStoreDialog::ManageOcspCertificates: {
        // The management dialogs are modal and live on the stack; how they were closed is ignored,
        // so the answer is true even after Cancel.
        CACertificateManagementDialog dialog(parent, call.dialog == EDeviceStoreDialog::ManageOcspCertificates);
        dialog.DoModal();
        return true;
      }
      case EDeviceStoreDialog::ManageCrls: {
        CRLManagementDialog dialog(parent);
        dialog.DoModal();
        return true;
      }
      case EDeviceStoreDialog::ManagePackages: {
        PackageManagementDialog dialog(parent);
        dialog.DoModal();
        return true;
      }
      case EDeviceStoreDialog::ChoosePackageDevices: {
        PackageUpdaterDialog dialog(parent);
        // On Cancel the caller's device list is left as it was.
        if (dialog.DoModal() != nbx::ui::kIdOk) return false;
        call.devices.assign(dialog.GetDevices().begin(), dialog.GetDevices().end());
        return true;
      }
      case EDeviceStoreDialog::ChooseFiles: {
        DeviceFileUpdaterDialog dialog(parent);
        dialog.SetKind(call.kind);
        if (dialog.DoModal() != nbx::ui::kIdOk) return false;
        call.devices = dialog.m_selectedDevices;
        call.files = dialog.m_selectedFiles;
        return true;
      }
      case EDeviceStoreDialog::PrepareExternalConfigurations: {
        std::vector<COsmalDevice*> devices;
        // A device of another class becomes a null entry, so positions still match those in
        // call.devices.
        for (CVpnDevice* d : call.devices) devices.push_back(dynamic_cast<COsmalDevice*>(d));
        call.files.clear();
        // Only an answer of exactly 1 counts as success; call.files was emptied first, so no names
        // from an earlier call remain.
        return SecurePackageArchives(devices, call.files) == 1;
      }
      case EDeviceStoreDialog::DisplayCaCertificates:
      case EDeviceStoreDialog::DisplayOcspCertificates:
      case EDeviceStoreDialog::DisplayCrls:
      case EDeviceStoreDialog::DisplayPackage: {
        using namespace nbx::certificates;
        // The display windows are modeless and outlive this call, hence the heap. They get a null
        // parent, not the frame. The casts give the branches of the conditional one common type.
        CDeviceRequestDialog* window =
            call.dialog == EDeviceStoreDialog::DisplayPackage ? static_cast<CDeviceRequestDialog*>(
                                                                    new CDisplayPackageDialog(call.device, nullptr))
            : call.dialog == EDeviceStoreDialog::DisplayCrls
                ? static_cast<CDeviceRequestDialog*>(new CDisplayCRLDialog(call.device, nullptr))
                : new CDisplayCADialog(call.device, nullptr, call.dialog == EDeviceStoreDialog::DisplayOcspCertificates);
        // Until Create succeeds the window belongs to this function, which deletes it on failure;
        // afterwards it is handed to the caller through call.window.
        if (!window->Create()) {
          delete window;
          return false;
        }
        window->ShowWindow(true);
        call.window = window;
        return true;
      }
      default: return false;
    }
  });
}
