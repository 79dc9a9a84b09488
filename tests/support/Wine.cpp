#include "tests/support/Wine.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/Text.h"

namespace testing_support {
namespace {

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  throw std::runtime_error(name + " is not installed (scripts/setup installs Wine)");
}

std::string Utf16LeWithBom(const std::string& utf8) {
  const std::u16string text = plat::FromUtf8(utf8);
  std::string out = "\xFF\xFE";
  for (const char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::string FromUtf16Le(const std::string& bytes) {
  std::size_t at = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' ? 2 : 0;
  std::u16string text;
  for (; at + 1 < bytes.size(); at += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                  (static_cast<unsigned char>(bytes[at + 1]) << 8));
  return plat::ToUtf8(text);
}

constexpr const char* kProductKeyPath = "HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly";

}  // namespace

std::string WineDrivePath(const std::string& linux_path) {
  std::string out = "Z:";
  for (const char c : linux_path) out += c == '/' ? '\\' : c;
  return out;
}

std::string WithoutCarriageReturns(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

WinePrefix& WinePrefix::ForThisProgram() {
  static WinePrefix prefix;
  return prefix;
}

WinePrefix::WinePrefix() {
  const char* templ = std::getenv("QUILLET_WINE_TEMPLATE");
  if (!templ || !*templ) throw std::runtime_error("QUILLET_WINE_TEMPLATE names no Wine prefix template");
  ProcessOptions copy;
  const ProcessResult c = RunProcess("/bin/cp", {"-a", std::string(templ) + "/.", dir_.path()}, copy);
  if (c.exit_code != 0) throw std::runtime_error("copying the Wine prefix template failed: " + c.err);
  env_ = {{"WINEPREFIX", dir_.path()},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  // A persistent wineserver for the program's runs, holding none of the test's pipes.
  ProcessOptions server;
  server.env = env_;
  // The prefix's services (winedevice and the like) start with the first
  // program and stay with the server: start them here, holding none of the
  // test's pipes either, or the first test's output would never end.
  (void)RunProcess("/bin/sh", {"-c", "wineserver -p </dev/null >/dev/null 2>&1; "
                                     "wine cmd /c exit </dev/null >/dev/null 2>&1"}, server);
}

WinePrefix::~WinePrefix() {
  ProcessOptions options;
  options.env = env_;
  (void)RunProcess("/bin/sh", {"-c", "wineserver -k </dev/null >/dev/null 2>&1; wineserver -w"}, options);
}

ProcessResult WinePrefix::Run(const std::string& program, const std::vector<std::string>& args,
                              const ProcessOptions& options) const {
  static const std::string wine = FindOnPath("wine");
  ProcessOptions o = options;
  for (const auto& [name, value] : env_) o.env[name] = value;
  o.unset_env.push_back("DISPLAY");
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  return RunProcess(wine, all, o);
}

void WinePrefix::ImportProductKey(const std::string& registry_text) const {
  // The file's first line, then the removal of the key left by the last run.
  std::string text = registry_text;
  const std::size_t first_line = text.find('\n');
  text.insert(first_line == std::string::npos ? text.size() : first_line + 1,
              std::string("\n[-") + kProductKeyPath + "]\n");
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::string file = dir_ / "import.reg";
  WriteFile(file, Utf16LeWithBom(crlf));
  const ProcessResult r = Run("reg", {"import", WineDrivePath(file)}, ProcessOptions{});
  if (r.exit_code != 0) throw std::runtime_error("wine reg import failed: " + r.out + r.err);
}

std::string WinePrefix::ExportProductKey() const {
  const std::string file = dir_ / "export.reg";
  std::remove(file.c_str());
  const ProcessResult r = Run("reg", {"export", kProductKeyPath, WineDrivePath(file), "/y"}, ProcessOptions{});
  if (r.exit_code != 0 || !FileExists(file)) return "";
  return WithoutCarriageReturns(FromUtf16Le(ReadFile(file)));
}

}  // namespace testing_support
