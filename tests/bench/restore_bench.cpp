// The object restore of one ticket from a large archive, against (a) one
// sequential inflate pass over the blocks that the restore needs (every block
// of the sections whose scans test a field of the record, and the ticket's own
// contacts and attachments) and (b) the straightforward scans, which inflate
// their section once per parent. Both restores talk to the same in-memory
// record store and write the same five attachment files into the build folder.
// At the end the program prints the ratios of the medians and the spread, and
// the peak memory of the restore counted by its own allocation hook against
// its bound: 16 bytes per index entry, plus the maps (16 bytes per candidate),
// plus the largest block's compressed and inflated sizes, plus 1 MiB.
//
// The archive (at least 1 GiB) is written into the build folder first, after
// a check of the free space, and deleted at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "archive/AttachFns.h"
#include "archive/RecordLayouts.h"
#include "archive/TicketObjects.h"
#include "platform/Text.h"
#include "tests/support/ArchiveSamples.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/MemoryStore.h"
#include "tests/support/ReferenceRestore.h"

// Live and peak bytes of every allocation of the program.
namespace {
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void* Counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t live = gLive += malloc_usable_size(p);
  std::size_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void Uncounted(void* p) {
  if (p == nullptr) return;
  gLive -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return Counted(size); }
void* operator new[](std::size_t size) { return Counted(size); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }

using namespace archive;
using namespace testing_support;

namespace {

constexpr std::uint64_t kMinimumSize = 1ull << 30;
constexpr std::int32_t kTicket = 1501;  // in the middle of the archive
constexpr std::int32_t kBase = kTicket * 100;

const std::string kFolder = QUILLET_BENCH_DIR;
const std::string kArchive = kFolder + "/restore-bench.arc";
const std::string kAttachmentFolder = kFolder + "/restore-bench-attachments";

// The real files, in folders of the build folder.
class BenchFiles final : public AttachmentFiles {
 public:
  std::u16string Folder(AttachmentKind kind) override {
    const char* name = kind == AttachmentKind::Note ? "notes" : kind == AttachmentKind::Inbound ? "in" : "out";
    return plat::FromUtf8(kAttachmentFolder + "/" + name + "\\");
  }
  plat::PathKind Examine(const std::u16string& path) override { return files_.Examine(path); }
  bool CreateFolder(const std::u16string& path) override { return files_.CreateFolder(path); }
  std::uint32_t CreateNewFile(const std::u16string& path) override { return files_.CreateNewFile(path); }
  bool Write(const unsigned char* data, std::size_t size) override { return files_.Write(data, size); }
  void Close() override { files_.Close(); }
  void ReportEvent(std::uint32_t, std::u16string_view) override {}
  void LogLine(std::u16string_view) override {}

