// All user-visible output: console lines (standard output, UTF-8 on Linux) and
// lines of the log file "quillet.log" in the working folder, which grows across
// runs. Verbose decides whether progress lines also reach the console. The
// program's own string resources and the debugger trace live here too.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class ProgressLog {
 public:
  // Whether progress lines reach the console; off until the run sets it.
  static bool Verbose;

  // Opens the log for appending (created when missing). A log that cannot be
  // opened drops every later log write silently.
  static void OpenLog(const char* path = "quillet.log");
  static void CloseLog();

  // Console.
  static void ConsoleLine(std::u16string_view text);
  static void ConsoleBlankLine();
  static void ConsoleText(std::u16string_view text);  // no line end (prompts)
  static void WriteBanner();

  // Log: each line converted by the "C"-locale rule (cut before the first
  // character above U+00FF) and flushed at once.
  static void LogLine(std::u16string_view text);
  static void LogBlankLine();
  static void LogSeparator();
  static void CloseLogRun();
  static void WriteLogHeader();

  // Both.
  static void Announce(std::u16string_view text);
  static void ReportHeading(std::u16string_view text);
  static void ReportProgress(std::u16string_view text);

  // Debugger output only; never the console or the log.
  static void DebugTrace(std::u16string_view text);

 private:
  static void WriteLogBytes(const std::string& bytes);
  static std::FILE* log_;
};

// String resource `id` of the program (ids 1 to 4), cut after 255 characters;
// any other id throws WideTextFailure "Load String failed".
std::u16string LoadResourceString(int id);
