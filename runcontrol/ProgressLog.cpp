// Console and log writer, program string resources, debugger trace.
#include "runcontrol/ProgressLog.h"

#include "runcontrol/Failures.h"
#include "platform/Console.h"
#include "platform/DebugOutput.h"
#include "platform/LocalTime.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"

bool ProgressLog::Verbose = false;
std::FILE* ProgressLog::log_ = nullptr;

namespace {

void WriteConsoleBytes(const std::string& bytes) { plat::WriteStandardOutput(bytes); }

}  // namespace

void ProgressLog::OpenLog(const char* path) {
  CloseLog();
  log_ = std::fopen(path, "a");
}

void ProgressLog::CloseLog() {
  if (log_) std::fclose(log_);
  log_ = nullptr;
}

void ProgressLog::ConsoleLine(std::u16string_view text) { WriteConsoleBytes(plat::ToUtf8(text) + "\n"); }

void ProgressLog::ConsoleBlankLine() { WriteConsoleBytes("\n"); }

void ProgressLog::ConsoleText(std::u16string_view text) { WriteConsoleBytes(plat::ToUtf8(text)); }

void ProgressLog::WriteBanner() {
  ConsoleLine(u"Corvane Tessaly v6.5.0.1");
  ConsoleLine(u"Database Update Utility");
}

void ProgressLog::WriteLogBytes(const std::string& bytes) {
  if (!log_) return;
  std::fwrite(bytes.data(), 1, bytes.size(), log_);
  std::fflush(log_);
}

void ProgressLog::LogLine(std::u16string_view text) { WriteLogBytes(plat::ToCLocaleBytes(text) + "\n"); }

void ProgressLog::LogBlankLine() { WriteLogBytes("\n"); }

void ProgressLog::LogSeparator() {
  WriteLogBytes(std::string(50, '*') + "\n");
  WriteLogBytes("\n");
}

void ProgressLog::CloseLogRun() {
  LogBlankLine();
  LogSeparator();
}

void ProgressLog::WriteLogHeader() {
  LogSeparator();
  LogLine(u"Corvane Tessaly Database Update Log v6.5.0.1");
  const plat::LocalTime now = plat::CurrentLocalTime();
  LogLine(plat::FormatWide(u"%02d/%02d/%d - %02d:%02d:%02d", now.month, now.day, now.year, now.hour,
                           now.minute, now.second));
}

void ProgressLog::Announce(std::u16string_view text) {
  ConsoleBlankLine();
  ConsoleLine(text);
  LogLine(text);
}

void ProgressLog::ReportHeading(std::u16string_view text) {
  if (Verbose) {
    ConsoleBlankLine();
    ConsoleLine(text);
  }
  LogLine(text);
}

void ProgressLog::ReportProgress(std::u16string_view text) {
  if (Verbose) ConsoleLine(text);
  LogLine(text);
}

void ProgressLog::DebugTrace(std::u16string_view text) { plat::DebugOutput(text); }

std::u16string LoadResourceString(int id) {
  static constexpr std::u16string_view kStrings[] = {
      u"Attempting to update the Database to the same version.",
      u"Attempting to update the Database to an older version.",
      u"Ready to start updating the Database.",
      u"Updating Database version in ServerParameters table",
  };
  if (id < 1 || id > 4) throw WideTextFailure{u"Load String failed"};
  return std::u16string(kStrings[id - 1].substr(0, 255));
}
