#include "tests/sweep/FaultSweep.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "migrate/ReleaseChain.h"
#include "migrate/UpgradeScript.h"
#include "platform/Text.h"
#include "tests/standin/Identity.h"
#include "tests/support/Installation.h"
#include "tests/support/SqliteData.h"
#include "tests/support/WholeChain.h"
#include "tests/sweep/ProductState.h"

namespace fault_sweep {
namespace {

using namespace testing_support;

constexpr const char* kStart = "1.0.0.0";

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) out.push_back(part);
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

// The data file with the stand-in's identity counters beside it: a copy goes
// on numbering where the database it was taken from stopped.
void CopyDatabase(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  for (const std::string& suffix : {std::string(), std::string("-wal"), std::string("-shm"),
                                    standin::IdentityCountersPath("")}) {
    const fs::path source = from + suffix;
    std::error_code ec;
    fs::remove(to + suffix, ec);
    if (fs::exists(source)) fs::copy_file(source, to + suffix, fs::copy_options::overwrite_existing);
  }
}

std::string DbVersion(const std::string& registry) {
  static const std::regex value("\"dbVersion\"=\"([^\"]*)\"", std::regex::icase);
  std::smatch m;
  return std::regex_search(registry, m, value) ? m[1].str() : "<none>";
}

// A text a reader of the table can take in: control characters as blanks,
// shortened to `width`.
std::string Shorten(const std::string& text, std::size_t width) {
  std::string out;
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == '|') ? ' ' : c;
  if (out.size() > width) out = out.substr(0, width - 3) + "...";
  return out;
}

// A short key of what a run starts from: the product's state (as StateLines
// gives it), the last identity value of each table the upgrade numbers itself
// (where its next rows start: SQL Server gives no value back) and dbVersion;
// two FNV-1a hashes of 64 bits and the length. Runs that start from equal keys
// do the same: nothing the upgrade does depends on the names the server
// generates or on the time.
std::string StateKey(const std::string& database, const std::string& db_version,
                     const std::set<std::string>& numbered) {
  std::string text = "dbVersion " + db_version + "\n";
  for (const std::string& line : StateLines(ReadProduct(database))) text += line + "\n";
  for (const auto& [table, last] : standin::CurrentIdentities(database)) {
    std::string lower = table;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (numbered.count(lower)) text += "identity " + table + " " + std::to_string(last) + "\n";
  }
  std::uint64_t a = 1469598103934665603ull, b = 0x9e3779b97f4a7c15ull;
  for (unsigned char c : text) {
    a = (a ^ c) * 1099511628211ull;
    b = (b ^ (c + 0x5bu)) * 0x100000001b3ull + 7;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%016llx%016llx-%zu", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b), text.size());
  return buffer;
}

// The release whose record follows each statement: the steps write
// "update ServerParameters set DataValue = 'x' where ServerParameterId = 24".
const std::regex kRecord("update ServerParameters set DataValue = '([0-9.]+)' where ServerParameterId = 24",
                         std::regex::icase);

std::string FullRelease(std::string release) {
  if (std::count(release.begin(), release.end(), '.') == 2) release += ".0";
  return release;
}

// Whether release a is later than b (both of four parts).
bool IsLater(const std::string& a, const std::string& b) {
  int x[4] = {}, y[4] = {};
  char dot = 0;
  std::istringstream(a) >> x[0] >> dot >> x[1] >> dot >> x[2] >> dot >> x[3];
  std::istringstream(b) >> y[0] >> dot >> y[1] >> dot >> y[2] >> dot >> y[3];
  return std::lexicographical_compare(y, y + 4, x, x + 4);
}

// Whether a run raised dbVersion to the database's own record.
bool Raised(const std::string& console) {
  return console.find("an earlier run committed work that the registry missed") != std::string::npos;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[++i];
    out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
  }
  return out;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Rerun {
  int exit_code = -1;
  std::string difference;  // against the upgrade without faults
  std::string renumbered = "-";
  std::string console;
  bool raised = false;     // the run raised dbVersion to the database's record
};

}  // namespace

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::Error: return "error";
    case Fault::Lost: return "lost";
    case Fault::LostAfter: return "lost-after";
  }
  return "?";
}