 private:
  SystemAttachmentFiles files_;
};

void CheckFreeSpace() {
  struct statvfs fs {};
  if (::statvfs(kFolder.c_str(), &fs) != 0) {
    std::fprintf(stderr, "cannot examine %s\n", kFolder.c_str());
    std::exit(2);
  }
  const std::uint64_t free = std::uint64_t{fs.f_bavail} * fs.f_frsize;
  const std::uint64_t needed = kMinimumSize + (512ull << 20);
  if (free < needed) {
    std::fprintf(stderr, "%s has %llu MiB free; the benchmark needs %llu MiB\n", kFolder.c_str(),
                 static_cast<unsigned long long>(free >> 20), static_cast<unsigned long long>(needed >> 20));
    std::exit(2);
  }
}

// Tickets 1 to n with one or two messages each way; the ticket restored has
// two each way (four message attachments and a note attachment), three
// contacts (one also a recipient) and two notes.
void WriteArchive() {
  std::fprintf(stderr, "Writing %s ...\n", kArchive.c_str());
  ArchiveWriter writer;
  writer.SetCompressionLevel(1);
  int records = 0;
  for (std::int32_t ticket = 1; ticket <= kTicket || writer.Size() < kMinimumSize + (8u << 20); ++ticket) {
    SampleTicketSize shape;
    shape.bodyChars = 500 + (ticket * 7919) % 4000;
    shape.attachmentBytes = 60000 + (ticket * 104729) % 200000;
    shape.messages = ticket == kTicket ? 2 : 1 + ticket % 2;
    shape.seed = static_cast<std::uint32_t>(ticket);
    records += AddSampleTicket(writer, ticket, shape);
    if (ticket == kTicket) {
      ContactRecord contact;
      contact.ContactID = kBase + 5;
      contact.Name.Set(u"Cy Example");
      writer.Add(contact);
      TicketContactRecord link;
      link.TicketContactID = kBase + 5;
      link.TicketID.value = kTicket;
      link.ContactID.value = kBase + 5;
      writer.Add(link);
      TicketNoteRecord note;
      note.TicketNoteID = kBase + 1;
      note.TicketID.value = kTicket;
      note.Note.Set(u"Second note.");
      writer.Add(note);
      records += 3;
    }
  }
  const auto map = writer.WriteTo(kArchive);
  std::fprintf(stderr, "%d records, %llu bytes\n", records, static_cast<unsigned long long>(map.size));
}

struct Block {
  std::uint64_t offset;
  std::int32_t length;
};

struct Needed {
  std::vector<Block> blocks;       // in file order
  std::size_t indexEntries = 0;    // of the sections the restore reads
  std::size_t largestBlock = 0;    // compressed
  std::size_t largestInflated = 0;
};

// The blocks of the sections read whole, and the ticket's contacts and
// attachments.
Needed FindNeeded() {
  ArchiveReader reader;
  if (reader.OpenArchive(plat::FromUtf8(kArchive)) != ArchiveStatus::Ok) std::abort();
  Needed needed;
  const std::set<std::int32_t> contacts{kBase, kBase + 1, kBase + 5};
  const std::set<std::int32_t> attachments{kBase + 70, kBase + 71, kBase + 72, kBase + 73, kBase + 99};
  for (int kind : {kContacts, kPersonalData, kOutboundMessages, kInboundMessages, kInboundMessageAttachments,
                   kOutboundMessageAttachments, kOutboundMessageContacts, kTicketContacts, kTicketNotes,
                   kTicketHistory, kAttachments, kNoteAttachments}) {
    reader.ForEachRecord(kind, [&](const RecordEntry& e) {
      ++needed.indexEntries;
      needed.largestBlock = std::max(needed.largestBlock, static_cast<std::size_t>(e.BlockLength));
      if (reader.ReadBlock(e) != ArchiveStatus::Ok) std::abort();
      needed.largestInflated = std::max(needed.largestInflated, reader.InflatedLength());
      const bool wanted = kind == kContacts ? contacts.count(e.RecordID) != 0
                          : kind == kAttachments ? attachments.count(e.RecordID) != 0
                                                 : true;
      if (wanted) needed.blocks.push_back({e.BlockOffset(), e.BlockLength});
    });
  }
  std::sort(needed.blocks.begin(), needed.blocks.end(),
            [](const Block& a, const Block& b) { return a.offset < b.offset; });
  return needed;
}

const Needed& TheNeeded() {
  static const Needed needed = FindNeeded();
  return needed;
}

// (a) Read and inflate each needed block once, in file order, into one reused
// buffer.
void InflatePass(benchmark::State& state) {
  const Needed& needed = TheNeeded();
  const int fd = ::open(kArchive.c_str(), O_RDONLY);
  std::vector<unsigned char> in, out(1 << 16);
  std::uint64_t inflated = 0;
  for (auto _ : state) {
    inflated = 0;
    for (const Block& b : needed.blocks) {
      in.resize(static_cast<std::size_t>(b.length));
      if (::pread(fd, in.data(), in.size(), static_cast<off_t>(b.offset)) != static_cast<ssize_t>(in.size())) {
        std::abort();
      }
      z_stream s{};
      s.next_in = in.data();
      s.avail_in = static_cast<uInt>(in.size());
      inflateInit(&s);
      std::size_t produced = 0;
      for (;;) {
        s.next_out = out.data() + produced;
        s.avail_out = static_cast<uInt>(out.size() - produced);
        const int rc = inflate(&s, Z_FINISH);
        produced = out.size() - s.avail_out;
        if (rc == Z_STREAM_END) break;
        if (s.avail_out != 0) std::abort();
        out.resize(out.size() * 2);
      }
      inflateEnd(&s);
      inflated += produced;
      benchmark::DoNotOptimize(out.data());
    }
  }
  ::close(fd);
  state.counters["blocks"] = static_cast<double>(needed.blocks.size());
  state.counters["MiB"] = static_cast<double>(inflated) / (1 << 20);
}

struct Result {
  int status = -1;
  std::vector<std::string> statements;
  std::size_t files = 0;
};

// One restore of the ticket into a fresh store and fresh attachment folders.
template <class Restore>
Result RunRestore(Restore restore) {
  ArchiveReader reader;
  if (reader.OpenArchive(plat::FromUtf8(kArchive)) != ArchiveStatus::Ok) std::abort();
  MemoryStore store;
  BenchFiles files;
  RestoreContext context(reader, store, files);
  Result result;
  result.status = restore(context, kTicket);
  result.statements = std::move(store.trace);
  return result;
}

std::size_t ClearAttachments() {
  std::error_code error;
  const std::size_t count = std::filesystem::exists(kAttachmentFolder)
                                ? static_cast<std::size_t>(std::count_if(
                                      std::filesystem::recursive_directory_iterator(kAttachmentFolder),
                                      std::filesystem::recursive_directory_iterator(),
                                      [](const auto& e) { return e.is_regular_file(); }))
                                : 0;
  std::filesystem::remove_all(kAttachmentFolder, error);
  // The three attachment folders are there, empty, as the product keeps them.
  for (const char* name : {"notes", "in", "out"}) std::filesystem::create_directories(kAttachmentFolder + "/" + name);
  return count;
}

template <class Restore>
void TimeRestore(benchmark::State& state, Restore restore) {
  Result result;
  for (auto _ : state) {
    state.PauseTiming();
    ClearAttachments();
    state.ResumeTiming();
    result = RunRestore(restore);
  }
  const std::size_t files = ClearAttachments();
  if (result.status != 0 || files != 5) {
    std::fprintf(stderr, "status %d, %zu files\n", result.status, files);
    state.SkipWithError("the restore did not restore the ticket with its five files");
  }
  state.counters["statements"] = static_cast<double>(result.statements.size());
}

void OnePassRestore(benchmark::State& state) { TimeRestore(state, RestoreObjectsOfTicket); }
void StraightforwardScans(benchmark::State& state) { TimeRestore(state, ReferenceRestoreObjectsOfTicket); }

class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration) times_[name].push_back(run.GetAdjustedRealTime());
      if (run.aggregate_name == "median") median_[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Median(const std::string& name) const {
    const auto it = median_.find(name);
    return it == median_.end() ? 0 : it->second;
  }
  std::pair<double, double> Range(const std::string& name) const {
    const auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return {0, 0};
    return {*std::min_element(it->second.begin(), it->second.end()),
            *std::max_element(it->second.begin(), it->second.end())};
  }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> median_;
};

}  // namespace

