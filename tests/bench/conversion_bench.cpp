// Mode -c at the scale of a real help desk: the built quillet converts N
// tickets and N inbound messages with 2 KB bodies on the stand-in (N is
// 100000 unless given as the first argument), once with no call latency and
// once with 500 us a call, the statement journal off, and once more without
// latency with the journal on. It prints, for each table and run, the rows
// per second and the time a row; from the journal run the calls per row (an
// execute, a commit or rollback, an autocommit switch: every journal record
// but connects and disconnects; fetches are not calls) and the first and last
// batch selection times; and the journal's size.
//
// Every run starts from a fresh installation whose database the set-up fills
// by doubling one row, so that the set-up text stays small; a run that does
// not convert every row ends the program with 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Installation.h"
#include "tests/support/Process.h"

using namespace testing_support;

namespace {

struct Table {
  const char* name;     // the table
  const char* noun;     // as the console names its records
  const char* choice;   // the menu's number
  const char* create;
  const char* first;    // the row that the set-up doubles
  const char* columns;  // the columns the doubling copies
};

// A 2 KB body: Windows-1252 text read as UTF-8 on the way in, which the
// conversion re-encodes.
std::string Body() {
  std::string body;
  while (body.size() < 2048) body += "Ticket answer caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9. ";
  body.resize(2048);
  return body;
}

const std::string kBody = Body();

const Table kTables[] = {
    {"Tickets", "Ticket", "2",
     "create table Tickets (TicketID int identity(1,1) primary key, Subject varchar(255) null, "
     "Contacts varchar(255) null)",
     "insert into Tickets (Subject, Contacts) values ('Printer caf\xC3\xA9', 'Ann <ann@example.com>')",
     "Subject, Contacts"},
    {"InboundMessages", "Inbound Message", "3",
     "create table InboundMessages (InboundMessageID int identity(1,1) primary key, EmailFromName varchar(128) "
     "null, Subject varchar(255) null, Body text null, EmailTo text null, EmailCc text null, EmailReplyTo text null)",
     nullptr, "EmailFromName, Subject, Body, EmailTo, EmailCc, EmailReplyTo"},
};

const char* const kConvertData =
    "create table ConvertData (ConvertDataID int identity(1,1) primary key, DataTypeID int not null default 0, "
    "ActualID int not null default 0, DateConverted datetime not null default getdate())";

std::string InboundFirst() {
  return "insert into InboundMessages (EmailFromName, Subject, Body, EmailTo, EmailCc, EmailReplyTo) values "
         "('Ren\xC3\xA9', 'Re: caf\xC3\xA9', '" +
         kBody + "', 'desk@example.com', NULL, NULL)";
}

// The set-up: one row doubled until there are at least `rows`, then cut to `rows`.
std::string Fill(const Table& t, int rows) {
  std::string out = std::string(t.create) + "\n" + (t.first ? std::string(t.first) : InboundFirst()) + "\n";
  for (int n = 1; n < rows; n *= 2)
    out += std::string("insert into ") + t.name + " (" + t.columns + ") select " + t.columns + " from " + t.name +
           "\n";
  const std::string key = std::string(t.name) == "Tickets" ? "TicketID" : "InboundMessageID";
  out += std::string("delete from ") + t.name + " where " + key + " > " + std::to_string(rows) + "\n";
  return out;
}

struct Run {
  double seconds = 0;
  std::string journal;  // the journal's text ("" when off)
};

struct Setting {
  long latency_us;
  bool journal;
};

// Converts the table in a fresh installation.
Run Convert(const Table& t, int rows, const Setting& s) {
  Installation install;
  install.registry()
      .SetString("dbVersion", "6.1.0.0")
      .SetString("DBLogin", install.ConnectionString())
      .SetString("DBType", "MSSQL");
  install.scenario().NoTranscript().CallLatency(s.latency_us).Setup(Fill(t, rows)).Setup(kConvertData);
  install.WriteFiles();
  // The first connection fills the database; nothing is converted yet.
  const RunResult setup = install.Run({"-c"}, "0\n0\n", 3600);
  if (setup.exit_code != 0 || setup.console.find("None Selected.") == std::string::npos) {
    std::fprintf(stderr, "the set-up of %s failed (%d): %s%s\n", t.name, setup.exit_code, setup.console.c_str(),
                 setup.errors.c_str());
    std::exit(1);
  }
  const std::string journal = install.Path("journal.txt");
  if (s.journal) install.SetEnvironment("TESSALY_SQL_JOURNAL", journal);
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = install.Run({"-c"}, std::string("0\n") + t.choice + "\n", 3600);
  Run out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string done = "Converted [" + std::to_string(rows) + "] of [" + std::to_string(rows) + "] " + t.noun +
                           " records.";
  if (r.exit_code != 0 || r.console.find(done) == std::string::npos) {
    std::fprintf(stderr, "%s: the conversion did not convert every row (%d):\n%s%s\n", t.name, r.exit_code,
                 r.console.substr(r.console.size() > 2000 ? r.console.size() - 2000 : 0).c_str(), r.errors.c_str());
    std::exit(1);
  }
  if (s.journal) out.journal = ReadFile(journal);
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return out;
    at = tab + 1;
  }
}