std::optional<Fault> ParseFault(const std::string& name) {
  for (Fault f : {Fault::Error, Fault::Lost, Fault::LostAfter})
    if (name == FaultName(f)) return f;
  return std::nullopt;
}

std::string SentStatement::Label() const {
  // The names the server generates differ from run to run.
  std::string label = Shorten(MaskGeneratedNames(call), 90);
  if (parts > 1) label += " [" + std::to_string(part) + "/" + std::to_string(parts) + "]";
  return label;
}

std::string Row::Key() const {
  return std::to_string(connection) + " " + std::to_string(index) + " " + FaultName(fault);
}

std::string TableHeader() {
  return "# connection index fault | step | class | exit | dbVersion after | what the finished run lacks | "
         "renumbered | statement\n";
}

std::string FormatRow(const Row& r) {
  return std::to_string(r.connection) + " " + std::to_string(r.index) + " " + FaultName(r.fault) + " | " + r.step + " | " + r.klass +
         " | " + std::to_string(r.exit_code) + " | " + r.registry + " | " + r.missing + " | " + r.renumbered + " | " +
         r.statement;
}

std::vector<Row> ReadTable(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Row> rows;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (Trim(line).empty() || Trim(line)[0] == '#') continue;
    const std::vector<std::string> f = Split(line, '|');
    std::istringstream key(f[0]);
    Row r;
    std::string fault;
    if (f.size() < 8 || !(key >> r.connection >> r.index >> fault) || !ParseFault(fault))
      throw std::runtime_error(path + ":" + std::to_string(number) + ": not a row: " + line);
    r.fault = *ParseFault(fault);
    r.step = Trim(f[1]);
    r.klass = Trim(f[2]);
    r.exit_code = std::stoi(Trim(f[3]));
    r.registry = Trim(f[4]);
    r.missing = Trim(f[5]);
    r.renumbered = Trim(f[6]);
    std::string statement = f[7];
    for (std::size_t i = 8; i < f.size(); ++i) statement += "|" + f[i];
    r.statement = Trim(statement);
    rows.push_back(r);
  }
  return rows;
}

// The "begin transaction" statements of a run from `release` up to the one
// after step 24's index rebuild, as the upgrade's script has them (from
// 3.6.1.1: at the start, after step 23, after the rebuild).
int BeginsToStep24From(const std::string& release) {
  const UpgradeScript script = BuildUpgradeScript(ProductReleaseChain(), plat::FromUtf8(release));
  int begins = 0;
  bool rebuilt = false;
  for (const ScriptAction& a : script.actions) {
    if (a.kind == ScriptAction::Kind::AutocommitBody && a.step->number == 24) rebuilt = true;
    if (a.kind != ScriptAction::Kind::Begin) continue;
    ++begins;
    if (rebuilt) return begins;
  }
  throw std::runtime_error("the script from " + release + " has no begin after step 24's autocommit work");
}

// Where a case starts: the release dbVersion records and the database file.
struct Start {
  std::string release;
  std::string database;
};

struct Sweep::Impl {
  TempDir dir;
  ProductData final_data;        // what the upgrade without faults left
  std::set<std::string> numbered;  // the tables (lower case) whose rows the upgrade numbers itself
  std::map<std::string, Rerun> reruns;  // by fingerprint of the state a run started from

  // A run's database set against the upgrade without faults.
  Comparison Against(const std::string& database) const { return Compare(final_data, ReadProduct(database)); }
  std::string Key(const std::string& database, const std::string& release) const {
    return StateKey(database, release, numbered);
  }
  // What the faultless run left, and the tables it numbers itself.
  void Finished(const std::string& database, const std::vector<SentStatement>& statements) {
    final_data = ReadProduct(database);
    std::vector<std::string> calls;
    for (const SentStatement& x : statements)
      if (x.part == 1) calls.push_back(x.call);
    numbered = NumberedTables(calls, final_data);
  }
  // A run that must end as the upgrade without faults did.
  void Same(const std::string& database, const std::string& what) const {
    const Comparison c = Against(database);
    if (c.difference != "-" || c.renumbered != "-")
      throw std::runtime_error(what + " ended with another database: " + c.difference + "; renumbered " + c.renumbered);
  }
  Start whole{kStart, ""};
  // The database a run from 1.0.0.0 leaves when it ends right after the commit
  // of step 23 (dbVersion 3.6.1.1), and, for each statement the whole upgrade
  // sends after that commit, the same statement of a run from there.
  Start resumed;
  std::map<std::pair<int, int>, std::pair<int, int>> resumed_index;
  std::vector<SentStatement> resumed_statements;

