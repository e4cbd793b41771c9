/*
 * Routes records from any thread to one replaceable log. A prologue that returns a stream must be
 * matched by one epilogue on the same thread, because the log in use and the nesting depth are
 * kept per thread.
 */
#include "kelvet/log.h"

#include <atomic>
#include <ostream>

namespace {
std::atomic<CSafeLog*> g_log{nullptr};
thread_local CSafeLog* t_open = nullptr;  // the log whose record this thread holds
thread_local int t_depth = 0;
}  // namespace

void Log_SetTarget(CSafeLog* log) { g_log = log; }
CSafeLog* Log_Target() { return g_log; }

std::ostream* Log_Prologue(CSafeLog::ESeverity severity, const char* file, int line) {
  // A nested record stays with the log this thread already holds, even if the target was switched
  // meanwhile, so the epilogue closes the log that was opened.
  CSafeLog* log = t_depth ? t_open : g_log.load();
  if (!log) return nullptr;
  std::ostream* os = log->Open(severity, file, line);
  if (os) {
    t_open = log;
    ++t_depth;
  }
  return os;
}

void Log_Epilogue() {
  if (!t_depth) return;
  CSafeLog* log = t_open;
  if (--t_depth == 0) t_open = nullptr;
  log->Close();
}

void Log_Warning(const char* file, int line, const std::string& text) {
  if (std::ostream* os = Log_Prologue(CSafeLog::Warning, file, line)) {
    *os << text;
    Log_Epilogue();
  }
}
