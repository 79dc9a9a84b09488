// Fuzz target: archive files opened, every record of the sections the restore
// reads walked, inflated and decoded. A corrupt file must give statuses only:
// no crash, no sanitizer finding, no hang.
//
// Two forms of input. Most inputs are an archive file as they stand. An input
// that begins with 'R' is one record: byte 1 picks the kind, bytes 2 to 5 are
// the writer release, the rest are the record's inflated fields, which the
// test archive writer deflates into an archive. Mutations of a deflated block
// rarely survive its checksum, so this form is what reaches the field reads.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/ArchiveReader.h"
#include "archive/RecordLayouts.h"
#include "platform/Text.h"
#include "tests/support/ArchiveWriter.h"

using namespace archive;

namespace {

// The input lives in a memory file, opened by the reader through its /proc name.
int InputFile() {
  static const int fd = [] {
    const int f = ::memfd_create("archive", 0);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

template <class Record>
void Decode(ArchiveReader& reader, std::int32_t id) {
  Record record;
  DecodeRecord(reader, id, record);
}

void DecodeKind(ArchiveReader& reader, int kind, std::int32_t id) {
  switch (kind) {
    case kTickets: Decode<TicketRecord>(reader, id); break;
    case kTicketHistory: Decode<TicketHistoryRecord>(reader, id); break;
    case kTicketContacts: Decode<TicketContactRecord>(reader, id); break;
    case kTicketNotes: Decode<TicketNoteRecord>(reader, id); break;
    case kContacts: Decode<ContactRecord>(reader, id); break;
    case kPersonalData: Decode<PersonalDataRecord>(reader, id); break;
    case kOutboundMessages: Decode<OutboundMessageRecord>(reader, id); break;
    case kInboundMessages: Decode<InboundMessageRecord>(reader, id); break;
    case kOutboundMessageAttachments: Decode<OutboundMessageAttachmentRecord>(reader, id); break;
    case kOutboundMessageContacts: Decode<OutboundMessageContactRecord>(reader, id); break;
    case kInboundMessageAttachments: Decode<InboundMessageAttachmentRecord>(reader, id); break;
    case kNoteAttachments: Decode<NoteAttachmentRecord>(reader, id); break;
    case kAttachments: {
      AttachmentRecord record;
      if (DecodeRecord(reader, id, record) == ArchiveStatus::Ok) {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
        if (reader.ReadFileData(data, size) == ArchiveStatus::Ok && size > 0) {
          // Touch the bytes, so that a view outside the block would be found.
          volatile unsigned char sink = data[0] ^ data[size - 1];
          (void)sink;
        }
      }
      break;
    }
  }
}

constexpr int kKinds[] = {kContacts, kPersonalData, kTickets, kOutboundMessages, kInboundMessages,
                          kInboundMessageAttachments, kOutboundMessageAttachments, kOutboundMessageContacts,
                          kTicketContacts, kTicketNotes, kTicketHistory, kAttachments, kNoteAttachments};

// Blocks inflated per input: a small file can list one block many times over,
// and inflating it each time says nothing new.
constexpr int kBlockBudget = 64;

std::string RecordArchive(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return {};
  const int kind = kKinds[data[1] % std::size(kKinds)];
  const auto version = static_cast<std::int32_t>(data[2] | (data[3] << 8) | (data[4] << 16) |
                                                 (std::uint32_t{data[5]} << 24));
  testing_support::ArchiveWriter writer(version);
  writer.Add(kind, 1, testing_support::RecordBytes().Raw(
                          std::string_view(reinterpret_cast<const char*>(data) + 6, size - 6)));
  return writer.Build();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string wrapped;
  if (size > 0 && data[0] == 'R') {
    wrapped = RecordArchive(data, size);
    data = reinterpret_cast<const std::uint8_t*>(wrapped.data());
    size = wrapped.size();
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

  ArchiveReader reader;
  if (reader.OpenArchive(path) != ArchiveStatus::Ok) return 0;
  int budget = kBlockBudget;
  for (int kind : kKinds) {
    reader.ForEachRecord(kind, [&](const RecordEntry& entry) {
      if (budget <= 0) return;
      --budget;
      if (reader.ReadBlock(entry) == ArchiveStatus::Ok) DecodeKind(reader, kind, entry.RecordID);
    });
    RecordEntry found;
    if (reader.FindRecord(kind, 1, found) == ArchiveStatus::Ok && budget-- > 0 &&
        reader.ReadBlock(found) == ArchiveStatus::Ok) {
      DecodeKind(reader, kind, found.RecordID);
    }
  }
  return 0;
}
