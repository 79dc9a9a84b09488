// One line of progress on standard error, rewritten in place while a long
// piece of work runs: shown only when standard error is a terminal (nothing
// otherwise, so that logs and pipes get no carriage returns), and taken away
// again before other output or when the work ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace plat {

// Whether the file descriptor is a terminal (on Windows: a console).
bool IsTerminal(int fd);
// Writes all of `text` to the descriptor; failures are ignored.
void WriteToDescriptor(int fd, const std::string& text) noexcept;

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // On standard error unless another descriptor is given; `clock` for tests.
  explicit ProgressLine(int fd = 2, Clock clock = {});
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Shown() const { return terminal_; }

  // Replaces the line with `text` (prefixed "quillet: "). At most a few times
  // a second: a call soon after the last one is dropped unless `force`.
  void Show(const std::string& text, bool force = false);
  // Takes the line away (blanks it and returns to its start).
  void Clear();

  // The progress of `done` of `total` items since `started`: items per second
  // and the time left, "1200 rows/s, 0:41 left" ("" before anything is done).
  static std::string Rate(std::int64_t done, std::int64_t total, std::chrono::steady_clock::duration elapsed,
                          const char* unit);

 private:
  int fd_;
  bool terminal_;
  Clock clock_;
  std::size_t width_ = 0;  // characters of the line shown, 0 when none
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace plat
