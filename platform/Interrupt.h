// The operator's request to stop (Ctrl-C or a termination request; on Windows
// Ctrl-C and the console being closed), turned into a flag that the program
// answers at its next safe point. While watching, the first request writes a
// notice to standard error at once and sets the flag; a second request ends
// the process at once.
#pragma once

#include <string_view>

namespace plat {

// Starts watching. `first_notice` is written (as given, UTF-8) when the first
// request arrives, `second_notice` just before a second request ends the
// process. Both are copied; at most 511 bytes of each are kept.
void WatchInterrupts(std::string_view first_notice, std::string_view second_notice);

// Replaces the notices while watching, keeping whether a request has arrived:
// for a stretch where the program answers a request differently (the final
// commit, which is finished whatever arrives).
void ChangeInterruptNotices(std::string_view first_notice, std::string_view second_notice);

// Ends watching: the requests have their default effect again. The flag keeps
// its value until the next WatchInterrupts.
void StopWatchingInterrupts();

// Whether a request has arrived since WatchInterrupts.
bool InterruptRequested();

}  // namespace plat
