#pragma once
// Stands in for CTime and COleDateTime: a 64-bit count of seconds since 1970 UTC (-1 = no date),
// shown in local time.
#include <cstdint>
#include <string>

namespace nbx::time {

using Seconds = std::int64_t;
inline constexpr Seconds kNoDate = -1;

Seconds now();
// Makes now() answer from `clock` (tests that need a date of their own); null restores the system's.
void setClock(Seconds (*clock)());

// Fixed formats with English month and day names whatever the locale, in local time.
// Directives: %a %A %b %B %d %H %M %S %Y %y %m %j %p %%; others are copied as they stand.
std::string formatFixed(Seconds t, const char* fmt);
inline std::string formatLong(Seconds t) { return formatFixed(t, "%B %d %Y %H:%M:%S"); }
inline std::string formatCtime(Seconds t) { return formatFixed(t, "%a %b %d %H:%M:%S %Y"); }

// The user's locale long date and time (LC_TIME), where the system shows dates in the user's form.
std::string formatLocaleLong(Seconds t);
// The long date alone in the user's locale, taken from the environment (LC_ALL, LC_TIME, LANG) at
// each call: weekday, day, month and year with that locale's names ("Tuesday 05 March 2024" in C),
// never a path separator. Empty for no date.
std::string formatLocaleLongDate(Seconds t);

// Local broken-down time; fields as in struct tm but with a real year and 1-based month.
struct Local {
  int year, month, day, hour, minute, second, weekday, yearday;
};
Local toLocal(Seconds t);
// Local date-time to seconds; -1 when it does not exist.
Seconds fromLocal(int year, int month, int day, int hour, int minute, int second);

// The COleDateTime value: days since 30 December 1899, local time, fraction = time of day.
double toOleDate(Seconds t);
Seconds fromOleDate(double oleDate);

}  // namespace nbx::time
