// Running the Windows build (quillet.exe) under Wine in the end-to-end tests:
// one Wine prefix per test program, copied from the template that the test run
// makes once (QUILLET_WINE_TEMPLATE), with Wine's own messages off and no Mono
// or Gecko looked for. The product key is put into Wine's registry afresh for
// every run and read back from it afterwards.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace testing_support {

class WinePrefix {
 public:
  // The prefix of this test program, made at first use; its wineserver is
  // stopped (wineserver -k) and the prefix removed when the program ends.
  static WinePrefix& ForThisProgram();
  ~WinePrefix();

  const std::string& path() const { return dir_.path(); }

  // Runs a Windows program (or a Wine built-in such as "reg") in the prefix.
  ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                    const ProcessOptions& options) const;

  // Replaces the product key with the keys of a registry file's text (the
  // registry editor's format), through `wine reg import`.
  void ImportProductKey(const std::string& registry_text) const;
  // The product key as `wine reg export` gives it, as UTF-8 with LF line ends.
  std::string ExportProductKey() const;

 private:
  WinePrefix();
  TempDir dir_;
  std::map<std::string, std::string> env_;
};

// The Windows form of a Linux path on Wine's drive Z: (Z:\tmp\...).
std::string WineDrivePath(const std::string& linux_path);

// A text with CR LF line ends read as LF.
std::string WithoutCarriageReturns(const std::string& text);

}  // namespace testing_support
