// The natural-key lookups of the record restore: each binds the identifying
// columns of the record as parameters (texts as short text, integers as
// integers, timestamps with their indicators, so that a NULL one matches no
// row) and the record's key as the result column, which a found row fills.
// A stored time is compared as datetime, CAST(? AS datetime): a timestamp
// parameter travels as datetime2, and from compatibility level 130 on SQL
// Server compares a datetime column with a datetime2 exactly, so that a stored
// .003, .007 or .537 (1/300 second ticks) would equal no parameter.
#include "archive/DatabaseStore.h"

#include "sharedlib/CODBCQuery.h"

namespace archive {

namespace {

class Lookup {
 public:
  explicit Lookup(CODBCQuery& query) : query_(query) { query_.Reset(); }

  Lookup& operator()(IntColumn& column) {
    query_.BindIntegerParameter(&column.value);
    return *this;
  }
  template <std::size_t N>
  Lookup& operator()(StringColumn<N>& column) {
    query_.BindShortTextParameter(column.value);
    return *this;
  }
  Lookup& operator()(TimestampColumn& column) {
    query_.BindTimestampParameter(&column.value, &column.indicator);
    return *this;
  }

  // Runs the statement with the key as its one result column: true when a
  // row came back (the key now holds its key).
  bool Into(std::int32_t& key, const char16_t* statement) {
    SQLLEN indicator = 0;
    query_.BindIntegerColumn(&key, &indicator);
    query_.ExecuteDirect(statement);
    return query_.Fetch() == 0;
  }

