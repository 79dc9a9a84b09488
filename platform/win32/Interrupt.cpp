// Ctrl-C, Ctrl-Break and the closing of the console as a stop request, through
// a console control handler. Windows runs the handler on a thread of its own:
// the flag is atomic, and the notices are written with WriteFile to standard
// error. A second Ctrl-C or Ctrl-Break ends the process at once, with the exit
// code Windows gives a process that Ctrl-C ended. When the console is closed
// (or the user logs off, or the system shuts down) Windows ends the process as
// soon as the handler returns, and at the latest after its own time limit: the
// handler therefore waits until the watch ends, so that the statement in
// flight can finish and the open transaction be rolled back in that time.
#include "platform/Interrupt.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/win32/WinApi.h"

namespace plat {
namespace {

constexpr UINT kControlCExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

std::atomic<int> g_requested{0};
char g_first[512];
std::atomic<DWORD> g_first_length{0};
char g_second[512];
std::atomic<DWORD> g_second_length{0};
bool g_watching = false;
HANDLE g_watch_ended = nullptr;  // manual-reset event, set while nobody watches

void WriteNotice(const char* text, DWORD length) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  win32::WriteAll(err, text, length);
}

BOOL WINAPI OnControl(DWORD event) {
  const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (!closing && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (g_requested.exchange(1) == 0) {
    WriteNotice(g_first, g_first_length);
  } else if (!closing) {
    WriteNotice(g_second, g_second_length);
    TerminateProcess(GetCurrentProcess(), kControlCExit);
  }
  if (closing && g_watch_ended != nullptr) WaitForSingleObject(g_watch_ended, INFINITE);
  return TRUE;
}

DWORD Keep(char* buffer, std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 511);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

}  // namespace

void WatchInterrupts(std::string_view first_notice, std::string_view second_notice) {
  if (g_watching) StopWatchingInterrupts();
  if (g_watch_ended == nullptr) g_watch_ended = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  g_first_length = Keep(g_first, first_notice);
  g_second_length = Keep(g_second, second_notice);
  g_requested = 0;
  if (g_watch_ended != nullptr) ResetEvent(g_watch_ended);
  SetConsoleCtrlHandler(OnControl, TRUE);
  g_watching = true;
}

void ChangeInterruptNotices(std::string_view first_notice, std::string_view second_notice) {
  // The handler runs on its own thread and may read a notice meanwhile: each
  // is emptied while its text changes, so that it is written whole or not at all.
  g_first_length = 0;
  const DWORD first = Keep(g_first, first_notice);
  g_first_length = first;
  g_second_length = 0;
  const DWORD second = Keep(g_second, second_notice);
  g_second_length = second;
}

void StopWatchingInterrupts() {
  if (!g_watching) return;
  SetConsoleCtrlHandler(OnControl, FALSE);
  if (g_watch_ended != nullptr) SetEvent(g_watch_ended);
  g_watching = false;
}

bool InterruptRequested() { return g_requested != 0; }

}  // namespace plat
