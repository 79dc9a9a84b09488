// The statement journal (TESSALY_SQL_JOURNAL) through the built quillet against
// the stand-in: the journal of an upgrade holds exactly what the server
// received, call for call and outcome for outcome, on all three connections,
// and never a password, a protected text or the connection string.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/Installation.h"
#include "tests/support/WholeChain.h"

using namespace testing_support;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One record of the journal, its fields unescaped.
struct Record {
  std::string time, connection, kind, duration, text;
  std::vector<std::string> params, results;
};

std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    switch (c) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)); i += 2; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out(1);
  for (const char c : line) {
    if (c == '\t') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

std::vector<Record> ReadJournal(const std::string& content) {
  std::vector<Record> out;
  std::size_t at = 0;
  while (at < content.size()) {
    const std::size_t end = content.find('\n', at);
    const std::string line = content.substr(at, end - at);
    at = end == std::string::npos ? content.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = SplitTabs(line);
    EXPECT_GE(f.size(), 5u) << line;
    if (f.size() < 5) continue;
    Record r{f[0], f[1], f[2], f[3], Unescape(f[4]), {}, {}};
    for (std::size_t i = 5; i < f.size(); ++i) {
      if (f[i].starts_with("param ")) r.params.push_back(Unescape(f[i]));
      else if (f[i].starts_with("result ")) r.results.push_back(Unescape(f[i]));
      else ADD_FAILURE() << "unknown field " << f[i];
    }
    out.push_back(std::move(r));
  }
  return out;
}

// "ok rows=3", "ok result-set", "info 15477", "error 42S11 1913 <message>",
// "no-data": a transcript result and a journal result in one form.
// `odbc2`: the call was made on the update session, an ODBC 2 application,
// to which the driver manager reports ODBC 2's SQLSTATEs.
std::string TranscriptOutcome(const TranscriptLine& r, bool hide_message, bool odbc2) {
  static const std::map<std::string, std::string> kOdbc2States = {
      {"42000", "37000"}, {"42S01", "S0001"}, {"42S02", "S0002"}, {"42S11", "S0011"},
      {"42S12", "S0012"}, {"42S21", "S0021"}, {"42S22", "S0022"}, {"HY000", "S1000"},
  };
  const int rc = r.IntField("rc");
  if (rc == -1) {
    std::string state = r.Field("state");
    if (const auto it = kOdbc2States.find(state); odbc2 && it != kOdbc2States.end()) state = it->second;
    return "error " + state + " " + r.Field("native") + " " + (hide_message ? "<hidden>" : r.Field("message"));
  }
  if (rc == 100) return "no-data";
  std::string out = r.fields.count("result-rows") ? "ok result-set" : "ok rows=" + r.Field("rows");
  if (rc == 1) out += " info " + r.Field("info");
  return out;
}

std::string JournalOutcome(const std::string& field) {
  // "result N <outcome>"
  std::string rest = field.substr(field.find(' ', 7) + 1);
  if (rest.starts_with("error ")) {
    // error STATE NATIVE "message" (quoted) or <hidden>
    const std::size_t q = rest.find(' ', rest.find(' ', 6) + 1);
    std::string message = rest.substr(q + 1);
    if (message.size() >= 2 && message.front() == '"') message = message.substr(1, message.size() - 2);
    std::string unquoted;
    for (std::size_t i = 0; i < message.size(); ++i) {
      if (message[i] == '\\' && i + 1 < message.size()) ++i;
      unquoted += message[i];
    }
    return rest.substr(0, q) + " " + unquoted;
  }
  const std::size_t info = rest.find(" info ");
  if (info != std::string::npos) {
    // ok rows=N info STATE NATIVE "message" -> ok rows=N info NATIVE
    const std::string after = rest.substr(info + 6);
    const std::size_t a = after.find(' ');
    const std::size_t b = after.find(' ', a + 1);
    return rest.substr(0, info) + " info " + after.substr(a + 1, b - a - 1);
  }
  return rest;
}

// The results the driver hands the program, as the stand-in delivers them:
// statements without a result of their own (rows=-1, no result set) are
// passed over unless the batch holds nothing else.
std::vector<const TranscriptLine*> Delivered(const ExecCall& call) {
  auto no_result = [](const TranscriptLine& r) {
    const int rc = r.IntField("rc");
    return (rc == 0 || rc == 1) && !r.fields.count("result-rows") && r.Field("rows") == "-1";
  };
  std::vector<const TranscriptLine*> out;
  std::size_t i = 0;
  while (i + 1 < call.results.size() && no_result(call.results[i])) ++i;
  if (i < call.results.size()) out.push_back(&call.results[i++]);
  for (; i < call.results.size(); ++i)
    if (!no_result(call.results[i])) out.push_back(&call.results[i]);
  return out;
}

// Whether `sent` is `shown` with each "<hidden>" standing for a part of at
// least one character.
bool MatchesMasked(const std::string& shown, const std::string& sent) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (std::size_t h; (h = shown.find("<hidden>", at)) != std::string::npos; at = h + 8)
    pieces.push_back(shown.substr(at, h - at));
  pieces.push_back(shown.substr(at));
  if (pieces.size() == 1) return shown == sent;
  if (!sent.starts_with(pieces.front()) || !sent.ends_with(pieces.back())) return false;
  std::size_t pos = pieces.front().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t found = sent.find(pieces[i], pos + 1);
    if (found == std::string::npos) return false;
    pos = found + pieces[i].size();
  }
  return pos + 1 + pieces.back().size() <= sent.size();
}

