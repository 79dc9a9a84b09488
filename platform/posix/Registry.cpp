// The registry service over a registry file in the registry editor's export
// format. The file is parsed on every call, so what another process wrote is
// seen; a write takes an advisory lock, parses again, changes only the lines of
// the values concerned, and replaces the file atomically (temporary file in the
// same folder, flush, rename, flush of the folder), keeping its encoding, line
// ends and everything else. A registry file that is a symbolic link is
// followed once per call: the file it leads to is read, checked, locked and
// replaced, and the link stays as it is.
#include "platform/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/Notice.h"
#include "platform/Text.h"
#include "platform/posix/FileCalls.h"

namespace plat {

namespace {

thread_local std::string g_last_problem;

enum class Encoding { Utf16Le, Utf8Bom, Utf8, Ansi };

struct Value {
  std::u16string key;       // full key path as written in its key line
  std::u16string name;      // empty for the default value '@'
  std::uint32_t type = kRegSz;
  std::vector<std::uint8_t> data;
  std::size_t first_line = 0;  // physical lines this value occupies
  std::size_t last_line = 0;
};

struct Key {
  std::u16string path;
  std::size_t header_line = 0;
  std::size_t last_content_line = 0;  // the header or the key's last value line
};

struct RegFile {
  Encoding encoding = Encoding::Utf8;
  std::u16string line_end = u"\r\n";
  bool final_line_end = true;
  std::vector<std::u16string> lines;
  std::vector<Key> keys;
  std::vector<Value> values;
};

std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = ToLowerAscii(c);
  return out;
}

bool ValidUtf8(const std::string& bytes) {
  const std::u16string decoded = FromUtf8(bytes);
  return decoded.find(u'\uFFFD') == std::u16string::npos || bytes.find("\xEF\xBF\xBD") != std::string::npos;
}

std::u16string Decode(const std::string& bytes, Encoding& enc) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    enc = Encoding::Utf16Le;
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return out;
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    enc = Encoding::Utf8Bom;
    return FromUtf8(std::string_view(bytes).substr(3));
  }
  if (ValidUtf8(bytes)) {
    enc = Encoding::Utf8;
    return FromUtf8(bytes);
  }
  enc = Encoding::Ansi;
  return FromAnsi(bytes);
}