  // An installation at `start` on a copy of its database, its settings as an
  // installed product has them.
  static void Prepare(Installation& install, const Start& start) {
    CopyDatabase(start.database, install.database_path());
    PrepareWholeChain(install, start.release);  // its set-up is not run: the database is there
  }

  // A plain run of quillet on what an earlier run left, the registry included.
  // With `cut_at_begin`, the connection is lost at that "begin transaction"
  // of the update session (connection 2: a run past 1.0.17.0 does not
  // reconnect).
  static RunResult RunAgain(Installation& install, int cut_at_begin = 0) {
    // The same database and transcript, without the fault.
    StandinScenario scenario;
    if (cut_at_begin > 0)
      scenario.Rule("match = exact \"begin transaction\"\nconnection = 2\ncall = " + std::to_string(cut_at_begin) +
                    "\nanswer = lost-connection");
    WriteFile(install.scenario_path(), scenario.Text(install.database_path(), install.transcript_path()));
    ProcessOptions opt;
    opt.working_dir = install.folder();
    opt.env = install.Environment();
    opt.unset_env = {"TESSALY_DEBUG_TRACE"};
    opt.timeout_seconds = 900;
    const ProcessResult p = RunProcess(QUILLET_BINARY, {}, opt);
    RunResult r;
    r.exit_code = p.exit_code;
    r.console = p.out;
    r.errors = p.err;
    r.registry = ReadFile(install.Path("registry.reg"));
    return r;
  }

  // The statements of a run, in the order sent, each call's results being
  // its statements, each with the release whose record follows it.
  static std::vector<SentStatement> Statements(const TranscriptLog& transcript) {
    std::vector<SentStatement> out;
    std::map<int, int> counted;
    std::vector<std::size_t> unassigned;
    for (const ExecCall& call : transcript.Execs()) {
      const int parts = static_cast<int>(call.results.size());
      for (int part = 1; part <= parts; ++part) {
        SentStatement s;
        s.connection = call.connection;
        s.index = ++counted[call.connection];
        s.call = call.text;
        s.part = part;
        s.parts = parts;
        out.push_back(s);
        unassigned.push_back(out.size() - 1);
      }
      std::smatch m;
      if (std::regex_search(call.text, m, kRecord)) {
        for (std::size_t i : unassigned) out[i].step = FullRelease(m[1].str());
        unassigned.clear();
      }
    }
    for (std::size_t i : unassigned) out[i].step = "finish";
    return out;
  }

  // The place of step 23's commit in `statements`.
  static std::size_t Step23Commit(const std::vector<SentStatement>& statements) {
    for (std::size_t i = 0; i < statements.size(); ++i)
      if (statements[i].connection != 1 && statements[i].step == "3.7.0.1" &&
          statements[i].call == "commit transaction")
        return i;
    throw std::runtime_error("the upgrade sent no commit in step 23");
  }