// "1 4 4 4 43": number, C type, SQL type, size and value, as numbers.
std::string TranscriptParameter(const TranscriptLine& p) {
  return std::to_string(p.index) + " " + p.Field("c-type") + " " + p.Field("sql-type") + " " + p.Field("size") + " " +
         p.Field("value");
}

std::string JournalParameter(const std::string& field) {
  static const std::map<std::string, int> kCodes = {
      {"SQL_C_LONG", 4},      {"SQL_C_WCHAR", -8},  {"SQL_C_BIT", -7},        {"SQL_C_UTINYINT", -28},
      {"SQL_C_TIMESTAMP", 11}, {"SQL_INTEGER", 4},   {"SQL_VARCHAR", 12},      {"SQL_LONGVARCHAR", -1},
      {"SQL_BIT", -7},        {"SQL_TINYINT", -6},  {"SQL_TYPE_TIMESTAMP", 93},
  };
  // param N CTYPE SQLTYPE SIZE VALUE
  std::vector<std::string> w;
  std::size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    const std::size_t sp = field.find(' ', at);
    w.push_back(field.substr(at, sp - at));
    at = sp + 1;
  }
  auto code = [&](const std::string& name) {
    const auto it = kCodes.find(name);
    return it == kCodes.end() ? name : std::to_string(it->second);
  };
  std::string value = field.substr(at);
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return w[1] + " " + code(w[2]) + " " + code(w[3]) + " " + w[4] + " " + value;
}

class StatementJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareWholeChain(install_);
    // A password in the connection string, protected as the product keeps it.
    login_ = install_.ConnectionString() + ";UID=tessaly;PWD=Login-Secret-4";
    protected_login_ = protected_string::Protect(plat::FromUtf8(login_));
    install_.registry().SetRaw("DBLogin", protected_login_);
  }

  Installation install_;
  std::string login_;
  std::u16string protected_login_;
};

// The transaction statements a plan names ("send \"...\"" lines), in order.
std::vector<std::string> PlannedTransactionStatements(const std::string& console) {
  std::vector<std::string> out;
  for (std::size_t at = 0; (at = console.find("send \"", at)) != std::string::npos;) {
    const std::size_t end = console.find('"', at + 6);
    out.push_back(console.substr(at + 6, end - at - 6));
    at = end;
  }
  return out;
}

bool IsTransactionStatement(const std::string& text) {
  return text == "begin transaction" || text == "commit transaction" || text == "rollback transaction";
}

}  // namespace

