// Writes the fuzzer's seed corpus into a folder: archives of sample tickets in
// the writer releases the decoder tells apart, made by the test archive writer.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/ArchiveSamples.h"
#include "tests/support/ArchiveWriter.h"

using testing_support::AddSampleTicket;
using testing_support::ArchiveWriter;
using testing_support::SampleTicketSize;

namespace {

// The order of the fuzz target's kind list.
int KindPosition(int kind) {
  constexpr int kinds[] = {21, 22, 27, 31, 32, 44, 46, 47, 53, 54, 58, 59, 103};
  for (int i = 0; i < 13; ++i) {
    if (kinds[i] == kind) return i;
  }
  return 0;
}

std::string Inflate(const std::string& block) {
  std::string out(1 << 16, '\0');
  for (;;) {
    uLongf size = static_cast<uLongf>(out.size());
    const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                              reinterpret_cast<const Bytef*>(block.data()), static_cast<uLong>(block.size()));
    if (rc == Z_OK) {
      out.resize(size);
      return out;
    }
    if (rc != Z_BUF_ERROR) throw std::runtime_error("seed block does not inflate");
    out.resize(out.size() * 2);
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  int n = 0;
  // Each archive as it stands, and each of its records in the one-record form
  // of the fuzz target: 'R', the kind's position in the target's list, the
  // writer release, the inflated fields.
  auto write = [&](const ArchiveWriter& w) {
    ArchiveWriter::FileMap map;
    const std::string image = w.Build(&map);
    WriteFile(folder + "/seed-" + std::to_string(++n) + ".arc", image);
    // The whole archive in the record-list form of the restore fuzzer: 'T',
    // then per record its kind's position, its RecordID, the length of its
    // inflated fields (16 bits) and the fields.
    std::string list = "T";
    for (const auto& r : map.records) {
      const std::string fields = Inflate(image.substr(r.blockOffset, static_cast<std::size_t>(r.blockLength)));
      if (fields.size() > 0xFFFF) continue;
      list.push_back(static_cast<char>(KindPosition(r.kind)));
      for (int i = 0; i < 4; ++i) list.push_back(static_cast<char>((static_cast<std::uint32_t>(r.recordId) >> (8 * i)) & 0xFF));
      list.push_back(static_cast<char>(fields.size() & 0xFF));
      list.push_back(static_cast<char>(fields.size() >> 8));
      list += fields;
    }
    WriteFile(folder + "/list-" + std::to_string(n) + ".bin", list);
    for (const auto& r : map.records) {
      std::string record = "R";
      record.push_back(static_cast<char>(KindPosition(r.kind)));
      for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>((w.formatVersion() >> (8 * i)) & 0xFF));
      record += Inflate(image.substr(r.blockOffset, static_cast<std::size_t>(r.blockLength)));
      WriteFile(folder + "/record-" + std::to_string(n) + "-" + std::to_string(r.kind) + "-" +
                    std::to_string(r.recordId) + ".bin",
                record);
    }
  };
  for (std::int32_t version : {0x02000006, 0x02000007, 0x05010000}) {
    ArchiveWriter w(version);
    AddSampleTicket(w, 1, SampleTicketSize{40, 16, 1, 1});
    write(w);
  }
  {
    ArchiveWriter w;  // two tickets, stored without compression
    w.SetCompressionLevel(0);
    AddSampleTicket(w, 1, SampleTicketSize{20, 8, 1, 2});
    AddSampleTicket(w, 2, SampleTicketSize{20, 8, 1, 3});
    write(w);
  }
  {
    ArchiveWriter w;  // a body longer than the reader's first buffer
    AddSampleTicket(w, 3, SampleTicketSize{9000, 4, 1, 4});
    write(w);
  }
  {
    // Ticket 1 with attachments whose locations try to leave their folders.
    using namespace archive;
    ArchiveWriter w;
    AddSampleTicket(w, 1, SampleTicketSize{20, 8, 1, 5});
    OutboundMessageRecord message;
    message.OutboundMessageID = 7;
    message.TicketID.value = 1;
    message.Subject.Set(u"hostile");
    w.Add(message);
    std::int32_t key = 900;
    for (std::u16string_view location : {u"..\\..\\evil.dll", u"/etc/x", u"a.txt:s", u"C:\\w\\x", u"CON.txt", u"a\\.\\b "}) {
      AttachmentRecord attachment;
      attachment.AttachmentID = ++key;
      attachment.AttachmentLocation.Set(location);
      attachment.FileName.Set(location);
      attachment.FileSize.value = 3;
      w.AddAttachment(attachment, "abc");
      OutboundMessageAttachmentRecord link;
      link.OutboundMessageAttachmentID = key;
      link.OutboundMessageID.value = 7;
      link.AttachmentID.value = key;
      w.Add(link);
    }
    write(w);
  }
  write(ArchiveWriter());  // no records at all
  std::printf("%d seed archives and their records in %s\n", n, folder.c_str());
  return 0;
}
