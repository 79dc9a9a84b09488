// What an administrator sees from the command line: help, argument errors, the
// ticket prompt, and the registry reads that come before the database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/support/Process.h"

using namespace testing_support;

namespace {

const std::string kBanner = "Corvane Tessaly v6.5.0.1\nDatabase Update Utility\n";
const std::string kStars(50, '*');

class CommandLine : public ::testing::Test {
 protected:
  // A registry file holding the product key with the given value lines.
  void WriteRegistry(const std::string& values) {
    WriteFile(registry_,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\r\n" +
                  values);
  }

  ProcessResult Run(std::vector<std::string> args, std::string input = "") {
    ProcessOptions options;
    options.working_dir = dir_.path();
    options.env["TESSALY_REGISTRY"] = registry_;
    options.input = std::move(input);
    return RunProcess(QUILLET_BINARY, args, options);
  }

  std::string Log() const { return ReadFile(dir_ / "quillet.log"); }

  // The log of one run after its header (separator, title, date stamp).
  std::string LogAfterHeader(const std::string& log) const {
    const std::regex header("\\*{50}\n\nCorvane Tessaly Database Update Log v6\\.5\\.0\\.1\n"
                            "\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d\n");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(log, m, header, std::regex_constants::match_continuous)) << log;
    return m.suffix();
  }

  TempDir dir_;
  std::string registry_ = dir_ / "registry.reg";
};

}  // namespace

TEST_F(CommandLine, HelpListsTheSwitchesAndNeverTouchesTheRegistry) {
  const auto r = Run({"-h"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kBanner +
                       "\n"
                       "Valid Command Line parameters:\n"
                       "Switch '-c' : Convert data to UTF-8.\n"
                       "Switch '-e' : Exports database structure to XML.\n"
                       "Switch '-f' : Sets up FullText search.\n"
                       "Switch '-h' : Display's help.\n"
                       "Switch '-i' : Sets up new install getdate() defaults.\n"
                       "Switch '-r' : Restore a Ticket from Archive.\n"
                       "Switch '-s' : Silent update. Does not display results to the screen.\n"
                       "Switch '-n' : Shows what an update would do. Changes nothing in the database.\n");
  EXPECT_EQ(LogAfterHeader(Log()),
            "Valid Command Line parameters:\n"
            "Switch '-c' : Convert data to UTF-8.\n"
            "Switch '-e' : Exports database structure to XML.\n"
            "Switch '-f' : Sets up full text Ticket Search.\n"
            "Switch '-h' : Display's help.\n"
            "Switch '-i' : Sets up new install getdate() defaults.\n"
            "Switch '-r' : Restore a Ticket from Archive.\n"
            "Switch '-s' : Silent update. Does not display results to the screen.\n"
            "Switch '-n' : Shows what an update would do. Changes nothing in the database.\n"
            "\n" + kStars + "\n\n");
  EXPECT_FALSE(FileExists(registry_));  // no registry file was needed
}

TEST_F(CommandLine, ArgumentErrorsEndWithExitOne) {
  struct Case { std::vector<std::string> args; std::string message; } cases[] = {
      {{"-S"}, "Invalid argument. Type '-h' for help."},
      {{"--s"}, "Invalid argument. Type '-h' for help."},
      {{"-N"}, "Invalid argument. Type '-h' for help."},
      {{"-s", "-e"}, "This program only takes one argument. Type '-h' for help."},
  };
  for (const auto& c : cases) {
    const auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kBanner + "\n" + c.message + "\n");
  }
  // Three runs appended one after the other, each with its header and close.
  std::string log = Log();
  for (const auto& c : cases) {
    log = LogAfterHeader(log);
    const std::string expected = c.message + "\n\n" + kStars + "\n\n";
    ASSERT_EQ(log.substr(0, expected.size()), expected);
    log = log.substr(expected.size());
  }
  EXPECT_EQ(log, "");
}

TEST_F(CommandLine, TicketPromptAsksTwiceThenGivesUp) {
  WriteRegistry("\"dbVersion\"=\"6.1.0.0\"\r\n");
  const auto r = Run({"-r"}, "0\n-5\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kBanner +
                       "\nRestore a Ticket from Archive\n"
                       "\nEnter the TicketID to Restore:\nYou entered TicketID: 0\n"
                       "\nThe TicketID must be greater than zero (0):\n"
                       "\nYou entered TicketID: -5\n"
                       "\nTicketID was less than one (1)\n");
  EXPECT_EQ(LogAfterHeader(Log()),
            "Restore a Ticket from Archive\n\n" + kStars + "\n\n"
            "You entered TicketID: 0\nYou entered TicketID: -5\nTicketID was less than one (1)\n");
}

