// The login time-out of every connection the program opens (the shared
// connection, the update session, the short-lived connection of the
// handle-based classes): a server that accepts the network connection and
// never answers ends the attempt after this long instead of holding the run
// for ever. Statements have no time-out: an ALTER of a large table may run
// for hours.
#pragma once

#include "platform/Odbc.h"

#include <cstdint>

// Seconds when the product key has no "LoginTimeout".
inline constexpr std::uint32_t kDefaultLoginTimeoutSeconds = 30;
// The longest login time-out taken: drivers hold it in smaller numbers than
// the attribute's 32 bits (FreeTDS stops at an assertion on a value with the
// high bit set), and 18 hours is more than any login needs.
inline constexpr std::uint32_t kLongestLoginTimeoutSeconds = 65535;

// The product key's "LoginTimeout": a 32-bit number of seconds (a string of
// decimal digits is taken too); 0 leaves the driver's own time-out, which is
// told once as a notice, since the driver may have none. Absent or
// unreadable: 30 seconds. Unusable (not a number, or above 65535 seconds): 30
// seconds, the value refused once as a notice naming it. Never throws.
std::uint32_t ReadLoginTimeout() noexcept;

// Sets SQL_ATTR_LOGIN_TIMEOUT on a connection handle that is not connected
// yet, unless `seconds` is 0. A driver that refuses the attribute connects
// with its own time-out; the result is not looked at.
void ApplyLoginTimeout(SQLHDBC connection, std::uint32_t seconds) noexcept;
