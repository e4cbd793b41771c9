#pragma once
// The removals of the file menu that take devices and client groups out of the configuration with
// their keys on the card (dialog 195), or those whose key the card lacks (dialogs 200 and 212).
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class CVpnDevice;

// What the removals do in the topology view, given by the one who opens them.
struct CDeviceRemovalView {
  // The device and its items leave the configuration, the managers behind it moving up under its
  // parent; journalled as removed with its key when asked. False when the view holds no item of it.
  std::function<bool(CVpnDevice* device, bool journalled)> removeDevice;
  // Every device of the view goes, with its key.
  std::function<void()> removeAllDevices;
};

// A ZEPH device, or all of them, removed with its base keys on the card.
class CDeleteKeysDialog : public nbx::ui::Dialog {
 public:
  explicit CDeleteKeysDialog(CDeviceRemovalView view, QWidget* parent = nullptr);
  const std::vector<std::string>& Names() const { return m_names; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  virtual void OnRemoveAll();

 private:
  void FillCombo();

  CDeviceRemovalView m_view;
  std::string m_selected;
  std::vector<std::string> m_names;
  bool m_busy = false;
};

// A device whose base key is missing from the card, removed with what stands behind it.
class CDeleteErrorKbDeviceDialog : public nbx::ui::Dialog {
 public:
  explicit CDeleteErrorKbDeviceDialog(CDeviceRemovalView view, QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void FillCombo();

  CDeviceRemovalView m_view;
  std::string m_selected;
  bool m_busy = false;
};

// A client group whose Kbg key is missing from the card, removed with the key objects it still has
// on other slots.
class CDeleteErrorKbgGroupDialog : public nbx::ui::Dialog {
 public:
  explicit CDeleteErrorKbgGroupDialog(QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void FillCombo();

  std::string m_selected;
  bool m_busy = false;
};
