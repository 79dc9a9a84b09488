#include "tests/support/Transcript.h"

#include <stdexcept>

#include "platform/Odbc.h"
#include "tests/support/Process.h"

namespace testing_support {
namespace {

std::string Unquote(const std::string& s, std::size_t* i) {
  std::string out;
  ++*i;  // opening quote
  while (*i < s.size()) {
    char c = s[(*i)++];
    if (c == '"') return out;
    if (c == '\\' && *i < s.size()) {
      char e = s[(*i)++];
      if (e == 'n') out += '\n';
      else if (e == 'r') out += '\r';
      else if (e == 't') out += '\t';
      else if (e == 'x' && *i + 2 <= s.size()) {
        out += static_cast<char>(std::stoi(s.substr(*i, 2), nullptr, 16));
        *i += 2;
      } else out += e;
    } else {
      out += c;
    }
  }
  throw std::runtime_error("transcript: unclosed quote in: " + s);
}

TranscriptLine ParseLine(const std::string& s) {
  TranscriptLine l;
  std::size_t i = 0;
  auto word = [&]() {
    std::string w;
    while (i < s.size() && s[i] != ' ') w += s[i++];
    while (i < s.size() && s[i] == ' ') ++i;
    return w;
  };
  l.connection = std::stoi(word());
  l.event = word();
  while (i < s.size()) {
    if (s[i] == '"') {
      l.text = Unquote(s, &i);
      while (i < s.size() && s[i] == ' ') ++i;
      continue;
    }
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '=') ++i;
    std::string key = s.substr(start, i - start);
    if (i < s.size() && s[i] == '=') {
      ++i;
      std::string value;
      if (i < s.size() && s[i] == '"') {
        value = Unquote(s, &i);
      } else {
        while (i < s.size() && s[i] != ' ') value += s[i++];
      }
      l.fields[key] = value;
    } else if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
      l.index = std::stoi(key);
    } else {
      l.fields[key] = "";  // a bare word, as end-tran's "commit" or "rollback"
    }
    while (i < s.size() && s[i] == ' ') ++i;
  }
  return l;
}

}  // namespace

std::string TranscriptLine::Field(const std::string& key) const {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

int TranscriptLine::IntField(const std::string& key, int fallback) const {
  auto it = fields.find(key);
  return it == fields.end() ? fallback : std::stoi(it->second);
}

bool ExecCall::Failed() const {
  for (const auto& r : results) {
    int rc = r.IntField("rc");
    if (!plat::Succeeded(rc)) return true;
  }
  return false;
}

TranscriptLog TranscriptLog::Parse(const std::string& content) {
  TranscriptLog log;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty()) log.lines_.push_back(ParseLine(line));
  }
  return log;
}

TranscriptLog TranscriptLog::Read(const std::string& path) {
  return FileExists(path) ? Parse(ReadFile(path)) : TranscriptLog{};
}

std::vector<TranscriptLine> TranscriptLog::Events(const std::string& event, int connection) const {
  std::vector<TranscriptLine> out;
  for (const auto& l : lines_) {
    if (l.event == event && (connection == 0 || l.connection == connection)) out.push_back(l);
  }
  return out;
}

std::vector<ExecCall> TranscriptLog::Execs(int connection) const {
  std::vector<ExecCall> out;
  std::map<int, std::size_t> open;  // connection -> index in out of its last exec
  for (const auto& l : lines_) {
    if (connection != 0 && l.connection != connection) continue;
    if (l.event == "exec") {
      ExecCall c;
      c.connection = l.connection;
      c.text = l.text;
      out.push_back(c);
      open[l.connection] = out.size() - 1;
    } else if ((l.event == "param" || l.event == "result") && open.count(l.connection)) {
      ExecCall& c = out[open[l.connection]];
      (l.event == "param" ? c.params : c.results).push_back(l);
    }
  }
  return out;
}

std::vector<std::string> TranscriptLog::Texts(int connection) const {
  std::vector<std::string> out;
  for (const auto& e : Execs(connection)) out.push_back(e.text);
  return out;
}

bool TranscriptLog::ContainsInOrder(int connection, const std::vector<std::string>& texts) const {
  std::size_t k = 0;
  for (const auto& e : Execs(connection)) {
    if (k < texts.size() && e.text == texts[k]) ++k;
  }
  return k == texts.size();
}

bool TranscriptLog::InsideOneTransaction(int connection, const std::vector<std::string>& texts) const {
  if (texts.empty()) return true;
  std::size_t k = 0;
  bool inside = false;
  for (const auto& e : Execs(connection)) {
    bool here = k < texts.size() && e.text == texts[k];
    if (here) {
      ++k;
      inside = true;
    }
    if (inside) {
      for (const auto& r : e.results) {
        if (r.IntField("trancount") <= 0) return false;
      }
    }
    if (k == texts.size()) return true;
  }
  return false;
}

}  // namespace testing_support
