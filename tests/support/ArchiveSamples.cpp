// Sample archived tickets.
#include "tests/support/ArchiveSamples.h"

#include <string_view>

namespace testing_support {

using namespace archive;

namespace {

// A small linear congruential generator: reproducible texts and contents.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  std::uint32_t state_;
};

// Words of mail text, so that bodies compress about as real ones do.
std::u16string Prose(Random& random, std::size_t chars) {
  static constexpr std::u16string_view kWords[] = {
      u"the", u"printer", u"on", u"floor", u"three", u"is", u"still", u"not", u"working", u"please",
      u"advise", u"regards", u"ticket", u"support", u"we", u"have", u"restarted", u"server", u"and",
      u"replaced", u"toner", u"customer", u"reports", u"error", u"code", u"0x80070005", u"caf\u00e9",
      u"invoice", u"attached", u"thanks", u"for", u"your", u"patience", u"\u041f\u0440\u0438\u0432\u0435\u0442"};
  std::u16string out;
  out.reserve(chars + 16);
  while (out.size() < chars) {
    out += kWords[random.Next() % std::size(kWords)];
    out += (random.Next() % 12 == 0) ? u".\r\n" : u" ";
  }
  out.resize(chars);
  return out;
}

std::string Contents(Random& random, std::size_t bytes) {
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) {
    // Half random, half repeated: like the mix of compressed and plain files.
    out[i] = static_cast<char>(i % 2 ? random.Next() : 'A' + i % 7);
  }
  return out;
}

}  // namespace

SQL_TIMESTAMP_STRUCT SampleTime(int year, int month, int day, int hour, int minute, int second) {
  SQL_TIMESTAMP_STRUCT t{};
  t.year = static_cast<SQLSMALLINT>(year);
  t.month = static_cast<SQLUSMALLINT>(month);
  t.day = static_cast<SQLUSMALLINT>(day);
  t.hour = static_cast<SQLUSMALLINT>(hour);
  t.minute = static_cast<SQLUSMALLINT>(minute);
  t.second = static_cast<SQLUSMALLINT>(second);
  return t;
}

namespace {

void SetTime(TimestampColumn& column, const SQL_TIMESTAMP_STRUCT& value) {
  column.value = value;
  column.indicator = TimestampColumn::kPresent;
}

}  // namespace

