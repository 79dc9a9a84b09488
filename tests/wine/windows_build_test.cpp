// The Windows build, quillet.exe, under Wine: the same runs as the Linux build
// against the same stand-in (Wine's odbc32 hands the connection to the host's
// unixODBC), with the settings in Wine's registry. Where both builds are run on
// twin installations, the Windows run must show what the Linux run shows: the
// exit code, the console and log lines (Windows ends them with CR LF), the
// statements the server received and the settings written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "archive/TableRecords.h"
#include "platform/PeResources.h"
#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/ArchiveSamples.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/Installation.h"
#include "tests/support/RestoreSchema.h"
#include "tests/support/WholeChain.h"
#include "tests/support/Wine.h"

using namespace testing_support;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A text as both builds would show it: LF line ends, the installation's folder
// as <folder>, the log header's clock line as <time>, an archive's date as <date>.
std::string Comparable(const std::string& text, const Installation& install) {
  std::string out = WithoutCarriageReturns(text);
  for (std::size_t at; (at = out.find(install.folder())) != std::string::npos;)
    out.replace(at, install.folder().size(), "<folder>");
  static const std::regex clock(R"(\n\d\d/\d\d/\d{4} - \d\d:\d\d:\d\d\n)");
  out = std::regex_replace(out, clock, "\n<time>\n");
  // An archive's date in the short date and time formats of the system's
  // locale (Wine's: M/D/YYYY h:mm AM; Linux: the process's LC_TIME).
  static const std::regex archive_date(R"((found in ArchiveID: \d+ Created on: )[^\n]*\.\n)");
  out = std::regex_replace(out, archive_date, "$1<date>.\n");
  // A protected connection string holds the folder too, enciphered.
  static const std::regex protected_dsn(R"(\nFound DSN : (?!DRIVER=)[^\n]*\n)");
  return std::regex_replace(out, protected_dsn, "\nFound DSN : <protected>\n");
}

// The text of a string value in the export of `wine reg export` ("Name"="..."
// with \\, \", \n, \r and \0 escapes).
std::u16string ExportedString(const std::string& exported, const std::string& name) {
  const std::string start = "\"" + name + "\"=\"";
  const std::size_t at = exported.find(start);
  if (at == std::string::npos) return u"<missing>";
  std::string text;
  for (std::size_t i = at + start.size(); i < exported.size() && exported[i] != '"'; ++i) {
    if (exported[i] == '\\' && i + 1 < exported.size()) {
      const char e = exported[++i];
      text += e == 'n' ? '\n' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
    } else {
      text += exported[i];
    }
  }
  return plat::FromUtf8(text);
}

