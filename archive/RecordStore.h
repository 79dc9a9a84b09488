// The database side of the record restore: for each of the twelve tables that
// archived records are written back into, the natural-key lookup, the insert
// and the update of one row. DatabaseStore runs them on the shared query
// object; the fuzz target has an in-memory one.
//
// Find binds the record's natural-key columns and, when a row matches, puts
// that row's key into the record's key column and returns true. Add inserts the
// record: with its own key for the tables whose archived key is kept, with a
// new key (stored in the record) for the link tables. Update rewrites the row of
// the record's key and returns the number of rows it changed. A database
// failure is raised as ODBCError_t.
#pragma once

#include "platform/Odbc.h"

#include "archive/TableRecords.h"

namespace archive {

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  virtual bool Find(ContactRecord& record) = 0;
  virtual void Add(ContactRecord& record) = 0;
  virtual SQLLEN Update(ContactRecord& record) = 0;

  virtual bool Find(PersonalDataRecord& record) = 0;
  virtual void Add(PersonalDataRecord& record) = 0;
  virtual SQLLEN Update(PersonalDataRecord& record) = 0;

  virtual bool Find(OutboundMessageRecord& record) = 0;
  virtual void Add(OutboundMessageRecord& record) = 0;
  virtual SQLLEN Update(OutboundMessageRecord& record) = 0;

  virtual bool Find(InboundMessageRecord& record) = 0;
  virtual void Add(InboundMessageRecord& record) = 0;
  virtual SQLLEN Update(InboundMessageRecord& record) = 0;

  virtual bool Find(InboundMessageAttachmentRecord& record) = 0;
  virtual void Add(InboundMessageAttachmentRecord& record) = 0;
  virtual SQLLEN Update(InboundMessageAttachmentRecord& record) = 0;

  virtual bool Find(OutboundMessageAttachmentRecord& record) = 0;
  virtual void Add(OutboundMessageAttachmentRecord& record) = 0;
  virtual SQLLEN Update(OutboundMessageAttachmentRecord& record) = 0;

  virtual bool Find(OutboundMessageContactRecord& record) = 0;
  virtual void Add(OutboundMessageContactRecord& record) = 0;
  virtual SQLLEN Update(OutboundMessageContactRecord& record) = 0;

  virtual bool Find(TicketContactRecord& record) = 0;
  virtual void Add(TicketContactRecord& record) = 0;
  virtual SQLLEN Update(TicketContactRecord& record) = 0;

  virtual bool Find(TicketNoteRecord& record) = 0;
  virtual void Add(TicketNoteRecord& record) = 0;
  virtual SQLLEN Update(TicketNoteRecord& record) = 0;

  virtual bool Find(TicketHistoryRecord& record) = 0;
  virtual void Add(TicketHistoryRecord& record) = 0;
  virtual SQLLEN Update(TicketHistoryRecord& record) = 0;

  virtual bool Find(AttachmentRecord& record) = 0;
  virtual void Add(AttachmentRecord& record) = 0;
  virtual SQLLEN Update(AttachmentRecord& record) = 0;

  virtual bool Find(NoteAttachmentRecord& record) = 0;
  virtual void Add(NoteAttachmentRecord& record) = 0;
  virtual SQLLEN Update(NoteAttachmentRecord& record) = 0;
};

}  // namespace archive
