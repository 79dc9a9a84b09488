// zov::Exception, the exception of the Windows wrappers, the registry key class
// and the handle-based ODBC layer, with its text builders: a system error form
// "(code) system text\ncaller's text" and a plain form, both at most 2048
// characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/WideFormat.h"

namespace zov {

inline constexpr std::size_t kMessageLimit = 2048;

class Exception {
 public:
  Exception();
  explicit Exception(std::u16string_view message);  // cut to 2048 characters
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  virtual ~Exception();

  const char16_t* Message() const { return message_; }

 private:
  char16_t message_[kMessageLimit + 1];
};

// The system's message for `code` in `buffer` of `length` characters (terminator
// included), cut to fit; the last two characters are each removed when not
// printable, which strips the system's line end. Without a system text the
// buffer receives "Failed to format a message string.".
void GetSystemErrorText(std::uint32_t code, char16_t* buffer, std::size_t length);

// "(code) system text\n" followed by the caller's formatted text, at most 2048
// characters.
std::u16string FormatSystemErrorList(std::uint32_t code, std::u16string_view format,
                                     std::span<const plat::FormatArg> args);

// The caller's formatted text, at most 2048 characters.
std::u16string FormatTextList(std::u16string_view format, std::span<const plat::FormatArg> args);

template <class... Args>
std::u16string FormatSystemError(std::uint32_t code, std::u16string_view format,
                                 const Args&... args) {
  const plat::FormatArg list[] = {plat::FormatArg(args)..., plat::FormatArg(0)};
  return FormatSystemErrorList(code, format, std::span<const plat::FormatArg>(list, sizeof...(Args)));
}

template <class... Args>
std::u16string FormatText(std::u16string_view format, const Args&... args) {
  const plat::FormatArg list[] = {plat::FormatArg(args)..., plat::FormatArg(0)};
  return FormatTextList(format, std::span<const plat::FormatArg>(list, sizeof...(Args)));
}

}  // namespace zov