  // Prepares the start at 3.6.1.1 from the whole upgrade's statements.
  void PrepareResumed(const std::vector<SentStatement>& statements) {
    const std::size_t commit = Step23Commit(statements);
    std::size_t stop = commit + 1;
    while (stop < statements.size() && statements[stop].connection == 1) ++stop;
    if (stop == statements.size()) throw std::runtime_error("nothing follows step 23's commit");
    Installation cut;
    Prepare(cut, whole);
    cut.scenario().Rule("match = any\nconnection = " + std::to_string(statements[stop].connection) + "\ncall = " +
                        std::to_string(statements[stop].index) + "\nanswer = lost-connection");
    const RunResult r = cut.Run({}, "", 900);
    if (r.exit_code != 4 || DbVersion(r.registry) != "3.6.1.1")
      throw std::runtime_error("a run cut off after step 23's commit ended with " + std::to_string(r.exit_code) +
                               " and dbVersion " + DbVersion(r.registry));
    resumed = {"3.6.1.1", dir / "resumed.sqlite"};
    CopyDatabase(cut.database_path(), resumed.database);

    // The run from there without faults: what it sends after its own commit of
    // step 23 is what the whole upgrade sends after its commit, apart from
    // reads of the shared connection that the whole upgrade made earlier and
    // remembers (the highest ObjectID).
    Installation again;
    Prepare(again, resumed);
    const RunResult a = again.Run({}, "", 900);
    if (a.exit_code != 0) throw std::runtime_error("a run from 3.6.1.1 ended with " + std::to_string(a.exit_code));
    Same(again.database_path(), "a run from 3.6.1.1");
    resumed_statements = Statements(again.transcript());
    {
      Rerun same;
      same.exit_code = 0;
      same.difference = "-";
      Installation fresh;
      Prepare(fresh, resumed);
      reruns.emplace(Key(fresh.database_path(), resumed.release), same);
    }
    // The state at the begin that follows the index rebuild of step 24, which
    // every run from 3.6.1.1 or 3.7.0.1 passes: a run cut off there, and one
    // from there to the end.
    {
      Installation cut24;
      Prepare(cut24, resumed);
      cut24.WriteFiles();
      const RunResult c = RunAgain(cut24, BeginsToStep24From("3.6.1.1"));
      if (c.exit_code != 4 || DbVersion(c.registry) != "3.7.0.1")
        throw std::runtime_error("a run from 3.6.1.1 cut off at step 24's begin ended with " +
                                 std::to_string(c.exit_code) + " and dbVersion " + DbVersion(c.registry));
      const RunResult f = RunAgain(cut24);
      if (f.exit_code != 0) throw std::runtime_error("a run from step 24's begin ended with " + std::to_string(f.exit_code));
      Same(cut24.database_path(), "a run from step 24's begin");
      Installation fresh;
      Prepare(fresh, resumed);
      fresh.WriteFiles();
      const RunResult again_cut = RunAgain(fresh, BeginsToStep24From("3.6.1.1"));
      if (again_cut.exit_code != 4) throw std::runtime_error("the cut at step 24's begin did not repeat");
      Rerun same;
      same.exit_code = 0;
      same.difference = "-";
      reruns.emplace(Key(fresh.database_path(), "3.7.0.1"), same);
    }
    std::size_t j = Step23Commit(resumed_statements);
    for (std::size_t i = commit; i < statements.size(); ++i) {
      const SentStatement& w = statements[i];
      auto same = [&](const SentStatement& x) {
        return (x.connection == 1) == (w.connection == 1) && x.call == w.call && x.part == w.part;
      };
      std::size_t k = j;
      while (k < resumed_statements.size() && !same(resumed_statements[k]) && resumed_statements[k].connection == 1)
        ++k;
      if (k == resumed_statements.size() || !same(resumed_statements[k])) {
        // A statement of the shared connection that only the whole upgrade
        // sends (the run lock's check before dbVersion follows step 23's
        // commit, which moves nothing in a run from 3.6.1.1): its faults run
        // from the start.
        if (w.connection == 1) continue;
        throw std::runtime_error("a run from 3.6.1.1 does not send what the whole upgrade sends after step 23's "
                                 "commit, from: " + w.Label());
      }
      resumed_index[{w.connection, w.index}] = {resumed_statements[k].connection, resumed_statements[k].index};
      j = k + 1;
    }
  }
};

Sweep::Sweep(const std::string& cache, bool rebuild) : impl_(new Impl) {
  namespace fs = std::filesystem;
  if (!cache.empty() && !rebuild && fs::exists(fs::path(cache) / "ready")) {
    Load(cache);
    return;
  }
  Compute();
  impl_->PrepareResumed(statements_);
  if (!cache.empty()) Save(cache);
}

