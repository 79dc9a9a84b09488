#include "tests/standin/Scenario.h"

#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "tests/standin/Text.h"

namespace standin {
namespace {

struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a value into comma-separated groups of blank-separated tokens;
// "..." is one token with \" \\ \n \t \r escapes.
std::vector<std::vector<Token>> Tokenize(const std::string& value, int line) {
  std::vector<std::vector<Token>> groups(1);
  std::size_t i = 0;
  while (i < value.size()) {
    char c = value[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == ',') {
      groups.emplace_back();
      ++i;
    } else if (c == '"') {
      Token t;
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < value.size()) {
        char d = value[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\' && i < value.size()) {
          char e = value[i++];
          t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        } else {
          t.text += d;
        }
      }
      if (!closed) throw std::runtime_error("line " + std::to_string(line) + ": unclosed quote");
      groups.back().push_back(t);
    } else {
      Token t;
      while (i < value.size() && value[i] != ' ' && value[i] != '\t' && value[i] != ',') {
        t.text += value[i++];
      }
      groups.back().push_back(t);
    }
  }
  if (groups.size() == 1 && groups[0].empty()) groups.clear();
  return groups;
}

[[noreturn]] void Fail(int line, const std::string& what) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

long ToLong(const std::string& s, int line) {
  try {
    std::size_t used = 0;
    long v = std::stol(s, &used);
    if (used != s.size()) Fail(line, "not a number: " + s);
    return v;
  } catch (const std::logic_error&) {
    Fail(line, "not a number: " + s);
  }
}

Range ParseRange(const std::string& s, int line) {
  Range r;
  std::size_t dash = s.find('-');
  if (dash == std::string::npos) {
    r.first = r.last = ToLong(s, line);
  } else {
    r.first = ToLong(s.substr(0, dash), line);
    r.last = dash + 1 == s.size() ? 0 : ToLong(s.substr(dash + 1), line);
  }
  if (r.first < 1 || (r.last != 0 && r.last < r.first)) Fail(line, "bad range: " + s);
  return r;
}

bool ParseBool(const std::string& s, int line) {
  if (s == "yes" || s == "true" || s == "1") return true;
  if (s == "no" || s == "false" || s == "0") return false;
  Fail(line, "expected yes or no: " + s);
}

std::vector<Token> Flat(const std::vector<std::vector<Token>>& groups) {
  std::vector<Token> out;
  for (const auto& g : groups) out.insert(out.end(), g.begin(), g.end());
  return out;
}

// "error STATE NATIVE \"message\"": the message gets the server prefix unless it
// already starts with '['.
Diagnostic ParseError(const std::vector<Token>& t, std::size_t from, int line) {
  if (t.size() != from + 3) Fail(line, "expected: error SQLSTATE NATIVE \"message\"");
  Diagnostic d;
  d.state = t[from].text;
  if (d.state.size() != 5) Fail(line, "SQLSTATE must have 5 characters: " + d.state);
  d.native = static_cast<int>(ToLong(t[from + 1].text, line));
  d.message = t[from + 2].text;
  if (d.message.empty() || d.message[0] != '[') d.message = kServerPrefix + d.message;
  return d;
}

short SqlTypeOf(const std::string& name, long* size, int line) {
  const std::string n = Lower(name);
  *size = 0;
  if (n == "int" || n == "integer") { *size = 10; return 4; }
  if (n == "bigint") { *size = 19; return -5; }
  if (n == "smallint") { *size = 5; return 5; }
  if (n == "tinyint") { *size = 3; return -6; }
  if (n == "bit") { *size = 1; return -7; }
  if (n == "real" || n == "float") { *size = 15; return 8; }
  if (n == "datetime") { *size = 23; return 93; }
  if (n == "text" || n == "nvarchar") { *size = 4000; return -9; }
  if (n == "ntext") { *size = 1073741823; return -10; }
  if (n == "varchar") { *size = 8000; return 12; }
  Fail(line, "unknown column type: " + name);
}

Value ParseCell(const Token& t, int line) {
  if (t.quoted) return Value::Text(t.text);
  if (t.text == "NULL") return Value::Null();
  if (t.text.find_first_of(".eE") != std::string::npos) {
    try {
      return Value::Real(std::stod(t.text));
    } catch (const std::logic_error&) {
      Fail(line, "bad number: " + t.text);
    }
  }
  return Value::Int(ToLong(t.text, line));
}

std::string Resolve(const std::string& base_dir, const std::string& p) {
  if (p.empty() || p[0] == '/') return p;
  return base_dir + "/" + p;
}

}  // namespace

