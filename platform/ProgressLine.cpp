// The progress line: carriage return, the text, blanks over what is left of
// a longer line before it.
#include "platform/ProgressLine.h"

#include <cstdio>

namespace plat {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(200);

}  // namespace

ProgressLine::ProgressLine(int fd, Clock clock)
    : fd_(fd), terminal_(IsTerminal(fd)), clock_(clock ? std::move(clock) : Clock([] {
                                                      return std::chrono::steady_clock::now();
                                                    })) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Show(const std::string& text, bool force) {
  if (!terminal_) return;
  const auto now = clock_();
  if (!force && width_ > 0 && now - last_ < kInterval) return;
  last_ = now;
  std::string line = "\rquillet: " + text;
  const std::size_t width = line.size() - 1;
  if (width < width_) line.append(width_ - width, ' ');
  width_ = width;
  WriteToDescriptor(fd_, line);
}

void ProgressLine::Clear() {
  if (!terminal_ || width_ == 0) return;
  std::string line = "\r";
  line.append(width_, ' ');
  line += '\r';
  width_ = 0;
  WriteToDescriptor(fd_, line);
}

std::string ProgressLine::Rate(std::int64_t done, std::int64_t total, std::chrono::steady_clock::duration elapsed,
                               const char* unit) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (done <= 0 || seconds <= 0) return "";
  const double rate = static_cast<double>(done) / seconds;
  const std::int64_t left = total > done ? static_cast<std::int64_t>(static_cast<double>(total - done) / rate + 0.5) : 0;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%lld of %lld %s, %.0f %s/s, %lld:%02lld left", static_cast<long long>(done),
                static_cast<long long>(total), unit, rate, unit, static_cast<long long>(left / 60),
                static_cast<long long>(left % 60));
  return buf;
}

}  // namespace plat
