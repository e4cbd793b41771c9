#pragma once
// The server pages of the advanced sheets. A device's pages list the hosts of one role with a check
// box each (the hosts the device uses); a host's pages list the devices with a check box each (the
// devices that use the host), the changes kept as devices to add and to remove. A Halvex's VLANs
// name their own DHCP servers, edited on both DHCP pages through working copies.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/sheetbases.h"
#include "sheets/serverapply.h"

class CVpnSystem;
class CXelObject;
class CZephDevice;
namespace nbx::ui {
class CheckListBox;
}

// Loading lists every system of the role ("name (address)"; any role but 2, 4, 8, 16, 32 and 64
// keeps every system), checked when `names` holds its name, with the listed systems' names in
// `listed` (an item's data is its index there: the list keeps no system); saving gives the checked
// systems' names.
void DDX_ServerCheckList(nbx::ui::DataExchange& dx, int id, std::uint32_t role, std::vector<std::string>& names,
                         std::vector<std::string>& listed);

// Selects the object of that name in the topology view, then gives the focus back to the page's
// list.
void SelectInTopology(nbx::ui::Dialog& page, int listId, const std::string& name);

class CDeviceServersPage : public _CPropertyPageEx {
 public:
  void SetDevice(CZephDevice* device) { m_device = device; }
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  // After a system went: a modified page lists the systems again, its checks kept on those still
  // there (an unmodified page loads again at its refresh).
  void DropGone();

  std::vector<std::string> m_names;
  CZephDevice* m_device = nullptr;

 protected:
  CDeviceServersPage(int templateId, std::uint32_t role, int listId);
  nbx::ui::CheckListBox* list() const;
  std::string listedName(int index) const;
  virtual void OnCheckChanged() { SetModified(true); }
  virtual void Relisted() {}

  std::vector<std::string> m_listed;

  std::uint32_t m_role;
  int m_listId;
};

class CDevicePropertyPageSyslogServers : public CDeviceServersPage {
 public:
  CDevicePropertyPageSyslogServers();
};

class CDevicePropertyPageDhcpServers : public CDeviceServersPage {
 public:
  CDevicePropertyPageDhcpServers();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  std::vector<VlanCopy> m_vlans;

 private:
  void OnCheckChanged() override;
  void Relisted() override;
  void OnServerSelected();
  void OnVlanCheckChanged(int index);
  void EnableServerItems();
  std::string selectedServerName() const;
};

class CDevicePropertyPageSupervisors : public CDeviceServersPage {
 public:
  CDevicePropertyPageSupervisors();
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  int m_restrictMib2 = 0;
};

// A Halvex asks at most two OCSP servers: with two checked, the others are disabled.
class CDevicePropertyPageOCSPServers : public CDeviceServersPage {
 public:
  explicit CDevicePropertyPageOCSPServers(CZephDevice* device = nullptr);
  bool OnInitDialog() override;
  void ApplyServerLimit();

 private:
  void OnCheckChanged() override;
  void Relisted() override;
};

// One item of a host page's device list: the device and whether its check changed an odd number of
// times.
struct ServedDevice {
  CZephDevice* device = nullptr;
  int changed = 0;
};
// The ZEPH-family devices of both lists.
std::unordered_set<const CZephDevice*> LiveZephDevices();
// Saving: the devices of the changed items that are checked / unchecked.
void DDX_DevicesToAdd(nbx::ui::DataExchange& dx, int id, std::vector<CZephDevice*>& devices);
void DDX_DevicesToRemove(nbx::ui::DataExchange& dx, int id, std::vector<CZephDevice*>& devices);

class CHostServedDevicesPage : public _CPropertyPageEx {
 public:
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  // Every item counts as unchanged again.
  void ForgetChanges();
  // After a device went: its item and its pending change go; the others stay as the operator left them.
  void DropGone();

  CVpnSystem* m_host;
  std::vector<CZephDevice*> m_add, m_remove;

 protected:
  CHostServedDevicesPage(int templateId, std::uint32_t role, CVpnSystem* host);
  nbx::ui::CheckListBox* list() const;
  // Whether the device gets an item, and whether its item can be changed.
  virtual bool Lists(CZephDevice* device) const { return true; }
  virtual bool IsChangeable(CZephDevice* device, bool named) const;
  // Whether the device's list of the role names the host.
  virtual bool Names(CZephDevice* device, const std::string& name) const;
  virtual void OnDeviceCheckChanged(int index);
  virtual void DroppedGone(const std::unordered_set<const CZephDevice*>&) {}
  // Refills the device list (a host without the role gets none).
  void Fill();

  std::uint32_t m_role;
  std::vector<std::unique_ptr<ServedDevice>> m_records;
};

class CHostPropertyPageSyslogServer : public CHostServedDevicesPage {
 public:
  explicit CHostPropertyPageSyslogServer(CVpnSystem* host = nullptr);
};

class CHostPropertyPageDhcpServer : public CHostServedDevicesPage {
 public:
  explicit CHostPropertyPageDhcpServer(CVpnSystem* host = nullptr);
  bool OnInitDialog() override;

  std::vector<VlanCopy> m_vlans;

 private:
  void OnDeviceCheckChanged(int index) override;
  void DroppedGone(const std::unordered_set<const CZephDevice*>& live) override;
  void OnDeviceSelected();
  void OnVlanCheckChanged(int index);
  CZephDevice* selectedDevice(bool* checked = nullptr) const;
};

class CHostPropertyPageSupervisor : public CHostServedDevicesPage {
 public:
  explicit CHostPropertyPageSupervisor(CVpnSystem* host = nullptr);
};

// The devices a supervisor passes thru: the ZEPH-family devices but the Halvex, checked when their
// passing-thru supervisors name it; filled again at every load.
class CVpnSupervisorPropertyPage_PassThru_Devices : public CHostServedDevicesPage {
 public:
  CVpnSupervisorPropertyPage_PassThru_Devices();
  void SetSystem(CVpnSystem* system) { m_host = system; }
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

 private:
  bool Lists(CZephDevice* device) const override;
  bool IsChangeable(CZephDevice*, bool) const override { return true; }
  bool Names(CZephDevice* device, const std::string& name) const override;
};

// The host's OCSP server: its port and URL, and the Halvex devices that ask it.
class CHostPropertyPageOCSP : public CHostServedDevicesPage {
 public:
  explicit CHostPropertyPageOCSP(CVpnSystem* host = nullptr);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  int m_port = 0;
  std::string m_url;

 private:
  bool Lists(CZephDevice* device) const override;
  bool IsChangeable(CZephDevice* device, bool named) const override;
};