struct JournalFigures {
  long calls = 0;
  double first_selection_ms = -1, last_selection_ms = -1;
  long selections = 0;
};

// The calls of the run and the times of its batch selections.
JournalFigures Read(const std::string& journal) {
  JournalFigures f;
  std::istringstream in(journal);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto fields = Fields(line);
    if (fields.size() < 5) continue;
    const std::string& kind = fields[2];
    if (kind == "connect" || kind == "disconnect") continue;
    ++f.calls;
    if (fields[4].starts_with("SELECT TOP ")) {
      const double ms = std::strtod(fields[3].c_str(), nullptr);
      if (f.first_selection_ms < 0) f.first_selection_ms = ms;
      f.last_selection_ms = ms;
      ++f.selections;
    }
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (rows <= 0) {
    std::fprintf(stderr, "usage: conversion_bench [rows]\n");
    return 2;
  }
  std::printf("%d rows a table, 2 KB message bodies\n", rows);
  bool met = true;
  for (const Table& t : kTables) {
    const Run fast = Convert(t, rows, {0, false});
    const Run slow = Convert(t, rows, {500, false});
    const Run journal = Convert(t, rows, {0, true});
    const JournalFigures f = Read(journal.journal);
    const double us_fast = fast.seconds * 1e6 / rows, us_slow = slow.seconds * 1e6 / rows;
    const double calls_per_row = static_cast<double>(f.calls) / rows;
    const double growth = f.first_selection_ms > 0 ? f.last_selection_ms / f.first_selection_ms : 0;
    std::printf("\n%s\n", t.name);
    std::printf("  latency 0 us:   %.1f s, %.0f rows/s, %.1f us a row\n", fast.seconds, rows / fast.seconds, us_fast);
    std::printf("  latency 500 us: %.1f s, %.0f rows/s, %.1f us a row\n", slow.seconds, rows / slow.seconds, us_slow);
    std::printf("  time a row at 500 us minus at 0 us: %.1f us (goal <= 10)\n", us_slow - us_fast);
    std::printf("  calls: %ld, %.4f a row (goal <= 0.01)\n", f.calls, calls_per_row);
    std::printf("  batch selections: %ld, first %.3f ms, last %.3f ms, last/first %.2f (goal <= 1.5)\n",
                f.selections, f.first_selection_ms, f.last_selection_ms, growth);
    std::printf("  journal with it on: %zu bytes (%.1f a row), run %.1f s\n", journal.journal.size(),
                static_cast<double>(journal.journal.size()) / rows, journal.seconds);
    met = met && calls_per_row <= 0.01 && us_slow - us_fast <= 10 && growth <= 1.5;
  }
  std::printf("\ngoals %s\n", met ? "met" : "not met");
  return 0;
}
