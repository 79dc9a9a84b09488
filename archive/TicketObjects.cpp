// The object restore in one pass over the archive's index and small blocks,
// with the scans of the product's order over the entries that match.
#include "archive/TicketObjects.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "archive/AttachmentRestore.h"
#include "archive/RecordLayouts.h"

namespace archive {

namespace {

// How the entries of one kind are matched.
enum class Match {
  RecordId,   // by the entry's RecordID; nothing is inflated beforehand
  Field,      // by an int32 field of the block (from 1), another collected
  TicketOf,   // by the TicketID of the whole decoded message
};

struct KindRule {
  int kind;
  Match match;
  int testField;     // Match::Field
  int collectField;  // Match::Field, 0 when nothing is collected
};

constexpr KindRule kRules[] = {
    {kContacts, Match::RecordId, 0, 0},
    {kPersonalData, Match::Field, 1, 0},
    {kOutboundMessages, Match::TicketOf, 0, 0},
    {kInboundMessages, Match::TicketOf, 0, 0},
    {kInboundMessageAttachments, Match::Field, 1, 2},
    {kOutboundMessageAttachments, Match::Field, 1, 2},
    {kOutboundMessageContacts, Match::Field, 2, 1},
    {kTicketContacts, Match::Field, 1, 2},
    {kTicketNotes, Match::Field, 1, 0},
    {kTicketHistory, Match::Field, 1, 0},
    {kAttachments, Match::RecordId, 0, 0},
    {kNoteAttachments, Match::Field, 1, 2},
};

const KindRule& RuleOf(int kind) {
  for (const KindRule& rule : kRules) {
    if (rule.kind == kind) return rule;
  }
  return kRules[0];  // not reached: every kind restored has its rule
}

// One entry that a scan of its kind can match, under the value it is matched
// on, with the field a collect scan takes from it.
struct Candidate {  // 16 bytes
  std::int32_t key;
  std::uint32_t position;  // in the walk over the kind's sections
  std::int32_t collected;
  bool collectable;
};

static_assert(sizeof(Candidate) == 16 && sizeof(RecordEntry) == 16);

// What the restore knows of one kind after its pass.
struct KindIndex {
  bool built = false;
  std::vector<RecordEntry> entries;  // in walk order, up to the first unreadable one
  int walkStatus = ArchiveStatus::Ok;  // SeekFailed when the walk was cut there
  std::vector<Candidate> candidates;   // ordered by key, then position
  // Block-read status of the last entry (read once, when a scan needs it).
  bool lastRead = false;
  int lastStatus = ArchiveStatus::Ok;
};

class OnePassRestore {
 public:
  OnePassRestore(RestoreContext& context, std::int32_t ticketId)
      : context_(context), reader_(context.reader), ticket_(ticketId) {}

  int Run();

 private:
  KindIndex& Need(int kind);
  void Build(KindIndex& index, const KindRule& rule);
  // The candidates of a kind for a key, in walk order.
  std::pair<const Candidate*, const Candidate*> Matches(const KindIndex& index, std::int32_t key) const;
  // The status a scan of the kind gives when its last matching entry (if any)
  // lies at `lastVisited` and gave `visitedStatus`.
  int ScanStatus(KindIndex& index, std::int64_t lastVisited, int visitedStatus);

  int RestoreScan(int kind, std::int32_t key, std::vector<std::int32_t>* restored = nullptr);
  int CollectScan(int kind, std::int32_t key, std::vector<std::int32_t>& out);
  int RestoreAttachment(std::int32_t attachmentId);
  void RestoreContact(std::int32_t contactId);

