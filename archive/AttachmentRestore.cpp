// Attachment rows and files: the pass over the Attachments sections, the
// record restore of an attachment, the file writer and its naming rules.
#include "archive/AttachmentRestore.h"

#include "archive/RecordLayouts.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"

namespace archive {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The first n units of a text, never ending in half a surrogate pair.
std::u16string CutTo(std::u16string_view text, std::size_t n) {
  if (text.size() <= n) return std::u16string(text);
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return std::u16string(text.substr(0, n));
}

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// The digit of a numbered port name: 1 to 9, or the superscripts one, two and
// three (U+00B9, U+00B2, U+00B3), which Windows reserves as well.
bool IsPortDigit(char16_t c) { return (c >= u'1' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3'; }

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 and LPT1 to LPT9 (with
// the superscript digits too), whatever follows their first dot, with blanks
// before the dot ignored, as Windows reads them.
bool IsDeviceName(std::u16string_view name) {
  std::u16string base(name.substr(0, name.find(u'.')));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& c : base) c = UpperAscii(c);
  if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL" || base == u"CONIN$" ||
      base == u"CONOUT$")
    return true;
  return base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0) &&
         IsPortDigit(base[3]);
}

bool IsUsableName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.back() == u'.' || name.back() == u' ') return false;
  return !IsDeviceName(name);
}

std::u16string TextOf(const char16_t* buffer, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && buffer[n] != 0) ++n;
  return std::u16string(buffer, n);
}

// The writer for the record restore. A retry after a database failure finds
// the file its first attempt wrote for this entry and points the row at it
// again instead of writing a second copy.
int WriteForRecord(RestoreContext& context, std::int32_t archivedKey, AttachmentRecord& record, bool isNote) {
  RestoreState::WrittenFile& written = context.state.written;
  if (context.state.retrying && written.valid && written.recordId == archivedKey) {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    if (const int status = context.reader.ReadFileData(data, size); status != ArchiveStatus::Ok) return status;
    record.AttachmentLocation.Set(written.location);
    context.state.fileDataTaken = true;
    return ArchiveStatus::Ok;
  }
  const int status = WriteAttachmentFile(context, record.AttachmentLocation.value, record.IsInbound.value != 0,
                                         decltype(record.AttachmentLocation)::kCapacity,
                                         record.FileName.View(), isNote);
  if (status == ArchiveStatus::Ok) written = {true, archivedKey, std::u16string(record.AttachmentLocation.View())};
  return status;
}

}  // namespace

bool IsNoteAttachment(const AttachmentRecord& record) { return record.ContentDisposition.View() == u"noteattach"; }

std::u16string CleanFileName(std::u16string_view fileName) {
  std::u16string cleaned;
  for (char16_t c : fileName) {
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) == std::u16string_view::npos) cleaned.push_back(c);
  }
  return cleaned;
}

bool IsConfinedLocation(std::u16string_view location) {
  if (location.empty() || IsSeparator(location.front())) return false;  // empty, root or UNC
  if (location.find(u':') != std::u16string_view::npos) return false;   // drive or stream
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = begin;
    while (end < location.size() && !IsSeparator(location[end])) ++end;
    if (!IsUsableName(location.substr(begin, end - begin))) return false;
    if (end == location.size()) return true;
    begin = end + 1;
  }
}

std::u16string UsableFileName(std::u16string_view cleaned, std::size_t limit) {
  std::u16string name = CutTo(cleaned, limit);
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
  if (name.empty()) name = u"attachment";
  if (IsDeviceName(name)) name = CutTo(u"_" + name, limit);
  return name;
}

std::u16string CollisionName(std::u16string_view name, int n, std::size_t limit) {
  const std::u16string suffix = plat::FormatWide(u"(%d)", n);
  const std::size_t keep = limit > suffix.size() ? limit - suffix.size() : 0;
  return CutTo(name, keep) + suffix;
}

bool CreateFolderPath(AttachmentFiles& files, std::u16string path, std::u16string_view root) {
  if (!path.empty() && IsSeparator(path.back())) path.pop_back();
  switch (files.Examine(path)) {
    case plat::PathKind::Folder: return true;
    case plat::PathKind::Other: return false;
    case plat::PathKind::Missing: break;
  }
  // The attachment folder itself may be created, nothing above it.
  if (path.size() <= root.size()) return path == root && files.CreateFolder(path);
  if (path.compare(0, root.size(), root) != 0 || !IsSeparator(path[root.size()])) return false;
  const std::size_t last = path.find_last_of(u"\\/");
  const bool parentReady = last != std::u16string::npos && last >= 1
                               ? CreateFolderPath(files, path.substr(0, last), root)
                               : true;
  return parentReady && files.CreateFolder(path);
}

