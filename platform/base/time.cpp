/*
 * Turns seconds since 1970 into local calendar fields, text and OLE dates, and back. The
 * formatters break the time down through localTm and return an empty string for negative or
 * unconvertible times. The way back goes through fromLocal, which answers kNoDate for a date that
 * does not exist. The one piece of shared state is the replaceable clock behind now(); the time
 * zone comes from the C library.
 */
#include "platform/base/time.h"

#include <atomic>
#include <cmath>
#include <ctime>

#include <locale.h>
#include <time.h>

namespace nbx::time {
namespace {

constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Uses the re-entrant call, which fills the caller's struct and not a shared buffer; false means
// the time has no representable calendar date.
bool localTm(Seconds t, std::tm& out) {
  std::time_t tt = static_cast<std::time_t>(t);
  return localtime_r(&tt, &out) != nullptr;
}

// Appends the last two digits, with a leading zero: 7 gives 07.
void two(std::string& s, int v) {
  s += static_cast<char>('0' + (v / 10) % 10);
  s += static_cast<char>('0' + v % 10);
}

}  // namespace

namespace {
// Null stands for the system clock.
std::atomic<Seconds (*)()> g_clock{nullptr};
}

Seconds now() {
  // Loaded once, so the pointer tested is the one called even if setClock runs in between.
  Seconds (*clock)() = g_clock.load(std::memory_order_relaxed);
  return clock ? clock() : static_cast<Seconds>(std::time(nullptr));
}
void setClock(Seconds (*clock)()) { g_clock.store(clock, std::memory_order_relaxed); }

std::string formatFixed(Seconds t, const char* fmt) {
  std::tm tm{};
  if (t < 0 || !localTm(t, tm)) return {};
  std::string s;
  for (const char* p = fmt; *p; ++p) {
    // A lone % at the end is copied as text; without the p[1] test the ++p below would step onto
    // the terminator and the loop would run past it.
    if (*p != '%' || !p[1]) {
      s += *p;
      continue;
    }
    switch (*++p) {
      case 'a': s.append(kDays[tm.tm_wday], 3); break;
      case 'A': s += kDays[tm.tm_wday]; break;
      case 'b': s.append(kMonths[tm.tm_mon], 3); break;
      case 'B': s += kMonths[tm.tm_mon]; break;
      case 'd': two(s, tm.tm_mday); break;
      case 'H': two(s, tm.tm_hour); break;
      // Twelve-hour clock: hours 0 and 12 both print 12, and 13 prints 01.
      case 'I': two(s, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12); break;
      case 'M': two(s, tm.tm_min); break;
      case 'S': two(s, tm.tm_sec); break;
      case 'm': two(s, tm.tm_mon + 1); break;
      case 'y': two(s, tm.tm_year % 100); break;
      case 'Y': s += std::to_string(tm.tm_year + 1900); break;
      // Day of the year in three digits, counted from 1: 5 March 2024 has tm_yday 64 and prints
      // 065.
      case 'j': {
        int d = tm.tm_yday + 1;
        s += static_cast<char>('0' + d / 100);
        two(s, d % 100);
        break;
      }
      case 'p': s += tm.tm_hour < 12 ? "AM" : "PM"; break;
      case '%': s += '%'; break;
      // An unknown letter is kept together with its percent sign.
      default:
        s += '%';
        s += *p;
    }
  }
  return s;
}

std::string formatLocaleLong(Seconds t) {
  std::tm tm{};
  if (t < 0 || !localTm(t, tm)) return {};
  char buf[256];
  // Follows the locale the process has set, unlike formatLocaleLongDate, which reads the
  // environment; a result too long for the buffer gives length 0 and an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, "%x %X", &tm);
  return std::string(buf, n);
}

std::string formatLocaleLongDate(Seconds t) {
  std::tm tm{};
  if (t < 0 || !localTm(t, tm)) return {};
  // A separate locale object leaves the process's own locale alone. An environment naming a locale
  // that is not installed makes this fail, hence the fallbacks.
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (!loc) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  if (!loc) return formatFixed(t, "%A %d %B %Y");
  char buf[256];
  std::size_t n = strftime_l(buf, sizeof buf, "%A %d %B %Y", &tm, loc);
  freelocale(loc);
  std::string s(buf, n);
  for (char& c : s)
    if (c == '/' || c == '\\') c = '-';
  return s;
}

Local toLocal(Seconds t) {
  std::tm tm{};
  localTm(t, tm);
  return Local{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_yday};
}

Seconds fromLocal(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether summer time applies on that date.
  tm.tm_isdst = -1;
  std::time_t r = std::mktime(&tm);
  if (r == static_cast<std::time_t>(-1)) return kNoDate;
  // mktime normalises impossible dates instead of refusing them: 31 February 2024 becomes 2 March,
  // which no longer matches the arguments.
  if (tm.tm_mday != day || tm.tm_mon != month - 1 || tm.tm_year != year - 1900) return kNoDate;
  return static_cast<Seconds>(r);
}

// Day 0 of the OLE date is 30 December 1899; the local wall-clock time is what is counted.
double toOleDate(Seconds t) {
  Local l = toLocal(t);
  // Days from 1899-12-30 to the local civil date, by the civil-from-days algorithm.
  auto daysFromCivil = [](int y, int m, int d) {
    // Years start in March here, so January and February belong to the year before and a leap day
    // falls at the end.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<long>(era) * 146097 + doe - 719468;
  };
  // For 5 March 2024 this is 19787 - (-25569) = 45356.
  long days = daysFromCivil(l.year, l.month, l.day) - daysFromCivil(1899, 12, 30);
  return static_cast<double>(days) + (l.hour * 3600 + l.minute * 60 + l.second) / 86400.0;
}

Seconds fromOleDate(double ole) {
  if (!std::isfinite(ole)) return kNoDate;
  double dayPart = std::floor(ole);
  // Negative OLE dates count the time of day forward from the (negative) day.
  double frac = std::fabs(ole - (ole < 0 ? std::ceil(ole) : dayPart));
  // Truncates toward zero: -1.25 is day -1 with fraction 0.25, thus 29 December 1899 at 06:00.
  long days = static_cast<long>(ole < 0 ? std::ceil(ole) : dayPart);
  // Rounding absorbs the binary error of the fraction, which truncation could turn into a second
  // too few.
  long secs = std::lround(frac * 86400.0);
  // Civil date of day number `days` after 1899-12-30.
  const long z = days - 25569 + 719468;  // days since 1970-01-01, counted from 0000-03-01
  // Shifting a negative z makes the division round down, so doe stays within 0..146096. Day 45356
  // gives z = 739255, era 5, doe 8770, yoe 24 and doy 4, which is 5 March 2024.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
  // The fields are local wall-clock time, so fromLocal applies the zone's offset for that date.
  return fromLocal(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), static_cast<int>(secs / 3600),
                   static_cast<int>((secs / 60) % 60), static_cast<int>(secs % 60));
}

}  // namespace nbx::time
