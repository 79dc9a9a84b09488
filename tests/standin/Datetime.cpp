#include "tests/standin/Datetime.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tests/standin/Types.h"

namespace standin {
namespace {

// Reads `count` digits at `at`; false when one is missing.
bool Digits(const char* s, std::size_t n, std::size_t& at, int count, int* value) {
  *value = 0;
  for (int i = 0; i < count; ++i, ++at) {
    if (at >= n || s[at] < '0' || s[at] > '9') return false;
    *value = *value * 10 + (s[at] - '0');
  }
  return true;
}

// Where a value lies on one scale, 1/30,000,000 second (a tick is 100000 of
// them, 100 ns is 3), so that a datetime and a datetime2 compare exactly.
struct Position {
  long long day;
  long long at;
};

Position PositionOf(const ParsedTime& p, bool beside_datetime2, int compatibility_level) {
  if (p.datetime2) return {p.day, p.units * 3};
  const DatetimeValue v = RoundToDatetime(p.day, p.units);
  // Before compatibility level 130 a datetime converts to datetime2 through
  // the milliseconds it shows; from 130 on it converts exactly (.003 is
  // .0033333...).
  if (beside_datetime2 && compatibility_level < 130) return {v.day, ShownMilliseconds(v.tick) * 30000};
  return {v.day, v.tick * 100000};
}

// The collation of datetime columns: both sides as times (a text converts to
// datetime); values that are no dates compare as bytes.
int CompareTimes(void* level, int na, const void* a, int nb, const void* b) {
  const auto* sa = static_cast<const char*>(a);
  const auto* sb = static_cast<const char*>(b);
  const std::optional<ParsedTime> pa = ParseTimeText(sa, static_cast<std::size_t>(na));
  const std::optional<ParsedTime> pb = ParseTimeText(sb, static_cast<std::size_t>(nb));
  if (!pa || !pb) {
    const int r = std::memcmp(sa, sb, static_cast<std::size_t>(std::min(na, nb)));
    return r != 0 ? r : na - nb;
  }
  const int compatibility_level = static_cast<int>(reinterpret_cast<std::intptr_t>(level));
  const Position x = PositionOf(*pa, pb->datetime2, compatibility_level);
  const Position y = PositionOf(*pb, pa->datetime2, compatibility_level);
  if (x.day != y.day) return x.day < y.day ? -1 : 1;
  if (x.at != y.at) return x.at < y.at ? -1 : 1;
  return 0;
}

void RaiseConversion(sqlite3_context* ctx) {
  const std::string m =
      ServerMessage(241, "22007", "Conversion failed when converting date and/or time from character string.");
  sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
}

// standin_datetime(x): CAST(x AS datetime). A number counts days from
// 1900-01-01, its fraction the time of day.
void CastFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      sqlite3_result_null(ctx);
      return;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
      const double days = sqlite3_value_double(v);
      const double whole = std::floor(days);
      const DatetimeValue d = RoundToDatetime(DaysFromCivil(1900, 1, 1) + static_cast<long long>(whole),
                                              std::llround((days - whole) * static_cast<double>(kUnitsPerDay)));
      const std::string text = DatetimeText(d);
      sqlite3_result_text(ctx, text.c_str(), -1, SQLITE_TRANSIENT);
      return;
    }
    case SQLITE_TEXT: {
      const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
      const std::optional<std::string> d = DatetimeOfText(std::string(t, static_cast<std::size_t>(sqlite3_value_bytes(v))));
      if (!d) {
        RaiseConversion(ctx);
        return;
      }
      sqlite3_result_text(ctx, d->c_str(), -1, SQLITE_TRANSIENT);
      return;
    }
    default: {
      const std::string m = ServerMessage(0, "HY000", "CAST of binary data to datetime is not imitated by the stand-in");
      sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
      return;
    }
  }
}

}  // namespace

std::optional<ParsedTime> ParseTimeText(const char* s, std::size_t n) {
  std::size_t at = 0;
  int year = 0, month = 0, day = 0;
  if (!Digits(s, n, at, 4, &year)) return std::nullopt;
  const char separator = at < n && (s[at] == '-' || s[at] == '/') ? s[at] : 0;
  if (separator) ++at;
  if (!Digits(s, n, at, 2, &month)) return std::nullopt;
  if (separator && (at >= n || s[at++] != separator)) return std::nullopt;
  if (!Digits(s, n, at, 2, &day)) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  ParsedTime p;
  p.day = DaysFromCivil(year, month, day);
  if (at == n) return p;
  const char before_time = s[at++];
  if (before_time != ' ' && before_time != 'T') return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  if (!Digits(s, n, at, 1, &hour)) return std::nullopt;
  if (at < n && s[at] >= '0' && s[at] <= '9') hour = hour * 10 + (s[at++] - '0');
  if (at >= n || s[at++] != ':' || !Digits(s, n, at, 2, &minute)) return std::nullopt;
  int fraction_digits = 0;
  long long fraction = 0;  // 100 ns units
  bool seconds = false;
  if (at < n && s[at] == ':') {
    ++at;
    if (!Digits(s, n, at, 2, &second)) return std::nullopt;
    seconds = true;
    if (at < n && s[at] == '.') {
      ++at;
      while (at < n && s[at] >= '0' && s[at] <= '9' && fraction_digits < 7) {
        fraction = fraction * 10 + (s[at++] - '0');
        ++fraction_digits;
      }
      if (fraction_digits == 0) return std::nullopt;
    }
  }
  if (at != n || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  for (int i = fraction_digits; i < 7; ++i) fraction *= 10;
  p.units = (hour * 3600LL + minute * 60 + second) * kUnitsPerSecond + fraction;
  p.datetime2 = separator == '-' && before_time == ' ' && seconds && fraction_digits == 7;
  return p;
}

std::optional<std::string> DatetimeOfText(const std::string& text) {
  const std::size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  const std::size_t e = text.find_last_not_of(" \t\r\n");
  const std::optional<ParsedTime> p = ParseTimeText(text.data() + b, e - b + 1);
  if (!p) return std::nullopt;
  return DatetimeText(RoundToDatetime(p->day, p->units));
}

std::string Datetime2Text(long long year, int month, int day, int hour, int minute, int second,
                          long long nanoseconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d.%07lld", year, month, day, hour, minute, second,
                nanoseconds / 100);
  return text;
}

void RegisterDatetime(sqlite3* db, int compatibility_level) {
  sqlite3_create_collation(db, kDatetimeCollation, SQLITE_UTF8,
                           reinterpret_cast<void*>(static_cast<std::intptr_t>(compatibility_level)), &CompareTimes);
  sqlite3_create_function(db, "standin_datetime", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &CastFunction,
                          nullptr, nullptr);
}

}  // namespace standin