int AddSampleTicket(ArchiveWriter& w, std::int32_t ticketId, const SampleTicketSize& size) {
  Random random(size.seed ^ static_cast<std::uint32_t>(ticketId));
  const std::int32_t base = ticketId * 100;  // IDs of the ticket's rows
  const SQL_TIMESTAMP_STRUCT created = SampleTime(2009, 1 + ticketId % 12, 1 + ticketId % 28, 9, 30);
  int added = 0;

  TicketRecord ticket;
  ticket.TicketID = ticketId;
  ticket.TicketStateID.value = 2;
  ticket.TicketBoxID.value = 4;
  ticket.OwnerID.value = 6;
  ticket.Subject.Set(u"Printer on floor three");
  ticket.Contacts.Set(u"Ann Example; Bob Example");
  ticket.PriorityID.value = 3;
  SetTime(ticket.DateCreated, created);
  SetTime(ticket.OpenTimestamp, created);
  ticket.OpenMins.value = 95;
  ticket.AutoReplied.value = 1;
  ticket.TicketCategoryID.value = 7;
  w.Add(ticket), ++added;

  for (int c = 0; c < 2; ++c) {
    ContactRecord contact;
    contact.ContactID = base + c;
    contact.Name.Set(c == 0 ? u"Ann Example" : u"Bob Example");
    contact.CompanyName.Set(u"Example Ltd");
    contact.City.Set(u"Springfield");
    contact.Country.Set(u"Freedonia");
    SetTime(contact.DateCreated, created);
    contact.OwnerID.value = 6;
    w.Add(contact), ++added;

    TicketContactRecord link;
    link.TicketContactID = base + c;
    link.TicketID.value = ticketId;
    link.ContactID.value = contact.ContactID;
    w.Add(link), ++added;
  }

  PersonalDataRecord personal;
  personal.PersonalDataID = base;
  personal.ContactID.value = base;
  personal.PersonalDataTypeID.value = 1;
  personal.DataValue.Set(u"ann@example.com");
  SetTime(personal.StatusDate, created);
  w.Add(personal), ++added;

  for (int m = 0; m < size.messages; ++m) {
    const std::int32_t inboundId = base + 10 + m;
    const std::int32_t outboundId = base + 40 + m;
    const std::int32_t inAttachmentId = base + 70 + 2 * m;
    const std::int32_t outAttachmentId = inAttachmentId + 1;

    InboundMessageRecord in;
    in.InboundMessageID = inboundId;
    in.TicketID.value = ticketId;
    in.EmailFrom.Set(u"ann@example.com");
    in.EmailFromName.Set(u"Ann Example");
    in.EmailPrimaryTo.Set(u"support@example.com");
    SetTime(in.EmailDateTime, created);
    in.Subject.Set(u"Printer on floor three");
    in.MediaType.Set(u"text");
    in.MediaSubType.Set(u"plain");
    in.Body.Set(Prose(random, size.bodyChars));
    in.PopHeaders.Set(u"Received: from mail.example.com\r\nMessage-ID: <x@example.com>\r\n");
    in.EmailTo.Set(u"support@example.com");
    in.ContactID.value = base;
    SetTime(in.DateReceived, created);
    w.Add(in), ++added;

    OutboundMessageRecord out;
    out.OutboundMessageID = outboundId;
    out.TicketID.value = ticketId;
    out.EmailFrom.Set(u"support@example.com");
    out.EmailPrimaryTo.Set(u"ann@example.com");
    SetTime(out.EmailDateTime, created);
    out.Subject.Set(u"Re: Printer on floor three");
    out.MediaType.Set(u"text");
    out.MediaSubType.Set(u"plain");
    out.AgentID.value = 6;
    out.ReplyToMsgID.value = inboundId;
    out.ReplyToIDIsInbound.value = 1;
    out.Body.Set(Prose(random, size.bodyChars));
    out.EmailTo.Set(u"ann@example.com");
    out.TicketCategoryID.value = 7;
    w.Add(out), ++added;

    OutboundMessageContactRecord outContact;
    outContact.OutboundMessageContactID = outboundId;
    outContact.ContactID.value = base;
    outContact.OutboundMessageID.value = outboundId;
    w.Add(outContact), ++added;

    for (int a = 0; a < 2; ++a) {
      AttachmentRecord att;
      att.AttachmentID = a == 0 ? inAttachmentId : outAttachmentId;
      att.AttachmentLocation.Set(a == 0 ? u"2009\\01\\in.dat" : u"2009\\01\\out.dat");
      att.FileSize.value = static_cast<std::int32_t>(size.attachmentBytes);
      att.MediaType.Set(u"application");
      att.MediaSubType.Set(u"octet-stream");
      att.ContentDisposition.Set(u"attachment");
      att.FileName.Set(u"log.txt");
      att.IsInbound.value = a == 0 ? 1 : 0;
      w.AddAttachment(att, Contents(random, size.attachmentBytes)), ++added;
    }
    InboundMessageAttachmentRecord inLink;
    inLink.InboundMessageAttachmentID = inboundId;
    inLink.InboundMessageID.value = inboundId;
    inLink.AttachmentID.value = inAttachmentId;
    w.Add(inLink), ++added;
    OutboundMessageAttachmentRecord outLink;
    outLink.OutboundMessageAttachmentID = outboundId;
    outLink.OutboundMessageID.value = outboundId;
    outLink.AttachmentID.value = outAttachmentId;
    w.Add(outLink), ++added;

    for (int action : {5, 6}) {
      TicketHistoryRecord history;
      history.TicketHistoryID = base + 2 * m + (action - 5);
      history.TicketID.value = ticketId;
      SetTime(history.DateTime, created);
      history.AgentID.value = 6;
      history.TicketActionID.value = action;
      history.ID1.value = action == 5 ? 1 : 0;
      history.ID2.value = action == 5 ? inboundId : outboundId;
      history.DataValue.Set(u"message");
      w.Add(history), ++added;
    }
  }

  TicketNoteRecord note;
  note.TicketNoteID = base;
  note.TicketID.value = ticketId;
  note.AgentID.value = 6;
  note.Note.Set(u"Called the customer; toner replaced.");
  SetTime(note.DateCreated, created);
  w.Add(note), ++added;

  AttachmentRecord noteFile;
  noteFile.AttachmentID = base + 99;
  noteFile.AttachmentLocation.Set(u"notes\\photo.jpg");
  noteFile.FileSize.value = static_cast<std::int32_t>(size.attachmentBytes);
  noteFile.ContentDisposition.Set(u"noteattach");
  noteFile.FileName.Set(u"photo.jpg");
  w.AddAttachment(noteFile, Contents(random, size.attachmentBytes)), ++added;

  NoteAttachmentRecord noteLink;
  noteLink.NoteAttachmentID = base;
  noteLink.NoteID.value = note.TicketNoteID;
  noteLink.AttachmentID.value = noteFile.AttachmentID;
  noteLink.NoteTypeID.value = 1;
  w.Add(noteLink), ++added;
  return added;
}

}  // namespace testing_support
