// The console on Windows. A real console is written with WriteConsoleW and read
// with ReadConsoleW, so no text passes through the console's code page; standard
// output and error that go to a pipe or a file get UTF-8 with CRLF line ends,
// and standard input from a pipe or a file is taken as UTF-8.
#include "platform/Console.h"

#include <cstdio>
#include <iostream>
#include <streambuf>

#include "platform/Text.h"
#include "platform/win32/WinApi.h"

#include <shellapi.h>

namespace plat {

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

void WriteTo(DWORD which, std::string_view utf8) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
  if (IsConsole(handle)) {
    const std::u16string text = FromUtf8(utf8);
    std::size_t at = 0;
    while (at < text.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - at, 8192));
      if (!WriteConsoleW(handle, win32::W(text.c_str() + at), chunk, &written, nullptr) || written == 0) return;
      at += written;
    }
    return;
  }
  std::string bytes;
  bytes.reserve(utf8.size() + 16);
  for (const char c : utf8) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  win32::WriteAll(handle, bytes.data(), bytes.size());
}

// Console input as UTF-8: ReadConsoleW's characters, converted.
class ConsoleInputBuffer : public std::streambuf {
 public:
  explicit ConsoleInputBuffer(HANDLE handle) : handle_(handle) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    wchar_t wide[1024];
    DWORD read = 0;
    if (!ReadConsoleW(handle_, wide, 1024, &read, nullptr) || read == 0) return traits_type::eof();
    std::u16string text(reinterpret_cast<const char16_t*>(wide), read);
    // The console ends a line with CR LF; the program reads LF.
    std::u16string lf;
    for (const char16_t c : text)
      if (c != u'\r') lf += c;
    buffer_ = ToUtf8(lf);
    if (buffer_.empty()) return underflow();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  HANDLE handle_;
  std::string buffer_;
};

// Pipe or file input: bytes as they come, CR LF read as LF.
class ByteInputBuffer : public std::streambuf {
 public:
  explicit ByteInputBuffer(HANDLE handle) : handle_(handle) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    char raw[4096];
    DWORD read = 0;
    if (!ReadFile(handle_, raw, sizeof raw, &read, nullptr) || read == 0) return traits_type::eof();
    buffer_.clear();
    for (DWORD i = 0; i < read; ++i)
      if (raw[i] != '\r') buffer_ += raw[i];
    if (buffer_.empty()) return underflow();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  HANDLE handle_;
  std::string buffer_;
};

}  // namespace

std::vector<std::u16string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide) {
    for (int i = 0; i < count; ++i) args.push_back(win32::U(wide[i]));
    LocalFree(wide);
    return args;
  }
  for (int i = 0; i < argc; ++i) args.push_back(FromAnsi(argv[i]));
  return args;
}

void WriteStandardOutput(std::string_view utf8) {
  std::fflush(stdout);
  WriteTo(STD_OUTPUT_HANDLE, utf8);
}

void WriteStandardErrorLine(std::string_view utf8) {
  std::string line(utf8);
  line += '\n';
  std::fflush(stderr);
  WriteTo(STD_ERROR_HANDLE, line);
}

std::istream& ConsoleInput() {
  static std::streambuf* const buffer = [] () -> std::streambuf* {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (IsConsole(handle)) return new ConsoleInputBuffer(handle);
    return new ByteInputBuffer(handle);
  }();
  static std::istream stream(buffer);
  return stream;
}

}  // namespace plat