std::string Encode(const std::u16string& text, Encoding enc) {
  switch (enc) {
    case Encoding::Utf16Le: {
      std::string out = "\xFF\xFE";
      out.reserve(2 + text.size() * 2);
      for (const char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
      }
      return out;
    }
    case Encoding::Utf8Bom:
      return "\xEF\xBB\xBF" + ToUtf8(text);
    case Encoding::Utf8:
      return ToUtf8(text);
    case Encoding::Ansi:
      return ToAnsi(text);
  }
  return {};
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == u'\r')) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == u'\r')) s.remove_suffix(1);
  return s;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::vector<std::uint8_t> Utf16Bytes(std::u16string_view s, bool terminate) {
  std::vector<std::uint8_t> out;
  out.reserve(s.size() * 2 + 2);
  for (const char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminate) {
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

// Parses a quoted name or string starting at s[pos] == '"'; pos ends after the
// closing quote. Returns nullopt on a missing closing quote.
std::optional<std::u16string> ParseQuoted(std::u16string_view s, std::size_t& pos) {
  std::u16string out;
  ++pos;
  while (pos < s.size()) {
    const char16_t c = s[pos++];
    if (c == u'"') return out;
    if (c == u'\\' && pos < s.size()) {
      out.push_back(s[pos++]);
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

struct ParseError {
  std::size_t line;
  std::string what;
};

// The registry editor's first line: "Windows Registry Editor Version 5.00" or
// "REGEDIT4", after any blank lines. Leaves i on the line after it.
std::optional<ParseError> ParseHeader(const std::vector<std::u16string>& lines, std::size_t& i) {
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  if (i >= lines.size()) return ParseError{1, "empty file, no registry editor header"};
  const auto header = Trim(lines[i]);
  if (header != u"Windows Registry Editor Version 5.00" && header != u"REGEDIT4")
    return ParseError{i + 1, "first line is not \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\""};
  ++i;
  return std::nullopt;
}

// "[path]": the key that the value lines after it belong to.
std::optional<ParseError> ParseKeyLine(std::u16string_view line, std::size_t i, RegFile& file) {
  if (line.back() != u']' || line.size() < 3) return ParseError{i + 1, "key line without closing bracket"};
  if (line[1] == u'-') return ParseError{i + 1, "key deletion lines are not supported"};
  file.keys.push_back(Key{std::u16string(line.substr(1, line.size() - 2)), i, i});
  return std::nullopt;
}

// `@=` or `"name"=`: the value's name into `v`, and pos past the '=' and the
// blanks after it.
std::optional<ParseError> ParseValueName(std::u16string_view line, std::size_t i, Value& v, std::size_t& pos) {
  pos = 0;
  if (line.front() == u'@') {
    pos = 1;
  } else if (line.front() == u'"') {
    auto name = ParseQuoted(line, pos);
    if (!name) return ParseError{i + 1, "value name without closing quote"};
    v.name = *name;
  } else {
    return ParseError{i + 1, "line is neither a key, a value, a comment nor blank"};
  }
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != u'=') return ParseError{i + 1, "value name without '='"};
  ++pos;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  return std::nullopt;
}

// `"text"`, with `\\` and `\"` escapes: a REG_SZ.
std::optional<ParseError> ParseStringData(std::u16string_view rest, std::size_t i, Value& v) {
  std::size_t p = 0;
  auto text = ParseQuoted(rest, p);
  if (!text) return ParseError{i + 1, "string value without closing quote"};
  if (!Trim(rest.substr(p)).empty()) return ParseError{i + 1, "text after the closing quote"};
  v.type = kRegSz;
  v.data = Utf16Bytes(*text, true);
  return std::nullopt;
}

// `dword:` and 1 to 8 hexadecimal digits: a REG_DWORD, stored little-endian.
std::optional<ParseError> ParseDwordData(std::u16string_view rest, std::size_t i, Value& v) {
  const auto digits = rest.substr(6);
  if (digits.empty() || digits.size() > 8) return ParseError{i + 1, "dword value is not 1 to 8 hex digits"};
  std::uint32_t n = 0;
  for (const char16_t c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return ParseError{i + 1, "dword value is not 1 to 8 hex digits"};
    n = (n << 4) | static_cast<std::uint32_t>(d);
  }
  v.type = kRegDword;
  v.data = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 24)};
  return std::nullopt;
}

// The `(t)` of `hex(t):`, a hexadecimal type number, into v.type (REG_BINARY
// without it); p ends on the ':'.
std::optional<ParseError> ParseHexType(std::u16string_view rest, std::size_t i, Value& v, std::size_t& p) {
  p = 3;
  v.type = kRegBinary;
  if (p < rest.size() && rest[p] == u'(') {
    const auto close = rest.find(u')', p);
    if (close == std::u16string_view::npos) return ParseError{i + 1, "hex type without ')'"};
    std::uint32_t t = 0;
    if (close == p + 1) return ParseError{i + 1, "hex type without a number"};
    for (std::size_t k = p + 1; k < close; ++k) {
      const int d = HexDigit(rest[k]);
      if (d < 0 || t > 0xFFFFFFF) return ParseError{i + 1, "hex type is not a hex number"};
      t = (t << 4) | static_cast<std::uint32_t>(d);
    }
    v.type = t;
    p = close + 1;
  }
  if (p >= rest.size() || rest[p] != u':') return ParseError{i + 1, "hex value without ':'"};
  return std::nullopt;
}

// The bytes' text with its continuation lines: a trailing backslash joins
// the next line. Leaves i on the value's last line.
std::optional<ParseError> JoinContinuedLines(const std::vector<std::u16string>& lines, std::size_t& i,
                                             std::u16string& bytes_text) {
  while (!Trim(bytes_text).empty() && Trim(bytes_text).back() == u'\\') {
    auto t = Trim(bytes_text);
    bytes_text = std::u16string(t.substr(0, t.size() - 1));
    if (++i >= lines.size()) return ParseError{i, "hex value continues past the end of the file"};
    bytes_text += Trim(lines[i]);
  }
  return std::nullopt;
}

// Two-digit bytes separated by commas into v.data.
std::optional<ParseError> ParseHexBytes(std::u16string_view bt, std::size_t i, Value& v) {
  bt = Trim(bt);
  while (!bt.empty()) {
    const auto comma = bt.find(u',');
    const auto item = Trim(bt.substr(0, comma));
    if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0)
      return ParseError{i + 1, "hex value holds something that is not a two-digit byte"};
    v.data.push_back(static_cast<std::uint8_t>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
    if (comma == std::u16string_view::npos) break;
    bt = bt.substr(comma + 1);
    if (Trim(bt).empty()) return ParseError{i + 1, "hex value ends with a comma"};
  }
  return std::nullopt;
}

// `hex:` or `hex(t):` and its bytes, over continuation lines.
std::optional<ParseError> ParseHexData(std::u16string_view rest, const std::vector<std::u16string>& lines,
                                       std::size_t& i, Value& v) {
  std::size_t p = 0;
  if (auto error = ParseHexType(rest, i, v, p)) return error;
  std::u16string bytes_text(rest.substr(p + 1));
  if (auto error = JoinContinuedLines(lines, i, bytes_text)) return error;
  return ParseHexBytes(bytes_text, i, v);
}

// One value line (and its continuation lines) of the key `current`.
std::optional<ParseError> ParseValue(std::u16string_view line, const std::vector<std::u16string>& lines,
                                     std::size_t& i, const Key& current, Value& v) {
  v.key = current.path;
  v.first_line = i;
  std::size_t pos = 0;
  if (auto error = ParseValueName(line, i, v, pos)) return error;
  const std::u16string_view rest = line.substr(pos);
  std::optional<ParseError> error;
  if (rest.starts_with(u"\""))
    error = ParseStringData(rest, i, v);
  else if (rest.starts_with(u"dword:"))
    error = ParseDwordData(rest, i, v);
  else if (rest.starts_with(u"hex"))
    error = ParseHexData(rest, lines, i, v);
  else
    error = ParseError{i + 1, "value data is not a string, dword: or hex: value"};
  if (error) return error;
  v.last_line = i;
  return std::nullopt;
}

// Parses the file's lines into keys and values; returns an error for the first
// line that is not a key line, a value line, a comment or blank.
std::optional<ParseError> Parse(RegFile& file) {
  const auto& lines = file.lines;
  std::size_t i = 0;
  if (auto error = ParseHeader(lines, i)) return error;
  for (; i < lines.size(); ++i) {
    const std::u16string_view line = Trim(lines[i]);
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      if (auto error = ParseKeyLine(line, i, file)) return error;
      continue;
    }
    if (file.keys.empty()) return ParseError{i + 1, "value line before any key line"};
    Key& current = file.keys.back();
    Value v;
    if (auto error = ParseValue(line, lines, i, current, v)) return error;
    current.last_content_line = i;
    file.values.push_back(std::move(v));
  }
  return std::nullopt;
}

enum class LoadResult { Ok, Missing, Unreadable, Malformed };

LoadResult LoadFile(const std::string& path, RegFile& file) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT || errno == ENOTDIR) {
      g_last_problem = "registry file " + path + " does not exist";
      return LoadResult::Missing;
    }
    g_last_problem = "registry file " + path + ": " + std::strerror(errno);
    return LoadResult::Unreadable;
  }
  std::string bytes;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    g_last_problem = "registry file " + path + ": read error";
    return LoadResult::Unreadable;
  }
  const std::u16string text = Decode(bytes, file.encoding);
  // Split into physical lines, remembering the line end in use.
  file.line_end = text.find(u"\r\n") != std::u16string::npos || text.find(u'\n') == std::u16string::npos
                      ? u"\r\n"
                      : u"\n";
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto nl = text.find(u'\n', start);
    if (nl == std::u16string::npos) {
      if (start < text.size()) {
        file.lines.push_back(text.substr(start));
        file.final_line_end = false;
      }
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == u'\r') --end;
    file.lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  if (auto err = Parse(file)) {
    g_last_problem = "registry file " + path + ", line " + std::to_string(err->line) + ": " + err->what;
    return LoadResult::Malformed;
  }
  return LoadResult::Ok;
}

