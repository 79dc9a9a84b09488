// The archived field order of every table record, written down once from the
// archive format for the test archive writer and the layout tests: which column
// each field fills, in which encoding, with which string capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/TableRecords.h"

namespace testing_support {

enum class Encoding { Byte, Int32, Timestamp, String, Text };

// One column of a record, as a field of the archive sees it.
struct ColumnRef {
  Encoding encoding;
  archive::ByteColumn* byte = nullptr;
  archive::IntColumn* int32 = nullptr;
  archive::TimestampColumn* timestamp = nullptr;
  char16_t* chars = nullptr;  // a string column's buffer
  std::size_t capacity = 0;   // and its capacity in characters
  archive::TextColumn* text = nullptr;
};

inline ColumnRef RefOf(archive::ByteColumn& c) { return {Encoding::Byte, &c}; }
inline ColumnRef RefOf(archive::IntColumn& c) { return {Encoding::Int32, nullptr, &c}; }
inline ColumnRef RefOf(archive::TimestampColumn& c) { return {Encoding::Timestamp, nullptr, nullptr, &c}; }
template <std::size_t N>
ColumnRef RefOf(archive::StringColumn<N>& c) {
  return {Encoding::String, nullptr, nullptr, nullptr, c.value, N};
}
inline ColumnRef RefOf(archive::TextColumn& c) {
  return {Encoding::Text, nullptr, nullptr, nullptr, nullptr, 0, &c};
}

template <class Record>
struct LayoutField {
  const char* name;
  Encoding encoding;
  std::size_t capacity;  // strings only
  ColumnRef (*column)(Record&);
  bool since2007 = false;  // archived only by writer release 2.0.0.7 and later
};

template <class Record>
struct RecordLayout {
  std::int32_t Record::*key;
  std::vector<LayoutField<Record>> fields;
};

template <class Record>
const RecordLayout<Record>& LayoutOf();

template <> const RecordLayout<archive::TicketRecord>& LayoutOf();
template <> const RecordLayout<archive::TicketHistoryRecord>& LayoutOf();
template <> const RecordLayout<archive::TicketContactRecord>& LayoutOf();
template <> const RecordLayout<archive::TicketNoteRecord>& LayoutOf();
template <> const RecordLayout<archive::ContactRecord>& LayoutOf();
template <> const RecordLayout<archive::PersonalDataRecord>& LayoutOf();
template <> const RecordLayout<archive::OutboundMessageRecord>& LayoutOf();
template <> const RecordLayout<archive::InboundMessageRecord>& LayoutOf();
template <> const RecordLayout<archive::AttachmentRecord>& LayoutOf();
template <> const RecordLayout<archive::OutboundMessageAttachmentRecord>& LayoutOf();
template <> const RecordLayout<archive::OutboundMessageContactRecord>& LayoutOf();
template <> const RecordLayout<archive::InboundMessageAttachmentRecord>& LayoutOf();
template <> const RecordLayout<archive::NoteAttachmentRecord>& LayoutOf();

// Calls f with a value-initialised record of each of the thirteen types.
template <class F>
void ForEachRecordType(F&& f) {
  f(archive::TicketRecord{});
  f(archive::TicketHistoryRecord{});
  f(archive::TicketContactRecord{});
  f(archive::TicketNoteRecord{});
  f(archive::ContactRecord{});
  f(archive::PersonalDataRecord{});
  f(archive::OutboundMessageRecord{});
  f(archive::InboundMessageRecord{});
  f(archive::AttachmentRecord{});
  f(archive::OutboundMessageAttachmentRecord{});
  f(archive::OutboundMessageContactRecord{});
  f(archive::InboundMessageAttachmentRecord{});
  f(archive::NoteAttachmentRecord{});
}

}  // namespace testing_support
