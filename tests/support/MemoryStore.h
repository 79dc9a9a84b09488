// An in-memory database side of the record restore, for tests and the fuzz
// target: rows keep the columns their natural-key lookups compare, inserts
// with a key that is taken fail as SQL Server's primary key does (2627), link
// rows get keys from a per-table counter, and every statement can be made to
// fail (a deadlock, 1205) on a chosen call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/RecordStore.h"

namespace testing_support {

class MemoryStore final : public archive::RecordStore {
 public:
  using Columns = std::map<std::string, std::optional<std::string>>;  // nullopt: NULL
  struct Table {
    std::map<std::int32_t, Columns> rows;
    std::int32_t identity = 0;
  };

  // Statement number n (from 1) fails when the function says so.
  std::function<bool(int n)> fail;
  // Every statement, as "Find Contacts", "Add Contacts 77", "Update Contacts 812".
  std::vector<std::string> statements;
  // The same statements with their parameters and results, as
  // "Find Contacts DateCreated=2008-04-01 00:00:00.537 Name=Ann -> 812" (a time
  // as the datetime column keeps it).
  std::vector<std::string> trace;
  std::map<std::string, Table> tables;

  bool Find(archive::ContactRecord& r) override;
  void Add(archive::ContactRecord& r) override;
  SQLLEN Update(archive::ContactRecord& r) override;
  bool Find(archive::PersonalDataRecord& r) override;
  void Add(archive::PersonalDataRecord& r) override;
  SQLLEN Update(archive::PersonalDataRecord& r) override;
  bool Find(archive::OutboundMessageRecord& r) override;
  void Add(archive::OutboundMessageRecord& r) override;
  SQLLEN Update(archive::OutboundMessageRecord& r) override;
  bool Find(archive::InboundMessageRecord& r) override;
  void Add(archive::InboundMessageRecord& r) override;
  SQLLEN Update(archive::InboundMessageRecord& r) override;
  bool Find(archive::InboundMessageAttachmentRecord& r) override;
  void Add(archive::InboundMessageAttachmentRecord& r) override;
  SQLLEN Update(archive::InboundMessageAttachmentRecord& r) override;
  bool Find(archive::OutboundMessageAttachmentRecord& r) override;
  void Add(archive::OutboundMessageAttachmentRecord& r) override;
  SQLLEN Update(archive::OutboundMessageAttachmentRecord& r) override;
  bool Find(archive::OutboundMessageContactRecord& r) override;
  void Add(archive::OutboundMessageContactRecord& r) override;
  SQLLEN Update(archive::OutboundMessageContactRecord& r) override;
  bool Find(archive::TicketContactRecord& r) override;
  void Add(archive::TicketContactRecord& r) override;
  SQLLEN Update(archive::TicketContactRecord& r) override;
  bool Find(archive::TicketNoteRecord& r) override;
  void Add(archive::TicketNoteRecord& r) override;
  SQLLEN Update(archive::TicketNoteRecord& r) override;
  bool Find(archive::TicketHistoryRecord& r) override;
  void Add(archive::TicketHistoryRecord& r) override;
  SQLLEN Update(archive::TicketHistoryRecord& r) override;
  bool Find(archive::AttachmentRecord& r) override;
  void Add(archive::AttachmentRecord& r) override;
  SQLLEN Update(archive::AttachmentRecord& r) override;
  bool Find(archive::NoteAttachmentRecord& r) override;
  void Add(archive::NoteAttachmentRecord& r) override;
  SQLLEN Update(archive::NoteAttachmentRecord& r) override;

 private:
  void Statement(const std::string& what, const Columns& parameters);
  void Result(const std::string& result) { trace.back() += " -> " + result; }
  // The key of the first row whose columns equal all of `match`; NULL equals nothing.
  bool FindRow(const std::string& table, const Columns& match, std::int32_t& key);
  void AddWithKey(const std::string& table, std::int32_t key, Columns columns);
  std::int32_t AddNew(const std::string& table, Columns columns);
  SQLLEN UpdateRow(const std::string& table, std::int32_t key, Columns columns);

  // Every column of the record an insert or update writes, as the hash of its
  // archived encoding, for the trace.
  template <class Record>
  void Describe(const Record& r);

  int count_ = 0;
  std::string written_;
};

}  // namespace testing_support
