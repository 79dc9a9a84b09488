// Building test resource DLLs with the mingw-w64 tools.
#include "tests/support/ResourceDll.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/Process.h"

namespace testing_support {

namespace {

// The full path of a program found on PATH, or the name itself.
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

}  // namespace

std::string BuildResourceDll(const std::string& dir, const std::string& name,
                             const std::string& rc_text, std::string& error) {
  const std::string rc = dir + "/" + name + ".rc";
  const std::string object = dir + "/" + name + ".res.o";
  const std::string dll = dir + "/" + name;
  WriteFile(rc, rc_text);
  // -c 65001 keeps the script's UTF-8 text intact.
  const ProcessResult compiled = RunProcess(
      OnPath("x86_64-w64-mingw32-windres"), {"-c", "65001", "-i", rc, "-O", "coff", "-o", object}, {});
  if (compiled.exit_code != 0) {
    error = "x86_64-w64-mingw32-windres failed (" + std::to_string(compiled.exit_code) +
            "): " + compiled.err;
    return "";
  }
  const ProcessResult linked = RunProcess(
      OnPath("x86_64-w64-mingw32-gcc"), {"-shared", "-nostdlib", "-Wl,-e,0", "-o", dll, object}, {});
  if (linked.exit_code != 0) {
    error = "x86_64-w64-mingw32-gcc failed (" + std::to_string(linked.exit_code) +
            "): " + linked.err;
    return "";
  }
  return dll;
}

std::string ProductRegistryFile(const std::string& value_lines) {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\r\n" +
         value_lines + "\r\n";
}

}  // namespace testing_support