 private:
  CODBCQuery& query_;
};

}  // namespace

bool DatabaseStore::Find(ContactRecord& r) {
  return Lookup(query_)(r.Name)(r.DateCreated)
      .Into(r.ContactID, u"SELECT ContactID FROM Contacts WHERE Name=? AND DateCreated=CAST(? AS datetime)");
}
void DatabaseStore::Add(ContactRecord& r) { r.InsertWithId(query_); }
SQLLEN DatabaseStore::Update(ContactRecord& r) { return r.Update(query_); }

// A row of an agent is found by the agent, a contact's by the contact.
bool DatabaseStore::Find(PersonalDataRecord& r) {
  if (r.AgentID.value > 0) {
    return Lookup(query_)(r.DataValue)(r.PersonalDataTypeID)(r.AgentID)
        .Into(r.PersonalDataID,
              u"SELECT PersonalDataID FROM PersonalData WHERE DataValue=? AND PersonalDataTypeID=? AND AgentID=?");
  }
  return Lookup(query_)(r.DataValue)(r.PersonalDataTypeID)(r.ContactID)
      .Into(r.PersonalDataID,
            u"SELECT PersonalDataID FROM PersonalData WHERE DataValue=? AND PersonalDataTypeID=? AND ContactID=?");
}
void DatabaseStore::Add(PersonalDataRecord& r) { r.InsertWithId(query_); }
SQLLEN DatabaseStore::Update(PersonalDataRecord& r) { return r.Update(query_); }

bool DatabaseStore::Find(OutboundMessageRecord& r) {
  return Lookup(query_)(r.Subject)(r.TicketID)(r.EmailDateTime)
      .Into(r.OutboundMessageID,
            u"SELECT OutboundMessageID FROM OutboundMessages WHERE Subject=? AND TicketID=? AND "
            u"EmailDateTime=CAST(? AS datetime)");
}
void DatabaseStore::Add(OutboundMessageRecord& r) { r.InsertWithId(query_); }
SQLLEN DatabaseStore::Update(OutboundMessageRecord& r) { return r.Update(query_); }

bool DatabaseStore::Find(InboundMessageRecord& r) {
  return Lookup(query_)(r.Subject)(r.TicketID)(r.DateReceived)
      .Into(r.InboundMessageID,
            u"SELECT InboundMessageID FROM InboundMessages WHERE Subject=? AND TicketID=? AND "
            u"DateReceived=CAST(? AS datetime)");
}
void DatabaseStore::Add(InboundMessageRecord& r) { r.InsertWithId(query_); }
SQLLEN DatabaseStore::Update(InboundMessageRecord& r) { return r.Update(query_); }

bool DatabaseStore::Find(InboundMessageAttachmentRecord& r) {
  return Lookup(query_)(r.InboundMessageID)(r.AttachmentID)
      .Into(r.InboundMessageAttachmentID,
            u"SELECT InboundMessageAttachmentID FROM InboundMessageAttachments WHERE InboundMessageID=? AND "
            u"AttachmentID=?");
}
void DatabaseStore::Add(InboundMessageAttachmentRecord& r) { r.Insert(query_); }
SQLLEN DatabaseStore::Update(InboundMessageAttachmentRecord& r) { return r.Update(query_); }

bool DatabaseStore::Find(OutboundMessageAttachmentRecord& r) {
  return Lookup(query_)(r.OutboundMessageID)(r.AttachmentID)
      .Into(r.OutboundMessageAttachmentID,
            u"SELECT OutboundMessageAttachmentID FROM OutboundMessageAttachments WHERE OutboundMessageID=? AND "
            u"AttachmentID=?");
}
void DatabaseStore::Add(OutboundMessageAttachmentRecord& r) { r.Insert(query_); }
SQLLEN DatabaseStore::Update(OutboundMessageAttachmentRecord& r) { return r.Update(query_); }

bool DatabaseStore::Find(OutboundMessageContactRecord& r) {
  return Lookup(query_)(r.OutboundMessageID)(r.ContactID)
      .Into(r.OutboundMessageContactID,
            u"SELECT OutboundMessageContactID FROM OutboundMessageContacts WHERE OutboundMessageID=? AND "
            u"ContactID=?");
}
void DatabaseStore::Add(OutboundMessageContactRecord& r) { r.Insert(query_); }
SQLLEN DatabaseStore::Update(OutboundMessageContactRecord& r) { return r.Update(query_); }

bool DatabaseStore::Find(TicketContactRecord& r) {
  return Lookup(query_)(r.TicketID)(r.ContactID)
      .Into(r.TicketContactID, u"SELECT TicketContactID FROM TicketContacts WHERE TicketID=? AND ContactID=?");
}
void DatabaseStore::Add(TicketContactRecord& r) { r.Insert(query_); }
SQLLEN DatabaseStore::Update(TicketContactRecord& r) { return r.Update(query_); }

bool DatabaseStore::Find(TicketNoteRecord& r) {
  return Lookup(query_)(r.TicketID)(r.AgentID)(r.DateCreated)
      .Into(r.TicketNoteID, u"SELECT TicketNoteID FROM TicketNotes WHERE TicketID=? AND AgentID=? AND "
                            u"DateCreated=CAST(? AS datetime)");
}
void DatabaseStore::Add(TicketNoteRecord& r) { r.InsertWithId(query_); }
SQLLEN DatabaseStore::Update(TicketNoteRecord& r) { return r.Update(query_); }

bool DatabaseStore::Find(TicketHistoryRecord& r) {
  return Lookup(query_)(r.TicketID)(r.DateTime)(r.TicketActionID)
      .Into(r.TicketHistoryID,
            u"SELECT TicketHistoryID FROM TicketHistory WHERE TicketID=? AND DateTime=CAST(? AS datetime) AND "
            u"TicketActionID=?");
}
void DatabaseStore::Add(TicketHistoryRecord& r) { r.InsertWithId(query_); }
SQLLEN DatabaseStore::Update(TicketHistoryRecord& r) { return r.Update(query_); }

// The statement ends with a blank, as the product sends it.
bool DatabaseStore::Find(AttachmentRecord& r) {
  return Lookup(query_)(r.AttachmentLocation)(r.FileSize)
      .Into(r.AttachmentID, u"SELECT AttachmentID FROM Attachments WHERE AttachmentLocation=? AND FileSize=? ");
}
void DatabaseStore::Add(AttachmentRecord& r) { r.InsertWithId(query_); }
SQLLEN DatabaseStore::Update(AttachmentRecord& r) { return r.Update(query_); }

bool DatabaseStore::Find(NoteAttachmentRecord& r) {
  return Lookup(query_)(r.NoteID)(r.NoteTypeID)(r.AttachmentID)
      .Into(r.NoteAttachmentID,
            u"SELECT NoteAttachmentID FROM NoteAttachments WHERE NoteID=? AND NoteTypeID=? AND AttachmentID=?");
}
void DatabaseStore::Add(NoteAttachmentRecord& r) { r.Insert(query_); }
SQLLEN DatabaseStore::Update(NoteAttachmentRecord& r) { return r.Update(query_); }

}  // namespace archive
