// The library's debug log: the modes of "DebugLogLib", the dated files in
// "LogPath", the line formats, the debugger output, and settings read once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/LocalTime.h"
#include "sharedlib/DebugLog.h"
#include "tests/support/Process.h"
#include "tests/support/ResourceDll.h"

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

std::string Escaped(const std::string& path) {
  std::string out;
  for (const char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = dir_ / "registry.reg";
    logs_ = dir_ / "logs";
    std::filesystem::create_directory(logs_);
    setenv("TESSALY_REGISTRY", registry_.c_str(), 1);
    setenv("TESSALY_DEBUG_TRACE", "1", 1);
    now_ = {2024, 1, 31, 9, 5, 7, 0};
  }
  void TearDown() override {
    unsetenv("TESSALY_REGISTRY");
    unsetenv("TESSALY_DEBUG_TRACE");
  }

  void Settings(const std::string& lines) {
    WriteFile(registry_, testing_support::ProductRegistryFile(lines));
  }
  DebugLog::Clock Clock() {
    return [this] { return now_; };
  }
  std::size_t FilesInLogs() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(logs_)) ++n;
    return n;
  }

  TempDir dir_;
  std::string registry_;
  std::string logs_;
  plat::LocalTime now_;
};

TEST_F(DebugLogTest, ModesThatWriteNothing) {
  const std::string folder = "\"LogPath\"=\"" + logs_ + "\"\r\n";
  const std::string cases[] = {
      folder,                                   // "DebugLogLib" missing
      folder + "\"DebugLogLib\"=\"1\"",         // not a number
      folder + "\"DebugLogLib\"=dword:00000000",
      folder + "\"DebugLogLib\"=dword:00000003",
      folder + "\"DebugLogLib\"=dword:ffffffff",
      "\"DebugLogLib\"=dword:00000001",         // "LogPath" missing
  };
  for (const std::string& lines : cases) {
    Settings(lines);
    DebugLog log(Clock());
    testing::internal::CaptureStderr();
    log.Write("Connect failed", 4242);
    log.Write("Retrying");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << lines;
    EXPECT_EQ(FilesInLogs(), 0u) << lines;
  }
  EXPECT_FALSE(FileExists("Library_20240131.log"));
}

TEST_F(DebugLogTest, FileModeAppendsDatedLinesInTheFolder) {
  const std::string expected_file = logs_ + "/Library_20240131.log";
  // Without a trailing separator, with a trailing '/', and as a Windows path
  // with a trailing backslash (backslashes become '/' at the file system).
  std::string windows_style = logs_ + "\\";
  for (char& c : windows_style)
    if (c == '/') c = '\\';
  for (const std::string& folder : {logs_, logs_ + "/", windows_style}) {
    std::filesystem::remove(expected_file);
    Settings("\"LogPath\"=\"" + Escaped(folder) + "\"\r\n\"DebugLogLib\"=dword:00000001");
    DebugLog log(Clock());
    EXPECT_EQ(log.Write("CODBCConn::Connect failed, retrying", 4242), 0);
    now_.second = 12;
    log.Write("second line");
    ASSERT_TRUE(FileExists(expected_file)) << folder;
    EXPECT_EQ(ReadFile(expected_file),
              "[ 09:05:07 ]  [ 4242 ] CODBCConn::Connect failed, retrying\r\n"
              "[ 09:05:12 ]  [ " + std::to_string(plat::CurrentThreadId()) + " ] second line\r\n")
        << folder;
    EXPECT_EQ(FilesInLogs(), 1u);
    now_.second = 7;
  }
}

TEST_F(DebugLogTest, WritesOnDifferentDaysGoToTwoFiles) {
  Settings("\"LogPath\"=\"" + logs_ + "\"\r\n\"DebugLogLib\"=dword:00000001");
  DebugLog log(Clock());
  now_ = {2024, 1, 31, 23, 59, 59, 0};
  log.Write("before midnight", 7);
  now_ = {2024, 2, 1, 0, 0, 1, 0};
  log.Write("after midnight", 7);
  EXPECT_EQ(ReadFile(logs_ + "/Library_20240131.log"), "[ 23:59:59 ]  [ 7 ] before midnight\r\n");
  EXPECT_EQ(ReadFile(logs_ + "/Library_20240201.log"), "[ 00:00:01 ]  [ 7 ] after midnight\r\n");
}

TEST_F(DebugLogTest, DebuggerModeSendsTheLibraryLineToTheTraceChannel) {
  Settings("\"LogPath\"=\"" + logs_ + "\"\r\n\"DebugLogLib\"=dword:00000002");
  DebugLog log(Clock());
  testing::internal::CaptureStderr();
  EXPECT_EQ(log.Write("Connect failed", 4242), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[L]  [ 4242 ]  Connect failed\n");
  EXPECT_EQ(FilesInLogs(), 0u);

  // The trace channel is silent unless asked for.
  unsetenv("TESSALY_DEBUG_TRACE");
  testing::internal::CaptureStderr();
  log.Write("Connect failed", 4242);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DebugLogTest, SettingsAreReadOnceAndFailuresAreSwallowed) {
  Settings("\"LogPath\"=\"" + logs_ + "/missing/folder\"\r\n\"DebugLogLib\"=dword:00000001");
  DebugLog log(Clock());
  EXPECT_NO_THROW(log.Write("lost line"));
  // A later change of the settings is not seen by this log.
  Settings("\"LogPath\"=\"" + logs_ + "\"\r\n\"DebugLogLib\"=dword:00000001");
  EXPECT_NO_THROW(log.Write("also lost"));
  EXPECT_EQ(FilesInLogs(), 0u);
  // With no registry at all, nothing is written and nothing fails.
  std::filesystem::remove(registry_);
  DebugLog unset(Clock());
  EXPECT_NO_THROW(unset.Write("nothing"));
  EXPECT_EQ(FilesInLogs(), 0u);
}

}  // namespace
