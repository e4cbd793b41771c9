#pragma once
// Stands in for the outside routing library: the dialog that edits a device's routes in the
// configuration, the dialog that applies them to the device, and the window that shows (and, for
// old devices, edits) the table the device itself holds. The windows speak the console's secured
// protocol on the device's route objects; each registers itself in the device's route window slot
// while it is open and empties the slot when it closes. The route record is the console's
// CNetworkRoute (destination, gateway, netmask, interface, status).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelvet/cryptosession.h"
#include "model/vpndevice.h"
#include "platform/tools/base_dialog.h"
#include "platform/win/wnd.h"

class QListWidget;

namespace nbx::routing {

// Templates of the library.
enum : int { kDefineRoutesTemplate = 269, kApplyRoutesTemplate = 270, kRouteTableTemplate = 1100 };
// Controls.
enum : int {
  IDC_ROUTE_LIST = 1001,
  IDC_ROUTE_DESTINATION = 1002,
  IDC_ROUTE_NETMASK = 1003,
  IDC_ROUTE_GATEWAY = 1004,
  IDC_ROUTE_INTERFACE = 1005,
  IDC_ROUTE_ADD = 1006,
  IDC_ROUTE_REMOVE = 1007,
  IDC_ROUTE_APPLY = 1008,
  IDC_ROUTE_STATUS = 1009,
};
// The fields of a route record.
enum : int { kRouteDestination = 0, kRouteGateway = 1, kRouteNetmask = 2, kRouteInterface = 3, kRouteStatus = 4 };
// Route target kinds.
enum : int { kTargetDevice = 11, kTargetMorl = 13 };
// The messages of the windows' own exchanges.
enum : unsigned { WM_ROUTES_APPLIED = 0x7D1, WM_ROUTE_ENTRY_READ = 0x7D2, WM_ROUTES_WRITTEN = 0x7D3 };

// What the library asks of the console that uses it: the wire record of a route, and the device's
// route table sent as the console's own request (answered to `window` with `message`). The console
// installs its answers; by default there is no record and nothing is sent.
class CRouteRequests {
 public:
  virtual ~CRouteRequests() = default;
  // The 24-byte record of a route on the wire.
  virtual std::string FormatRouteRecord(const CNetworkRoute& /*route*/) { return {}; }
  // 1 once the request is handed over.
  virtual int SendRouteTable(CVpnDevice* /*device*/, unsigned /*timeout*/, unsigned /*retries*/,
                             nbx::win::HWND /*window*/, nbx::win::UINT /*message*/, nbx::win::LPARAM /*cookie*/) {
    return 0;
  }
};
CRouteRequests& RouteRequests();
// Installs `requests` (not owned); null restores the default. Returns the previous one.
CRouteRequests* SetRouteRequests(CRouteRequests* requests);

// The text of a route's fields: "a.b.c.d" addresses, the interface as a number ("A"/"B" for 1/2
// outside the Halvex).
std::string RouteText(const CNetworkRoute& route, bool halvex);

// The common part: the route list shown and the slot it registers in.
class CRouteWindowBase : public CBaseDialog {
 public:
  CRouteWindowBase(int templateId, CVpnDevice* device, CBaseDialog** slot, QWidget* parent);
  ~CRouteWindowBase() override;
  CVpnDevice* Device() const { return m_device; }
  // Registers in the slot and shows (modeless windows).
  bool CreateAndShow(int templateId, QWidget* parent);

 protected:
  void FillList(const std::vector<CNetworkRoute>& routes, bool halvex);
  void PostNcDestroy() override;
  void OnCancel() override;
  CVpnDevice* m_device;
  CBaseDialog** m_slot;
  QListWidget* m_list = nullptr;
  bool m_modeless = false;
};

// Edits the device's route list in place; calls `changed` with the device after each change.
class CDefineRoutesDialog : public CRouteWindowBase {
 public:
  using RoutesChanged = std::function<void(CVpnDevice* device)>;
  CDefineRoutesDialog(int targetKind, CVpnDevice* device, const std::string& name, std::uint32_t address, int readOnly,
                      std::vector<CNetworkRoute>& routes, CBaseDialog** slot, RoutesChanged changed, QWidget* parent,
                      int halvex, int portCount, const int* portIds);
  bool Create(int templateId, QWidget* parent);
  bool OnInitDialog() override;
  // Adds the route of the edit fields; false when a field is not an address.
  bool AddRoute();
  void RemoveSelected();

 private:
  std::vector<CNetworkRoute>& m_routes;
  RoutesChanged m_changed;
  int m_readOnly, m_halvex;
  std::vector<int> m_ports;
};

// Sends a copy of the device's routes to the device and tells the result.
class CApplyRoutesDialog : public CRouteWindowBase {
 public:
  using KeysCallback = std::function<bool(CVpnDevice* device, CCryptoKey& primary, CCryptoKey& second)>;
  using ResultCallback = std::function<void(CVpnDevice* device, int success)>;
  CApplyRoutesDialog(int targetKind, CVpnDevice* device, const std::string& name, std::uint32_t address, int aes,
                     int cardSlot, unsigned timeout, unsigned retries, std::vector<CNetworkRoute> routes,
                     KeysCallback keys, ResultCallback result, QWidget* parent, int halvex, int portCount,
                     const int* portIds);
  bool Create(int templateId, QWidget* parent);
  bool OnInitDialog() override;
  // Sends the routes; false when nothing could be sent (the result callback then said so).
  bool Apply();
  bool IsApplying() const { return m_applying; }

 private:
  long OnApplied(nbx::win::WPARAM slot);
  std::vector<CNetworkRoute> m_routes;
  KeysCallback m_keys;
  ResultCallback m_result;
  unsigned m_timeout, m_retries;
  int m_halvex;
  bool m_applying = false;
  bool m_selfDelete = false;
  nbx::win::Wnd m_wnd;
};

// The table the device holds, read entry by entry; editable (Add, Remove, Apply) unless read-only.
class CRouteTableWnd : public CRouteWindowBase {
 public:
  struct Change {
    bool added = true;
    CNetworkRoute route;
  };
  CRouteTableWnd(QWidget* parent, const std::string& name, std::uint32_t address, EKeyProfileEnvironment environment,
                 CBaseDialog** slot, unsigned timeout, unsigned attempts, const CCryptoKey& primary,
                 const CCryptoKey& second, int aes, int morl, int cardSlot, int readOnly);
  bool Create(int templateId, QWidget* parent);
  bool OnInitDialog() override;
  const std::vector<CNetworkRoute>& Routes() const { return m_routes; }
  const std::vector<Change>& Changes() const { return m_changes; }
  // True once the whole table was read (an entry past its end answered no such object).
  bool IsTableRead() const { return m_read; }
  bool IsWritten() const { return m_written; }
  bool AddRoute();
  void RemoveSelected();
  // Writes the edited table to the device.
  bool WriteTable();

 private:
  bool Send(int pdu, const std::vector<std::pair<std::string, std::string>>& objects, unsigned message);
  void ReadEntry(int n);
  long OnEntry(nbx::win::WPARAM slot);
  long OnWritten(nbx::win::WPARAM slot);
  std::string m_address;
  EKeyProfileEnvironment m_environment;
  unsigned m_timeout, m_attempts;
  CCryptoKey m_primary, m_second;
  int m_aes, m_cardSlot, m_readOnly;
  int m_next = 1;
  bool m_read = false, m_written = false;
  std::vector<CNetworkRoute> m_routes;
  std::vector<Change> m_changes;
  nbx::win::Wnd m_wnd;
};

}  // namespace nbx::routing
