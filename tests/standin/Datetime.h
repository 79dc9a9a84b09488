// SQL Server's datetime as the stand-in keeps and compares it. A datetime
// holds ticks of 1/300 second: a value is rounded to the nearest tick, which
// shows as .000, .003 or .007 in the last digit of its milliseconds. A
// datetime2 value (what a timestamp parameter sends) is kept as text with
// seven fraction digits; the collation of datetime columns compares a
// datetime with such a value as the database's compatibility level says
// (exactly from 130 on, by the datetime's shown milliseconds below).
// Everything else that meets a datetime column (a literal, getdate())
// converts to datetime first.
//
// The arithmetic is inline so that test support without the stand-in (the
// in-memory record store) keeps times as the server does.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

struct sqlite3;

namespace standin {

inline constexpr long long kTicksPerSecond = 300;
inline constexpr long long kTicksPerDay = 86400 * kTicksPerSecond;
inline constexpr long long kUnitsPerSecond = 10000000;  // datetime2's 100 ns
inline constexpr long long kUnitsPerDay = 86400 * kUnitsPerSecond;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
inline long long DaysFromCivil(long long year, int month, int day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yoe = year - era * 400;
  const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  long long year;
  int month, day;
};
inline CivilDate CivilFromDays(long long days) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

// A datetime: its day and its ticks since midnight.
struct DatetimeValue {
  long long day = 0;
  long long tick = 0;
};

// The datetime of a day and a time of day in 100 ns units: the nearest tick
// (half a tick up), 23:59:59.999 becoming the next day.
inline DatetimeValue RoundToDatetime(long long day, long long units) {
  long long tick = (units * 3 + 50000) / 100000;
  if (tick >= kTicksPerDay) {
    ++day;
    tick -= kTicksPerDay;
  }
  return {day, tick};
}

// The milliseconds a tick shows: 1 tick .003, 2 ticks .007, 161 ticks .537.
inline long long ShownMilliseconds(long long tick) { return (tick * 10 + 1) / 3; }

// yyyy-mm-dd hh:mm:ss.fff, as SQL Server converts a datetime to text.
inline std::string DatetimeText(const DatetimeValue& v) {
  const CivilDate d = CivilFromDays(v.day);
  const long long ms = ShownMilliseconds(v.tick);
  char text[72];  // room for any value the formats can give (GCC 12 checks it at -O2)
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02lld:%02lld:%02lld.%03lld", d.year, d.month, d.day,
                ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

// The datetime a date and time with a fraction in billionths becomes.
inline DatetimeValue DatetimeOf(long long year, int month, int day, int hour, int minute, int second,
                                long long nanoseconds) {
  return RoundToDatetime(DaysFromCivil(year, month, day),
                         (hour * 3600LL + minute * 60 + second) * kUnitsPerSecond + nanoseconds / 100);
}

// A date and time text of the forms the stand-in converts: yyyy-mm-dd,
// yyyy/mm/dd or yyyymmdd, with an optional time hh:mm[:ss[.fffffff]] after a
// blank or T. `datetime2` is set for the form of a datetime2 parameter
// (yyyy-mm-dd hh:mm:ss and seven fraction digits).
struct ParsedTime {
  long long day = 0;
  long long units = 0;  // of the day, 100 ns each
  bool datetime2 = false;
};
std::optional<ParsedTime> ParseTimeText(const char* text, std::size_t length);
inline std::optional<ParsedTime> ParseTimeText(const std::string& text) {
  return ParseTimeText(text.data(), text.size());
}

// The text a datetime keeps for a converted text (leading and trailing
// blanks ignored); nothing when it is no date.
std::optional<std::string> DatetimeOfText(const std::string& text);

// The text of a datetime2 value: yyyy-mm-dd hh:mm:ss.fffffff.
std::string Datetime2Text(long long year, int month, int day, int hour, int minute, int second,
                          long long nanoseconds);

// The collation of datetime columns.
inline constexpr const char* kDatetimeCollation = "standin_datetime";

// Registers the collation and standin_datetime(x), which is CAST(x AS
// datetime): NULL stays NULL, a date text becomes the datetime's text, any
// other value fails with 241 (22007).
void RegisterDatetime(sqlite3* db, int compatibility_level);

}  // namespace standin
