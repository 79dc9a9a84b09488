// printf-style formatting over UTF-16 text with the Windows wide-printf rules:
// %s and %ls take a wide text, %hs and %S an 8-bit text, %c a wide character.
// Integers (%d %i %u %x %X %o with h, l, ll, I64, z), floating point (%f %e %g),
// %p and %% follow printf, with flags, width and precision (also as *).
// One formatter serves every message of the program. A format given as a
// literal is checked against its arguments when the program is compiled.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

  // The kind an argument of type T is given as: the constructor above that
  // takes it, found by the same overload resolution.
  template <class T>
  static constexpr Kind KindOf() {
    return decltype(Tag(std::declval<const T&>()))::value;
  }

 private:
  template <Kind K>
  using KindTag = std::integral_constant<Kind, K>;
  static KindTag<Kind::Signed> Tag(int);
  static KindTag<Kind::Signed> Tag(long);
  static KindTag<Kind::Signed> Tag(long long);
  static KindTag<Kind::Signed> Tag(short);
  static KindTag<Kind::Unsigned> Tag(unsigned);
  static KindTag<Kind::Unsigned> Tag(unsigned long);
  static KindTag<Kind::Unsigned> Tag(unsigned long long);
  static KindTag<Kind::Unsigned> Tag(unsigned short);
  static KindTag<Kind::Unsigned> Tag(char16_t);
  static KindTag<Kind::Real> Tag(double);
  static KindTag<Kind::Wide> Tag(const char16_t*);
  static KindTag<Kind::Wide> Tag(const std::u16string&);
  static KindTag<Kind::Wide> Tag(std::u16string_view);
  static KindTag<Kind::Narrow> Tag(const char*);
  static KindTag<Kind::Narrow> Tag(const std::string&);
  static KindTag<Kind::Pointer> Tag(const void*);

  Kind kind_;
  long long i_ = 0;
  unsigned long long u_ = 0;
  double d_ = 0;
  std::u16string_view w_;
  std::string_view n_;
  const void* p_ = nullptr;
};

// One conversion of a format: what follows a '%' up to its conversion letter.
struct FormatDirective {
  char flags[9] = {};  // as written ('-', '+', ' ', '#', '0'; at most 8), and a '-' from a negative '*' width
  int flag_count = 0;
  bool left = false;
  int width = -1;                // -1: none
  bool width_from_arg = false;   // '*': the width is the next argument
  int precision = -1;            // -1: none
  bool precision_from_arg = false;
  enum class Len { None, Short, Long, LongLong, Size } len = Len::None;
  bool narrow_string = false;    // 'h': %hs takes an 8-bit text
  char conv = 0;
};

// Reads the directive whose '%' is at format[i - 1], leaving i past its
// conversion letter. False when the format is malformed there.
constexpr bool ReadFormatDirective(std::u16string_view format, std::size_t& i, FormatDirective& d) {
  auto at = [&](char16_t c) { return i < format.size() && format[i] == c; };
  auto digit = [&] { return i < format.size() && format[i] >= u'0' && format[i] <= u'9'; };
  for (; i < format.size(); ++i) {
    const char16_t f = format[i];
    if (f != u'-' && f != u'+' && f != u' ' && f != u'#' && f != u'0') break;
    if (d.flag_count == 8) return false;
    d.flags[d.flag_count++] = static_cast<char>(f);
    if (f == u'-') d.left = true;
  }
  if (at(u'*')) {
    d.width_from_arg = true;
    ++i;
  } else {
    for (; digit(); ++i) {
      d.width = (d.width < 0 ? 0 : d.width) * 10 + (format[i] - u'0');
      if (d.width > 100000) return false;
    }
  }
  if (at(u'.')) {
    ++i;
    d.precision = 0;
    if (at(u'*')) {
      d.precision_from_arg = true;
      ++i;
    } else {
      for (; digit(); ++i) {
        d.precision = d.precision * 10 + (format[i] - u'0');
        if (d.precision > 100000) return false;
      }
    }
  }
  const std::u16string_view rest = format.substr(i < format.size() ? i : format.size());
  if (rest.starts_with(u"I64") || rest.starts_with(u"ll")) {
    d.len = FormatDirective::Len::LongLong;
    i += rest.starts_with(u"I64") ? 3 : 2;
  } else if (rest.starts_with(u"I32")) {
    i += 3;
  } else if (rest.starts_with(u"h")) {
    d.len = FormatDirective::Len::Short;
    d.narrow_string = true;
    i += rest.starts_with(u"hh") ? 2 : 1;
  } else if (rest.starts_with(u"l") || rest.starts_with(u"w")) {
    d.len = FormatDirective::Len::Long;
    i += 1;
  } else if (rest.starts_with(u"z") || rest.starts_with(u"I") || rest.starts_with(u"j")) {
    d.len = FormatDirective::Len::Size;
    i += 1;
  }
  if (i >= format.size() || format[i] > 0x7F) return false;
  d.conv = static_cast<char>(format[i++]);
  return true;
}