// A whole upgrade from the first release, planned first ("-n", which sends
// no transaction statement), then run with the journal.
TEST_F(StatementJournal, AWholeUpgradeIsJournaledAsTheServerReceivedItAndRunsAsPlanned) {
  const RunResult plan = install_.Run({"-n"});
  ASSERT_EQ(plan.exit_code, 0) << plan.console << plan.errors;
  std::remove(install_.transcript_path().c_str());  // the server's record of the upgrade alone

  install_.SetEnvironment("TESSALY_SQL_JOURNAL", "journal.txt");  // in the working folder
  // The whole chain under the sanitizers on a loaded machine: time enough.
  const RunResult r = install_.Run({}, "", 600);
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"6.5.0.1\""));
  ASSERT_TRUE(FileExists(install_.Path("journal.txt"))) << r.console << r.errors;

  // The transaction statements the upgrade sent are those the plan named.
  std::vector<std::string> sent_transaction_statements;
  for (const std::string& text : install_.transcript().Texts())
    if (IsTransactionStatement(text)) sent_transaction_statements.push_back(text);
  EXPECT_EQ(PlannedTransactionStatements(plan.console), sent_transaction_statements) << plan.console;

  const std::string content = ReadFile(install_.Path("journal.txt"));
  const std::vector<Record> journal = ReadJournal(content);

  std::vector<const Record*> calls;
  std::map<std::string, std::string> roles;  // connection number -> role
  for (const Record& rec : journal) {
    if (rec.kind == "exec" || rec.kind == "execute") calls.push_back(&rec);
    if (rec.kind == "connect" && !rec.connection.starts_with("- "))
      roles[rec.connection.substr(0, rec.connection.find(' '))] = rec.connection.substr(rec.connection.find(' ') + 1);
  }
  const std::vector<ExecCall> execs = install_.transcript().Execs();
  ASSERT_EQ(calls.size(), execs.size()) << r.console;
  int hidden_texts = 0;
  for (std::size_t i = 0; i < execs.size(); ++i) {
    const ExecCall& sent = execs[i];
    const Record& rec = *calls[i];
    SCOPED_TRACE("call " + std::to_string(i + 1) + ": " + sent.text);
    const bool secret = Has(rec.text, "<hidden>");
    hidden_texts += secret;
    EXPECT_TRUE(MatchesMasked(rec.text, sent.text)) << rec.text;
    EXPECT_EQ(rec.connection.substr(0, rec.connection.find(' ')), std::to_string(sent.connection));
    std::vector<std::string> sent_params, shown_params;
    for (const TranscriptLine& p : sent.params) sent_params.push_back(TranscriptParameter(p));
    for (const std::string& p : rec.params) shown_params.push_back(JournalParameter(p));
    EXPECT_EQ(shown_params, sent_params);
    std::vector<std::string> expected;
    const bool odbc2 = rec.connection.ends_with(" update session");
    for (const TranscriptLine* result : Delivered(sent))
      expected.push_back(TranscriptOutcome(*result, secret, odbc2));
    // After a failing first statement the driver manager reports nothing more.
    if (!expected.empty() && expected[0].starts_with("error ")) expected.resize(1);
    std::vector<std::string> shown;
    for (const std::string& result : rec.results) shown.push_back(JournalOutcome(result));
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(rec.duration.ends_with(" ms")) << rec.duration;
  }
  // The password passes of 2.0.0.3 marked the protected value of each row
  // (agent 2 has none).
  EXPECT_EQ(hidden_texts, 3);
  // All three connections: the shared one, the update session (twice, around
  // the reconnection of 1.0.17.0) and the short-lived one of 3.0.0.1.
  EXPECT_EQ(roles, (std::map<std::string, std::string>{{"1", "shared connection"},
                                                       {"2", "update session"},
                                                       {"3", "update session"},
                                                       {"4", "short-lived connection"}}));

  // Nothing secret reached the file: no password, protected text or
  // connection string.
  for (const std::string secret : {whole_chain::kAgentPassword, whole_chain::kDestinationPassword,
                                   whole_chain::kSourcePassword, "Login-Secret-4"})
    EXPECT_FALSE(Has(content, secret)) << secret;
  EXPECT_FALSE(Has(content, "SCENARIO=")) << "a connection string";
  EXPECT_FALSE(Has(content, "PWD")) << "a connection string";
  EXPECT_FALSE(Has(content, plat::ToUtf8(protected_login_))) << "the protected connection string";
  const auto data = install_.data();
  for (const std::string query : {"select Password from Agents where AgentID = 1",
                                  "select AuthPass from MessageDestinations", "select AuthPassword from MessageSources"}) {
    const std::string stored = data->Value(query);
    ASSERT_FALSE(stored.empty()) << query;
    EXPECT_NE(stored, whole_chain::kAgentPassword);
    EXPECT_FALSE(Has(content, stored)) << query;
  }
}

