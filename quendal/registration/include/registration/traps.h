#pragma once
// The console's side of the trap table shared with the trap relay program: the operations on its
// entries, the purge of their queued notifications, the console's own Register requests, and the
// two status-bar indicators. Every operation runs on the user-interface thread; those documented
// "locks" take the table's mutex themselves (nested on the thread that already holds it), the
// others must be called with it held.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/scoped.h"
#include "platform/base/traptable.h"
#include "platform/win/win.h"

class CVpnDevice;

inline constexpr nbx::win::UINT WM_USER_CIK_REQUEST = 0x658;
inline constexpr nbx::win::UINT WM_USER_REGISTER_REQUEST = 0x659;
inline constexpr unsigned ID_INDICATOR_PENDING = 62290;
inline constexpr unsigned ID_INDICATOR_ANOMALY = 62291;

// The mapped table of the application, or null.
TrapTable* GetTrapTable();

// A text field of an entry, read within its width whatever its terminator.
std::string TrapEntryAddressText(const TrapTableEntry& e);
std::string TrapEntryDataText(const TrapTableEntry& e);
// The entry's trimmed address text parsed into a host-order address.
std::uint32_t TrapEntryAddress(const TrapTableEntry& e);

// ---- entry operations (index checks: above 4999 a WARNING record, "Invalid trap entry.", FALSE)
int FreeSharedMemEntry(unsigned index, int all);                  // no lock
int SetSharedMemEntryProcessing(unsigned index);                  // locks
int SetSharedMemEntryPending(unsigned index);                     // locks
int SetSharedMemEntryAnomaly(unsigned index);                     // no lock
int FreezeSharedMemEntry(unsigned index);                         // no lock
int IsSharedMemEntryFree(unsigned index);                         // locks
int IsSharedMemEntryProcessing(unsigned index);                   // locks
int IsSharedMemEntryAnomaly(unsigned index);                      // no lock
int IsConsoleRegisterEntry(unsigned index);                       // no lock; index below 5000

// The device's used entries in index order (kind 0: any kind; address 0: any address; an empty
// serial: any serial). No lock.
void FindSharedMemEntries(std::vector<unsigned>& out, std::uint32_t kind, std::uint32_t address,
                          const std::string& serial);
int CountProcessingSharedMemEntries(std::uint32_t kind);  // locks; kind 0 counts every kind
int HasPendingSharedMemEntry(std::uint32_t kind);         // no lock
void FreePendingSharedMemEntries(std::uint32_t kind);     // no lock

// Frees the entry and the same device's other pending or failed requests of its kind, then purges
// their notifications. Locks.
void FreeSharedMemEntryAndAnomalies(unsigned index);
// Frees the device's pending or failed requests (or those of `indexes` when given), then purges
// their notifications (kind 0: both kinds). Locks.
void FreeSharedMemEntryAndAnomalies(std::uint32_t kind, std::uint32_t address, const std::string& serial,
                                    const std::vector<unsigned>* indexes);

// The console's own request: -1 bad device (no address, no serial, serial over 16 characters),
// 0 placed, 1 already pending or processing, 2 table full. No lock.
int AllocateSharedMemEntry(std::uint32_t kind, std::uint32_t address, const std::string& serial, std::uint32_t rfu,
                           unsigned& index);
int AllocateSharedMemEntry(std::uint32_t kind, const CVpnDevice* device, std::uint32_t rfu, unsigned& index);
// CQuendalApp::AllocateEntryAndPostTrap places such a request and waits for its outcome.

// ---- indicators and dialogs
// What the main frame offers the indicators: the position of a status-bar pane (-1 when absent) and
// setting or removing (null) a pane's icon.
class CTrapIndicatorPanes {
 public:
  virtual ~CTrapIndicatorPanes() = default;
  virtual int GetStatusPaneIndex(unsigned paneId) = 0;
  virtual void SetPaneIcon(int index, void* icon) = 0;
};
// What the indicators and the request dialogs ask of the console: the main frame's panes and the
// open request dialogs refilled. The composition root installs the shell's host; by default there
// are neither. Tests install one for a scope with ScopedTrapHost.
class CTrapHost {
 public:
  virtual ~CTrapHost() = default;
  // The main frame's panes; null when there is no frame (the indicators are then left alone).
  virtual CTrapIndicatorPanes* TrapIndicatorPanes() { return nullptr; }
  // Refills the open request dialogs from the table.
  virtual void RefillTrapDialogs() {}
};
// The host in force: a default one until one is installed.
CTrapHost& TrapHost();
// Installs `host` (not owned); null restores the default. Returns the previous one (null for the
// default).
CTrapHost* SetTrapHost(CTrapHost* host);
using ScopedTrapHost = nbx::ScopedInstall<CTrapHost, SetTrapHost>;
// The pending icon (m_hTrapIcon[0]) when the first pending entry waits for the operator; the
// anomaly icon (m_hTrapIcon[1]) when any entry is an anomaly. Locks.
void RefreshTrapIndicators();
// Refills the open request dialogs through the host, with registration's resources.
void RefreshTrapDialogs();
