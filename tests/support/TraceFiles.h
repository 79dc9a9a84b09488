// Attachment folders held in memory, for tests and the benchmark: every call
// is written to a trace, files keep the bytes written to them, and files can
// be put in place beforehand so that names collide.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/AttachmentFiles.h"

namespace testing_support {

class TraceFiles final : public archive::AttachmentFiles {
 public:
  // Every call, as "create /attach/in\2009\01\in.dat -> 0".
  std::vector<std::string> trace;
  // The files by path, with their contents.
  std::map<std::u16string, std::string> files;
  std::set<std::u16string> folders{u"/attach/notes", u"/attach/in", u"/attach/out"};

  std::u16string Folder(archive::AttachmentKind kind) override;
  plat::PathKind Examine(const std::u16string& path) override;
  bool CreateFolder(const std::u16string& path) override;
  std::uint32_t CreateNewFile(const std::u16string& path) override;
  bool Write(const unsigned char* data, std::size_t size) override;
  void Close() override;
  void ReportEvent(std::uint32_t code, std::u16string_view text) override;
  void LogLine(std::u16string_view text) override;

 private:
  std::u16string open_;
};

}  // namespace testing_support