void Sweep::Compute() {
  // The start database: the set-up runs on the first connection, made by a
  // run that the version gate then ends.
  impl_->whole.database = impl_->dir / "start.sqlite";
  {
    Installation prepare;
    PrepareWholeChain(prepare, "6.5.0.1");
    const RunResult r = prepare.Run({});
    if (r.exit_code != 100) throw std::runtime_error("the start database could not be made: " + r.console + r.errors);
    CopyDatabase(prepare.database_path(), impl_->whole.database);
  }
  Installation base;
  Impl::Prepare(base, impl_->whole);
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = base.Run({}, "", 900);
  baseline_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (r.exit_code != 0) throw std::runtime_error("the upgrade without faults failed: " + r.console + r.errors);
  statements_ = Impl::Statements(base.transcript());
  CopyDatabase(base.database_path(), impl_->dir / "final.sqlite");
  impl_->Finished(impl_->dir / "final.sqlite", statements_);
  // A re-run from the start database is the upgrade without faults.
  {
    Installation fresh;
    Impl::Prepare(fresh, impl_->whole);
    Rerun same;
    same.exit_code = 0;
    same.difference = "-";
    impl_->reruns.emplace(impl_->Key(fresh.database_path(), kStart), same);
  }
}

void Sweep::Save(const std::string& cache) const {
  namespace fs = std::filesystem;
  fs::create_directories(cache);
  fs::remove(fs::path(cache) / "ready");
  CopyDatabase(impl_->whole.database, cache + "/start.sqlite");
  CopyDatabase(impl_->resumed.database, cache + "/resumed.sqlite");
  std::ofstream statements(cache + "/statements.txt", std::ios::trunc);
  for (const SentStatement& x : statements_)
    statements << x.connection << '\t' << x.index << '\t' << x.part << '\t' << x.parts << '\t' << x.step << '\t'
               << Escape(x.call) << '\n';
  CopyDatabase(impl_->dir / "final.sqlite", cache + "/final.sqlite");
  std::ofstream index(cache + "/resumed-index.txt", std::ios::trunc);
  for (const auto& [w, r] : impl_->resumed_index)
    index << w.first << ' ' << w.second << ' ' << r.first << ' ' << r.second << '\n';
  std::ofstream good(cache + "/finished-states.txt", std::ios::trunc);
  for (const auto& [fingerprint, rerun] : impl_->reruns)
    if (rerun.exit_code == 0 && rerun.difference == "-" && rerun.renumbered == "-" && !rerun.raised)
      good << fingerprint << '\n';
  std::ofstream(cache + "/baseline-seconds.txt", std::ios::trunc) << baseline_seconds_ << '\n';
  std::ofstream(cache + "/ready", std::ios::trunc) << "ready\n";
}

void Sweep::Load(const std::string& cache) {
  impl_->whole = {kStart, impl_->dir / "start.sqlite"};
  impl_->resumed = {"3.6.1.1", impl_->dir / "resumed.sqlite"};
  CopyDatabase(cache + "/start.sqlite", impl_->whole.database);
  CopyDatabase(cache + "/resumed.sqlite", impl_->resumed.database);
  for (const std::string& line : Lines(cache + "/statements.txt")) {
    const std::vector<std::string> f = Split(line, '\t');
    if (f.size() < 6) throw std::runtime_error("not a statement line: " + line);
    SentStatement x;
    x.connection = std::stoi(f[0]);
    x.index = std::stoi(f[1]);
    x.part = std::stoi(f[2]);
    x.parts = std::stoi(f[3]);
    x.step = f[4];
    std::string call = f[5];
    for (std::size_t i = 6; i < f.size(); ++i) call += "\t" + f[i];
    x.call = Unescape(call);
    statements_.push_back(x);
  }
  CopyDatabase(cache + "/final.sqlite", impl_->dir / "final.sqlite");
  impl_->Finished(impl_->dir / "final.sqlite", statements_);
  for (const std::string& line : Lines(cache + "/resumed-index.txt")) {
    std::istringstream in(line);
    int wc = 0, wi = 0, rc = 0, ri = 0;
    in >> wc >> wi >> rc >> ri;
    impl_->resumed_index[{wc, wi}] = {rc, ri};
  }
  for (const std::string& line : Lines(cache + "/finished-states.txt")) {
    Rerun same;
    same.exit_code = 0;
    same.difference = "-";
    impl_->reruns.emplace(line, same);
  }
  baseline_seconds_ = std::stod(Lines(cache + "/baseline-seconds.txt").at(0));
}

