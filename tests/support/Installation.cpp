#include "tests/support/Installation.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/Wine.h"

namespace testing_support {
namespace {

std::string RegQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string KeyPath(const std::string& key) {
  return key.empty() ? std::string(kProductKey) : std::string(kProductKey) + "\\" + key;
}

}  // namespace

void RegistryFile::Put(const std::string& key, const std::string& name, const std::string& line) {
  auto& entries = keys_[KeyPath(key)];
  for (auto& e : entries) {
    if (e.name == name) {
      e.line = line;
      return;
    }
  }
  entries.push_back({name, line});
}

RegistryFile& RegistryFile::SetString(const std::string& name, const std::string& value, const std::string& key) {
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20) {
      std::u16string wide;
      for (char d : value) wide += static_cast<char16_t>(static_cast<unsigned char>(d));
      return SetRaw(name, wide, key);
    }
  }
  Put(key, name, RegQuote(name) + "=" + RegQuote(value));
  return *this;
}

RegistryFile& RegistryFile::SetDword(const std::string& name, std::uint32_t value, const std::string& key) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", value);
  Put(key, name, RegQuote(name) + "=dword:" + buf);
  return *this;
}

RegistryFile& RegistryFile::SetRaw(const std::string& name, const std::u16string& value, const std::string& key) {
  std::string line = RegQuote(name) + "=hex(1):";
  std::u16string with_end = value + u'\0';
  bool first = true;
  for (char16_t c : with_end) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%02x,%02x", first ? "" : ",", c & 0xFF, (c >> 8) & 0xFF);
    line += buf;
    first = false;
  }
  Put(key, name, line);
  return *this;
}

RegistryFile& RegistryFile::Remove(const std::string& name, const std::string& key) {
  auto& entries = keys_[KeyPath(key)];
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->name == name) {
      entries.erase(it);
      break;
    }
  }
  return *this;
}

std::string RegistryFile::Text() const {
  std::string out = "Windows Registry Editor Version 5.00\n";
  if (without_product_key_) return out;
  if (!keys_.count(KeyPath(""))) out += "\n[" + KeyPath("") + "]\n";
  for (const auto& [key, entries] : keys_) {
    out += "\n[" + key + "]\n";
    for (const auto& e : entries) out += e.line + "\n";
  }
  return out;
}

std::string ScenarioQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') { out += "\\n"; continue; }
    out += c;
  }
  return out + "\"";
}

StandinScenario& StandinScenario::Setup(const std::string& tsql) {
  setup_ += tsql;
  setup_ += "\n";
  return *this;
}
StandinScenario& StandinScenario::SchemaOnly(bool on) { schema_only_ = on; return *this; }
StandinScenario& StandinScenario::NoTotal(bool on) { no_total_ = on; return *this; }
StandinScenario& StandinScenario::Collation(const std::string& name) { collation_ = name; return *this; }
StandinScenario& StandinScenario::CompatibilityLevel(int level) { compatibility_level_ = level; return *this; }
StandinScenario& StandinScenario::Watch(const std::string& path) { watch_ = path; return *this; }
StandinScenario& StandinScenario::LockTimeoutScale(double scale) { lock_timeout_scale_ = scale; return *this; }
StandinScenario& StandinScenario::MaxLockWait(long milliseconds) { max_lock_wait_ms_ = milliseconds; return *this; }
StandinScenario& StandinScenario::CallLatency(long microseconds) { call_latency_us_ = microseconds; return *this; }
StandinScenario& StandinScenario::NoTranscript(bool on) { no_transcript_ = on; return *this; }

StandinScenario& StandinScenario::FailConnect(const std::string& attempts, const std::string& state, int native,
                                              const std::string& message) {
  blocks_.push_back("[connect]\nattempts = " + attempts + "\nanswer = error " + state + " " + std::to_string(native) +
                    " " + ScenarioQuote(message) + "\n");
  return *this;
}

StandinScenario& StandinScenario::Event(const std::string& body) {
  blocks_.push_back("[event]\n" + body + (body.empty() || body.back() != '\n' ? "\n" : ""));
  return *this;
}

StandinScenario& StandinScenario::Rule(const std::string& body) {
  blocks_.push_back("[rule]\n" + body + (body.empty() || body.back() != '\n' ? "\n" : ""));
  return *this;
}

std::string StandinScenario::Text(const std::string& database, const std::string& transcript) const {
  std::string out = "# stand-in scenario written by the test\n";
  out += "database = " + ScenarioQuote(database) + "\n";
  if (!no_transcript_) out += "transcript = " + ScenarioQuote(transcript) + "\n";
  if (schema_only_) out += "schema-only = yes\n";
  if (no_total_) out += "long-data = no-total\n";
  if (!collation_.empty()) out += "collation = " + ScenarioQuote(collation_) + "\n";
  if (compatibility_level_ != 0) out += "compatibility-level = " + std::to_string(compatibility_level_) + "\n";
  if (!watch_.empty()) out += "watch = " + ScenarioQuote(watch_) + "\n";
  char scale[32];
  std::snprintf(scale, sizeof scale, "%g", lock_timeout_scale_);
  out += std::string("lock-timeout-scale = ") + scale + "\n";
  out += "max-lock-wait = " + std::to_string(max_lock_wait_ms_) + "ms\n";
  if (call_latency_us_ != 0) out += "call-latency = " + std::to_string(call_latency_us_) + "us\n";
  for (const auto& b : blocks_) out += "\n" + b;
  if (!setup_.empty()) out += "\n[setup]\n" + setup_;
  return out;
}

