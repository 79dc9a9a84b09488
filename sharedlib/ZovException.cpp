// zov::Exception and its message builders.
#include "sharedlib/ZovException.h"

#include <vector>

#include "platform/SystemErrors.h"
#include "platform/Text.h"

namespace zov {

namespace {

std::u16string Cut(std::u16string text) {
  if (text.size() > kMessageLimit) text.resize(kMessageLimit);
  return text;
}

// The caller's text; a format that does not match its arguments keeps the
// format text as it stands, so that the message is never lost.
std::u16string CallerText(std::u16string_view format, std::span<const plat::FormatArg> args) {
  std::u16string out;
  if (!plat::TryFormatWide(out, format, args)) out.assign(format);
  return Cut(std::move(out));
}

bool IsPrintable(char16_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0); }

}  // namespace

Exception::Exception() { message_[0] = 0; }

Exception::Exception(std::u16string_view message) {
  plat::CopyToBuffer(message_, kMessageLimit + 1, message);
}

Exception::~Exception() = default;

void GetSystemErrorText(std::uint32_t code, char16_t* buffer, std::size_t length) {
  if (!buffer || length == 0) return;
  std::u16string text;
  if (!plat::SystemErrorMessage(code, text)) {
    plat::CopyToBuffer(buffer, length, u"Failed to format a message string.");
    return;
  }
  plat::CopyToBuffer(buffer, length, text);
  // Each of the last two characters goes when it is not printable.
  const std::size_t n = plat::WideLength(buffer);
  if (n >= 1 && !IsPrintable(buffer[n - 1])) buffer[n - 1] = 0;
  if (n >= 2 && !IsPrintable(buffer[n - 2])) buffer[n - 2] = 0;
}

std::u16string FormatSystemErrorList(std::uint32_t code, std::u16string_view format,
                                     std::span<const plat::FormatArg> args) {
  const std::u16string caller = CallerText(format, args);
  std::vector<char16_t> system(kMessageLimit, 0);
  GetSystemErrorText(code, system.data(), system.size());
  return Cut(plat::FormatWide(u"(%d) %s\n%s", static_cast<long long>(code),
                              std::u16string_view(system.data()), caller));
}

std::u16string FormatTextList(std::u16string_view format, std::span<const plat::FormatArg> args) {
  return CallerText(format, args);
}

}  // namespace zov
