// The channel for the lines that explain a failure or a wait beyond the console
// and log texts of the run (why a registry write failed, which file a lock wait
// is for, why a stored setting was left as it is). By default a line goes to
// standard error; the program puts its own sink in place (standard error with
// its name, and its log).
#pragma once

#include <string>

namespace plat {

using NoticeSink = void (*)(const std::string& line);

// Sends one line (UTF-8, without line end) to the sink in place. Never throws.
void Notice(const std::string& line) noexcept;

// Puts `sink` in place (nullptr: standard error again); returns the one before.
NoticeSink SetNoticeSink(NoticeSink sink);

}  // namespace plat