Installation::Installation() {}

std::string Installation::ConnectionString() {
  WriteFile(scenario_path(), scenario_.Text(database_path(), transcript_path()));
  return "DRIVER=" + driver_ + ";SCENARIO=" + scenario_path();
}

void Installation::WriteFiles() {
  if (!keep_registry_file_ || !FileExists(Path("registry.reg"))) WriteFile(Path("registry.reg"), registry_.Text());
  WritePrivateFile(Path("protection.key"), protection_key_ + "\n");
  WriteFile(scenario_path(), scenario_.Text(database_path(), transcript_path()));
}

std::map<std::string, std::string> Installation::Environment() const {
  std::map<std::string, std::string> env = {{"TESSALY_REGISTRY", Path("registry.reg")},
                                            {"TESSALY_PROTECTION_KEY_FILE", Path("protection.key")},
                                            {"LC_ALL", "C.UTF-8"}};
  for (const auto& [name, value] : extra_env_) env[name] = value;
  return env;
}

RunResult Installation::RunProgram(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& input, int timeout_seconds) {
  WriteFiles();
  ProcessOptions opt;
  opt.working_dir = folder();
  opt.env = Environment();
  opt.unset_env = {"TESSALY_DEBUG_TRACE", "TESSALY_SQL_JOURNAL"};
  for (const auto& [name, value] : extra_env_) std::erase(opt.unset_env, name);
  opt.input = input;
  opt.timeout_seconds = timeout_seconds;
  opt.while_running = while_running_;
  opt.error_terminal = error_terminal_;
  ProcessResult p = RunProcess(program, args, opt);
  RunResult r;
  r.exit_code = p.exit_code;
  r.console = p.out;
  r.errors = p.err;
  r.log = FileExists(Path("quillet.log")) ? ReadFile(Path("quillet.log")) : "";
  r.registry = FileExists(Path("registry.reg")) ? ReadFile(Path("registry.reg")) : "";
  return r;
}

namespace {

// The lock-fault lines the stand-in wrote to the transcript after `from`.
void ExpectNoLockFaults(const std::string& transcript, std::size_t from) {
  if (!FileExists(transcript)) return;
  const std::string content = ReadFile(transcript);
  if (content.size() <= from) return;
  const TranscriptLog log = TranscriptLog::Parse(content.substr(from));
  for (const TranscriptLine& line : log.lines()) {
    if (line.event != "lock-fault") continue;
    ADD_FAILURE() << "the stand-in refused a lock wait of the run: connection " << line.connection << " "
                  << line.Field("kind") << " waiting for connection " << line.Field("holder")
                  << (line.Field("holder-pid").empty() ? "" : " of process " + line.Field("holder-pid")) << " ("
                  << line.Field("what") << "): " << line.Field("text");
  }
}

std::size_t SizeOf(const std::string& path) { return FileExists(path) ? ReadFile(path).size() : 0; }

}  // namespace

RunResult Installation::RunWindows(const std::string& exe, const std::vector<std::string>& args,
                                   const std::string& input, int timeout_seconds) {
  WriteFiles();
  const WinePrefix& wine = WinePrefix::ForThisProgram();
  wine.ImportProductKey(registry_.Text());
  ProcessOptions opt;
  opt.working_dir = folder();
  opt.env = {{"TESSALY_PROTECTION_KEY_FILE", WineDrivePath(Path("protection.key"))}, {"LC_ALL", "C.UTF-8"}};
  opt.unset_env = {"TESSALY_DEBUG_TRACE", "TESSALY_REGISTRY", "TESSALY_REGISTRY_VIEW", "TESSALY_SQL_JOURNAL"};
  for (const auto& [name, value] : extra_env_) {
    opt.env[name] = value;
    std::erase(opt.unset_env, name);
  }
  opt.input = input;
  opt.timeout_seconds = timeout_seconds;
  const std::size_t before = SizeOf(transcript_path());
  ProcessResult p = wine.Run(exe, args, opt);
  ExpectNoLockFaults(transcript_path(), before);
  RunResult r;
  r.exit_code = p.exit_code;
  r.console = p.out;
  r.errors = p.err;
  r.log = FileExists(Path("quillet.log")) ? ReadFile(Path("quillet.log")) : "";
  r.registry = wine.ExportProductKey();
  return r;
}

RunResult Installation::Run(const std::vector<std::string>& args, const std::string& input, int timeout_seconds) {
  const std::size_t before = SizeOf(transcript_path());
  RunResult r = RunProgram(QUILLET_BINARY, args, input, timeout_seconds);
  ExpectNoLockFaults(transcript_path(), before);
  return r;
}

}  // namespace testing_support
