// Attachment folders from the registry; files through the platform layer; the
// event report and the log line.
#include "archive/AttachFns.h"

#include <memory>

#include "platform/EventService.h"
#include "platform/Registry.h"
#include "runcontrol/ProgressLog.h"
#include "sharedlib/VantorException.h"

namespace archive {

namespace {

constexpr std::int32_t kFolderMissingCode = 1033;

struct FolderSetting {
  std::u16string_view key;
  std::u16string_view value;
  const char16_t* failure;
  std::int32_t line;  // the line the product's failure record names
};

FolderSetting SettingOf(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::Note:
      return {u"Software\\Halbrook\\Corvane Tessaly", u"NoteAttachFolder",
              u"Error reading Note Attachment folder from registry", 120};
    case AttachmentKind::Inbound:
      return {u"Software\\Halbrook\\Corvane Tessaly\\MsgComponent", u"InboundAttachFolder",
              u"Error reading Inbound Attachment folder from registry", 105};
    case AttachmentKind::Outbound: break;
  }
  return {u"Software\\Halbrook\\Corvane Tessaly\\MsgComponent", u"OutboundAttachFolder",
          u"Error reading Outbound Attachment folder from registry", 90};
}

}  // namespace

std::u16string AttachmentFolder(AttachmentKind kind) {
  const FolderSetting setting = SettingOf(kind);
  std::unique_ptr<plat::RegKeyHandle> key;
  std::u16string folder;
  // An empty value names no folder: taken as missing, so that nothing is
  // written relative to the root of the file system.
  if (plat::RegOpenKey(setting.key, false, key) != plat::kErrorSuccess ||
      plat::RegReadString(*key, setting.value, folder) != plat::kErrorSuccess || folder.empty()) {
    throw CVantorException(kFolderMissingCode, setting.line, __FILE__, setting.failure, u"", 1);
  }
  if (folder.back() != u'\\') folder.push_back(u'\\');
  return folder;
}

plat::PathKind SystemAttachmentFiles::Examine(const std::u16string& path) { return plat::ExaminePath(path); }

bool SystemAttachmentFiles::CreateFolder(const std::u16string& path) { return plat::CreateOneFolder(path); }

std::uint32_t SystemAttachmentFiles::CreateNewFile(const std::u16string& path) { return file_.Create(path); }

bool SystemAttachmentFiles::Write(const unsigned char* data, std::size_t size) { return file_.Write(data, size); }

void SystemAttachmentFiles::Close() { file_.Close(); }

void SystemAttachmentFiles::ReportEvent(std::uint32_t code, std::u16string_view text) {
  plat::ReportServiceEvent(code, text);
}

void SystemAttachmentFiles::LogLine(std::u16string_view text) { ProgressLog::LogLine(text); }

}  // namespace archive
