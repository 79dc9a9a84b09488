// SIGINT and SIGTERM as a stop request. The handler only does what a signal
// handler may: it sets a flag of type sig_atomic_t and writes a prepared text
// with write(2); the second signal puts the default action back and raises
// the signal again, so that the process ends as killed by it.
#include "platform/Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

volatile sig_atomic_t g_requested = 0;
char g_first[512];
std::size_t g_first_length = 0;
char g_second[512];
std::size_t g_second_length = 0;
struct sigaction g_previous[2];
bool g_watching = false;

void WriteAll(const char* text, std::size_t length) {
  const int saved = errno;
  while (length > 0) {
    const ssize_t w = write(STDERR_FILENO, text, length);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    text += w;
    length -= static_cast<std::size_t>(w);
  }
  errno = saved;
}

extern "C" void OnStopRequest(int sig) {
  if (g_requested == 0) {
    g_requested = 1;
    WriteAll(g_first, g_first_length);
    return;
  }
  WriteAll(g_second, g_second_length);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered when the handler returns: the process ends by it
}

std::size_t Keep(char* buffer, std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 511);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return n;
}

}  // namespace

void WatchInterrupts(std::string_view first_notice, std::string_view second_notice) {
  if (g_watching) StopWatchingInterrupts();
  g_first_length = Keep(g_first, first_notice);
  g_second_length = Keep(g_second, second_notice);
  g_requested = 0;
  struct sigaction action {};
  action.sa_handler = OnStopRequest;
  sigemptyset(&action.sa_mask);
  for (const int sig : kSignals) sigaddset(&action.sa_mask, sig);
  // A driver blocked in a read or write carries on with the statement in flight.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
  g_watching = true;
}

void ChangeInterruptNotices(std::string_view first_notice, std::string_view second_notice) {
  // The handler reads the texts: it is held off while they change.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (const int sig : kSignals) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  g_first_length = Keep(g_first, first_notice);
  g_second_length = Keep(g_second, second_notice);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void StopWatchingInterrupts() {
  if (!g_watching) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_watching = false;
}

bool InterruptRequested() { return g_requested != 0; }

}  // namespace plat
