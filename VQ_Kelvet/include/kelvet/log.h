#pragma once
// The layer's own trace log: the CSafeLog that ComInit opens (or that a program sets), written
// through Log_Prologue / Log_Epilogue while it is active.
#include <iosfwd>
#include <string>

#include "kelvet/safelog.h"

KELVET_API void Log_SetTarget(CSafeLog* log);  // null: no log active
KELVET_API CSafeLog* Log_Target();
// Opens a record of the active log; null when there is none or the severity is off.
KELVET_API std::ostream* Log_Prologue(CSafeLog::ESeverity severity, const char* file, int line);
KELVET_API void Log_Epilogue();
KELVET_API void Log_Warning(const char* file, int line, const std::string& text);

#define KELVET_LOG(severity, expr)                                                       \
  do {                                                                                   \
    if (std::ostream* kelvetOs_ = Log_Prologue((severity), __FILE__, __LINE__)) {        \
      *kelvetOs_ << expr;                                                                \
      Log_Epilogue();                                                                    \
    }                                                                                    \
  } while (0)
