#pragma once
// The statistics window of a device (template 204): the counters and reboot table read from the
// device, Refresh and Reset. It runs beside the console's other windows and is the device's object
// window; busy while an answer is awaited (buttons and Close disabled, the wait cursor kept,
// closing refused). The answers arrive as messages to its own window; an answer that comes after
// the window was deleted finds no window and is lost.
#include "app/resizable.h"
#include "model/xelobject.h"
#include "platform/win/wnd.h"
#include "sheets/devicereads.h"

class CVpnDevice;
namespace nbx::ui {
class ListCtrl;
}

class CZephDeviceStatisticsDialog : public CScrollableDialog, public CObjectPropertySheet {
 public:
  explicit CZephDeviceStatisticsDialog(CVpnDevice* device);
  ~CZephDeviceStatisticsDialog() override;
  // Makes the dialog modeless under `parent` and shows it; null when it could not be made.
  static CZephDeviceStatisticsDialog* Open(CVpnDevice* device, QWidget* parent);

  bool OnInitDialog() override;
  bool OnCommand(int id, int code) override;
  void OnCancel() override;
  void OnClose() override;
  void PostNcDestroy() override { deleteLater(); }
  void Restore() override;
  void Refresh() override { ShowValues(); }

  void OnRefresh();
  void OnReset();
  bool IsBusy() const { return m_busy != 0; }

  CVpnDevice* m_device;
  int m_busy = 0;
  DeviceStatistics m_values;

 private:
  long OnStatistics(nbx::win::WPARAM slot);
  long OnVersion(nbx::win::WPARAM slot);
  long OnResetWritten(nbx::win::WPARAM slot);
  void SetBusy(bool busy);
  // Builds and sends the request; false (busy left, 184 when the card failed) when nothing was sent.
  bool Send(int pdu, unsigned message, std::vector<CSnmpMibObject> objects);
  void ShowValues();
  void EmptyValues();
  void FocusRefresh();
  void Message(unsigned id, const std::vector<std::string>& args = {});

  nbx::ui::ListCtrl* m_reboots = nullptr;
  nbx::win::Wnd m_wnd;
};
