// The program's printf-style formatter over UTF-16 text.
#include "platform/WideFormat.h"

#include <cstdio>
#include <stdexcept>

#include "platform/Text.h"

namespace plat {

namespace {

struct Directive {
  std::string flags;
  int width = -1;
  int precision = -1;
  bool left = false;
  bool zero = false;
  enum class Len { None, Short, Long, LongLong, Size } len = Len::None;
  bool narrow_string = false;
  char conv = 0;
};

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

// Formats one numeric conversion with the C library and widens the result.
bool FormatNumber(std::u16string& out, const Directive& directive, const FormatArg& arg) {
  char head[64];
  int used = std::snprintf(head, sizeof head, "%%%s", directive.flags.c_str());
  if (directive.width >= 0) used += std::snprintf(head + used, sizeof head - static_cast<std::size_t>(used), "%d", directive.width);
  if (directive.precision >= 0)
    std::snprintf(head + used, sizeof head - static_cast<std::size_t>(used), ".%d", directive.precision);
  std::string f = head;
  char buf[512];
  int n = 0;
  switch (directive.conv) {
    case 'd':
    case 'i': {
      if (arg.kind() != FormatArg::Kind::Signed && arg.kind() != FormatArg::Kind::Unsigned)
        return false;
      long long v = arg.AsSigned();
      if (directive.len == Directive::Len::None || directive.len == Directive::Len::Long)
        v = static_cast<std::int32_t>(v);
      else if (directive.len == Directive::Len::Short)
        v = static_cast<short>(v);
      f += "lld";
      n = std::snprintf(buf, sizeof buf, f.c_str(), v);
      break;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      if (arg.kind() != FormatArg::Kind::Signed && arg.kind() != FormatArg::Kind::Unsigned)
        return false;
      unsigned long long v = arg.AsUnsigned();
      if (directive.len == Directive::Len::None || directive.len == Directive::Len::Long)
        v = static_cast<std::uint32_t>(v);
      else if (directive.len == Directive::Len::Short)
        v = static_cast<unsigned short>(v);
      f += "ll";
      f += directive.conv;
      n = std::snprintf(buf, sizeof buf, f.c_str(), v);
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      double v = 0;
      if (arg.kind() == FormatArg::Kind::Real)
        v = arg.AsReal();
      else
        return false;
      f += directive.conv;
      n = std::snprintf(buf, sizeof buf, f.c_str(), v);
      break;
    }
    case 'p': {
      if (arg.kind() != FormatArg::Kind::Pointer) return false;
      n = std::snprintf(buf, sizeof buf, "%016llX",
                        static_cast<unsigned long long>(
                            reinterpret_cast<std::uintptr_t>(arg.AsPointer())));
      break;
    }
    default:
      return false;
  }
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(buf[i]));
  return true;
}

}  // namespace

bool TryFormatWide(std::u16string& out, std::u16string_view format,
                   std::span<const FormatArg> args) {
  out.clear();
  std::size_t next = 0;
  auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char16_t c = format[i];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    if (++i >= format.size()) return false;
    if (format[i] == u'%') {
      out.push_back(u'%');
      continue;
    }
    Directive directive;
    for (; i < format.size(); ++i) {
      const char16_t f = format[i];
      if (f == u'-' || f == u'+' || f == u' ' || f == u'#' || f == u'0') {
        directive.flags.push_back(static_cast<char>(f));
        if (f == u'-') directive.left = true;
        if (f == u'0') directive.zero = true;
      } else {
        break;
      }
    }
    if (directive.flags.size() > 8) return false;
    if (i < format.size() && format[i] == u'*') {
      const FormatArg* a = take();
      if (!a || a->kind() != FormatArg::Kind::Signed) return false;
      long long w = a->AsSigned();
      if (w < 0) {
        directive.left = true;
        directive.flags.push_back('-');
        w = -w;
      }
      directive.width = static_cast<int>(w);
      ++i;
    } else {
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
        directive.width = (directive.width < 0 ? 0 : directive.width) * 10 + (format[i] - u'0');
        if (directive.width > 100000) return false;
        ++i;
      }
    }
    if (i < format.size() && format[i] == u'.') {
      ++i;
      directive.precision = 0;
      if (i < format.size() && format[i] == u'*') {
        const FormatArg* a = take();
        if (!a || a->kind() != FormatArg::Kind::Signed) return false;
        directive.precision = a->AsSigned() < 0 ? -1 : static_cast<int>(a->AsSigned());
        ++i;
      } else {
        while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
          directive.precision = directive.precision * 10 + (format[i] - u'0');
          if (directive.precision > 100000) return false;
          ++i;
        }
      }
    }
    if (i < format.size()) {
      const std::u16string_view rest = format.substr(i);
      if (rest.starts_with(u"I64") || rest.starts_with(u"ll")) {
        directive.len = Directive::Len::LongLong;
        i += rest.starts_with(u"I64") ? 3 : 2;
      } else if (rest.starts_with(u"I32")) {
        i += 3;
      } else if (rest.starts_with(u"hh") || rest.starts_with(u"h")) {
        directive.len = Directive::Len::Short;
        directive.narrow_string = true;
        i += rest.starts_with(u"hh") ? 2 : 1;
      } else if (rest.starts_with(u"l") || rest.starts_with(u"w")) {
        directive.len = Directive::Len::Long;
        i += 1;
      } else if (rest.starts_with(u"z") || rest.starts_with(u"I") || rest.starts_with(u"j")) {
        directive.len = Directive::Len::Size;
        i += 1;
      }
    }
    if (i >= format.size()) return false;
    const char16_t conv = format[i];
    if (conv > 0x7F) return false;
    directive.conv = static_cast<char>(conv);
    switch (directive.conv) {
      case 's':
      case 'S': {
        const FormatArg* a = take();
        if (!a) return false;
        std::u16string text;
        if (a->kind() == FormatArg::Kind::Wide)
          text = std::u16string(a->AsWide());
        else if (a->kind() == FormatArg::Kind::Narrow)
          text = FromAnsi(a->AsNarrow());
        else
          return false;
        const bool want_narrow = directive.conv == 'S' || directive.narrow_string;
        if (want_narrow != (a->kind() == FormatArg::Kind::Narrow)) return false;
        if (directive.precision >= 0 && text.size() > static_cast<std::size_t>(directive.precision))
          text.resize(static_cast<std::size_t>(directive.precision));
        Pad(out, text, directive);
        break;
      }
      case 'c':
      case 'C': {
        const FormatArg* a = take();
        if (!a || (a->kind() != FormatArg::Kind::Signed && a->kind() != FormatArg::Kind::Unsigned))
          return false;
        const char16_t ch = static_cast<char16_t>(a->AsUnsigned());
        Pad(out, std::u16string_view(&ch, 1), directive);
        break;
      }
      default: {
        const FormatArg* a = take();
        if (!a || !FormatNumber(out, directive, *a)) return false;
        break;
      }
    }
  }
  return next == args.size();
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
