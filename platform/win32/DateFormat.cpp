// Short date and time formats of the system default locale (GetDateFormatW,
// GetTimeFormatW).
#include "platform/DateFormat.h"

#include "platform/win32/WinApi.h"

namespace plat {

namespace {

bool ValidTime(const LocalTime& t) {
  return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60;
}

bool InWordRange(int v) { return v >= 0 && v <= 0xFFFF; }

}  // namespace

bool FormatShortDate(const LocalTime& time, std::u16string& out) {
  if (!InWordRange(time.year) || !InWordRange(time.month) || !InWordRange(time.day)) return false;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(time.year);
  st.wMonth = static_cast<WORD>(time.month);
  st.wDay = static_cast<WORD>(time.day);
  // GetDateFormatW refuses a date that is not on the calendar.
  wchar_t buffer[128];
  const int n = GetDateFormatW(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, 128);
  if (n <= 1) return false;
  out = win32::U(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
  return true;
}

bool FormatTimeWithoutSeconds(const LocalTime& time, std::u16string& out) {
  if (!ValidTime(time)) return false;
  SYSTEMTIME st{};
  st.wYear = 2000;  // the date plays no part in a time format
  st.wMonth = 1;
  st.wDay = 1;
  st.wHour = static_cast<WORD>(time.hour);
  st.wMinute = static_cast<WORD>(time.minute);
  st.wSecond = static_cast<WORD>(time.second);
  wchar_t buffer[128];
  const int n = GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, TIME_NOSECONDS, &st, nullptr, buffer, 128);
  if (n <= 1) return false;
  out = win32::U(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
  return true;
}

}  // namespace plat