TEST_F(StatementJournal, AJournalThatCannotBeOpenedEndsTheRunBeforeAnythingIsSent) {
  install_.SetEnvironment("TESSALY_SQL_JOURNAL", "no-such-folder/journal.txt");
  const RunResult r = install_.Run({});
  EXPECT_EQ(r.exit_code, 1);
  const std::string line =
      "The statement journal no-such-folder/journal.txt (TESSALY_SQL_JOURNAL) cannot be opened: No such file or "
      "directory. Nothing was sent.";
  EXPECT_TRUE(Has(r.console, "\n" + line + "\n")) << r.console;
  EXPECT_TRUE(Has(r.log, "\n" + line + "\n")) << r.log;
  EXPECT_FALSE(Has(r.console, "Connecting to the Tessaly Registry"));
  // The server saw no connection at all.
  EXPECT_TRUE(install_.transcript().lines().empty());
  EXPECT_EQ(r.registry, install_.registry().Text());  // nothing was read or written
}

namespace {

// A journal's records without their time and duration, which differ from run
// to run; empty when a line is not a whole record.
std::vector<std::string> RecordsWithoutTimes(const std::string& content) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < content.size()) {
    const std::size_t end = content.find('\n', at);
    if (end == std::string::npos) {
      out.push_back("(a line without its line end: " + content.substr(at) + ")");
      break;
    }
    const std::string line = content.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("#")) continue;
    std::vector<std::string> f = SplitTabs(line);
    if (f.size() < 5) {
      out.push_back("(not a record: " + line + ")");
      continue;
    }
    f[0].clear();
    f[3].clear();
    std::string r;
    for (const std::string& field : f) r += field + "\t";
    out.push_back(r);
  }
  return out;
}

}  // namespace

// The journal meets a full disk or a failing write (the platform layer's
// fault hook): at its opening the run ends before anything is sent; later
// the run goes on without it. Either way the file holds whole records only
// (the cut one is taken off again), those the run wrote before, and the
// message names the file and the reason.
TEST_F(StatementJournal, AJournalThatMeetsAFullDiskKeepsItsRecordsWholeAndSaysWhy) {
  install_.SetEnvironment("TESSALY_SQL_JOURNAL", "whole.txt");
  const RunResult faultless = install_.Run({"-n"});
  ASSERT_EQ(faultless.exit_code, 0) << faultless.console << faultless.errors;
  const std::vector<std::string> all = RecordsWithoutTimes(ReadFile(install_.Path("whole.txt")));
  ASSERT_GE(all.size(), 4u);
  struct Case {
    std::string fault;   // QUILLET_FAULT_FS
    std::size_t kept;    // records the journal keeps
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"write:1:ENOSPC:journal.txt", 0, "No space left on device"},
      {"write:4:ENOSPC:journal.txt", 2, "No space left on device"},
      {"write:5:EIO:journal.txt", 3, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::remove(install_.Path("journal.txt").c_str());
    std::remove(install_.transcript_path().c_str());
    install_.SetEnvironment("TESSALY_SQL_JOURNAL", "journal.txt");
    install_.SetEnvironment("QUILLET_FAULT_FS", c.fault);
    const RunResult r = install_.Run({"-n"});
    const std::string content = ReadFile(install_.Path("journal.txt"));
    EXPECT_EQ(RecordsWithoutTimes(content), std::vector<std::string>(all.begin(), all.begin() + c.kept));
    if (c.fault.starts_with("write:1:")) {
      EXPECT_EQ(content, "");  // the opening comment, cut, was taken off
      EXPECT_EQ(r.exit_code, 1);
      const std::string line = "The statement journal journal.txt (TESSALY_SQL_JOURNAL) cannot be opened: it cannot "
                               "be written: " + c.reason + ". Nothing was sent.";
      EXPECT_TRUE(Has(r.console, "\n" + line + "\n")) << r.console;
      EXPECT_TRUE(install_.transcript().lines().empty());
    } else {
      EXPECT_TRUE(content.starts_with("# quillet statement journal")) << content;
      EXPECT_EQ(r.exit_code, faultless.exit_code) << r.console << r.errors;
      EXPECT_EQ(r.console, faultless.console);
      const std::string told = "quillet: the statement journal journal.txt (TESSALY_SQL_JOURNAL) could not be "
                               "written: " + c.reason + "; the statements from here on are not in it\n";
      EXPECT_TRUE(Has(r.errors, told)) << r.errors;
      EXPECT_TRUE(Has(r.log, told.substr(9))) << r.log;
    }
  }
}
