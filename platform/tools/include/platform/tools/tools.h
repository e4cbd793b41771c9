#pragma once
// Stands in for the outside tools library and for the card software's Windows service: the
// product's common data folder (the home folder), the wait for a worker thread's end that keeps the
// user interface alive, the comparison of two lists, and the service control queries.
//
// Services. A service "<name>" is installed when the machine key
// "SYSTEM\CurrentControlSet\Services\<name>" exists in the settings store; its DWORD value "State"
// is its state (kServiceRunning 4 when it runs; missing: stopped). The card software's installation
// (registry values "History", "V_CD_rq7300", "V_SoftCard" under "SOFTWARE\Corvane\rq7300", the
// history file it names, the "Compatibility" key of the application) is plain data in the same store.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace nbx::tools {

inline constexpr unsigned long kServiceStopped = 1;
inline constexpr unsigned long kServiceRunning = 4;
inline constexpr unsigned long kErrorServiceDoesNotExist = 1060;
inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// The product's common data folder (made when missing); the arguments are the original's and unused.
std::string GetVeldmarkCommonDirectory(int kind, int create);

// Waits until `thread` has ended (it sets `finished` last) and joins it. Meanwhile the pump set by the
// user-interface layer keeps its events moving; without one it simply joins.
void WaitForThreadTermination(std::thread& thread, const std::atomic<bool>& finished);
// The user-interface layer's pump: called repeatedly while waiting, with the time left in ms.
void setEventPump(std::function<void(int)> pump);

// True when both ranges hold equal elements in the same order.
template <class A, class B>
bool AreListsEqual(const A& a, const B& b) {
  auto i = a.begin();
  auto j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j)
    if (!(*i == *j)) return false;
  return i == a.end() && j == b.end();
}

// Service control: 0 with the state, or kErrorServiceDoesNotExist.
unsigned long QueryServiceState(const std::string& name, unsigned long& state);
// Test and set-up support: installs (or removes, with installed false) a service and sets its state.
bool SetServiceState(const std::string& name, bool installed, unsigned long state);

}  // namespace nbx::tools