long LoadForKey(const std::string& path, RegFile& file) {
  switch (LoadFile(path, file)) {
    case LoadResult::Ok: return kErrorSuccess;
    case LoadResult::Missing: return kErrorFileNotFound;
    case LoadResult::Unreadable: return kErrorAccessDenied;
    case LoadResult::Malformed: return kErrorBadDb;
  }
  return kErrorBadDb;
}

std::u16string FullPath(std::u16string_view subkey) {
  std::u16string_view s = subkey;
  while (!s.empty() && s.front() == u'\\') s.remove_prefix(1);
  while (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
  std::u16string p = u"HKEY_LOCAL_MACHINE";
  if (!s.empty()) p += u"\\" + std::u16string(s);
  return p;
}

bool KeyExists(const RegFile& file, std::u16string_view path) {
  const std::u16string want = Lower(path);
  for (const auto& k : file.keys) {
    const std::u16string have = Lower(k.path);
    if (have == want || (have.size() > want.size() && have.starts_with(want) && have[want.size()] == u'\\'))
      return true;
  }
  return false;
}

const Value* FindValue(const RegFile& file, std::u16string_view key, std::u16string_view name) {
  const Value* found = nullptr;
  for (const auto& v : file.values) {  // a later line overrides an earlier one, as on import
    if (EqualsIgnoreCaseAscii(v.key, key) && EqualsIgnoreCaseAscii(v.name, name)) found = &v;
  }
  return found;
}

std::u16string EscapeQuoted(std::u16string_view s) {
  std::u16string out = u"\"";
  for (const char16_t c : s) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  out.push_back(u'"');
  return out;
}

// A string the line form can carry: terminated once at its end, with no line
// breaks or other control characters inside.
bool FitsLineForm(const std::vector<std::uint8_t>& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const std::size_t chars = data.size() / 2;
  for (std::size_t i = 0; i < chars; ++i) {
    const char16_t c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (i + 1 == chars) return c == 0;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return false;
}

// The value's lines as the registry editor writes them: hex lists wrapped with
// a trailing backslash before 80 columns, continuation lines indented by two.
std::vector<std::u16string> Serialise(std::u16string_view name, std::uint32_t type,
                                      const std::vector<std::uint8_t>& data) {
  std::u16string head = name.empty() ? u"@=" : EscapeQuoted(name) + u"=";
  if (type == kRegSz && FitsLineForm(data)) {
    std::u16string text;
    for (std::size_t i = 0; i + 2 < data.size(); i += 2)
      text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return {head + EscapeQuoted(text)};
  }
  if (type == kRegDword && data.size() == 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x",
                  static_cast<unsigned>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                        (static_cast<unsigned>(data[3]) << 24)));
    return {head + FromUtf8(buf)};
  }
  std::u16string prefix;
  if (type == kRegBinary) {
    prefix = u"hex:";
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", type);
    prefix = FromUtf8(buf);
  }
  std::vector<std::u16string> out;
  std::u16string line = head + prefix;
  static const char16_t* kDigits = u"0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    const bool last = i + 1 == data.size();
    std::u16string item{kDigits[data[i] >> 4], kDigits[data[i] & 15]};
    if (!last) item.push_back(u',');
    if (line.size() + item.size() > 77 && !last) {
      line += item + u"\\";
      out.push_back(line);
      line = u"  ";
    } else {
      line += item;
    }
  }
  out.push_back(line);
  return out;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

