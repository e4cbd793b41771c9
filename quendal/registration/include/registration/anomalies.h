#pragma once
// The anomalies log ("anomalies.log" in the home folder): one record per failed Register or CIK
// request, the local date ("%a %b %d %H:%M:%S %Y"), a blank and the text on one line, then an
// empty line, CR LF line ends. Records are only appended.
#include <cstdint>
#include <initializer_list>
#include <string>

std::string GetAnomaliesLogPath();

// Appends one record; time 0 stands for now. Safe from any thread: each record is written whole.
// A record that cannot be written is reported in the diagnostic log.
void WriteAnomalyLog(const std::string& text, std::int64_t time);

// An anomaly text (ids of the log's table: 62556 ... 62832, 62230 ... 62232, 62475 ... 62483) with %1.. filled; control characters inside the inserted texts
// (which devices may send) are written as \xHH so that no inserted text starts a record of its own.
std::string FormatAnomalyText(unsigned id, std::initializer_list<std::string> args);
// The escaping alone.
std::string EscapeAnomalyInsert(const std::string& text);
