// The record restore's database side on the shared query object: the
// natural-key lookups, and the table records' own inserts and updates.
#pragma once

#include "archive/RecordStore.h"

class CODBCQuery;

namespace archive {

class DatabaseStore final : public RecordStore {
 public:
  explicit DatabaseStore(CODBCQuery& query) : query_(query) {}

  bool Find(ContactRecord& record) override;
  void Add(ContactRecord& record) override;
  SQLLEN Update(ContactRecord& record) override;

  bool Find(PersonalDataRecord& record) override;
  void Add(PersonalDataRecord& record) override;
  SQLLEN Update(PersonalDataRecord& record) override;

  bool Find(OutboundMessageRecord& record) override;
  void Add(OutboundMessageRecord& record) override;
  SQLLEN Update(OutboundMessageRecord& record) override;

  bool Find(InboundMessageRecord& record) override;
  void Add(InboundMessageRecord& record) override;
  SQLLEN Update(InboundMessageRecord& record) override;

  bool Find(InboundMessageAttachmentRecord& record) override;
  void Add(InboundMessageAttachmentRecord& record) override;
  SQLLEN Update(InboundMessageAttachmentRecord& record) override;

  bool Find(OutboundMessageAttachmentRecord& record) override;
  void Add(OutboundMessageAttachmentRecord& record) override;
  SQLLEN Update(OutboundMessageAttachmentRecord& record) override;

  bool Find(OutboundMessageContactRecord& record) override;
  void Add(OutboundMessageContactRecord& record) override;
  SQLLEN Update(OutboundMessageContactRecord& record) override;

  bool Find(TicketContactRecord& record) override;
  void Add(TicketContactRecord& record) override;
  SQLLEN Update(TicketContactRecord& record) override;

  bool Find(TicketNoteRecord& record) override;
  void Add(TicketNoteRecord& record) override;
  SQLLEN Update(TicketNoteRecord& record) override;

  bool Find(TicketHistoryRecord& record) override;
  void Add(TicketHistoryRecord& record) override;
  SQLLEN Update(TicketHistoryRecord& record) override;

  bool Find(AttachmentRecord& record) override;
  void Add(AttachmentRecord& record) override;
  SQLLEN Update(AttachmentRecord& record) override;

  bool Find(NoteAttachmentRecord& record) override;
  void Add(NoteAttachmentRecord& record) override;
  SQLLEN Update(NoteAttachmentRecord& record) override;

 private:
  CODBCQuery& query_;
};

}  // namespace archive
