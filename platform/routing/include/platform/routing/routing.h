#pragma once
// Stands in for the outside routing library: the dialog that edits a device's routes in the
// configuration, the dialog that applies them to the device, and the window that shows (and, for
// old devices, edits) the table the device itself holds. The windows speak the console's secured
// protocol on the device's route objects; each registers itself in the device's route window slot
// while it is open and empties the slot when it closes. The route record (destination, gateway,
// netmask, interface, status) is the one the console keeps; the requests go through the console's
// answers (requests.h).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/routing/requests.h"
#include "platform/routing/route.h"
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
// Route target kinds.
enum : int { kTargetDevice = 11, kTargetMorl = 13 };
// The messages of the windows' own exchanges.
enum : unsigned { WM_ROUTES_APPLIED = 0x7D1, WM_ROUTE_ENTRY_READ = 0x7D2, WM_ROUTES_WRITTEN = 0x7D3 };

// The text of a route's fields: "a.b.c.d" addresses, the interface as a number ("A"/"B" for 1/2
// outside the Halvex).
std::string RouteText(const Route& route, bool halvex);

// The common part: the route list shown and the slot it registers in.
class CRouteWindowBase : public CBaseDialog {
 public:
  CRouteWindowBase(int templateId, CBaseDialog** slot, QWidget* parent);
  ~CRouteWindowBase() override;
  // Registers in the slot and shows (modeless windows).
  bool CreateAndShow(int templateId, QWidget* parent);

 protected:
  void FillList(const std::vector<Route>& routes, bool halvex);
  void PostNcDestroy() override;
  void OnCancel() override;
  CBaseDialog** m_slot;
  QListWidget* m_list = nullptr;
  bool m_modeless = false;
};

// Edits the device's route list in place; calls `changed` after each change.
class CDefineRoutesDialog : public CRouteWindowBase {
 public:
  using RoutesChanged = std::function<void()>;
  CDefineRoutesDialog(int targetKind, const std::string& name, std::uint32_t address, int readOnly,
                      std::vector<Route>& routes, CBaseDialog** slot, RoutesChanged changed, QWidget* parent,
                      int halvex, int portCount, const int* portIds);
  bool Create(int templateId, QWidget* parent);
  bool OnInitDialog() override;
  // Adds the route of the edit fields; false when a field is not an address.
  bool AddRoute();
  void RemoveSelected();

 private:
  std::vector<Route>& m_routes;
  RoutesChanged m_changed;
  int m_readOnly, m_halvex;
  std::vector<int> m_ports;
};

// Shows a copy of the device's routes, has the console send the device's table and tells the result.
class CApplyRoutesDialog : public CRouteWindowBase {
 public:
  // The handles of the device's base keys on the card; false when it has none.
  using KeysCallback = std::function<bool(std::uint32_t& primary, std::uint32_t& second)>;
  // Hands the device's route table over, answered to `window` with `message`; 1 once handed over.
  using SendCallback = std::function<int(unsigned timeout, unsigned retries, nbx::win::HWND window,
                                         nbx::win::UINT message, nbx::win::LPARAM cookie)>;
  using ResultCallback = std::function<void(int success)>;
  CApplyRoutesDialog(int targetKind, const std::string& name, std::uint32_t address, int aes, int cardSlot,
                     unsigned timeout, unsigned retries, std::vector<Route> routes, KeysCallback keys,
                     SendCallback send, ResultCallback result, QWidget* parent, int halvex, int portCount,
                     const int* portIds);
  bool Create(int templateId, QWidget* parent);
  bool OnInitDialog() override;
  // Sends the routes; false when nothing could be sent (the result callback then said so).
  bool Apply();
  bool IsApplying() const { return m_applying; }

 private:
  long OnApplied(nbx::win::WPARAM slot);
  std::vector<Route> m_routes;
  KeysCallback m_keys;
  SendCallback m_send;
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
    Route route;
  };
  // `environment` is the key profiles' environment of the device; `primary` and `second` the
  // handles of its base keys on the card.
  CRouteTableWnd(QWidget* parent, const std::string& name, std::uint32_t address, int environment, CBaseDialog** slot,
                 unsigned timeout, unsigned attempts, std::uint32_t primary, std::uint32_t second, int aes, int morl,
                 int cardSlot, int readOnly);
  bool Create(int templateId, QWidget* parent);
  bool OnInitDialog() override;
  const std::vector<Route>& Routes() const { return m_routes; }
  const std::vector<Change>& Changes() const { return m_changes; }
  // True once the whole table was read (an entry past its end answered no such object).
  bool IsTableRead() const { return m_read; }
  bool IsWritten() const { return m_written; }
  bool AddRoute();
  void RemoveSelected();
  // Writes the edited table to the device.
  bool WriteTable();

 private:
  bool Send(int pdu, std::vector<RequestObject> objects, unsigned message);
  void ReadEntry(int n);
  long OnEntry(nbx::win::WPARAM slot);
  long OnWritten(nbx::win::WPARAM slot);
  std::string m_address;
  int m_environment;
  unsigned m_timeout, m_attempts;
  std::uint32_t m_primary, m_second;
  int m_aes, m_cardSlot, m_readOnly;
  int m_next = 1;
  bool m_read = false, m_written = false;
  std::vector<Route> m_routes;
  std::vector<Change> m_changes;
  nbx::win::Wnd m_wnd;
};

}  // namespace nbx::routing