  RestoreContext& context_;
  ArchiveReader& reader_;
  std::int32_t ticket_;
  std::array<KindIndex, kSectionCount> kinds_{};
};

// The int32 field number `field` of the block just read.
bool ReadField(ArchiveReader& reader, int field, std::int32_t& value) {
  reader.SetReadPosition(0);
  for (int i = 1; i <= field; ++i) {
    if (reader.ReadInt32(value) != ArchiveStatus::Ok) return false;
  }
  return true;
}

// The matched entry of a restore scan: its block read and its record restored
// with the retry. The status of the block read, else of the record restore.
int RestoreMatchedEntry(RestoreContext& context, const RecordEntry& entry) {
  if (const int read = context.reader.ReadBlock(entry); read != ArchiveStatus::Ok) return read;
  return RestoreRecordWithRetry(context, entry);
}

template <class Message>
bool IsMessageOfTicket(ArchiveReader& reader, const RecordEntry& entry, std::int32_t ticketId) {
  Message message;
  reader.SetReadPosition(0);
  return DecodeRecord(reader, entry.RecordID, message) == ArchiveStatus::Ok && message.TicketID.value == ticketId;
}

KindIndex& OnePassRestore::Need(int kind) {
  KindIndex& index = kinds_[static_cast<std::size_t>(kind)];
  if (!index.built) {
    Build(index, RuleOf(kind));
    index.built = true;
  }
  return index;
}

// The number of entries of the kind's sections that lie within the file, an
// upper bound of what its walk visits.
std::size_t ReadableEntries(const ArchiveReader& reader, int kind) {
  std::uint64_t total = 0;
  for (const SectionEntry& section : reader.Directory()) {
    if (section.Kind != kind || section.RecordCount <= 0) continue;
    const std::uint64_t base = section.IndexOffset();
    const std::uint64_t fitting = base > reader.FileSize() ? 0 : (reader.FileSize() - base) / 16;
    total += std::min<std::uint64_t>(static_cast<std::uint64_t>(section.RecordCount), fitting);
  }
  return static_cast<std::size_t>(total);
}

bool ByKeyThenPosition(const Candidate& a, const Candidate& b) {
  return a.key != b.key ? a.key < b.key : a.position < b.position;
}

void OnePassRestore::Build(KindIndex& index, const KindRule& rule) {
  // Sized once: the index and the candidates take 16 bytes an entry each.
  const std::size_t expected = ReadableEntries(reader_, rule.kind);
  index.entries.reserve(expected);
  index.candidates.reserve(expected);
  index.walkStatus = reader_.ForEachRecord(rule.kind, [&](const RecordEntry& entry) { index.entries.push_back(entry); });
  const auto count = static_cast<std::uint32_t>(index.entries.size());
  for (std::uint32_t position = 0; position < count; ++position) {
    const RecordEntry& entry = index.entries[position];
    if (rule.match == Match::RecordId) {
      index.candidates.push_back({entry.RecordID, position, 0, false});
      continue;
    }
    // Each block of the kind inflated once: its status, and the fields tested.
    const int read = reader_.ReadBlock(entry);
    if (position + 1 == count) {
      index.lastRead = true;
      index.lastStatus = read;
    }
    if (read != ArchiveStatus::Ok) continue;
    if (rule.match == Match::TicketOf) {
      const bool ofTicket = rule.kind == kOutboundMessages
                                ? IsMessageOfTicket<OutboundMessageRecord>(reader_, entry, ticket_)
                                : IsMessageOfTicket<InboundMessageRecord>(reader_, entry, ticket_);
      if (ofTicket) index.candidates.push_back({ticket_, position, 0, false});
      continue;
    }
    std::int32_t key = 0;
    if (!ReadField(reader_, rule.testField, key)) continue;
    std::int32_t collected = 0;
    const bool collectable = rule.collectField != 0 && ReadField(reader_, rule.collectField, collected);
    index.candidates.push_back({key, position, collected, collectable});
  }
  // In place: by key, and within a key in walk order.
  std::sort(index.candidates.begin(), index.candidates.end(), ByKeyThenPosition);
}

std::pair<const Candidate*, const Candidate*> OnePassRestore::Matches(const KindIndex& index,
                                                                      std::int32_t key) const {
  const auto range = std::equal_range(index.candidates.begin(), index.candidates.end(), Candidate{key, 0, 0, false},
                                      [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
  if (range.first == range.second) return {nullptr, nullptr};
  return {&*range.first, &*range.first + (range.second - range.first)};
}

int OnePassRestore::ScanStatus(KindIndex& index, std::int64_t lastVisited, int visitedStatus) {
  // A walk cut at an unreadable entry gives that failure, after the entries
  // before it were dealt with.
  if (index.walkStatus != ArchiveStatus::Ok) return index.walkStatus;
  if (index.entries.empty()) return ArchiveStatus::Ok;
  const auto last = static_cast<std::int64_t>(index.entries.size()) - 1;
  if (lastVisited == last) return visitedStatus;
  // Otherwise the status of the last entry's block read.
  if (!index.lastRead) {
    index.lastStatus = reader_.ReadBlock(index.entries.back());
    index.lastRead = true;
  }
  return index.lastStatus;
}

int OnePassRestore::RestoreScan(int kind, std::int32_t key, std::vector<std::int32_t>* restored) {
  KindIndex& index = Need(kind);
  reader_.SetCurrentKind(kind);
  std::int64_t lastVisited = -1;
  int status = ArchiveStatus::Ok;
  const auto [begin, end] = Matches(index, key);
  for (const Candidate* c = begin; c != end; ++c) {
    const RecordEntry& entry = index.entries[c->position];
    lastVisited = c->position;
    // An entry without data is matched but restores nothing: its status is
    // that of its (failing) block read.
    status = RestoreMatchedEntry(context_, entry);
    if (restored != nullptr && status == ArchiveStatus::Ok) restored->push_back(entry.RecordID);
  }
  return ScanStatus(index, lastVisited, status);
}

int OnePassRestore::CollectScan(int kind, std::int32_t key, std::vector<std::int32_t>& out) {
  KindIndex& index = Need(kind);
  reader_.SetCurrentKind(kind);
  const auto [begin, end] = Matches(index, key);
  for (const Candidate* c = begin; c != end; ++c) {
    if (c->collectable) out.push_back(c->collected);
  }
  return ScanStatus(index, -1, ArchiveStatus::Ok);
}

int OnePassRestore::RestoreAttachment(std::int32_t attachmentId) {
  context_.state.KeepExisting = false;
  KindIndex& index = Need(kAttachments);
  reader_.SetCurrentKind(kAttachments);
  std::int64_t lastVisited = -1;
  int status = ArchiveStatus::Ok;
  const auto [begin, end] = Matches(index, attachmentId);
  for (const Candidate* c = begin; c != end; ++c) {
    lastVisited = c->position;
    status = RestoreAttachmentEntry(context_, index.entries[c->position]);
  }
  return ScanStatus(index, lastVisited, status);
}

void OnePassRestore::RestoreContact(std::int32_t contactId) {
  RestoreScan(kContacts, contactId);
  RestoreScan(kPersonalData, contactId);
}

int OnePassRestore::Run() {
  // Contacts first, then the links that name them.
  std::vector<std::int32_t> contacts;
  CollectScan(kTicketContacts, ticket_, contacts);
  for (std::int32_t contact : contacts) RestoreContact(contact);
  RestoreScan(kTicketContacts, ticket_);

  // Every outbound message before any of its attachments and recipients.
  std::vector<std::int32_t> outbound;
  if (RestoreScan(kOutboundMessages, ticket_, &outbound) == ArchiveStatus::Ok) {
    for (std::int32_t message : outbound) {
      std::vector<std::int32_t> attachments;
      CollectScan(kOutboundMessageAttachments, message, attachments);
      for (std::int32_t attachment : attachments) RestoreAttachment(attachment);
      RestoreScan(kOutboundMessageAttachments, message);

      std::vector<std::int32_t> recipients;
      CollectScan(kOutboundMessageContacts, message, recipients);
      for (std::int32_t contact : recipients) RestoreContact(contact);
      RestoreScan(kOutboundMessageContacts, message);
    }
  }

  std::vector<std::int32_t> inbound;
  if (RestoreScan(kInboundMessages, ticket_, &inbound) == ArchiveStatus::Ok) {
    for (std::int32_t message : inbound) {
      std::vector<std::int32_t> attachments;
      CollectScan(kInboundMessageAttachments, message, attachments);
      for (std::int32_t attachment : attachments) RestoreAttachment(attachment);
      RestoreScan(kInboundMessageAttachments, message);
    }
  }

  std::vector<std::int32_t> notes;
  if (RestoreScan(kTicketNotes, ticket_, &notes) == ArchiveStatus::Ok) {
    for (std::int32_t note : notes) {
      std::vector<std::int32_t> attachments;
      CollectScan(kNoteAttachments, note, attachments);
      for (std::int32_t attachment : attachments) RestoreAttachment(attachment);
      RestoreScan(kNoteAttachments, note);
    }
  }

  // The history last, after the messages its entries may name.
  return RestoreScan(kTicketHistory, ticket_);
}

}  // namespace

int RestoreObjectsOfTicket(RestoreContext& context, std::int32_t ticketId) {
  OnePassRestore restore(context, ticketId);
  return restore.Run();
}

}  // namespace archive