// An answer without a number reads as 0, as before; standard error says why,
// before the prompt asks again. A number, even one below 1, is not remarked on.
TEST_F(CommandLine, TicketPromptSaysWhenAnAnswerIsNotANumber) {
  WriteRegistry("\"dbVersion\"=\"6.1.0.0\"\r\n");
  const std::string why = " is not a number; the TicketID is a whole number greater than zero.\n";
  struct Case {
    std::string input;
    std::string notices;  // the lines of standard error about the answers
    std::string second;   // the console's second "You entered" line, empty when none
  } cases[] = {
      {"abc\n-5\n", "quillet: \"abc\"" + why, "-5"},
      {"0\nxyz\n", "quillet: \"xyz\"" + why, "0"},
      {"\r\n\t\n", "quillet: \"\"" + why + "quillet: \"\\x09\"" + why, "0"},
      {"-x1\n+\n", "quillet: \"-x1\"" + why + "quillet: \"+\"" + why, "0"},
      {"0\n-5\n", "", "-5"},
      {" 7abc\n", "", ""},  // a leading number is the answer
  };
  for (const auto& c : cases) {
    const auto r = Run({"-r"}, c.input);
    std::string notices;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);)
      if (line.find("is not a number") != std::string::npos) notices += line + "\n";
    EXPECT_EQ(notices, c.notices) << c.input << r.err;
    if (c.second.empty()) {
      EXPECT_NE(r.out.find("\nYou entered TicketID: 7\n\nConnecting to the Tessaly Registry\n"), std::string::npos)
          << r.out;
    } else {
      EXPECT_NE(r.out.find("\nEnter the TicketID to Restore:\nYou entered TicketID: 0\n"
                           "\nThe TicketID must be greater than zero (0):\n"
                           "\nYou entered TicketID: " + c.second + "\n\nTicketID was less than one (1)\n"),
                std::string::npos)
          << c.input << r.out;
    }
  }
}

TEST_F(CommandLine, TicketPromptTakesTheSecondAnswer) {
  WriteRegistry("\"dbVersion\"=\"6.1.0.0\"\r\n");
  const auto r = Run({"-r"}, "0\n7\n");
  EXPECT_NE(r.out.find("\nYou entered TicketID: 7\n\nConnecting to the Tessaly Registry\n"
                       "\nGetting current DB version from the Tessaly Registry\n"
                       "\nFound Database version : 6.1.0.0\n"),
            std::string::npos)
      << r.out;
}

TEST_F(CommandLine, MissingRegistryFileOrKeyExitsTwoAndSaysWhatIsMissing) {
  struct Case { std::string content, told; } cases[] = {
      {"", "quillet: registry file " + registry_ + " does not exist\n"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n",
       "quillet: registry file " + registry_ + " holds no key [HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n"},
  };
  for (const auto& c : cases) {
    if (!c.content.empty()) WriteFile(registry_, c.content);
    const auto r = Run({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, kBanner + "\nConnecting to the Tessaly Registry\n"
                               "\nFailed to access registry key Corvane Tessaly\n");
    EXPECT_EQ(r.err, c.told);
  }
}

TEST_F(CommandLine, MalformedRegistryFileNamesFileAndLine) {
  WriteFile(registry_, "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n\"dbVersion\"=\"6.1\n");
  const auto r = Run({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("Failed to access registry key Corvane Tessaly"), std::string::npos);
  EXPECT_NE(r.err.find(registry_ + ", line 3"), std::string::npos) << r.err;
  EXPECT_NE(Log().find(registry_ + ", line 3"), std::string::npos);
}

TEST_F(CommandLine, UnreadableVersionExitsTwoEvenWhenSilent) {
  WriteRegistry("\"dbLogin\"=\"DSN=x\"\r\n");
  const auto loud = Run({});
  EXPECT_EQ(loud.exit_code, 2);
  EXPECT_EQ(loud.out, kBanner + "\nConnecting to the Tessaly Registry\n"
                                "\nGetting current DB version from the Tessaly Registry\n"
                                "\nFailed to access registry value dbVersion\n");
  const auto silent = Run({"-s"});
  EXPECT_EQ(silent.exit_code, 2);
  EXPECT_EQ(silent.out, "\nFailed to access registry value dbVersion\n");
  const std::string silent_log = LogAfterHeader(Log().substr(Log().rfind(kStars + "\n\nCorvane")));
  EXPECT_EQ(silent_log, "Connecting to the Tessaly Registry\n"
                        "Getting current DB version from the Tessaly Registry\n"
                        "Failed to access registry value dbVersion\n\n" + kStars + "\n\n");
}

TEST_F(CommandLine, ASharedConnectionThatCannotStartEndsWithUnknownException) {
  // No "DBType" and no resource DLL for its message: the shared connection
  // cannot be opened, and the run ends in the top-level handler.
  WriteRegistry("\"dbVersion\"=\"6.1.0\"\r\n\"dbLogin\"=\"DSN=x\"\r\n");
  const std::string before = ReadFile(registry_);
  const auto r = Run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.out.ends_with("\nFound Database version : 6.1.0\nUnknown Exception\n")) << r.out;
  EXPECT_EQ(ReadFile(registry_), before);
}

TEST_F(CommandLine, AWriteProtectedLogChangesNothingElse) {
  WriteFile(dir_ / "quillet.log", "");
  chmod((dir_ / "quillet.log").c_str(), 0444);
  chmod(dir_.path().c_str(), 0755);
  ProcessOptions options;
  options.working_dir = dir_.path();
  options.env["TESSALY_REGISTRY"] = registry_;
  // Root writes any file, so as root the check runs as an unprivileged user,
  // with a copy of the program that user can reach wherever the build lies.
  const std::string program = dir_ / "quillet";
  std::filesystem::copy_file(QUILLET_BINARY, program);
  chmod(program.c_str(), 0755);
  const auto r = geteuid() == 0
                     ? RunProcess("/usr/bin/setpriv",
                                  {"--reuid=65534", "--regid=65534", "--clear-groups", program, "-S"}, options)
                     : RunProcess(program, {"-S"}, options);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, kBanner + "\nInvalid argument. Type '-h' for help.\n");
  EXPECT_EQ(Log(), "");
}