long WriteFailure(int error) { return error == ENOSPC || error == EDQUOT ? kErrorDiskFull : kErrorAccessDenied; }

// Holds back the signals that end a process while the temporary copy exists, so
// that an interrupted write leaves either the old file or the new one and never
// a copy of the file (with its protected values) beside it. They are delivered
// once the copy is renamed or removed.
class SignalsHeldBack {
 public:
  SignalsHeldBack() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGXFSZ, SIGXCPU,
                          SIGTSTP, SIGVTALRM, SIGPROF})
      sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

 private:
  sigset_t old_;
};

// Removes the replacement files that writers killed outright (SIGKILL, a power
// cut) left beside `path`: "<file name>.XXXXXX" as mkstemp names them. Called
// with the registry lock held, when no other writer can have one open.
void RemoveStaleReplacements(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string prefix = path.substr(path.rfind('/') + 1) + ".";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool generated = true;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
      generated = generated && std::isalnum(static_cast<unsigned char>(name[i]));
    if (generated) unlink((folder + "/" + name).c_str());
  }
  closedir(dir);
}

// Flushes the folder of `path` after a rename into it, so that a power cut
// cannot bring the old file back. The file is replaced already; a failure is
// told and the write counts as done.
void SyncFolder(const std::string& path) {
  const std::string folder = FolderOf(path);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int error = fd < 0 || fs::Sync(fd, folder) != 0 ? errno : 0;
  if (fd >= 0) close(fd);
  if (error != 0)
    Notice("registry file " + path + ": the file was replaced, but flushing its folder " + folder +
           " failed: " + std::strerror(error) + "; a power cut before the system writes the folder out may bring back "
           "the file's earlier contents");
}

