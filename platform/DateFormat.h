// The system's short date and time formats (GetDateFormat with the short date,
// GetTimeFormat without seconds, in the system default locale). On Linux the
// formats are those of the process locale's LC_TIME.
#pragma once

#include <string>

#include "platform/LocalTime.h"

namespace plat {

// The date of `time` in the locale's short date format. False, leaving `out`
// alone, when the date is not a valid calendar date or formatting fails.
bool FormatShortDate(const LocalTime& time, std::u16string& out);

// The time of `time` in the locale's time format without the seconds. False,
// leaving `out` alone, when the time of day is not valid or formatting fails.
bool FormatTimeWithoutSeconds(const LocalTime& time, std::u16string& out);

}  // namespace plat
