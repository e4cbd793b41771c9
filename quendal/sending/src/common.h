#pragma once
// Helpers shared by the run's sources: the threads mutex, texts of the module, report records,
// task rows and the fatal end.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/win/win.h"

class CVpnDevice;
class CQuendalTasks;

namespace nbx::sending {

// A 32-bit number whose bytes in memory are in network order.
inline std::uint32_t NetworkOrder(std::uint32_t v) {
  return ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
}

// The application's threads mutex (a lock of our own when there is no application object).
void LockThreads();
void UnlockThreads();
struct ThreadsLock {
  ThreadsLock() { LockThreads(); }
  ~ThreadsLock() { UnlockThreads(); }
  ThreadsLock(const ThreadsLock&) = delete;
  ThreadsLock& operator=(const ThreadsLock&) = delete;
};

std::string Text(unsigned id, const std::vector<std::string>& args = {});
int Box(unsigned id, unsigned style, const std::vector<std::string>& args = {});
// A record of the report channel at that severity (3 warning, 4 error), source `source`.
void Report(int severity, const char* source, const std::string& text);
// Record, error box and the end of the program.
[[noreturn]] void Fatal(const char* source, const std::string& record, unsigned boxId);
void Probe(const std::string& text);

// Ends a device's row: progress complete, then the state with the text (its "%1" the device name)
// at level 6.
void EndDevice(CQuendalTasks* tasks, unsigned row, unsigned state, unsigned textId, CVpnDevice* device);
void AddUnique(std::list<CVpnDevice*>& list, CVpnDevice* device);
// The run's device lists (the failed and succeeded devices) are shared with the delegate and
// polling threads: added to under the threads mutex.
void AddUniqueLocked(std::list<CVpnDevice*>& list, CVpnDevice* device);
bool Contains(const std::list<CVpnDevice*>& list, const CVpnDevice* device);

// Either Special Behaviour flag of the audit files ("YrtFilesGenerationForAnalysis", "...ForCollect").
bool AuditFilesGenerated();
// Whether a scheduled "update at" date is set (the document's value is -1 when none).
bool UpdateAtScheduled();
// Skipped by the run: modified-only and not modified, uninstalled, transparent.
bool IsSkipped(CVpnDevice* device, int modifiedOnly);
bool IsUninstalled(CVpnDevice* device);
// One pause of a hand-over refused while every exchange context is busy. On the thread of the run's
// window `runWindow` its pending messages are handled (the answers' handlers free the contexts); any
// other thread (a delegate thread) only waits, its own queue left as it is, so that the jobs posted
// to it meanwhile stay queued for it.
void WaitForFreeContext(win::HWND runWindow, unsigned pauseMs = 10);
// Waits, pumping this thread's messages, until `done` answers true (read under the threads mutex);
// a failed wait is fatal with `where` as the record's prefix.
template <class F>
void PumpUntil(F done, const char* where);
void PumpUntilImpl(bool (*done)(void*), void* ctx, const char* where);
template <class F>
void PumpUntil(F done, const char* where) {
  PumpUntilImpl([](void* c) { return (*static_cast<F*>(c))(); }, &done, where);
}

}  // namespace nbx::sending