// Writes the lines to a temporary file beside `path` and renames it over it.
long WriteAtomically(const std::string& path, const RegFile& file) {
  std::u16string text;
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    text += file.lines[i];
    if (i + 1 < file.lines.size() || file.final_line_end) text += file.line_end;
  }
  const std::string bytes = Encode(text, file.encoding);
  const SignalsHeldBack held_back;
  RemoveStaleReplacements(path);
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    const int error = errno;
    g_last_problem = "registry file " + path + ": cannot create the replacement file in the folder " +
                     FolderOf(path) + ": " + std::strerror(error);
    return WriteFailure(error);
  }
  // The replacement keeps the file's owner (where this process may set it) and
  // mode, so that a run under one account leaves the file usable for another.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Not permitted: the file now belongs to this process's account.
    }
    fchmod(fd, st.st_mode & 07777);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = fs::Write(fd, bytes.data() + done, bytes.size() - done, path);
    if (w < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      g_last_problem = "registry file " + path + ": writing the replacement file failed: " + std::strerror(error);
      close(fd);
      unlink(tmp.c_str());
      return WriteFailure(error);
    }
    done += static_cast<std::size_t>(w);
  }
  if (fs::Sync(fd, path) != 0) {
    const int error = errno;
    g_last_problem = "registry file " + path + ": flushing the replacement file failed: " + std::strerror(error);
    close(fd);
    unlink(tmp.c_str());
    return WriteFailure(error);
  }
  if (close(fd) != 0) {
    const int error = errno;
    g_last_problem = "registry file " + path + ": flushing the replacement file failed: " + std::strerror(error);
    unlink(tmp.c_str());
    return WriteFailure(error);
  }
  if (fs::Rename(tmp, path) != 0) {
    const int error = errno;
    g_last_problem = "registry file " + path + ": replacing the file failed: " + std::strerror(error);
    unlink(tmp.c_str());
    return WriteFailure(error);
  }
  SyncFolder(path);
  return kErrorSuccess;
}

// The advisory lock on "<registry file>.lock". The lock file is made with the
// registry file's own mode and owner where the process may set them, so that a
// run under another account that may write the registry can use it too; one
// that exists but cannot be opened for writing is opened for reading, which an
// advisory lock works on just as well.
class FileLock {
 public:
  explicit FileLock(const std::string& registry_path) : path_(registry_path + ".lock") {}
  ~FileLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock, waiting for another process at most the allowed time.
  long Acquire(const std::string& registry_path) {
    if (const long rc = OpenLockFile(registry_path); rc != kErrorSuccess) return rc;
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return kErrorSuccess;
    if (errno != EWOULDBLOCK && errno != EINTR) return Refused(errno);
    // Another run's write takes a moment; a wait longer than that is told.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(kRegistryLockWaitSeconds);
    bool told = false;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return kErrorSuccess;
      if (errno != EWOULDBLOCK && errno != EINTR) return Refused(errno);
      if (!told && std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) {
        Notice("waiting up to " + std::to_string(kRegistryLockWaitSeconds) + " seconds for the lock on " + path_ +
               " (registry file " + registry_path + "), which another process holds");
        told = true;
      }
    }
    g_last_problem = "registry file " + registry_path + ": the lock on " + path_ +
                     " is held by another process; gave up after " + std::to_string(kRegistryLockWaitSeconds) +
                     " seconds";
    return kErrorTimeout;
  }

 private:
  long OpenLockFile(const std::string& registry_path) {
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT) {
      struct stat st {};
      const bool known = stat(registry_path.c_str(), &st) == 0;
      fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0 && known) {
        // The registry file's mode (without execute bits) and, where allowed, owner.
        if (fchown(fd_, st.st_uid, st.st_gid) != 0 && fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
          // Not permitted: the lock file keeps this process's account.
        }
        fchmod(fd_, st.st_mode & 0666);
      } else if (fd_ < 0 && errno == EEXIST) {
        fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);  // another process made it meanwhile
      }
    }
    if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
      fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      const int error = errno;
      g_last_problem = "registry file " + registry_path + ": cannot open or create the lock file " + path_ + ": " +
                       std::strerror(error);
      return kErrorAccessDenied;
    }
    return kErrorSuccess;
  }
  long Refused(int error) {
    g_last_problem = "registry file " + path_.substr(0, path_.size() - 5) + ": the lock on " + path_ +
                     " was refused: " + std::strerror(error);
    return kErrorAccessDenied;
  }

  std::string path_;
  int fd_ = -1;
};

