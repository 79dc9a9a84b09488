#include "tests/standin/Rules.h"

#include <cctype>

#include "tests/standin/Text.h"

namespace standin {
namespace {

std::string Fold(const std::string& s, bool fold) {
  return fold ? Lower(s) : s;
}

}  // namespace

bool TextMatches(const Rule& rule, const std::string& statement) {
  switch (rule.match) {
    case Rule::Match::Any:
      return true;
    case Rule::Match::Exact:
      return Fold(statement, rule.ignore_case) == Fold(rule.pattern, rule.ignore_case);
    case Rule::Match::Prefix:
      return Fold(statement, rule.ignore_case).rfind(Fold(rule.pattern, rule.ignore_case), 0) == 0;
    case Rule::Match::Regex:
      return std::regex_search(statement, rule.regex);
    case Rule::Match::EndTran:
      return false;
  }
  return false;
}

const Rule* RuleEngine::MatchEndTran(bool commit, int connection) {
  const Rule* answer = nullptr;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Rule& r = rules_[i];
    if (r.match != Rule::Match::EndTran) continue;
    if (r.connection != 0 && r.connection != connection) continue;
    if (!r.pattern.empty() && r.pattern != (commit ? "commit" : "rollback")) continue;
    long n = ++calls_[i];
    if (answer == nullptr && r.calls.Contains(n)) answer = &r;
  }
  return answer;
}

const Rule* RuleEngine::Match(const std::string& statement, int connection) {
  const Rule* answer = nullptr;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Rule& r = rules_[i];
    if (r.connection != 0 && r.connection != connection) continue;
    if (!TextMatches(r, statement)) continue;
    long n = ++calls_[i];
    if (answer == nullptr && r.calls.Contains(n)) answer = &r;
  }
  return answer;
}

std::vector<bool> RuleEngine::WouldAnswer(const std::vector<std::string>& statements, int connection) const {
  std::vector<long> calls = calls_;
  std::vector<bool> answered;
  for (const std::string& statement : statements) {
    bool answer = false;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      const Rule& r = rules_[i];
      if (r.connection != 0 && r.connection != connection) continue;
      if (!TextMatches(r, statement)) continue;
      if (r.calls.Contains(++calls[i])) answer = true;
    }
    answered.push_back(answer);
  }
  return answered;
}

}  // namespace standin
