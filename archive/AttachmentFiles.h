// The outside world of the attachment restore: the attachment folders from the
// settings, the files and folders in them, the product's event service and the
// log. SystemAttachmentFiles (AttachFns.h) is the real one; the fuzz target
// has one that only records what it is asked to create.
//
// Paths are product paths: the folder as the settings give it, ending with a
// backslash, followed by the attachment's location relative to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace archive {

enum class AttachmentKind { Note, Inbound, Outbound };

class AttachmentFiles {
 public:
  virtual ~AttachmentFiles() = default;

  // The folder of this kind of attachment, ending with a backslash. A missing
  // setting raises the settings' failure (which the record restore counts as
  // status 15).
  virtual std::u16string Folder(AttachmentKind kind) = 0;
  virtual plat::PathKind Examine(const std::u16string& path) = 0;
  // Creates one folder whose parent exists.
  virtual bool CreateFolder(const std::u16string& path) = 0;
  // Creates the file as a new one and keeps it open for Write: 0, or the
  // Windows error (80 or 183 when something is there already).
  virtual std::uint32_t CreateNewFile(const std::u16string& path) = 0;
  virtual bool Write(const unsigned char* data, std::size_t size) = 0;
  virtual void Close() = 0;
  // The report of a file that could not be restored; failures are ignored.
  virtual void ReportEvent(std::uint32_t code, std::u16string_view text) = 0;
  virtual void LogLine(std::u16string_view text) = 0;
};

}  // namespace archive