// The values of one key, in file order (a later line overrides an earlier one).
std::vector<RegValueData> ValuesOf(const RegFile& file, std::u16string_view key) {
  std::vector<RegValueData> out;
  for (const auto& v : file.values)
    if (EqualsIgnoreCaseAscii(v.key, key)) out.push_back(RegValueData{v.name, v.type, v.data});
  return out;
}

// Replaces the lines of value `name` of `key`, or adds them to the key.
void PutValue(RegFile& file, const std::u16string& key, std::u16string_view name, std::uint32_t type,
              const std::vector<std::uint8_t>& data) {
  std::vector<std::u16string> lines = Serialise(name, type, data);
  const Value* existing = FindValue(file, key, name);
  if (existing) {
    file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(existing->first_line),
                     file.lines.begin() + static_cast<std::ptrdiff_t>(existing->last_line) + 1);
    file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(existing->first_line), lines.begin(),
                      lines.end());
    return;
  }
  const Key* target = nullptr;
  for (const auto& k : file.keys)
    if (EqualsIgnoreCaseAscii(k.path, key)) target = &k;
  if (target) {
    const auto at = file.lines.begin() + static_cast<std::ptrdiff_t>(target->last_content_line) + 1;
    file.lines.insert(at, lines.begin(), lines.end());
    return;
  }
  // The key exists only through a subkey: give it its own key line at the end.
  if (!file.lines.empty() && !Trim(file.lines.back()).empty()) file.lines.push_back(u"");
  file.lines.push_back(u"[" + key + u"]");
  file.lines.insert(file.lines.end(), lines.begin(), lines.end());
  file.final_line_end = true;
}

}  // namespace

std::string RegistryFilePath() {
  const char* env = std::getenv("TESSALY_REGISTRY");
  return env && *env ? std::string(env) : std::string("/etc/corvane-tessaly/registry.reg");
}

std::string LastRegistryProblem() { return g_last_problem; }

namespace {

// The registry file that TESSALY_REGISTRY leads to, symbolic links followed,
// resolved once per call so that the file, its lock, its checks, its
// replacement and its folder are those of one place, and writers through a
// link and through its target share one lock. A path that leads nowhere yet
// stays as given, so that its problem names it.
std::string ResolvedRegistryPath() {
  const std::string given = RegistryFilePath();
  char* real = realpath(given.c_str(), nullptr);
  if (real == nullptr) return given;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace

long RegOpenKey(std::u16string_view subkey, bool full_access, std::unique_ptr<RegKeyHandle>& out) {
  g_last_problem.clear();
  const std::string path = ResolvedRegistryPath();
  RegFile file;
  if (const long rc = LoadForKey(path, file); rc != kErrorSuccess) return rc;
  const std::u16string full = FullPath(subkey);
  if (!KeyExists(file, full)) {
    g_last_problem = "registry file " + path + " holds no key [" + ToUtf8(full) + "]";
    return kErrorFileNotFound;
  }
  if (full_access) {
    // Only where a write can succeed: the file, its folder, the lock.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      g_last_problem = "registry file " + path + " is not writable: " + std::strerror(errno);
      return kErrorAccessDenied;
    }
    const std::string folder = FolderOf(path);
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      g_last_problem = "registry file " + path + ": its folder " + folder +
                       " is not writable (the lock file and the replacement file are made there): " +
                       std::strerror(errno);
      return kErrorAccessDenied;
    }
    FileLock lock(path);
    if (const long rc = lock.Acquire(path); rc != kErrorSuccess) return rc;
  }
  out = std::make_unique<RegKeyHandle>(full, full_access);
  return kErrorSuccess;
}

