// printf-style formatting over UTF-16 text with the Windows wide-printf rules:
// %s and %ls take a wide text, %hs and %S an 8-bit text, %c a wide character.
// Integers (%d %i %u %x %X %o with h, l, ll, I64, z), floating point (%f %e %g),
// %p and %% follow printf, with flags, width and precision (also as *).
// One formatter serves every message of the program.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// One argument of a format call, with the kind it was given as.
class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Real, Wide, Narrow, Pointer };

  FormatArg(int v) : kind_(Kind::Signed), i_(v) {}
  FormatArg(long v) : kind_(Kind::Signed), i_(v) {}
  FormatArg(long long v) : kind_(Kind::Signed), i_(v) {}
  FormatArg(short v) : kind_(Kind::Signed), i_(v) {}
  FormatArg(unsigned v) : kind_(Kind::Unsigned), u_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::Unsigned), u_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::Unsigned), u_(v) {}
  FormatArg(unsigned short v) : kind_(Kind::Unsigned), u_(v) {}
  FormatArg(char16_t v) : kind_(Kind::Unsigned), u_(v) {}
  FormatArg(double v) : kind_(Kind::Real), d_(v) {}
  FormatArg(const char16_t* v) : kind_(Kind::Wide), w_(v ? std::u16string_view(v) : u"(null)") {}
  FormatArg(const std::u16string& v) : kind_(Kind::Wide), w_(v) {}
  FormatArg(std::u16string_view v) : kind_(Kind::Wide), w_(v) {}
  FormatArg(const char* v) : kind_(Kind::Narrow), n_(v ? std::string_view(v) : "(null)") {}
  FormatArg(const std::string& v) : kind_(Kind::Narrow), n_(v) {}
  FormatArg(const void* v) : kind_(Kind::Pointer), p_(v) {}

  Kind kind() const { return kind_; }
  long long AsSigned() const { return kind_ == Kind::Signed ? i_ : static_cast<long long>(u_); }
  unsigned long long AsUnsigned() const {
    return kind_ == Kind::Unsigned ? u_ : static_cast<unsigned long long>(i_);
  }
  double AsReal() const { return d_; }
  std::u16string_view AsWide() const { return w_; }
  std::string_view AsNarrow() const { return n_; }
  const void* AsPointer() const { return p_; }

 private:
  Kind kind_;
  long long i_ = 0;
  unsigned long long u_ = 0;
  double d_ = 0;
  std::u16string_view w_;
  std::string_view n_;
  const void* p_ = nullptr;
};

// Formats into `out`. Returns false, leaving `out` unspecified, when the format
// is malformed or an argument is missing or of the wrong kind for its conversion.
bool TryFormatWide(std::u16string& out, std::u16string_view format,
                   std::span<const FormatArg> args);

// Formats; a malformed format or argument list throws std::invalid_argument.
std::u16string FormatWideList(std::u16string_view format, std::span<const FormatArg> args);

template <class... Args>
std::u16string FormatWide(std::u16string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return FormatWideList(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

}  // namespace plat