BENCHMARK(InflatePass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(OnePassRestore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(StraightforwardScans)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CheckFreeSpace();
  WriteArchive();
  {
    // The page cache is warmed by the look-up of the needed blocks and by one
    // restore of each kind; both restores must agree.
    const Needed& needed = TheNeeded();
    ClearAttachments();
    const Result fast = RunRestore(RestoreObjectsOfTicket);
    const std::size_t fastFiles = ClearAttachments();
    const Result reference = RunRestore(ReferenceRestoreObjectsOfTicket);
    const std::size_t referenceFiles = ClearAttachments();
    if (fast.status != reference.status || fast.statements != reference.statements || fastFiles != referenceFiles) {
      std::fprintf(stderr, "the two restores differ\n");
      std::remove(kArchive.c_str());
      return 1;
    }
    // Peak memory of one restore, from the live bytes before it.
    gPeak = gLive.load();
    const std::size_t before = gLive.load();
    RunRestore(RestoreObjectsOfTicket);
    const std::size_t peak = gPeak.load() - before;
    ClearAttachments();
    const std::size_t bound = 16 * needed.indexEntries + 16 * needed.indexEntries + needed.largestBlock +
                              needed.largestInflated + (1u << 20);
    std::printf("index entries %zu, largest block %zu bytes (%zu inflated), %zu needed blocks\n",
                needed.indexEntries, needed.largestBlock, needed.largestInflated, needed.blocks.size());
    std::printf("peak memory of the restore: %zu bytes; bound %zu bytes (%.2f of it)\n", peak, bound,
                static_cast<double>(peak) / static_cast<double>(bound));
  }
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double pass = reporter.Median("InflatePass");
  const double fast = reporter.Median("OnePassRestore");
  const double scans = reporter.Median("StraightforwardScans");
  if (pass > 0 && fast > 0 && scans > 0) {
    const auto [passLow, passHigh] = reporter.Range("InflatePass");
    const auto [fastLow, fastHigh] = reporter.Range("OnePassRestore");
    const auto [scansLow, scansHigh] = reporter.Range("StraightforwardScans");
    std::printf("one-pass restore / inflate pass: %.3f (medians of five; restore %.1f to %.1f ms, pass %.1f to %.1f ms)\n",
                fast / pass, fastLow, fastHigh, passLow, passHigh);
    std::printf("straightforward scans / one-pass restore: %.1f (scans %.0f to %.0f ms)\n", scans / fast, scansLow,
                scansHigh);
  }
  benchmark::Shutdown();
  std::remove(kArchive.c_str());
  std::filesystem::remove_all(kAttachmentFolder);
  return 0;
}
