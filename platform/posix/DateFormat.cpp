// Short date and time formats from the process locale's LC_TIME.
#include "platform/DateFormat.h"

#include <langinfo.h>
#include <locale.h>

#include <ctime>
#include <string>

#include "platform/Text.h"

namespace plat {

namespace {

// The process's LC_TIME locale as the environment names it, or "C".
locale_t TimeLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool ValidDate(const LocalTime& t) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  const int days = kDays[t.month - 1] + (t.month == 2 && IsLeapYear(t.year) ? 1 : 0);
  return t.day <= days;
}

bool ValidTime(const LocalTime& t) {
  return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 &&
         t.second < 60;
}

std::tm ToTm(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return tm;
}

// The locale's time format with its seconds field and the separator before it
// removed ("%H:%M:%S" becomes "%H:%M", "%r" becomes "%I:%M %p").
std::string TimeFormatWithoutSeconds(locale_t locale) {
  std::string format = nl_langinfo_l(T_FMT, locale);
  std::string expanded;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char c = format[i + 1];
      if (c == 'T') { expanded += "%H:%M:%S"; ++i; continue; }
      if (c == 'r') { expanded += nl_langinfo_l(T_FMT_AMPM, locale); ++i; continue; }
      expanded += format.substr(i, 2);
      ++i;
      continue;
    }
    expanded.push_back(format[i]);
  }
  const std::size_t seconds = expanded.find("%S");
  if (seconds == std::string::npos) return expanded;
  std::size_t start = seconds;
  while (start > 0 && expanded[start - 1] != 'M' && expanded[start - 1] != 'H' &&
         expanded[start - 1] != 'I' && expanded[start - 1] != '%')
    --start;
  expanded.erase(start, seconds + 2 - start);
  return expanded;
}

bool Format(const std::string& format, const LocalTime& time, std::u16string& out) {
  const locale_t locale = TimeLocale();
  if (!locale || format.empty()) return false;
  const std::tm tm = ToTm(time);
  char buffer[256];
  const std::size_t n = strftime_l(buffer, sizeof buffer, format.c_str(), &tm, locale);
  if (n == 0) return false;
  out = FromUtf8(std::string(buffer, n));
  return true;
}

}  // namespace

bool FormatShortDate(const LocalTime& time, std::u16string& out) {
  if (!ValidDate(time)) return false;
  const locale_t locale = TimeLocale();
  if (!locale) return false;
  return Format(nl_langinfo_l(D_FMT, locale), time, out);
}

bool FormatTimeWithoutSeconds(const LocalTime& time, std::u16string& out) {
  if (!ValidTime(time)) return false;
  const locale_t locale = TimeLocale();
  if (!locale) return false;
  return Format(TimeFormatWithoutSeconds(locale), time, out);
}

}  // namespace plat
