// The nineteen table converters of "-c": each rewrites the 8-bit text columns
// of one table so that they hold the UTF-8 bytes of the text they hold now,
// recording every converted row in ConvertData. All of them run from one
// description per table (TableConversion); the statements and messages are built
// from it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

class CODBCQuery;

// The most records each converter handles in this run; 0 or less: no limit.
extern std::int32_t MaxRecords;

// A text column of a converted table. `capacity` is the most characters read
// into its fixed buffer (0 for a long column, read whole); `cut` the most
// characters its re-encoded text keeps in the batched converters (0: not cut).
struct ConverterColumn {
  std::u16string_view name;        // as selected
  std::u16string_view write_name;  // as updated, when it is spelt otherwise
  int capacity = 0;
  int cut = 0;
};

// How a batched converter names its work in its messages.
struct BatchTexts {
  std::u16string_view list;   // "ticketList"
  std::u16string_view query;  // "Tickets"
  bool key_in_odbc_error;     // "Failed to convert ...ID: [%d] ODBC Error: [%s]."
};

struct TableConversion {
  int data_type;
  std::u16string_view converter;  // "ConvertGroups"
  std::u16string_view table;
  std::u16string_view key;
  std::span<const ConverterColumn> columns;  // Read columns first, then Long ones
  std::u16string_view noun;
  const BatchTexts* batch = nullptr;         // set for the batched converters
};

// The nineteen descriptions, by DataTypeID (1 to 19).
std::span<const TableConversion> TableConversions();
const TableConversion& ConverterFor(int data_type);

// The statements of one converter.
std::u16string CountStatement(const TableConversion& conversion);
// The read of one batch in key order: the first (`after_key` false) from
// the start, each later one after the last key read (two `?` markers, both
// that key).
std::u16string ReadStatement(const TableConversion& conversion, int top, bool after_key);
std::u16string WriteStatement(const TableConversion& conversion);
std::u16string RecordStatement(const TableConversion& conversion);

// The text's UTF-8 bytes, each read back as one character of the ANSI code
// page: written to an 8-bit column through a wide parameter, the column holds
// exactly the UTF-8 bytes of `text`.
std::u16string ReencodeAsUtf8(std::u16string_view text);

// A re-encoded text cut to at most `max_characters`, at the end of the last
// whole UTF-8 sequence within them, so the bytes stored stay valid UTF-8.
std::u16string CutReencoded(std::u16string_view reencoded, std::size_t max_characters);

// Runs one converter: 0 when done or nothing to do, 1 when it failed. A
// database error that the converter does not handle is thrown on.
int RunConverter(CODBCQuery& query, const TableConversion& conversion);

int ConvertTickets(CODBCQuery& query);
int ConvertInboundMessages(CODBCQuery& query);
int ConvertOutboundMessages(CODBCQuery& query);
int ConvertAttachments(CODBCQuery& query);
int ConvertContacts(CODBCQuery& query);
int ConvertPersonalData(CODBCQuery& query);
int ConvertAgents(CODBCQuery& query);
int ConvertGroups(CODBCQuery& query);
int ConvertSignatures(CODBCQuery& query);
int ConvertRoutingRules(CODBCQuery& query);
int ConvertProcessingRules(CODBCQuery& query);
int ConvertTicketBoxes(CODBCQuery& query);
int ConvertTicketCategories(CODBCQuery& query);
int ConvertFolders(CODBCQuery& query);
int ConvertSRs(CODBCQuery& query);
int ConvertSRCats(CODBCQuery& query);
int ConvertContactGroups(CODBCQuery& query);
int ConvertTicketNotes(CODBCQuery& query);
int ConvertContactNotes(CODBCQuery& query);