int WriteAttachmentFile(RestoreContext& context, char16_t* location, bool isInbound, std::size_t capacity,
                        std::u16string_view fileName, bool isNote) {
  ArchiveReader& reader = context.reader;
  AttachmentFiles& files = context.files;
  const std::u16string cleaned = CleanFileName(fileName);

  // The byte count must fit what the record holds; the position moves past
  // the count now and past the data once the file is dealt with.
  const std::size_t start = reader.ReadPosition();
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (const int status = reader.ReadFileData(data, size); status != ArchiveStatus::Ok) return status;
  const std::size_t end = reader.ReadPosition();
  reader.SetReadPosition(start + 4);
  auto finish = [&](int status) {
    reader.SetReadPosition(end);
    context.state.fileDataTaken = true;
    return status;
  };
  if (size == 0) return finish(ArchiveStatus::Ok);

  const std::size_t limit = capacity - 1;
  const AttachmentKind kind = isNote ? AttachmentKind::Note : isInbound ? AttachmentKind::Inbound
                                                                        : AttachmentKind::Outbound;
  const std::u16string base = UsableFileName(cleaned, limit);
  std::u16string current = TextOf(location, capacity);
  if (!IsConfinedLocation(current)) {
    files.LogLine(plat::FormatWide(
        u"The attachment location %s is outside its attachment folder; the file is written as %s in the folder "
        u"itself.",
        current, base));
    current = base;
    plat::CopyToBuffer(location, capacity, current);
  }

  // The folder setting is read once for each file written.
  std::u16string folder = files.Folder(kind);
  if (folder.empty() || !IsSeparator(folder.back())) folder.push_back(u'\\');
  std::u16string root = folder;
  while (!root.empty() && IsSeparator(root.back())) root.pop_back();
  for (int n = 1;;) {
    const std::u16string path = folder + current;
    if (!CreateFolderPath(files, path.substr(0, path.find_last_of(u"\\/")), root)) {
      return finish(ArchiveStatus::CreateFailed);
    }
    const std::uint32_t error = files.CreateNewFile(path);
    if (error == 0) break;
    if (error != plat::kErrorAlreadyExists && error != plat::kErrorFileExists) {
      return finish(ArchiveStatus::CreateFailed);
    }
    if (n > kMaxCollisionNumber) return finish(ArchiveStatus::CreateFailed);
    current = CollisionName(base, n++, limit);
    if (!IsConfinedLocation(current)) return finish(ArchiveStatus::CreateFailed);
    plat::CopyToBuffer(location, capacity, current);
  }
  const bool written = files.Write(data, size);
  files.Close();
  return finish(written ? ArchiveStatus::Ok : ArchiveStatus::WriteFailed);
}

int RestoreAttachmentRecord(RestoreContext& context, std::int32_t archivedKey) {
  AttachmentRecord record;
  if (const int status = DecodeRecord(context.reader, archivedKey, record); status != ArchiveStatus::Ok) {
    return status;
  }
  const bool isNote = IsNoteAttachment(record);
  if (context.store.Find(record)) {
    if (context.state.KeepExisting) {
      RememberId(context.state, kAttachments, archivedKey, record.AttachmentID);
      return ArchiveStatus::Ok;
    }
    if (const int status = WriteForRecord(context, archivedKey, record, isNote); status != ArchiveStatus::Ok) {
      return status;
    }
    const int status = context.store.Update(record) == 1 ? ArchiveStatus::Ok : ArchiveStatus::NotFound;
    RememberId(context.state, kAttachments, archivedKey, record.AttachmentID);
    return status;
  }
  int status = WriteForRecord(context, archivedKey, record, isNote);
  if (status != ArchiveStatus::Ok && record.AttachmentLocation.View().size() < record.FileName.View().size()) {
    context.files.ReportEvent(kAttachmentRestoreEvent,
                              plat::FormatWide(u"Error restoring attachment [%s]", record.FileName.View()));
    status = ArchiveStatus::Ok;
  }
  // The row is written whether or not its file could be.
  context.store.Add(record);
  RememberId(context.state, kAttachments, archivedKey, archivedKey);
  return status;
}

int RestoreAttachmentEntry(RestoreContext& context, const RecordEntry& entry) {
  ArchiveReader& reader = context.reader;
  if (const int read = reader.ReadBlock(entry); read != ArchiveStatus::Ok) return read;
  AttachmentRecord scratch;
  const int decoded = DecodeRecord(reader, entry.RecordID, scratch);
  const std::size_t dataStart = reader.ReadPosition();
  context.state.fileDataTaken = false;
  const int status = RestoreRecordWithRetry(context, entry);
  // The record restore deals with the file unless it failed before reaching
  // it; then the file is still written from this entry's own data.
  if (decoded != ArchiveStatus::Ok || context.state.fileDataTaken) return status;
  reader.SetReadPosition(dataStart);
  WriteAttachmentFile(context, scratch.AttachmentLocation.value, scratch.IsInbound.value != 0,
                      decltype(scratch.AttachmentLocation)::kCapacity, scratch.FileName.View(),
                      IsNoteAttachment(scratch));
  return status;
}

}  // namespace archive
