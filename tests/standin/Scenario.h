// The scenario file: what the stand-in server holds and how it behaves. A plain
// text file of `key = value` lines in sections; README.md describes the format.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "tests/standin/Values.h"

namespace standin {

// A range of call numbers: "3" (only the third), "3-" (third and later),
// "1-3" (first to third). last == 0 means open-ended.
struct Range {
  long first = 1;
  long last = 0;
  bool Contains(long n) const { return n >= first && (last == 0 || n <= last); }
};

// A scripted answer to a statement.
struct Answer {
  enum class Kind { Error, Rows, Count, NoData, LostConnection, Success };
  Kind kind = Kind::Success;
  Diagnostic error;               // Kind::Error and LostConnection
  bool ends_transaction = false;  // Kind::Error: the server rolls back the open transaction
  bool runs_first = false;        // Kind::LostConnection: the statement runs before the answer is lost
  ResultSet rows;                 // Kind::Rows
  long long count = -1;           // Kind::Count
};

struct ConnectRule {
  Range attempts;
  bool ok = true;
  Diagnostic error;
  int line = 0;
};

struct Rule {
  // EndTran: SQLEndTran, not a statement (pattern "commit", "rollback" or ""
  // for both); no other match selects it.
  enum class Match { Exact, Prefix, Regex, Any, EndTran };
  Match match = Match::Any;
  std::string pattern;
  bool ignore_case = false;
  std::regex regex;
  int connection = 0;  // 0: any connection
  Range calls;         // which matching calls it answers (counted per rule)
  Answer answer;
  int line = 0;        // line of the [rule] header, names the rule in the transcript
};

// Something the stand-in does to its own process when a statement arrives,
// before the statement runs: it imitates what happens to a program while a
// statement is in flight on the server. Selected like a rule (`when`, whose
// answer is unused); every event whose call range holds fires, in file order.
struct Event {
  enum class Action { Signal, Pause };
  Rule when;
  Action action = Action::Signal;
  int signal = 0;            // Action::Signal: the signal raised in this process
  std::string notify;        // Action::Pause: created when the pause begins (absolute)
  std::string until;         // Action::Pause: the pause ends once this file exists (absolute)
  int line = 0;
};

struct Scenario {
  std::string path;        // the scenario file
  std::string database;    // absolute path of the SQLite file
  std::string transcript;  // absolute path of the transcript, empty for none
  std::string watch;       // absolute path of a file whose changes the transcript notes, empty for none
  std::string setup;       // T-SQL run once when the database is created
  bool schema_only = false;
  bool no_total = false;   // long data reports SQL_NO_TOTAL instead of the remaining length
  std::string collation = "SQL_Latin1_General_CP1_CI_AS";  // the database's collation
  int compatibility_level = 160;  // the database's: from 130 on a datetime compares exactly with datetime2
  double lock_timeout_scale = 1.0;   // every lock time-out is multiplied by it
  long long call_latency_us = 0;  // every call that reaches the server waits this long first
  long long max_lock_wait_ms = 30000;  // no lock wait lasts longer: the test fails
  std::vector<ConnectRule> connects;
  std::vector<Rule> rules;
  std::vector<Event> events;
};

// Parses a scenario; a malformed file throws std::runtime_error naming the line.
Scenario ParseScenario(const std::string& text, const std::string& path);

// Prefixes of the messages the stand-in produces, in the manner of SQL Server's
// driver: server errors carry both parts, driver errors the first only.
inline constexpr const char* kDriverPrefix = "[Stand-in]";
inline constexpr const char* kServerPrefix = "[Stand-in][SQL Server]";

}  // namespace standin