long RegQueryValue(const RegKeyHandle& key, std::u16string_view name, std::uint32_t& type,
                   std::vector<std::uint8_t>& data) {
  g_last_problem.clear();
  const std::string path = ResolvedRegistryPath();
  RegFile file;
  if (const long rc = LoadForKey(path, file); rc != kErrorSuccess) return rc;
  if (!KeyExists(file, key.path())) {
    g_last_problem = "registry file " + path + " holds no key [" + ToUtf8(key.path()) + "]";
    return kErrorFileNotFound;
  }
  const Value* v = FindValue(file, key.path(), name);
  if (!v) return kErrorFileNotFound;
  type = v->type;
  data = v->data;
  return kErrorSuccess;
}

long RegReadValues(const RegKeyHandle& key, RegKeyValues& out) {
  g_last_problem.clear();
  const std::string path = ResolvedRegistryPath();
  RegFile file;
  if (const long rc = LoadForKey(path, file); rc != kErrorSuccess) return rc;
  if (!KeyExists(file, key.path())) {
    g_last_problem = "registry file " + path + " holds no key [" + ToUtf8(key.path()) + "]";
    return kErrorFileNotFound;
  }
  out = RegKeyValues(ValuesOf(file, key.path()));
  return kErrorSuccess;
}

long RegUpdateValues(const RegKeyHandle& key, const RegUpdate& decide) {
  g_last_problem.clear();
  const std::string path = ResolvedRegistryPath();
  if (!key.writable()) {
    g_last_problem = "registry file " + path + ": the key was opened for reading only";
    return kErrorAccessDenied;
  }
  FileLock lock(path);
  if (const long rc = lock.Acquire(path); rc != kErrorSuccess) return rc;
  // Read again under the lock: what another process stored counts.
  RegFile file;
  if (const long rc = LoadForKey(path, file); rc != kErrorSuccess) return rc;
  if (!KeyExists(file, key.path())) {
    g_last_problem = "registry file " + path + " holds no key [" + ToUtf8(key.path()) + "]";
    return kErrorFileNotFound;
  }
  const std::vector<RegValueData> writes = decide(RegKeyValues(ValuesOf(file, key.path())));
  if (writes.empty()) return kErrorSuccess;
  for (const auto& w : writes) {
    if (w.remove) {
      // Every line of the value, an overridden earlier one too, last first.
      for (auto v = file.values.rbegin(); v != file.values.rend(); ++v) {
        if (!EqualsIgnoreCaseAscii(v->key, key.path()) || !EqualsIgnoreCaseAscii(v->name, w.name)) continue;
        file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(v->first_line),
                         file.lines.begin() + static_cast<std::ptrdiff_t>(v->last_line) + 1);
      }
    } else {
      PutValue(file, key.path(), w.name, w.type, w.data);
    }
    // Line numbers moved: parse the new lines for the next value.
    RegFile reparsed;
    reparsed.lines = std::move(file.lines);
    reparsed.encoding = file.encoding;
    reparsed.line_end = file.line_end;
    reparsed.final_line_end = file.final_line_end;
    if (auto err = Parse(reparsed)) {
      g_last_problem = "registry file " + path + ": the changed file would not read back (line " +
                       std::to_string(err->line) + ": " + err->what + ")";
      return kErrorBadDb;
    }
    file = std::move(reparsed);
  }
  return WriteAtomically(path, file);
}

long RegSetValue(const RegKeyHandle& key, std::u16string_view name, std::uint32_t type,
                 const std::vector<std::uint8_t>& data) {
  return RegUpdateValues(key, [&](const RegKeyValues&) {
    return std::vector<RegValueData>{RegValueData{std::u16string(name), type, data}};
  });
}

}  // namespace plat