// Whether a '*' width or precision may come from an argument of this kind.
constexpr bool TakesStarArgument(FormatArg::Kind kind) { return kind == FormatArg::Kind::Signed; }

// Whether the directive's conversion takes an argument of this kind.
constexpr bool TakesArgument(const FormatDirective& d, FormatArg::Kind kind) {
  using K = FormatArg::Kind;
  const bool integer = kind == K::Signed || kind == K::Unsigned;
  switch (d.conv) {
    case 's':
    case 'S': return kind == ((d.conv == 'S' || d.narrow_string) ? K::Narrow : K::Wide);
    case 'c':
    case 'C':
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o': return integer;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': return kind == K::Real;
    case 'p': return kind == K::Pointer;
    default: return false;
  }
}

// Whether `format` is well formed and its conversions take arguments of
// `kinds`, one each, in order, with none left over.
constexpr bool FormatFits(std::u16string_view format, std::span<const FormatArg::Kind> kinds) {
  std::size_t next = 0;
  auto take = [&](auto accepts) { return next < kinds.size() && accepts(kinds[next++]); };
  for (std::size_t i = 0; i < format.size();) {
    if (format[i++] != u'%') continue;
    if (i < format.size() && format[i] == u'%') {
      ++i;
      continue;
    }
    FormatDirective d;
    if (!ReadFormatDirective(format, i, d)) return false;
    if (d.width_from_arg && !take(TakesStarArgument)) return false;
    if (d.precision_from_arg && !take(TakesStarArgument)) return false;
    if (!take([&](FormatArg::Kind k) { return TakesArgument(d, k); })) return false;
  }
  return next == kinds.size();
}

template <class... Args>
constexpr bool FormatFits(std::u16string_view format) {
  const FormatArg::Kind kinds[] = {FormatArg::KindOf<Args>()..., FormatArg::Kind::Signed};
  return FormatFits(format, std::span<const FormatArg::Kind>(kinds, sizeof...(Args)));
}

// A format known only when the program runs (a table's text, a translated
// string): checked then, a mismatch throws std::invalid_argument.
struct RuntimeFormat {
  std::u16string_view text;
};

// Not constexpr: a literal format that does not fit its arguments names this
// function in the compiler's error.
void FormatDoesNotFitItsArguments();

// The format of a FormatWide call with arguments of types Args: a literal is
// checked as the program is compiled.
template <class... Args>
class WideFormatText {
 public:
  template <class T>
    requires std::convertible_to<const T&, std::u16string_view>
  consteval WideFormatText(const T& text) : text_(text) {
    if (!FormatFits<Args...>(text_)) FormatDoesNotFitItsArguments();
  }
  constexpr WideFormatText(RuntimeFormat format) : text_(format.text) {}
  constexpr std::u16string_view text() const { return text_; }

 private:
  std::u16string_view text_;
};

// Formats into `out`. Returns false, leaving `out` unspecified, when the format
// is malformed or an argument is missing or of the wrong kind for its conversion.
bool TryFormatWide(std::u16string& out, std::u16string_view format,
                   std::span<const FormatArg> args);

// Formats; a malformed format or argument list throws std::invalid_argument.
std::u16string FormatWideList(std::u16string_view format, std::span<const FormatArg> args);

template <class... Args>
std::u16string FormatWide(WideFormatText<std::type_identity_t<Args>...> format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return FormatWideList(format.text(), std::span<const FormatArg>(list, sizeof...(Args)));
}

}  // namespace plat
