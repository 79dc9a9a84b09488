// The in-memory attachment folders.
#include "tests/support/TraceFiles.h"

#include "platform/Text.h"

namespace testing_support {

namespace {

// Paths are compared with '/' for '\' and without a trailing separator.
std::u16string Normal(std::u16string path) {
  for (char16_t& c : path) c = c == u'\\' ? u'/' : c;
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

}  // namespace

std::u16string TraceFiles::Folder(archive::AttachmentKind kind) {
  trace.push_back("folder " + std::to_string(static_cast<int>(kind)));
  switch (kind) {
    case archive::AttachmentKind::Note: return u"/attach/notes\\";
    case archive::AttachmentKind::Inbound: return u"/attach/in\\";
    case archive::AttachmentKind::Outbound: break;
  }
  return u"/attach/out\\";
}

plat::PathKind TraceFiles::Examine(const std::u16string& path) {
  const std::u16string p = Normal(path);
  const plat::PathKind kind = folders.count(p)  ? plat::PathKind::Folder
                              : files.count(p) ? plat::PathKind::Other
                                               : plat::PathKind::Missing;
  trace.push_back("examine " + plat::ToUtf8(path) + " -> " + std::to_string(static_cast<int>(kind)));
  return kind;
}

bool TraceFiles::CreateFolder(const std::u16string& path) {
  trace.push_back("mkdir " + plat::ToUtf8(path));
  folders.insert(Normal(path));
  return true;
}

std::uint32_t TraceFiles::CreateNewFile(const std::u16string& path) {
  const std::u16string p = Normal(path);
  const bool taken = files.count(p) || folders.count(p);
  trace.push_back("create " + plat::ToUtf8(path) + (taken ? " -> exists" : " -> 0"));
  if (taken) return plat::kErrorFileExists;
  files[p];
  open_ = p;
  return 0;
}

bool TraceFiles::Write(const unsigned char* data, std::size_t size) {
  trace.push_back("write " + std::to_string(size));
  files[open_].append(reinterpret_cast<const char*>(data), size);
  return true;
}

void TraceFiles::Close() {
  trace.push_back("close");
  open_.clear();
}

void TraceFiles::ReportEvent(std::uint32_t code, std::u16string_view text) {
  trace.push_back("event " + std::to_string(code) + " " + plat::ToUtf8(text));
}

void TraceFiles::LogLine(std::u16string_view text) { trace.push_back("log " + plat::ToUtf8(text)); }

}  // namespace testing_support