Scenario ParseScenario(const std::string& text, const std::string& path) {
  Scenario sc;
  sc.path = path;
  std::string base_dir = ".";
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) base_dir = path.substr(0, slash);
  if (base_dir.empty()) base_dir = "/";

  enum class Section { Top, Setup, Connect, Rule, Event } section = Section::Top;
  int line_no = 0;
  std::size_t pos = 0;
  bool have_answer = false;
  auto finish_block = [&](int line) {
    if (section == Section::Rule && !have_answer) Fail(line, "rule without answer");
    if (section == Section::Event && !have_answer) Fail(line, "event without action");
    if (section == Section::Event && sc.events.back().action == Event::Action::Pause &&
        sc.events.back().until.empty())
      Fail(line, "pause without until");
    if (section == Section::Connect && sc.connects.back().line == 0) Fail(line, "connect without answer");
  };
  int block_line = 0;
  try {
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      ++line_no;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "[setup]" || line == "[connect]" || line == "[rule]" || line == "[event]") {
        if (section != Section::Top) finish_block(block_line);
        block_line = line_no;
        have_answer = false;
        if (line == "[setup]") {
          section = Section::Setup;
        } else if (line == "[connect]") {
          section = Section::Connect;
          sc.connects.emplace_back();
        } else if (line == "[event]") {
          section = Section::Event;
          sc.events.emplace_back();
          sc.events.back().line = line_no;
          sc.events.back().when.line = line_no;
        } else {
          section = Section::Rule;
          sc.rules.emplace_back();
          sc.rules.back().line = line_no;
        }
        continue;
      }
      if (section == Section::Setup) {
        sc.setup += line;
        sc.setup += '\n';
        continue;
      }
      std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] == '#') continue;
      std::size_t eq = line.find('=');
      if (eq == std::string::npos) Fail(line_no, "expected key = value");
      std::string key = line.substr(first, eq - first);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
      std::string value = line.substr(eq + 1);
      auto groups = Tokenize(value, line_no);
      auto flat = Flat(groups);
      auto single = [&]() -> std::string {
        if (flat.size() != 1) Fail(line_no, key + " takes one value");
        return flat[0].text;
      };

      if (section == Section::Top) {
        if (key == "database") sc.database = Resolve(base_dir, single());
        else if (key == "transcript") sc.transcript = Resolve(base_dir, single());
        else if (key == "watch") sc.watch = Resolve(base_dir, single());
        else if (key == "collation") sc.collation = single();
        else if (key == "compatibility-level") {
          const std::string v = single();
          static const std::regex level("(8|9|1[0-6])0");
          if (!std::regex_match(v, level)) Fail(line_no, "compatibility-level is one of 80, 90, 100, ..., 160");
          sc.compatibility_level = std::stoi(v);
        }
        else if (key == "schema-only") sc.schema_only = ParseBool(single(), line_no);
        else if (key == "lock-timeout-scale") {
          const std::string v = single();
          char* rest = nullptr;
          sc.lock_timeout_scale = std::strtod(v.c_str(), &rest);
          if (rest == v.c_str() || *rest != '\0' || sc.lock_timeout_scale <= 0)
            Fail(line_no, "lock-timeout-scale is a number above 0");
        } else if (key == "max-lock-wait") {
          // 5s, 500ms
          const std::string v = single();
          const bool ms = v.size() > 2 && v.ends_with("ms");
          const bool s = !ms && v.size() > 1 && v.ends_with("s");
          if (!ms && !s) Fail(line_no, "max-lock-wait is a time such as 5s or 500ms");
          const long n = ToLong(v.substr(0, v.size() - (ms ? 2 : 1)), line_no);
          if (n <= 0) Fail(line_no, "max-lock-wait must be above 0");
          sc.max_lock_wait_ms = ms ? n : n * 1000LL;
        }
        else if (key == "call-latency") {
          // 500us, 2ms, 1s; 0 for none
          const std::string v = single();
          long long scale = 0;
          std::size_t unit = 0;
          if (v == "0") scale = 1;
          else if (v.size() > 2 && v.ends_with("us")) scale = 1, unit = 2;
          else if (v.size() > 2 && v.ends_with("ms")) scale = 1000, unit = 2;
          else if (v.size() > 1 && v.ends_with("s")) scale = 1000000, unit = 1;
          if (scale == 0) Fail(line_no, "call-latency is a time such as 500us, 2ms or 1s");
          const long n = ToLong(v.substr(0, v.size() - unit), line_no);
          if (n < 0) Fail(line_no, "call-latency must not be negative");
          sc.call_latency_us = n * scale;
        }
        else if (key == "long-data") {
          std::string v = single();
          if (v == "no-total") sc.no_total = true;
          else if (v == "total") sc.no_total = false;
          else Fail(line_no, "long-data is total or no-total");
        } else Fail(line_no, "unknown setting: " + key);
      } else if (section == Section::Connect) {
        ConnectRule& c = sc.connects.back();
        if (key == "attempts" || key == "attempt") {
          c.attempts = ParseRange(single(), line_no);
        } else if (key == "answer") {
          if (flat.empty()) Fail(line_no, "empty answer");
          if (flat[0].text == "ok" && flat.size() == 1) {
            c.ok = true;
          } else if (flat[0].text == "error") {
            c.ok = false;
            c.error = ParseError(flat, 1, line_no);
          } else {
            Fail(line_no, "connect answer is ok or error");
          }
          c.line = line_no;
        } else Fail(line_no, "unknown connect setting: " + key);
      } else if (section == Section::Event && (key == "action" || key == "notify" || key == "until")) {
        Event& ev = sc.events.back();
        if (key == "notify") {
          ev.notify = Resolve(base_dir, single());
        } else if (key == "until") {
          ev.until = Resolve(base_dir, single());
        } else if (!flat.empty() && flat[0].text == "pause" && flat.size() == 1) {
          ev.action = Event::Action::Pause;
          have_answer = true;
        } else if (flat.size() == 2 && flat[0].text == "signal" &&
                   (flat[1].text == "INT" || flat[1].text == "TERM" || flat[1].text == "KILL")) {
          ev.action = Event::Action::Signal;
          ev.signal = flat[1].text == "INT" ? SIGINT : flat[1].text == "TERM" ? SIGTERM : SIGKILL;
          have_answer = true;
        } else {
          Fail(line_no, "event action is pause or signal INT|TERM|KILL");
        }
      } else {
        Rule& r = section == Section::Event ? sc.events.back().when : sc.rules.back();
        if (section == Section::Event && (key == "answer" || key == "columns" || key == "row" ||
                                          key == "ends-transaction" || key == "runs-first"))
          Fail(line_no, "an event takes match, ignore-case, connection, call(s), action, notify and until");
        if (key == "match") {
          if (flat.empty()) Fail(line_no, "empty match");
          const std::string& how = flat[0].text;
          if (how == "any") {
            if (flat.size() != 1) Fail(line_no, "match any takes no text");
            r.match = Rule::Match::Any;
          } else if (how == "end-tran") {
            if (section == Section::Event) Fail(line_no, "an event takes no end-tran");
            if (flat.size() > 2 || (flat.size() == 2 && flat[1].text != "commit" && flat[1].text != "rollback"))
              Fail(line_no, "expected: match end-tran [commit|rollback]");
            r.match = Rule::Match::EndTran;
            r.pattern = flat.size() == 2 ? flat[1].text : "";
          } else {
            if (flat.size() != 2 || !flat[1].quoted) Fail(line_no, "expected: match exact|prefix|regex \"text\"");
            r.pattern = flat[1].text;
            if (how == "exact") r.match = Rule::Match::Exact;
            else if (how == "prefix") r.match = Rule::Match::Prefix;
            else if (how == "regex") r.match = Rule::Match::Regex;
            else Fail(line_no, "unknown match kind: " + how);
          }
        } else if (key == "ignore-case") {
          r.ignore_case = ParseBool(single(), line_no);
        } else if (key == "connection") {
          r.connection = static_cast<int>(ToLong(single(), line_no));
        } else if (key == "call" || key == "calls") {
          r.calls = ParseRange(single(), line_no);
        } else if (key == "ends-transaction") {
          r.answer.ends_transaction = ParseBool(single(), line_no);
        } else if (key == "runs-first") {
          r.answer.runs_first = ParseBool(single(), line_no);
        } else if (key == "answer") {
          if (flat.empty()) Fail(line_no, "empty answer");
          const std::string& kind = flat[0].text;
          have_answer = true;
          if (kind == "error") {
            r.answer.kind = Answer::Kind::Error;
            r.answer.error = ParseError(flat, 1, line_no);
          } else if (kind == "rows") {
            r.answer.kind = Answer::Kind::Rows;
          } else if (kind == "count" && flat.size() == 2) {
            r.answer.kind = Answer::Kind::Count;
            r.answer.count = ToLong(flat[1].text, line_no);
          } else if (kind == "no-data" && flat.size() == 1) {
            r.answer.kind = Answer::Kind::NoData;
          } else if (kind == "success" && flat.size() == 1) {
            r.answer.kind = Answer::Kind::Success;
          } else if (kind == "lost-connection") {
            r.answer.kind = Answer::Kind::LostConnection;
            if (flat.size() == 1) {
              r.answer.error = {"08S01", 0, std::string(kDriverPrefix) + "Communication link failure"};
            } else {
              r.answer.error = ParseError(flat, 1, line_no);
            }
          } else {
            Fail(line_no, "unknown answer: " + value);
          }
        } else if (key == "columns") {
          for (const auto& g : groups) {
            if (g.size() != 2) Fail(line_no, "expected: columns = name type, name type");
            Column col;
            col.name = g[0].text;
            col.sql_type = SqlTypeOf(g[1].text, &col.size, line_no);
            r.answer.rows.columns.push_back(col);
          }
        } else if (key == "row") {
          std::vector<Value> row;
          for (const auto& g : groups) {
            if (g.size() != 1) Fail(line_no, "expected: row = value, value");
            row.push_back(ParseCell(g[0], line_no));
          }
          if (row.size() != r.answer.rows.columns.size()) Fail(line_no, "row does not match columns");
          r.answer.rows.rows.push_back(std::move(row));
        } else {
          Fail(line_no, "unknown rule setting: " + key);
        }
      }
    }
    if (section != Section::Top) finish_block(block_line);
    std::vector<Rule*> matched;
    for (Rule& r : sc.rules) matched.push_back(&r);
    for (Event& ev : sc.events) matched.push_back(&ev.when);
    for (Rule* rp : matched) {
      Rule& r = *rp;
      if (r.match == Rule::Match::Regex) {
        auto flags = std::regex::ECMAScript;
        if (r.ignore_case) flags |= std::regex::icase;
        try {
          r.regex = std::regex(r.pattern, flags);
        } catch (const std::regex_error& e) {
          Fail(r.line, std::string("bad regular expression: ") + e.what());
        }
      }
      if (r.answer.kind == Answer::Kind::Rows && r.answer.rows.columns.empty()) {
        Fail(r.line, "answer rows needs columns");
      }
      if (r.match == Rule::Match::EndTran && r.answer.kind != Answer::Kind::Error &&
          r.answer.kind != Answer::Kind::LostConnection) {
        Fail(r.line, "an end-tran rule answers error or lost-connection");
      }
    }
    if (sc.database.empty()) Fail(line_no, "no database given");
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("scenario " + path + " " + e.what());
  }
  return sc;
}

}  // namespace standin
