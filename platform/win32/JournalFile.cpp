// The journal file on Windows: opened with FILE_APPEND_DATA only, so that
// each write lands at the end of the file; readers may share it.
#include "platform/JournalFile.h"

#include <string>

#include "platform/SystemErrors.h"
#include "platform/Text.h"
#include "platform/win32/WinApi.h"

namespace plat::journal::file {

namespace {

// The system's text for the error, without its line end and full stop.
std::string SystemMessage(DWORD error) {
  std::u16string message;
  if (!SystemErrorMessage(error, message)) return "system error " + std::to_string(error);
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' ' ||
                              message.back() == u'.'))
    message.pop_back();
  return ToUtf8(message);
}

}  // namespace

std::string SettingPath() { return ToUtf8(win32::U(win32::Environment(L"TESSALY_SQL_JOURNAL"))); }

std::intptr_t OpenForAppend(const std::string& utf8_path, std::string& reason) {
  const std::wstring name = win32::W(FromUtf8(utf8_path));
  const HANDLE file = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = SystemMessage(::GetLastError());
    return -1;
  }
  return reinterpret_cast<std::intptr_t>(file);
}

bool Append(std::intptr_t file, const std::string&, std::string_view data, std::string& reason) {
  if (win32::WriteAll(reinterpret_cast<HANDLE>(file), data.data(), data.size())) return true;
  reason = SystemMessage(::GetLastError());
  return false;
}

void Close(std::intptr_t file) noexcept { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }

unsigned long ProcessId() noexcept { return GetCurrentProcessId(); }

}  // namespace plat::journal::file
