// The attachment folders from the product's settings, and the real files,
// folders, event service and log behind the attachment restore.
#pragma once

#include <string>

#include "archive/AttachmentFiles.h"
#include "platform/FileSystem.h"

namespace archive {

// The folder of this kind of attachment from the registry, read afresh on
// every call and made to end with a backslash: NoteAttachFolder of the product
// key, InboundAttachFolder or OutboundAttachFolder of its MsgComponent subkey.
// A missing key, a missing or empty value, or one that is not a string raises
// CVantorException (code 1033) with the failure text of that folder.
std::u16string AttachmentFolder(AttachmentKind kind);

class SystemAttachmentFiles final : public AttachmentFiles {
 public:
  std::u16string Folder(AttachmentKind kind) override { return AttachmentFolder(kind); }
  plat::PathKind Examine(const std::u16string& path) override;
  bool CreateFolder(const std::u16string& path) override;
  std::uint32_t CreateNewFile(const std::u16string& path) override;
  bool Write(const unsigned char* data, std::size_t size) override;
  void Close() override;
  void ReportEvent(std::uint32_t code, std::u16string_view text) override;
  void LogLine(std::u16string_view text) override;

 private:
  plat::NewFile file_;
};

}  // namespace archive
