// The program's printf-style formatter over UTF-16 text.
#include "platform/WideFormat.h"

#include <cstdio>
#include <stdexcept>

#include "platform/Text.h"

namespace plat {

namespace {

using Directive = FormatDirective;

void Pad(std::u16string& out, std::u16string_view body, const Directive& directive) {
  const std::size_t width = directive.width > 0 ? static_cast<std::size_t>(directive.width) : 0;
  if (body.size() >= width) {
    out.append(body);
    return;
  }
  const std::size_t fill = width - body.size();
  if (directive.left) {
    out.append(body);
    out.append(fill, u' ');
  } else {
    out.append(fill, u' ');
    out.append(body);
  }
}

// The C library's format of one numeric conversion: its flags, width and
// precision, then `length_and_conversion`.
std::string CFormat(const Directive& directive, const char* length_and_conversion) {
  std::string f = "%";
  f.append(directive.flags, static_cast<std::size_t>(directive.flag_count));
  if (directive.width >= 0) f += std::to_string(directive.width);
  if (directive.precision >= 0) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely about "." + string.
    f += '.';
    f += std::to_string(directive.precision);
  }
  f += length_and_conversion;
  return f;
}

// %d %i: the argument cut to its length's size, as the C library prints it.
int FormatSigned(char (&buf)[512], const Directive& directive, const FormatArg& arg) {
  long long v = arg.AsSigned();
  if (directive.len == Directive::Len::None || directive.len == Directive::Len::Long)
    v = static_cast<std::int32_t>(v);
  else if (directive.len == Directive::Len::Short)
    v = static_cast<short>(v);
  return std::snprintf(buf, sizeof buf, CFormat(directive, "lld").c_str(), v);
}

// %u %x %X %o.
int FormatUnsigned(char (&buf)[512], const Directive& directive, const FormatArg& arg) {
  unsigned long long v = arg.AsUnsigned();
  if (directive.len == Directive::Len::None || directive.len == Directive::Len::Long)
    v = static_cast<std::uint32_t>(v);
  else if (directive.len == Directive::Len::Short)
    v = static_cast<unsigned short>(v);
  const char conversion[] = {'l', 'l', directive.conv, 0};
  return std::snprintf(buf, sizeof buf, CFormat(directive, conversion).c_str(), v);
}

// %f %F %e %E %g %G.
int FormatReal(char (&buf)[512], const Directive& directive, const FormatArg& arg) {
  const char conversion[] = {directive.conv, 0};
  return std::snprintf(buf, sizeof buf, CFormat(directive, conversion).c_str(), arg.AsReal());
}

// Formats one numeric conversion (its argument's kind already checked) with
// the C library and widens the result; %p as 16 upper-case hexadecimal digits.
bool FormatNumber(std::u16string& out, const Directive& directive, const FormatArg& arg) {
  char buf[512];
  int n = 0;
  switch (directive.conv) {
    case 'd':
    case 'i': n = FormatSigned(buf, directive, arg); break;
    case 'p':
      n = std::snprintf(buf, sizeof buf, "%016llX",
                        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(arg.AsPointer())));
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': n = FormatReal(buf, directive, arg); break;
    default: n = FormatUnsigned(buf, directive, arg); break;
  }
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(buf[i]));
  return true;
}

// %s %S: the text (an 8-bit one read in the ANSI code page), cut to the
// precision and padded to the width.
void FormatText(std::u16string& out, const Directive& directive, const FormatArg& arg) {
  std::u16string text = arg.kind() == FormatArg::Kind::Narrow ? FromAnsi(arg.AsNarrow()) : std::u16string(arg.AsWide());
  if (directive.precision >= 0 && text.size() > static_cast<std::size_t>(directive.precision))
    text.resize(static_cast<std::size_t>(directive.precision));
  Pad(out, text, directive);
}

// The arguments of one format call, taken in order.
class ArgumentList {
 public:
  explicit ArgumentList(std::span<const FormatArg> args) : args_(args) {}

  // The next argument when it is of a kind that `accepts`; nothing otherwise.
  template <class Accepts>
  const FormatArg* Take(Accepts accepts) {
    if (next_ >= args_.size()) return nullptr;
    const FormatArg& arg = args_[next_++];
    return accepts(arg.kind()) ? &arg : nullptr;
  }
  bool AllTaken() const { return next_ == args_.size(); }

 private:
  std::span<const FormatArg> args_;
  std::size_t next_ = 0;
};

// The '*' width and precision from their arguments: a negative width
// left-aligns, a negative precision counts as none.
bool TakeStarArguments(Directive& directive, ArgumentList& args) {
  if (directive.width_from_arg) {
    const FormatArg* a = args.Take(TakesStarArgument);
    if (!a) return false;
    long long w = a->AsSigned();
    if (w < 0) {
      directive.left = true;
      directive.flags[directive.flag_count++] = '-';
      w = -w;
    }
    directive.width = static_cast<int>(w);
  }
  if (directive.precision_from_arg) {
    const FormatArg* a = args.Take(TakesStarArgument);
    if (!a) return false;
    directive.precision = a->AsSigned() < 0 ? -1 : static_cast<int>(a->AsSigned());
  }
  return true;
}

// One directive with its arguments into `out`.
bool FormatDirectiveInto(std::u16string& out, Directive& directive, ArgumentList& args) {
  if (!TakeStarArguments(directive, args)) return false;
  const FormatArg* a = args.Take([&](FormatArg::Kind kind) { return TakesArgument(directive, kind); });
  if (!a) return false;
  switch (directive.conv) {
    case 's':
    case 'S': FormatText(out, directive, *a); return true;
    case 'c':
    case 'C': {
      const char16_t ch = static_cast<char16_t>(a->AsUnsigned());
      Pad(out, std::u16string_view(&ch, 1), directive);
      return true;
    }
    default: return FormatNumber(out, directive, *a);
  }
}

}  // namespace

void FormatDoesNotFitItsArguments() {
  throw std::invalid_argument("a format text does not fit its arguments");
}

bool TryFormatWide(std::u16string& out, std::u16string_view format, std::span<const FormatArg> args) {
  out.clear();
  ArgumentList arguments(args);
  for (std::size_t i = 0; i < format.size();) {
    const char16_t c = format[i++];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    if (i < format.size() && format[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    Directive directive;
    if (!ReadFormatDirective(format, i, directive) || !FormatDirectiveInto(out, directive, arguments)) return false;
  }
  return arguments.AllTaken();
}

std::u16string FormatWideList(std::u16string_view format, std::span<const FormatArg> args) {
  std::u16string out;
  if (!TryFormatWide(out, format, args)) {
    throw std::invalid_argument("format text and arguments do not match: " +
                                ToUtf8(format));
  }
  return out;
}

}  // namespace plat
