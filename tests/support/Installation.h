// The end-to-end fixture: one product installation in a fresh temporary folder,
// with its registry file, protection key file and stand-in scenario, and the
// built quillet run in it as a process. Tests read like an administrator's
// session: set the registry values, describe the database, run the program,
// look at what it printed, logged, stored and sent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/SqliteData.h"
#include "tests/support/Transcript.h"

namespace testing_support {

inline constexpr const char* kProductKey = "HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly";

// A registry file in the registry editor's export format (UTF-8).
class RegistryFile {
 public:
  // `key` is relative to the product key ("" for the key itself, "MsgComponent" for a subkey).
  RegistryFile& SetString(const std::string& name, const std::string& value, const std::string& key = "");
  RegistryFile& SetDword(const std::string& name, std::uint32_t value, const std::string& key = "");
  // A value whose text is already protected (or holds control characters):
  // written as hex(1), the UTF-16LE bytes with the terminator.
  RegistryFile& SetRaw(const std::string& name, const std::u16string& value, const std::string& key = "");
  RegistryFile& Remove(const std::string& name, const std::string& key = "");
  // Leaves the product key out of the file altogether (a machine without it).
  RegistryFile& WithoutProductKey() { without_product_key_ = true; return *this; }
  std::string Text() const;

 private:
  struct Entry { std::string name, line; };
  std::map<std::string, std::vector<Entry>> keys_;  // key path -> values in order
  bool without_product_key_ = false;
  void Put(const std::string& key, const std::string& name, const std::string& line);
};

// A stand-in scenario built in code; Text() gives the file (README.md of
// tests/standin describes the format).
class StandinScenario {
 public:
  StandinScenario& Setup(const std::string& tsql);          // appended to [setup]
  StandinScenario& SchemaOnly(bool on = true);
  StandinScenario& NoTotal(bool on = true);                 // long data reports SQL_NO_TOTAL
  StandinScenario& Collation(const std::string& name);      // the database's collation
  StandinScenario& CompatibilityLevel(int level);           // the database's (the stand-in's default is 160)
  // Lock waits: every time-out is multiplied by `scale` (tests default to
  // 0.01, so SET LOCK_TIMEOUT 30000 waits 300 ms), and no wait lasts longer
  // than `milliseconds` (tests default to 5000), after which the statement
  // fails and the run's test with it.
  StandinScenario& LockTimeoutScale(double scale);
  StandinScenario& MaxLockWait(long milliseconds);
  // Every call that reaches the server waits this long first (a round trip).
  StandinScenario& CallLatency(long microseconds);
  // No transcript is written (for measurements; transcript() is then empty).
  StandinScenario& NoTranscript(bool on = true);
  // The transcript notes the file's content ("watch" events) whenever it
  // changed before a statement.
  StandinScenario& Watch(const std::string& path);
  // Connection attempts in `attempts` ("1-3", "2", "4-") fail with this error.
  StandinScenario& FailConnect(const std::string& attempts, const std::string& state, int native,
                               const std::string& message);
  // A rule block; `body` holds its lines ("match = exact \"...\"\nanswer = ...").
  StandinScenario& Rule(const std::string& body);
  // An event block (a signal or a pause at a statement), the same way.
  StandinScenario& Event(const std::string& body);
  std::string Text(const std::string& database, const std::string& transcript) const;

 private:
  std::string setup_;
  bool schema_only_ = false, no_total_ = false;
  std::string collation_;
  int compatibility_level_ = 0;
  double lock_timeout_scale_ = 0.01;
  long max_lock_wait_ms_ = 5000;
  long call_latency_us_ = 0;
  bool no_transcript_ = false;
  std::string watch_;
  std::vector<std::string> blocks_;
};

// Quotes a text for a scenario value ("..." with \ escapes).
std::string ScenarioQuote(const std::string& text);

struct RunResult {
  int exit_code = -1;
  std::string console;  // standard output
  std::string errors;   // standard error
  std::string log;      // quillet.log after the run ("" when absent)
  std::string registry; // the registry file after the run
};

class Installation {
 public:
  Installation();

  const std::string& folder() const { return dir_.path(); }
  std::string Path(const std::string& name) const { return dir_ / name; }

  RegistryFile& registry() { return registry_; }
  StandinScenario& scenario() { return scenario_; }
  // The protection key, 32 hexadecimal digits (a test key, never a product one).
  void SetProtectionKey(const std::string& hex32) { protection_key_ = hex32; }

  // "DRIVER=<stand-in>;SCENARIO=<scenario file>" (written when asked for).
  std::string ConnectionString();
  // The stand-in driver that ConnectionString names (the test build's by default).
  void UseStandinDriver(const std::string& path) { driver_ = path; }
  std::string scenario_path() const { return Path("scenario.txt"); }
  std::string database_path() const { return Path("database.sqlite"); }
  std::string transcript_path() const { return Path("transcript.txt"); }

  // From now on the registry file stays as the last run left it (a second run
  // of the same installation), instead of being written from registry().
  void KeepRegistryFile() { keep_registry_file_ = true; }

  // Writes the registry file, the key file and the scenario.
  void WriteFiles();
  // Runs quillet in the folder with the given arguments and standard input.
  // A lock wait the stand-in refused in the run (a connection that would wait
  // for another of the same process, or a wait beyond the scenario's
  // max-lock-wait: the transcript's lock-fault lines) fails the test.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "", int timeout_seconds = 120);
  // Runs another program the same way (a test helper built beside the tests).
  RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = "", int timeout_seconds = 120);

  // Called while the next runs go on (ProcessOptions::while_running); empty for none.
  void WhileRunning(std::function<void(int pid, const std::string& err)> watch) { while_running_ = std::move(watch); }

  // Runs the Windows build `exe` under Wine in the folder (tests/support/Wine.h):
  // the registry file's keys go into Wine's registry first, and `registry`
  // of the result is the product key that Wine's registry holds afterwards.
  RunResult RunWindows(const std::string& exe, const std::vector<std::string>& args,
                       const std::string& input = "", int timeout_seconds = 180);

  TranscriptLog transcript() const { return TranscriptLog::Read(transcript_path()); }
  // The scenario's data (the database is created by the first connection).
  std::unique_ptr<SqliteData> data() const { return std::make_unique<SqliteData>(database_path()); }
  std::map<std::string, std::string> Environment() const;
  // The next runs' standard error is a pseudo-terminal instead of a pipe.
  void ErrorsOnTerminal(bool on = true) { error_terminal_ = on; }
  // An environment variable of the runs, beside the installation's own.
  void SetEnvironment(const std::string& name, const std::string& value) { extra_env_[name] = value; }

 private:
  TempDir dir_;
  RegistryFile registry_;
  StandinScenario scenario_;
  std::string protection_key_ = "00112233445566778899aabbccddeeff";
  std::function<void(int pid, const std::string& err)> while_running_;
  bool keep_registry_file_ = false;
  bool error_terminal_ = false;
  std::string driver_ = QUILLET_STANDIN_DRIVER;
  std::map<std::string, std::string> extra_env_;
};

}  // namespace testing_support
