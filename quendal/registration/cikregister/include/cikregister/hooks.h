#pragma once
// What the CIK and Register exchanges ask of the console's windows, through one host: the report
// window of the trap requests, the frame's cursor, the background activity monitor, the front ends
// update and the administration-flow keys. The defaults reach the application's parts directly; the
// composition root installs the views' host (CViewExchangeHost); tests install one for a scope with
// ScopedExchangeHost. Also the messages, commands and monitor kinds the exchanges name.
#include <cstdint>
#include <string>
#include <vector>

#include "kelvet/cryptosession.h"
#include "platform/base/scoped.h"
#include "platform/win/win.h"

class CZephDevice;

// Answers of the requests the commands and the trap runs start (wParam: the exchange's slot).
inline constexpr nbx::win::UINT WM_CIK_ANSWER = 0x41C;
inline constexpr nbx::win::UINT WM_CIK_BEFORE_REGISTER_ANSWER = 0x41D;
inline constexpr nbx::win::UINT WM_REGISTER_ANSWER = 0x41E;
inline constexpr nbx::win::UINT WM_TRAP_CIK_BEFORE_REGISTER_ANSWER = 0x421;
inline constexpr nbx::win::UINT WM_TRAP_REGISTER_ANSWER = 0x422;
inline constexpr nbx::win::UINT WM_TRAP_CIK_ANSWER = 0x423;
inline constexpr nbx::win::UINT WM_REGISTER_AFTER_CIK_ANSWER = 0x424;
inline constexpr nbx::win::UINT WM_FRONT_END_UPDATE_ANSWER = 0x428;

// Kinds of the background activity monitor's rows.
inline constexpr int kMonitorCik = 1;
inline constexpr int kMonitorRegister = 2;

namespace nbx::cikregister {

class CExchangeHost {
 public:
  virtual ~CExchangeHost() = default;
  // The window registered in the trap table's header.
  virtual nbx::win::HWND TrapWindow();
  // 1 wait cursor, 0 arrow, on the main frame.
  virtual void SetCursor(int /*wait*/) {}
  virtual void AddMonitorRow(unsigned key, int kind, std::uint32_t address, const std::string& name,
                             const std::string& serial);
  virtual void RemoveMonitorRow(unsigned key);
  // The front ends of the securized managers told about the device (derive 1: keys from the master
  // keys with the serial; 0: from the KIPA stores), then the run of operation 7 or 8; `localOnly`
  // keeps the front ends of the local manager only. 1 when prepared (and run when any was).
  virtual int UpdateFrontEnds(CZephDevice* /*device*/, int /*derive*/, const std::string& /*serial*/,
                              int /*operation*/, int /*show*/, int /*localOnly*/) {
    return 0;
  }
  // The two new administration-flow keys of a Register in securized administration: their handles,
  // and their store entries kept in the device. 0 when they could not be made.
  virtual int MakeAdminFlowKeys(CZephDevice* /*device*/, CCryptoKey& /*cipher*/, CCryptoKey& /*integrity*/) {
    return 0;
  }
};

// The host in force: the defaults until one is installed.
CExchangeHost& ExchangeHost();
// Installs `host` (not owned); null restores the defaults. Returns the previous one (null for the
// defaults).
CExchangeHost* SetExchangeHost(CExchangeHost* host);

using ScopedExchangeHost = nbx::ScopedInstall<CExchangeHost, SetExchangeHost>;

// A box with a text of the exchanges' table.
int ExchangeMessageBox(unsigned id, unsigned style, const std::vector<std::string>& args = {});

}  // namespace nbx::cikregister

// The failure of a trap entry: anomaly; under the automatic mode of the kind one attempt of the
// device's goes and the entry is frozen when none is left, else it is frozen. Locks.
void MarkTrapEntryFailed(unsigned index, CZephDevice* device, int registerKind);
// The ZRT CD-ROM keys (the personalisation keys of every session); else, unless silent, a box.
int CheckZrtKeysInstalled(int silent);
// The local manager is securized and stands directly behind the device (a front end of it).
int HasSecurizedLocalManagerBehind(class CVpnDevice* device);
// The front ends told about a registered device (the tree views' module): derive 0 stores its
// administration-flow keys in the KIPA stores first; then operation 7 or 8. 0 when the
// preparation failed.
int UpdateFrontEndsAfterRegister(CZephDevice* device, int derive, const std::string& serial, int operation,
                                 int show);
// The device whose Register with that answer message and cookie waits for its answer, or null.
CZephDevice* FindPendingRegisterDevice(nbx::win::UINT message, nbx::win::LPARAM cookie);
// Drops the record of a Register's new keys (the device is going).
void ForgetRegisterBaseKeys(const CZephDevice* device);