// The text of a hex(1) value in a registry file as the Linux build writes it.
std::u16string FileHexString(const std::string& file, const std::string& name) {
  const std::string start = "\"" + name + "\"=hex(1):";
  const std::size_t at = file.find(start);
  if (at == std::string::npos) return u"<missing>";
  std::vector<unsigned> bytes;
  std::size_t i = at + start.size();
  while (i < file.size()) {
    if (file[i] == ',' || file[i] == ' ' || file[i] == '\\' || file[i] == '\n') {
      // A line ends in a backslash when the value goes on.
      if (file[i] == '\n' && (i == 0 || file[i - 1] != '\\')) break;
      ++i;
      continue;
    }
    bytes.push_back(std::stoul(file.substr(i, 2), nullptr, 16));
    i += 2;
  }
  std::u16string text;
  for (std::size_t b = 0; b + 1 < bytes.size(); b += 2) {
    const char16_t c = static_cast<char16_t>(bytes[b] | (bytes[b + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return text;
}

class WindowsBuild : public ::testing::Test {
 protected:
  // Twin installations, both prepared by `prepare`, on the stand-in that both
  // builds can load.
  void Prepare(const std::function<void(Installation&)>& prepare) {
    for (Installation* install : {linux_.get(), windows_.get()}) {
      install->UseStandinDriver(QUILLET_STANDIN_PLAIN_DRIVER);
      prepare(*install);
    }
  }
  // Runs both builds and checks that they show the same.
  void RunBoth(const std::vector<std::string>& args, const std::string& input = "", int timeout_seconds = 180) {
    l_ = linux_->Run(args, input, timeout_seconds);
    w_ = windows_->RunWindows(QUILLET_WINDOWS_BINARY, args, input, timeout_seconds);
    EXPECT_EQ(w_.exit_code, l_.exit_code) << w_.console << w_.errors;
    EXPECT_EQ(Comparable(w_.console, *windows_), Comparable(l_.console, *linux_));
    EXPECT_EQ(Comparable(w_.log, *windows_), Comparable(l_.log, *linux_));
    EXPECT_EQ(FileExists(windows_->transcript_path()), FileExists(linux_->transcript_path()));
    if (FileExists(linux_->transcript_path())) {
      // The first statement where the two differ, if any.
      // The server names an unnamed default constraint with a number of its
      // own (DF__AlertMsgs__Viewe__292964E0), different in each database.
      static const std::regex generated(R"((DF__\w+__)[0-9A-F]{8}\b)");
      auto texts = [](const Installation& install) {
        std::vector<std::string> out = install.transcript().Texts();
        for (std::string& text : out) text = std::regex_replace(text, generated, "$1<number>");
        return out;
      };
      const std::vector<std::string> w = texts(*windows_), l = texts(*linux_);
      EXPECT_EQ(w.size(), l.size());
      for (std::size_t i = 0; i < std::min(w.size(), l.size()); ++i) {
        if (w[i] != l[i]) {
          ADD_FAILURE() << "statement " << i << " differs:\nWindows: " << w[i] << "\nLinux:   " << l[i];
          break;
        }
      }
    }
  }
  // New twins (the cases of one test each get their own).
  void Fresh() {
    linux_ = std::make_unique<Installation>();
    windows_ = std::make_unique<Installation>();
  }
  std::unique_ptr<Installation> linux_ = std::make_unique<Installation>();
  std::unique_ptr<Installation> windows_ = std::make_unique<Installation>();
  RunResult l_, w_;
};

void ProductSettings(Installation& install, const std::string& version) {
  install.registry()
      .SetString("dbVersion", version)
      .SetString("DBLogin", install.ConnectionString())
      .SetString("DBType", "MSSQL");
}

void UpgradeTables(Installation& install) {
  install.scenario()
      .Setup("create table ServerParameters (ServerParameterID int identity(1,1) primary key, "
             "Description nvarchar(255), DataValue nvarchar(255))")
      .Setup("create table TicketBoxes (TicketBoxID int identity(1,1) primary key, Name nvarchar(50) null)");
}

}  // namespace

TEST_F(WindowsBuild, HelpPrintsTheBannerAndTheSwitchesLogsThemAndEndsWithOne) {
  Prepare([](Installation& install) { ProductSettings(install, "6.1.0.0"); });
  RunBoth({"-h"});
  EXPECT_EQ(w_.exit_code, 1);
  EXPECT_TRUE(w_.console.starts_with("Corvane Tessaly v6.5.0.1\r\nDatabase Update Utility\r\n")) << w_.console;
  EXPECT_TRUE(Has(w_.console, "Switch '-h' : Display's help.\r\n")) << w_.console;
  // The log is a Windows text file: CR LF line ends.
  EXPECT_TRUE(Has(w_.log, "Corvane Tessaly Database Update Log v6.5.0.1\r\n")) << w_.log;
  EXPECT_TRUE(Has(w_.log, "Switch '-h' : Display's help.\r\n")) << w_.log;
  EXPECT_TRUE(Has(w_.registry, "\"dbVersion\"=\"6.1.0.0\"")) << w_.registry;
}

TEST_F(WindowsBuild, AMachineWithoutTheProductKeyEndsWithTwo) {
  Prepare([](Installation& install) { install.registry().WithoutProductKey(); });
  w_ = windows_->RunWindows(QUILLET_WINDOWS_BINARY, {});
  EXPECT_EQ(w_.exit_code, 2) << w_.console << w_.errors;
  EXPECT_TRUE(Has(w_.console, "\r\nFailed to access registry key Corvane Tessaly\r\n")) << w_.console;
  EXPECT_TRUE(Has(w_.log, "Failed to access registry key Corvane Tessaly\r\n")) << w_.log;
  // Standard error names the key, its view and the system's reason.
  EXPECT_TRUE(Has(w_.errors, "quillet: registry key HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly "
                             "(64-bit view): cannot be opened with full access: "))
      << w_.errors;
  EXPECT_TRUE(Has(w_.errors, "(error 2)")) << w_.errors;
}

TEST_F(WindowsBuild, TheRegistryViewIsChosenByTessalyRegistryView) {
  // Wine keeps the 32-bit view of HKLM\Software under Wow6432Node: the key
  // imported into the 64-bit view is not there.
  Prepare([](Installation& install) { ProductSettings(install, "6.1.0.0"); });
  windows_->WriteFiles();
  WinePrefix::ForThisProgram().ImportProductKey(windows_->registry().Text());
  ProcessOptions options;
  options.working_dir = windows_->folder();
  options.env = {{"TESSALY_REGISTRY_VIEW", "32"},
                 {"TESSALY_PROTECTION_KEY_FILE", WineDrivePath(windows_->Path("protection.key"))}};
  const ProcessResult p = WinePrefix::ForThisProgram().Run(QUILLET_WINDOWS_BINARY, {}, options);
  EXPECT_EQ(p.exit_code, 2) << p.out << p.err;
  EXPECT_TRUE(Has(p.err, "(32-bit view)")) << p.err;
}

// The whole chain from 1.0.0.0, as the Linux end-to-end test runs it: the same
// statements in the same order, the same console and log, dbVersion 6.5.0.1 in
// Wine's registry.
TEST_F(WindowsBuild, TheWholeUpgradeFrom1000SendsWhatTheLinuxBuildSends) {
  Prepare([](Installation& install) { PrepareWholeChain(install); });
  RunBoth({}, "", 900);
  EXPECT_EQ(w_.exit_code, 0) << w_.console;
  EXPECT_TRUE(Has(w_.console, "\r\nUpdate Successful\r\n")) << w_.console;
  EXPECT_TRUE(Has(w_.registry, "\"dbVersion\"=\"6.5.0.1\"")) << w_.registry;
  EXPECT_GT(windows_->transcript().Texts().size(), 500u);
}

TEST_F(WindowsBuild, AnUpgradeRecordsTheNewReleaseInWinesRegistryAsOnLinux) {
  Prepare([](Installation& install) {
    UpgradeTables(install);
    ProductSettings(install, "2.5.0.0");
  });
  RunBoth({});
  EXPECT_EQ(w_.exit_code, 0) << w_.console;
  EXPECT_TRUE(Has(w_.registry, "\"dbVersion\"=\"6.5.0.1\"")) << w_.registry;
  EXPECT_TRUE(Has(l_.registry, "\"dbVersion\"=\"6.5.0.1\""));
  EXPECT_TRUE(Has(w_.registry, "\"DbUseWIA\"=dword:00000000")) << w_.registry;
  EXPECT_FALSE(windows_->transcript().Texts().empty());
}

// A journal as both builds write it: each record's time and duration, and the
// process number of the opening comment, set aside.
std::string ComparableJournal(const std::string& journal) {
  std::string out;
  std::size_t at = 0;
  while (at < journal.size()) {
    std::size_t end = journal.find('\n', at);
    if (end == std::string::npos) end = journal.size();
    const std::string line = journal.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("#")) {
      out += "# <opening>\n";
      continue;
    }
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    if (fields.size() >= 4) {
      fields[0] = "<time>";
      if (!fields[3].empty()) fields[3] = "<duration>";
    }
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + fields[i];
    out += "\n";
  }
  return out;
}

// TESSALY_SQL_JOURNAL on Windows: the same records as on Linux, in a file the
// program appends to.
TEST_F(WindowsBuild, TheStatementJournalHoldsWhatTheLinuxBuildWrites) {
  Prepare([](Installation& install) {
    UpgradeTables(install);
    ProductSettings(install, "2.5.0.0");
    install.SetEnvironment("TESSALY_SQL_JOURNAL", "journal.txt");
  });
  RunBoth({});
  EXPECT_EQ(w_.exit_code, 0) << w_.console;
  ASSERT_TRUE(FileExists(windows_->Path("journal.txt"))) << w_.console << w_.errors;
  const std::string w = ReadFile(windows_->Path("journal.txt")), l = ReadFile(linux_->Path("journal.txt"));
  EXPECT_TRUE(Has(w, "\texec\t")) << w;
  EXPECT_EQ(ComparableJournal(w), ComparableJournal(l));
}

TEST_F(WindowsBuild, ProtectedStringsAreTheSameBytesOnBothBuildsAndEachReadsTheOthers) {
  // Both builds protect the clear connection string on first use, with the same key.
  Prepare([](Installation& install) {
    UpgradeTables(install);
    ProductSettings(install, "2.5.0.0");
  });
  RunBoth({});
  const std::u16string from_windows = ExportedString(w_.registry, "DBLogin");
  const std::u16string from_linux = FileHexString(l_.registry, "DBLogin");
  ASSERT_NE(from_linux, u"<missing>") << l_.registry;
  const std::u16string linux_clear = plat::FromUtf8(linux_->ConnectionString());
  const std::u16string windows_clear = plat::FromUtf8(windows_->ConnectionString());
  // The folders differ, so the texts do; each deciphers to its own clear text
  // under the other build's protection, and the same clear text gives the same bytes.
  ::setenv("TESSALY_PROTECTION_KEY_FILE", linux_->Path("protection.key").c_str(), 1);
  std::u16string text = from_windows;
  DecryptString(text);
  EXPECT_EQ(text, windows_clear);
  text = windows_clear;
  EncryptString(text);
  EXPECT_EQ(text, from_windows);
  text = from_linux;
  DecryptString(text);
  EXPECT_EQ(text, linux_clear);
  ::unsetenv("TESSALY_PROTECTION_KEY_FILE");

  // Each build connects with what the other protected.
  Installation linux_reads, windows_reads;
  for (Installation* install : {&linux_reads, &windows_reads}) {
    install->UseStandinDriver(QUILLET_STANDIN_PLAIN_DRIVER);
    UpgradeTables(*install);
    install->registry().SetString("dbVersion", "2.5.0.0").SetString("DBType", "MSSQL").SetDword("DbUseWIA", 0);
  }
  // The scenario path is part of the protected text: point each twin at the
  // other's, then protect it on the other build.
  std::u16string for_linux = plat::FromUtf8(linux_reads.ConnectionString());
  std::u16string for_windows = plat::FromUtf8(windows_reads.ConnectionString());
  ::setenv("TESSALY_PROTECTION_KEY_FILE", linux_->Path("protection.key").c_str(), 1);
  EncryptString(for_linux);
  ::unsetenv("TESSALY_PROTECTION_KEY_FILE");
  // Windows protects the text for the Linux run: give it as DBLogin in the
  // clear on Windows and take the protected form it writes.
  windows_reads.registry().Remove("DbUseWIA").SetString("DBLogin", plat::ToUtf8(for_windows));
  const RunResult windows_run = windows_reads.RunWindows(QUILLET_WINDOWS_BINARY, {});
  EXPECT_EQ(windows_run.exit_code, 0) << windows_run.console;
  const std::u16string windows_protected = ExportedString(windows_run.registry, "DBLogin");
  linux_reads.registry().SetRaw("DBLogin", for_linux);
  const RunResult linux_run = linux_reads.Run({});
  EXPECT_EQ(linux_run.exit_code, 0) << linux_run.console << linux_run.errors;
  EXPECT_TRUE(Has(linux_run.console, "Successfully connected to the Tessaly DB"));
  // The Linux-protected text read by the Windows build.
  Installation windows_again;
  windows_again.UseStandinDriver(QUILLET_STANDIN_PLAIN_DRIVER);
  UpgradeTables(windows_again);
  std::u16string for_windows_again = plat::FromUtf8(windows_again.ConnectionString());
  ::setenv("TESSALY_PROTECTION_KEY_FILE", linux_->Path("protection.key").c_str(), 1);
  EncryptString(for_windows_again);
  std::u16string check = windows_protected;
  DecryptString(check);
  ::unsetenv("TESSALY_PROTECTION_KEY_FILE");
  EXPECT_EQ(check, for_windows);
  windows_again.registry()
      .SetString("dbVersion", "2.5.0.0")
      .SetString("DBType", "MSSQL")
      .SetDword("DbUseWIA", 0)
      .SetRaw("DBLogin", for_windows_again);
  const RunResult windows_reads_linux = windows_again.RunWindows(QUILLET_WINDOWS_BINARY, {});
  EXPECT_EQ(windows_reads_linux.exit_code, 0) << windows_reads_linux.console << windows_reads_linux.errors;
  EXPECT_TRUE(Has(windows_reads_linux.console, "Successfully connected to the Tessaly DB"));
}

TEST_F(WindowsBuild, TheModesSendWhatTheLinuxBuildSendsAndTheExportIsAWindowsTextFile) {
  struct Case {
    const char* sw;
    std::function<void(Installation&)> scenario;
    int exit_code;
  };
  const Case cases[] = {
      {"-e",
       [](Installation& install) {
         install.scenario().Setup(
             "create table Agents (AgentID int identity(1,1) primary key, [Name] [varchar](50) not null, "
             "Active bit default 1 not null, Body text null)\n"
             "create table Boxes (BoxID int identity(1,1) primary key, Title varchar(max) null)\n");
       },
       1},
      {"-f",
       [](Installation& install) {
         install.scenario()
             .SchemaOnly()
             .Rule("match = regex \"^DECLARE @(keyName|query) \"\nanswer = success")
             .Rule("match = regex \"^set @(keyName|query) \"\nanswer = success")
             .Rule("match = exact \"exec sp_executesql @query\"\nanswer = success");
       },
       0},
      {"-i", [](Installation& install) { install.scenario().SchemaOnly(); }, 0},
      // A full-text catalogue that is there already: the statement fails, the
      // transaction is rolled back and the run ends with 4 on both builds.
      {"-f",
       [](Installation& install) {
         install.scenario().SchemaOnly().Rule(
             "match = exact \"CREATE FULLTEXT CATALOG [Tickets_CAT] WITH ACCENT_SENSITIVITY = ON\"\n"
             "answer = error 42000 7689 \"A full-text catalog named 'Tickets_CAT' already exists in this "
             "database.\"");
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw);
    Fresh();
    Prepare([&](Installation& install) {
      c.scenario(install);
      ProductSettings(install, "6.5.0.1");
    });
    RunBoth({c.sw});
    EXPECT_EQ(w_.exit_code, c.exit_code);
    if (std::string(c.sw) == "-e") {
      const std::string xml = ReadFile(windows_->Path("Tessaly-schema.xml"));
      EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<root>\r\n")) << xml;
      EXPECT_EQ(WithoutCarriageReturns(xml), ReadFile(linux_->Path("Tessaly-schema.xml")));
    }
  }
}

TEST_F(WindowsBuild, WhatWineCannotShow) {
  // Not shown under Wine: a refused write to HKEY_LOCAL_MACHINE (error 5, and
  // the line that says to run from an elevated prompt), as Wine runs every
  // program with full rights; the run here opens the key with full access and
  // writes it back.
  // Not shown under Wine: LogonUserW refusing an account (Wine accepts any), so
  // DbUseWIA 1 connects; checked here is that the run goes on to the server.
  Prepare([](Installation& install) {
    UpgradeTables(install);
    ProductSettings(install, "2.5.0.0");
  });
  windows_->WriteFiles();  // the key file, for the protection below
  std::u16string account[3] = {u"tessaly", u"HALBROOK", u"secret"};
  ::setenv("TESSALY_PROTECTION_KEY_FILE", windows_->Path("protection.key").c_str(), 1);
  for (auto& text : account) EncryptString(text);
  ::unsetenv("TESSALY_PROTECTION_KEY_FILE");
  windows_->registry()
      .SetDword("DbUseWIA", 1)
      .SetRaw("RunAsUser", account[0])
      .SetRaw("RunAsDomain", account[1])
      .SetRaw("RunAsPassword", account[2]);
  std::u16string login = plat::FromUtf8(windows_->ConnectionString());
  ::setenv("TESSALY_PROTECTION_KEY_FILE", windows_->Path("protection.key").c_str(), 1);
  EncryptString(login);
  ::unsetenv("TESSALY_PROTECTION_KEY_FILE");
  windows_->registry().SetRaw("DBLogin", login);
  w_ = windows_->RunWindows(QUILLET_WINDOWS_BINARY, {});
  EXPECT_EQ(w_.exit_code, 0) << w_.console << w_.errors;
  EXPECT_TRUE(Has(w_.console, "Successfully connected to the Tessaly DB")) << w_.console;
  EXPECT_TRUE(Has(w_.registry, "\"dbVersion\"=\"6.5.0.1\"")) << w_.registry;
}

namespace {

// A ticket in an archive file, with one history entry of its own and a note
// whose attachment goes into a subfolder of the note folder.
ArchiveWriter ArchivedTicket(std::int32_t id, std::u16string_view subject) {
  archive::TicketRecord t;
  t.TicketID = id;
  t.TicketStateID.value = 2;
  t.TicketBoxID.value = 4;
  t.OwnerID.value = 6;
  t.Subject.Set(subject);
  t.Contacts.Set(u"Ann Example");
  t.PriorityID.value = 3;
  t.DateCreated.value = SampleTime(2009, 5, 1, 9, 30);
  t.DateCreated.indicator = archive::TimestampColumn::kPresent;
  t.OpenTimestamp = t.DateCreated;
  t.TicketCategoryID.value = 7;
  archive::TicketHistoryRecord h;
  h.TicketHistoryID = 9001;
  h.TicketID.value = id;
  h.DateTime.value = SampleTime(2009, 5, 2, 10, 0);
  h.DateTime.indicator = archive::TimestampColumn::kPresent;
  h.AgentID.value = 6;
  h.TicketActionID.value = 3;
  archive::TicketNoteRecord note;
  note.TicketNoteID = 55;
  note.TicketID.value = id;
  note.AgentID.value = 6;
  note.Note.Set(u"Called Ann back.");
  note.DateCreated.value = SampleTime(2009, 5, 3, 14);
  note.DateCreated.indicator = archive::TimestampColumn::kPresent;
  archive::AttachmentRecord a;
  a.AttachmentID = 63;
  a.AttachmentLocation.Set(u"2009\\05\\minutes.txt");
  a.FileSize.value = 7;
  a.MediaType.Set(u"text");
  a.MediaSubType.Set(u"plain");
  a.ContentDisposition.Set(u"noteattach");
  a.FileName.Set(u"minutes.txt");
  a.IsInbound.value = 0;
  archive::NoteAttachmentRecord link;
  link.NoteAttachmentID = 950;
  link.NoteID.value = 55;
  link.AttachmentID.value = 63;
  link.NoteTypeID.value = 1;
  ArchiveWriter w;
  w.Add(t);
  w.Add(note);
  w.AddAttachment(a, "minutes");
  w.Add(link);
  w.Add(h);
  return w;
}

}  // namespace

// -c: the same answers typed into both builds give the same menu, the same
// statements and the same bytes in the table afterwards.
TEST_F(WindowsBuild, TheConversionReencodesWhatTheLinuxBuildReencodes) {
  Prepare([](Installation& install) {
    ProductSettings(install, "6.1.0.0");
    install.scenario()
        .Setup("create table Groups (GroupID int identity(1,1) primary key, GroupName varchar(60) null)")
        .Setup("create table ConvertData (ConvertDataID int identity(1,1) primary key, DataTypeID int not null "
               "default 0, ActualID int not null default 0, DateConverted datetime not null default getdate())");
    for (const char* name : {"abc", "Caf\xC3\xA9", "5 \xE2\x82\xAC", "\xC3\x81gnes"})
      install.scenario().Setup(std::string("insert into Groups (GroupName) values ('") + name + "')");
  });
  RunBoth({"-c"}, "0\n9\n");
  EXPECT_EQ(w_.exit_code, 0) << w_.console << w_.errors;
  EXPECT_TRUE(Has(WithoutCarriageReturns(w_.console), "\nConverted [4] of [4] Group records.\n")) << w_.console;
  const auto groups = [](const Installation& install) {
    std::vector<std::string> out;
    for (const auto& row : install.data()->Query("select GroupName from Groups order by GroupID")) out.push_back(*row[0]);
    return out;
  };
  EXPECT_EQ(groups(*windows_), groups(*linux_));
  // Re-encoded: the UTF-8 bytes of é, now two characters of code page 1252.
  EXPECT_EQ(plat::ToAnsi(plat::FromUtf8(groups(*windows_).at(1))), "Caf\xC3\xA9");
  EXPECT_EQ(windows_->data()->Value("select count(*) from ConvertData where DataTypeID = 8"), "4");
}

// -r: the TicketID typed, the archive found (its path in each build's own
// form), the ticket and its history written as the Linux build writes them.
TEST_F(WindowsBuild, TheRestoreBringsBackWhatTheLinuxBuildBringsBack) {
  Prepare([this](Installation& install) {
    const bool windows = &install == windows_.get();
    const auto path = [&](const std::string& name) {
      return windows ? WineDrivePath(install.Path(name)) : install.Path(name);
    };
    install.registry()
        .SetString("dbVersion", "6.5.0.1")
        .SetString("DBLogin", install.ConnectionString())
        .SetString("DBType", "MSSQL")
        .SetString("ArchivePath", "\\\\archive-server\\tessaly")
        .SetString("NoteAttachFolder", path("attach-notes"))
        .SetString("InboundAttachFolder", path("attach-in"), "MsgComponent")
        .SetString("OutboundAttachFolder", path("attach-out"), "MsgComponent");
    for (const auto& statement : RestoreSchema()) install.scenario().Setup(statement);
    install.scenario()
        .Setup(InsertWithKey("TicketBoxes", "TicketBoxID,Name", "4,'Support'"))
        .Setup(InsertWithKey("Agents", "AgentID,Name,IsDeleted,IsEnabled", "6,'Ann',0,1"));
    ArchivedTicket(1234, u"Printer on floor three").WriteTo(install.Path("archive-3.arc"));
    install.scenario().Setup(InsertWithKey(
        "Archives", "ArchiveID,DateCreated,ArcFilePath,InMsgRecords,InAttRecords,OutMsgRecords,OutAttRecords",
        "3,'2010-03-04 05:06:07','" + path("archive-3.arc") + "',0,0,0,0"));
  });
  // An answer that is not a number first: both builds say so and ask again.
  RunBoth({"-r"}, "abc\n1234\n");
  EXPECT_EQ(w_.exit_code, 0) << w_.console << w_.errors;
  EXPECT_TRUE(Has(WithoutCarriageReturns(w_.console), "\nSuccessfully restored Ticket Objects from Archive.\n"))
      << w_.console;
  EXPECT_TRUE(Has(w_.errors, "quillet: \"abc\" is not a number")) << w_.errors;
  const std::string ticket =
      "select Subject || '|' || TicketBoxID || '|' || OwnerID || '|' || TicketCategoryID from Tickets where TicketID = 1234";
  EXPECT_EQ(windows_->data()->Value(ticket), "Printer on floor three|4|6|7");
  EXPECT_EQ(windows_->data()->Value(ticket), linux_->data()->Value(ticket));
  const std::string history = "select TicketActionID || ',' || AgentID from TicketHistory order by TicketActionID";
  EXPECT_EQ(windows_->data()->Value(history), linux_->data()->Value(history));
  // The note's attachment: the archived backslash path under the note folder.
  EXPECT_EQ(windows_->data()->Value("select AttachmentLocation from Attachments where AttachmentID = 63"),
            "2009\\05\\minutes.txt");
  EXPECT_EQ(ReadFile(windows_->Path("attach-notes/2009/05/minutes.txt")), "minutes");
  EXPECT_EQ(ReadFile(linux_->Path("attach-notes/2009/05/minutes.txt")), "minutes");
}

namespace {

// The string values (name to text) and the fixed part of a version resource:
// VS_VERSIONINFO and its StringFileInfo tree, each node a length, a value
// length, a type (1: text), a terminated UTF-16 key, then, on 32-bit
// boundaries, its value and its children.
struct VersionInfo {
  std::uint32_t file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
  std::map<std::string, std::string> strings;
};

std::uint16_t Word(std::span<const std::uint8_t> b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}
std::uint32_t Dword(std::span<const std::uint8_t> b, std::size_t at) {
  return Word(b, at) | (static_cast<std::uint32_t>(Word(b, at + 2)) << 16);
}
std::size_t Aligned(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

void ReadNode(std::span<const std::uint8_t> b, std::size_t at, std::size_t end, VersionInfo& info) {
  const std::size_t length = Word(b, at), value_length = Word(b, at + 2), type = Word(b, at + 4);
  ASSERT_GE(length, 6u);
  ASSERT_LE(at + length, end);
  std::u16string key;
  std::size_t p = at + 6;
  for (; Word(b, p) != 0 && p < at + length; p += 2) key += static_cast<char16_t>(Word(b, p));
  p = Aligned(p + 2);
  const std::size_t value_bytes = type == 1 ? value_length * 2 : value_length;
  if (key == u"VS_VERSION_INFO") {
    ASSERT_EQ(Dword(b, p), 0xFEEF04BDu) << "no VS_FIXEDFILEINFO";
    info.file_ms = Dword(b, p + 8);
    info.file_ls = Dword(b, p + 12);
    info.product_ms = Dword(b, p + 16);
    info.product_ls = Dword(b, p + 20);
  } else if (type == 1 && value_length > 0) {
    std::u16string text;
    for (std::size_t v = p; v < p + value_bytes && Word(b, v) != 0; v += 2) text += static_cast<char16_t>(Word(b, v));
    info.strings[plat::ToUtf8(key)] = plat::ToUtf8(text);
  }
  for (std::size_t child = Aligned(p + value_bytes); child + 6 <= at + length;) {
    const std::size_t child_length = Word(b, child);
    if (child_length == 0) break;
    ReadNode(b, child, at + length, info);
    child = Aligned(child + child_length);
  }
}

std::string Version(std::uint32_t ms, std::uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

}  // namespace

// What the administrator gets: quillet.exe says its version and product in
// its version resource (read back by the program's own PE reader), asks for
// no elevation in its manifest, and the zip holds it with a Windows README and
// an example .reg file.
TEST(WindowsPackage, TheProgramCarriesItsVersionAndManifestAndTheZipItsFiles) {
  std::unique_ptr<plat::PeResourceFile> exe;
  ASSERT_EQ(plat::PeResourceFile::Open(QUILLET_WINDOWS_BINARY, exe), 0);
  std::span<const std::uint8_t> data;
  ASSERT_EQ(exe->Find(16, 1, data), plat::PeResourceFile::Lookup::Found) << "no version resource (RT_VERSION 1)";
  VersionInfo info;
  ReadNode(data, 0, data.size(), info);
  EXPECT_EQ(Version(info.file_ms, info.file_ls), "6.5.0.1");
  EXPECT_EQ(Version(info.product_ms, info.product_ls), "6.5.0.1");
  EXPECT_EQ(info.strings["FileVersion"], "6.5.0.1");
  EXPECT_EQ(info.strings["ProductVersion"], "6.5.0.1");
  EXPECT_EQ(info.strings["ProductName"], "Corvane Tessaly");
  EXPECT_EQ(info.strings["OriginalFilename"], "quillet.exe");

  ASSERT_EQ(exe->Find(24, 1, data), plat::PeResourceFile::Lookup::Found) << "no manifest (RT_MANIFEST 1)";
  const std::string manifest(data.begin(), data.end());
  EXPECT_TRUE(Has(manifest, "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>")) << manifest;

  // The zip's files, unpacked by CMake's own archive reader.
  TempDir unpacked;
  ProcessOptions options;
  options.working_dir = unpacked.path();
  const ProcessResult r = RunProcess(QUILLET_CMAKE, {"-E", "tar", "xf", QUILLET_WINDOWS_ZIP}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string folder = unpacked / "quillet-6.5.0.1-windows-x64";
  for (const char* name : {"quillet.exe", "README.txt", "README.md", "registry.reg.example"})
    EXPECT_TRUE(FileExists(folder + "/" + name)) << name;
  std::unique_ptr<plat::PeResourceFile> zipped;
  ASSERT_EQ(plat::PeResourceFile::Open(folder + "/quillet.exe", zipped), 0);
  EXPECT_EQ(zipped->Find(16, 1, data), plat::PeResourceFile::Lookup::Found);
  const std::string readme = ReadFile(folder + "/README.txt");
  EXPECT_TRUE(Has(readme, "Start it from the folder where its log should be")) << readme;
  EXPECT_TRUE(Has(readme, "elevated command prompt"));
  const std::string example = ReadFile(folder + "/registry.reg.example");
  EXPECT_TRUE(example.starts_with("Windows Registry Editor Version 5.00\r\n\r\n")) << example;
  EXPECT_EQ(Count(example, "\n"), Count(example, "\r\n"));

  // The example imports into the registry, and quillet.exe reads it: with no
  // protection key (and the server pointed at a closed loopback port) the run
  // reads dbVersion and stops at the key before any connection.
  std::string settings = example;
  const std::string server = "SERVER=db.example;PORT=1433";
  ASSERT_NE(settings.find(server), std::string::npos);
  settings.replace(settings.find(server), server.size(), "SERVER=127.0.0.1;PORT=1");
  const WinePrefix& wine = WinePrefix::ForThisProgram();
  wine.ImportProductKey(WithoutCarriageReturns(settings));
  TempDir cwd;
  ProcessOptions run;
  run.working_dir = cwd.path();
  run.env = {{"TESSALY_PROTECTION_KEY_FILE", WineDrivePath(cwd / "none.key")}};
  run.unset_env = {"TESSALY_REGISTRY_VIEW"};
  const ProcessResult n = wine.Run(QUILLET_WINDOWS_BINARY, {"-n"}, run);
  EXPECT_NE(n.exit_code, 0);
  EXPECT_TRUE(Has(WithoutCarriageReturns(n.out), "\nFound Database version : 6.1.0.0\n")) << n.out << n.err;
  EXPECT_TRUE(Has(n.err, "TESSALY_PROTECTION_KEY_FILE")) << n.err;
}
