// VantorString, the shared library's wide-string class: a UTF-16 text with
// printf-style formatting, loading from the product's resource DLL, and the
// protected-string operations. Its failures throw CVantorException.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/WideFormat.h"

class VantorString {
 public:
  VantorString();
  VantorString(const char16_t* text);
  VantorString(std::u16string_view text);
  VantorString(const std::u16string& text);
  // The text of string resource `resource_id` of the resource DLL; throws as
  // LoadString does.
  explicit VantorString(unsigned int resource_id);
  VantorString(const VantorString& other);
  VantorString& operator=(const VantorString& other);
  virtual ~VantorString();

  const std::u16string& Text() const { return text_; }
  const char16_t* c_str() const { return text_.c_str(); }
  std::size_t GetLength() const { return text_.size(); }
  bool IsEmpty() const { return text_.empty(); }

  // Replaces the text by its protected form; the empty text is protected too.
  // Without memory for the work buffers the text stays unchanged. A missing or
  // malformed protection key throws plat::ProtectionKeyError.
  void Encrypt();
  // Replaces a protected text by its plain text; malformed input gives the empty
  // text. Without memory for the work buffers the text stays unchanged.
  void Decrypt();

  // Replaces the text by the formatted output (%s takes a wide text), whole
  // however long it is. A format that does not match its arguments throws
  // CVantorException 773 and leaves "Unable to format string".
  template <class... Args>
  void Format(std::u16string_view format, const Args&... args) {
    const plat::FormatArg list[] = {plat::FormatArg(args)..., plat::FormatArg(0)};
    FormatList(format, std::span<const plat::FormatArg>(list, sizeof...(Args)));
  }
  void FormatList(std::u16string_view format, std::span<const plat::FormatArg> args);

  // Replaces the text by string resource `resource_id` of the product's resource
  // DLL (the file named by "ResourceDLL"), loading the DLL first when needed.
  // Throws CVantorException 774 when the DLL cannot be loaded, 522 when the string
  // is missing or empty; the text is then "Unable to load string".
  void LoadString(unsigned int resource_id);

 private:
  void LoadStringFromDll(unsigned int resource_id);

  std::u16string text_;
};
