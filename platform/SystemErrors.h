// The system's message texts for Windows error codes (FormatMessage on Windows).
// On Linux they come from a table of the codes this program raises, worded as
// Windows words them in English, each with the system's line end.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// The message text of `code`, ending in "\r\n" as the system gives it. False when
// the system has no text for the code.
bool SystemErrorMessage(std::uint32_t code, std::u16string& text);

}  // namespace plat
