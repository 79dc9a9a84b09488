// Fuzz target: the object restore of ticket 1 run over an archive file
// against the in-memory record store (whose statements fail now and then, as
// a deadlock would) and a file service that only records what it is asked to
// create. A corrupt or hostile archive must give statuses only: no crash, no
// sanitizer finding, no hang, and no file or folder outside the attachment
// folders. The straightforward scans run over the same archive too, and the
// program's restore must match them: the same statements with their
// parameters and results, the same file calls with the same bytes, the same
// status and ID maps.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/AttachmentFiles.h"
#include "archive/RecordRestore.h"
#include "archive/TicketObjects.h"
#include "platform/Text.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/MemoryStore.h"
#include "tests/support/ReferenceRestore.h"

using namespace archive;

namespace {

int InputFile() {
  static const int fd = [] {
    const int f = ::memfd_create("archive", 0);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

[[noreturn]] void Escaped(const char* what, const std::u16string& path) {
  std::fprintf(stderr, "%s outside the attachment folders: %s\n", what, plat::ToUtf8(path).c_str());
  std::abort();
}

// Attachment folders that exist only here. Every path asked for must lie
// inside one of them (the folder itself for a folder), whatever the archive
// says.
class RecordingFiles final : public AttachmentFiles {
 public:
  explicit RecordingFiles(std::size_t seed) : seed_(seed) {}

  // Every call with what it was given and answered.
  std::vector<std::string> trace;

  std::u16string Folder(AttachmentKind kind) override {
    trace.push_back("folder " + std::to_string(static_cast<int>(kind)));
    switch (kind) {
      case AttachmentKind::Note: return u"/attach/notes\\";
      case AttachmentKind::Inbound: return u"/attach/in\\";
      case AttachmentKind::Outbound: break;
    }
    return u"/attach/out\\";
  }
  plat::PathKind Examine(const std::u16string& path) override {
    const std::u16string p = Checked("examined", path, true);
    trace.push_back("examine " + plat::ToUtf8(path));
    if (p == u"/attach/notes" || p == u"/attach/in" || p == u"/attach/out" || folders_.count(p)) {
      return plat::PathKind::Folder;
    }
    return files_.count(p) ? plat::PathKind::Other : plat::PathKind::Missing;
  }
  bool CreateFolder(const std::u16string& path) override {
    folders_.insert(Checked("folder", path, true));
    trace.push_back("mkdir " + plat::ToUtf8(path));
    return true;
  }
  std::uint32_t CreateNewFile(const std::u16string& path) override {
    const std::u16string p = Checked("file", path, false);
    trace.push_back("create " + plat::ToUtf8(path));
    // Some names are taken already, so that the collision names are reached.
    if (files_.count(p) || (std::hash<std::u16string>()(p) ^ seed_) % 4 == 0) return plat::kErrorFileExists;
    files_.insert(p);
    return 0;
  }
  bool Write(const unsigned char* data, std::size_t size) override {
    // The data must be readable, and is compared by its bytes.
    trace.push_back("write " + std::string(reinterpret_cast<const char*>(data), size));
    return true;
  }
  void Close() override { trace.push_back("close"); }
  void ReportEvent(std::uint32_t code, std::u16string_view text) override {
    trace.push_back("event " + std::to_string(code) + " " + plat::ToUtf8(text));
  }
  void LogLine(std::u16string_view text) override { trace.push_back("log " + plat::ToUtf8(text)); }

 private:
  // The path with '/' for '\', checked to lie below one attachment folder.
  static std::u16string Checked(const char* what, const std::u16string& path, bool folderAllowed) {
    std::u16string p = path;
    for (char16_t& c : p) c = c == u'\\' ? u'/' : c;
    while (p.size() > 1 && p.back() == u'/') p.pop_back();
    for (std::u16string_view root : {u"/attach/notes", u"/attach/in", u"/attach/out"}) {
      if (p == root) {
        if (!folderAllowed) Escaped(what, path);
        return p;
      }
      if (p.compare(0, root.size(), root) != 0 || p.size() <= root.size() + 1 || p[root.size()] != u'/') continue;
      std::u16string_view rest = std::u16string_view(p).substr(root.size() + 1);
      if (rest.find(u':') != std::u16string_view::npos) Escaped(what, path);
      std::size_t begin = 0;
      for (;;) {
        const std::size_t end = std::min(rest.find(u'/', begin), rest.size());
        const std::u16string_view part = rest.substr(begin, end - begin);
        if (part.empty() || part == u"." || part == u"..") Escaped(what, path);
        if (end == rest.size()) return p;
        begin = end + 1;
      }
    }
    Escaped(what, path);
  }

  std::size_t seed_;
  std::set<std::u16string> folders_, files_;
};

constexpr int kKinds[] = {kContacts, kPersonalData, kTickets, kOutboundMessages, kInboundMessages,
                          kInboundMessageAttachments, kOutboundMessageAttachments, kOutboundMessageContacts,
                          kTicketContacts, kTicketNotes, kTicketHistory, kAttachments, kNoteAttachments};

// An input that begins with 'T' is a list of records that the test archive
// writer deflates into an archive: per record the kind's position in kKinds,
// its RecordID (32 bits), the length of its fields (16 bits) and the fields.
// Mutations of a deflated block rarely survive its checksum; this form reaches
// the record restores with any field values, locations and keys.
std::string ListArchive(const std::uint8_t* data, std::size_t size) {
  testing_support::ArchiveWriter writer;
  std::size_t at = 1;
  while (at + 7 <= size) {
    const int kind = kKinds[data[at] % std::size(kKinds)];
    const auto id = static_cast<std::int32_t>(data[at + 1] | (data[at + 2] << 8) | (data[at + 3] << 16) |
                                              (std::uint32_t{data[at + 4]} << 24));
    const std::size_t length = std::min<std::size_t>(data[at + 5] | (data[at + 6] << 8), size - at - 7);
    writer.Add(kind, id, testing_support::RecordBytes().Raw(
                             std::string_view(reinterpret_cast<const char*>(data) + at + 7, length)));
    at += 7 + length;
  }
  return writer.Build();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string listed;
  if (size > 0 && data[0] == 'T') {
    listed = ListArchive(data, size);
    data = reinterpret_cast<const std::uint8_t*>(listed.data());
    size = listed.size();
  }
  const int fd = InputFile();
  if (::ftruncate(fd, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  static const std::u16string path = plat::FromUtf8("/proc/self/fd/" + std::to_string(fd));

  // The size cap comes before both restores run, so that both see the same
  // archive.
  {
    ArchiveReader reader;
    if (reader.OpenArchive(path) != ArchiveStatus::Ok) return 0;
    // Inputs that list a great many entries say nothing new and only slow the run.
    std::int64_t entries = 0;
    for (const SectionEntry& s : reader.Directory()) entries += s.RecordCount > 0 ? s.RecordCount : 0;
    if (entries > 400) return 0;
  }

  const std::size_t seed = size;
  struct Outcome {
    int status = 0;
    std::vector<std::string> statements, files;
    std::array<IdMap, kSectionCount> maps{};
    bool keepExisting = true;
  };
  auto run = [&](bool reference) {
    ArchiveReader reader;
    if (reader.OpenArchive(path) != ArchiveStatus::Ok) std::abort();
    testing_support::MemoryStore store;
    store.fail = [seed](int n) { return (static_cast<std::size_t>(n) * 2654435761u + seed) % 11 == 0; };
    RecordingFiles files(seed);
    RestoreContext context(reader, store, files);
    Outcome out;
    out.status = reference ? testing_support::ReferenceRestoreObjectsOfTicket(context, 1)
                           : RestoreObjectsOfTicket(context, 1);
    out.statements = std::move(store.trace);
    out.files = std::move(files.trace);
    out.maps = context.state.maps;
    out.keepExisting = context.state.KeepExisting;
    return out;
  };
  const Outcome reference = run(true);
  const Outcome fast = run(false);
  auto differ = [](const char* what, const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a == b) return;
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    std::fprintf(stderr, "The restore's %s differ from the straightforward scans' at %zu: %s / %s\n", what, i,
                 i < a.size() ? a[i].c_str() : "(end)", i < b.size() ? b[i].c_str() : "(end)");
    std::abort();
  };
  differ("statements", reference.statements, fast.statements);
  differ("file calls", reference.files, fast.files);
  if (reference.status != fast.status || reference.maps != fast.maps || reference.keepExisting != fast.keepExisting) {
    std::fprintf(stderr, "The restore's result %d differs from the straightforward scans' %d (or their ID maps)\n",
                 fast.status, reference.status);
    std::abort();
  }
  return 0;
}
