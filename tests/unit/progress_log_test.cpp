// The console and log writer and the program's string resources.
#include <gtest/gtest.h>

#include <regex>

#include "runcontrol/Failures.h"
#include "runcontrol/ProgressLog.h"
#include "tests/support/Process.h"

namespace {

// The log's text with LF line ends. The Windows build writes a text file: every
// line ends in CR LF there, and a lone LF would fail the test.
std::string ReadLog(const std::string& path) {
  const std::string bytes = testing_support::ReadFile(path);
#ifdef _WIN32
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      text += '\n';
      ++i;
      continue;
    }
    if (bytes[i] == '\n') return "lone LF in: " + bytes;
    text += bytes[i];
  }
  return text;
#else
  return bytes;
#endif
}

}  // namespace
using testing_support::TempDir;

class ProgressLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ProgressLog::OpenLog(log_path_.c_str()); }
  void TearDown() override {
    ProgressLog::CloseLog();
    ProgressLog::Verbose = false;
  }
  TempDir dir_;
  std::string log_path_ = dir_ / "quillet.log";
};

TEST_F(ProgressLogTest, HeaderSeparatorAndRunCloseHaveTheirLayout) {
  ProgressLog::WriteLogHeader();
  ProgressLog::LogLine(u"Update Successful");
  ProgressLog::CloseLogRun();
  const std::string stars = "\\*{50}";
  const std::regex layout(stars + "\n\nCorvane Tessaly Database Update Log v6\\.5\\.0\\.1\n"
                          "[01][0-9]/[0-3][0-9]/20[0-9][0-9] - [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\n"
                          "Update Successful\n\n" + stars + "\n\n");
  EXPECT_TRUE(std::regex_match(ReadLog(log_path_), layout)) << ReadLog(log_path_);
}

TEST_F(ProgressLogTest, VerboseGatesProgressButNotAnnouncements) {
  struct Case { bool verbose; std::string console; } cases[] = {
      {true, "\nheading\nprogress\n\nannounce\n"},
      {false, "\nannounce\n"},
  };
  for (const auto& c : cases) {
    ProgressLog::Verbose = c.verbose;
    testing::internal::CaptureStdout();
    ProgressLog::ReportHeading(u"heading");
    ProgressLog::ReportProgress(u"progress");
    ProgressLog::Announce(u"announce");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
  }
  EXPECT_EQ(ReadLog(log_path_), "heading\nprogress\nannounce\nheading\nprogress\nannounce\n");
}

TEST_F(ProgressLogTest, LogLinesAreCutBeforeTheFirstCharacterAbove255) {
  testing::internal::CaptureStdout();
  ProgressLog::Verbose = true;
  ProgressLog::ReportProgress(u"Caf\u00e9 \u041e\u0448\u0438\u0431\u043a\u0430 end");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Caf\xC3\xA9 \xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 end\n");
  EXPECT_EQ(ReadLog(log_path_), "Caf\xE9 \n");
}

TEST_F(ProgressLogTest, AnUnopenableLogIsDroppedSilently) {
  ProgressLog::OpenLog((dir_ / "missing-folder/quillet.log").c_str());
  testing::internal::CaptureStdout();
  ProgressLog::Announce(u"still shown");
  ProgressLog::CloseLogRun();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nstill shown\n");
}

TEST(LoadResourceString, KnowsIdsOneToFourOnly) {
  EXPECT_EQ(LoadResourceString(1), u"Attempting to update the Database to the same version.");
  EXPECT_EQ(LoadResourceString(4), u"Updating Database version in ServerParameters table");
  for (int id : {0, 5, 111}) {
    try {
      LoadResourceString(id);
      ADD_FAILURE() << id;
    } catch (const WideTextFailure& f) {
      EXPECT_EQ(f.text, u"Load String failed");
    }
  }
}