Sweep::~Sweep() = default;

const SentStatement* Sweep::Find(int connection, int index) const {
  for (const auto& s : statements_)
    if (s.connection == connection && s.index == index) return &s;
  return nullptr;
}

Observed Sweep::Run(const SentStatement& statement, Fault fault, bool resume) {
  Observed o;
  Row& row = o.row;
  row.connection = statement.connection;
  row.index = statement.index;
  row.fault = fault;
  row.step = statement.step;
  row.statement = statement.Label();

  // A statement after step 23's commit may be reached from 3.6.1.1.
  const Start* start = &impl_->whole;
  SentStatement target = statement;
  if (resume) {
    const auto mapped = impl_->resumed_index.find({statement.connection, statement.index});
    if (mapped != impl_->resumed_index.end()) {
      start = &impl_->resumed;
      target.connection = mapped->second.first;
      target.index = mapped->second.second;
    }
  }

  Installation install;
  Impl::Prepare(install, *start);
  const std::string message =
      "[Stand-in]fault sweep: statement " + std::to_string(statement.index) + " of connection " +
      std::to_string(statement.connection);
  std::string answer;
  switch (fault) {
    case Fault::Error: answer = "answer = error 42000 50000 " + ScenarioQuote(message); break;
    case Fault::Lost: answer = "answer = lost-connection 08S01 10054 " + ScenarioQuote(message); break;
    case Fault::LostAfter:
      answer = "answer = lost-connection 08S01 10054 " + ScenarioQuote(message) + "\nruns-first = yes";
      break;
  }
  install.scenario().Rule("match = any\nconnection = " + std::to_string(target.connection) +
                          "\ncall = " + std::to_string(target.index) + "\n" + answer);
  const RunResult r = install.Run({}, "", 900);
  row.exit_code = r.exit_code;
  row.registry = DbVersion(r.registry);

  // The fault met the statement the table names.
  const TranscriptLog transcript = install.transcript();
  bool met = false;
  for (const ExecCall& call : transcript.Execs(target.connection)) {
    for (std::size_t i = 0; i < call.results.size(); ++i) {
      if (!call.results[i].Field("note").starts_with("rule line")) continue;
      met = true;
      if (MaskGeneratedNames(call.text) != MaskGeneratedNames(statement.call) ||
          static_cast<int>(i) + 1 != statement.part)
        o.problems.push_back("the fault met another statement: " + Shorten(call.text, 120));
    }
  }
  if (!met) o.problems.push_back("the run never sent the statement");

  const bool session = statement.connection >= 2;
  bool ahead = false;         // the database's record is later than dbVersion
  std::string ahead_release;
  if (r.exit_code == 0) {
    row.klass = "ignored";
    const Comparison c = impl_->Against(install.database_path());
    row.missing = c.difference;
    row.renumbered = c.renumbered;
    if (row.registry != "6.5.0.1") o.problems.push_back("a finished run left dbVersion at " + row.registry);
    return o;
  }
  // A statement of the shared connection ends the run through the top-level
  // handler (1), a failed ObjectID read (2, 99), or, where it carries the run
  // lock or its checks, with 4.
  row.klass = session && (r.exit_code == 4 || r.exit_code == 3) ? "fatal"
              : !session && (r.exit_code == 1 || r.exit_code == 2 || r.exit_code == 99 || r.exit_code == 4)
                  ? "shared"
                  : "unexpected";
  row.missing = "-";
  if (fault == Fault::Error && row.klass == "fatal" && r.log.find(message) == std::string::npos) {
    // The upgrade may pass over the failure (a result it does not test, or
    // the read of 3.0.0.1's own connection) and end at a later statement that
    // fails because of it: the log then names that statement's failure, the
    // last one the server reported on any connection.
    std::string last;
    for (const ExecCall& call : transcript.Execs())
      for (const auto& result : call.results)
        if (const std::string m = result.Field("message"); !m.empty()) last = m;
    if (last.empty() || last == message || r.log.find(last) == std::string::npos)
      o.problems.push_back("the log does not name the failure");
  }

  // The open segment was undone: the release record of the database is the
  // release dbVersion names (none at the start), and no transaction stayed open.
  {
    SqliteData data(install.database_path());
    const std::string record =
        data.Value("select DataValue from ServerParameters where ServerParameterID = 24");
    const std::string held = record.empty() ? kStart : FullRelease(record);
    // A run that lost its lock check after a commit leaves the commit recorded
    // in the database only: the re-run must raise dbVersion to it.
    ahead = held != row.registry && IsLater(held, row.registry);
    if (held != row.registry && !ahead)
      o.problems.push_back("the database records " + (record.empty() ? std::string("no release") : record) +
                           " but dbVersion says " + row.registry);
    if (ahead) ahead_release = held;
  }
  for (const auto& d : transcript.Events("disconnect"))
    if (d.IntField("trancount") != 0) o.problems.push_back("connection " + std::to_string(d.connection) +
                                                           " disconnected inside a transaction");

  // A plain re-run finishes the upgrade as if nothing had failed. Runs that
  // leave equal states have equal re-runs: each state is run once.
  const std::string key = impl_->Key(install.database_path(), row.registry);
  auto found = impl_->reruns.find(key);
  if (found == impl_->reruns.end()) {
    Rerun rr;
    // A run from 3.6.1.1 or 3.7.0.1 is cut off at the begin after step 24's
    // rebuild: a state known to finish there finishes.
    // The re-run starts where the database's record is when that is ahead
    // (it raises dbVersion first).
    const std::string from = ahead ? ahead_release : row.registry;
    const int cut = from == "3.6.1.1" || from == "3.7.0.1" ? BeginsToStep24From(from) : 0;
    bool known = false;
    if (cut > 0) {
      const RunResult again = Impl::RunAgain(install, cut);
      rr.raised = Raised(again.console);
      if (again.exit_code == 4 && DbVersion(again.registry) == "3.7.0.1") {
        const auto at_cut = impl_->reruns.find(impl_->Key(install.database_path(), "3.7.0.1"));
        if (at_cut != impl_->reruns.end()) {
          rr.exit_code = at_cut->second.exit_code;
          rr.difference = at_cut->second.difference;
          rr.renumbered = at_cut->second.renumbered;
          known = true;
        }
      }
    }
    if (!known) {
      const RunResult again = Impl::RunAgain(install);
      rr.exit_code = again.exit_code;
      rr.console = again.console + again.errors;
      rr.raised = rr.raised || Raised(again.console);
      if (again.exit_code == 0) {
        const Comparison c = impl_->Against(install.database_path());
        rr.difference = c.difference;
        rr.renumbered = c.renumbered;
      }
    }
    found = impl_->reruns.emplace(key, rr).first;
  }
  const Rerun& rr = found->second;
  if (rr.exit_code != 0) {
    o.problems.push_back("the re-run ended with " + std::to_string(rr.exit_code) + ": " + Shorten(rr.console, 3000));
  } else if (rr.difference != "-") {
    o.problems.push_back("the re-run ended with another database: " + rr.difference);
  }
  if (rr.raised && !ahead) o.problems.push_back("the re-run raised dbVersion from the database's record");
  if (ahead && !rr.raised)
    o.problems.push_back("the database records " + ahead_release + " but dbVersion says " + row.registry +
                         ", and the re-run did not raise it");
  row.renumbered = rr.renumbered;
  return o;
}

bool InCiPart(const Row& row, int stride) {
  const bool named = row.step == "1.0.17.0" || row.step == "3.7.0.1" || row.step == "3.8.0.0" || row.step == "finish";
  // Every fault at every statement of those steps; a server error and a lost
  // connection at every stride-th statement of each connection elsewhere.
  return named || (stride > 0 && row.index % stride == 0 && row.fault != Fault::LostAfter);
}

}  // namespace fault_sweep
