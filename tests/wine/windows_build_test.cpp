// The Windows build, quillet.exe, under Wine: the same runs as the Linux build
// against the same stand-in (Wine's odbc32 hands the connection to the host's
// unixODBC), with the settings in Wine's registry. Where both builds are run on
// twin installations, the Windows run must show what the Linux run shows: the
// exit code, the console and log lines (Windows ends them with CR LF), the
// statements the server received and the settings written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/Installation.h"
#include "tests/support/WholeChain.h"
#include "tests/support/Wine.h"

using namespace testing_support;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A text as both builds would show it: LF line ends, the installation's folder
// as <folder>, the log header's clock line as <time>.
std::string Comparable(const std::string& text, const Installation& install) {
  std::string out = WithoutCarriageReturns(text);
  for (std::size_t at; (at = out.find(install.folder())) != std::string::npos;)
    out.replace(at, install.folder().size(), "<folder>");
  static const std::regex clock(R"(\n\d\d/\d\d/\d{4} - \d\d:\d\d:\d\d\n)");
  out = std::regex_replace(out, clock, "\n<time>\n");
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
  // Not shown under Wine: a refused write to HKEY_LOCAL_MACHINE (error 5), as
  // Wine runs every program with full rights; the run here opens the key with
  // full access and writes it back.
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
