// Sample archived tickets for tests, the fuzzer's seeds and the benchmark: a
// ticket with its contacts, personal data, messages, notes, history and
// attachments, all records of the thirteen restored tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/ArchiveWriter.h"

namespace testing_support {

struct SampleTicketSize {
  std::size_t bodyChars = 200;        // text of each message body
  std::size_t attachmentBytes = 100;  // contents of each attachment
  int messages = 1;                   // inbound and outbound messages each
  std::uint32_t seed = 1;             // varies the texts and contents
};

SQL_TIMESTAMP_STRUCT SampleTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Adds ticket `ticketId` with two contacts, one personal-data row, the given
// number of inbound and outbound messages (each with an attachment and its
// link), a note with a note attachment, history entries and all link rows. IDs
// are derived from ticketId so that several tickets do not collide. Returns
// the number of records added.
int AddSampleTicket(ArchiveWriter& writer, std::int32_t ticketId, const SampleTicketSize& size = {});

}  // namespace testing_support
