#pragma once
// The SNAT-by-DSCP configuration a Halvex device runs: the device is asked for the name and digest
// of its SNAT-by-DSCP file, compared with the file last pushed; when both match, the device's
// active configuration is named and can be viewed. Modeless, one per device (its object window).
#include <memory>
#include <optional>
#include <string>

#include "model/osmaldevice.h"
#include "model/xelobject.h"
#include "platform/tools/base_dialog.h"
#include "platform/ui/cursor.h"
#include "platform/win/wnd.h"

class CDisplaySNATByDSCPDialog : public CBaseDialog, public CObjectPropertySheet {
 public:
  static constexpr unsigned kReportMessage = 1109;

  CDisplaySNATByDSCPDialog(COsmalDevice* device, QWidget* parent);
  ~CDisplaySNATByDSCPDialog() override;

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnCancel() override;
  void Restore() override;
  void Refresh() override {}
  bool IsBusy() const { return m_busy; }

 protected:
  void PostNcDestroy() override { delete this; }

 private:
  void StartRead();
  // Leaves the busy state: the buttons back, the arrow cursor.
  void EndBusy();
  nbx::win::LRESULT OnReply(nbx::win::WPARAM slot);

  COsmalDevice* m_device;
  std::unique_ptr<nbx::win::Wnd> m_wnd;  // receives the reply
  std::optional<nbx::ui::WaitCursor> m_waitCursor;
  bool m_busy = false;
  std::string m_nameText;
  bool m_known = false;
  CSNATByDSCPDeviceConfiguration* m_configuration = nullptr;
};
