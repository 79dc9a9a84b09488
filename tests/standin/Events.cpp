#include "tests/standin/Events.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/standin/Rules.h"

namespace standin {
namespace {

// The longest pause: a test that never releases it fails on its own time-out
// rather than leaving a process behind for ever.
constexpr auto kLongestPause = std::chrono::minutes(5);

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "INT";
    case SIGTERM: return "TERM";
    case SIGKILL: return "KILL";
  }
  return "?";
}

void Pause(const Event& ev) {
  if (!ev.notify.empty()) {
    const int fd = ::open(ev.notify.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::write(fd, pid.data(), pid.size()) < 0) {
        // The notice is the file itself; its content only helps a reader.
      }
      ::close(fd);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kLongestPause;
  while (::access(ev.until.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

void EventEngine::Fire(const std::string& statement, int connection, const Transcript& transcript) {
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const Event& ev = events_[i];
    if (ev.when.connection != 0 && ev.when.connection != connection) continue;
    if (!TextMatches(ev.when, statement)) continue;
    if (!ev.when.calls.Contains(++calls_[i])) continue;
    const std::string where = " line=" + std::to_string(ev.line);
    if (ev.action == Event::Action::Signal) {
      transcript.Write(connection, "event", std::string("signal=") + SignalName(ev.signal) + where);
      ::kill(::getpid(), ev.signal);
    } else {
      transcript.Write(connection, "event", "pause" + where);
      Pause(ev);
    }
  }
}

}  // namespace standin
