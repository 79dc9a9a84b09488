// The rule engine: scripted answers, checked before a statement reaches the data.
#pragma once

#include <string>
#include <vector>

#include "tests/standin/Scenario.h"

namespace standin {

class RuleEngine {
 public:
  explicit RuleEngine(const std::vector<Rule>& rules) : rules_(rules), calls_(rules.size(), 0) {}

  // Every rule whose text and connection match counts the statement as one of
  // its calls; the first rule (in file order) whose call range holds its count
  // answers. Null when no rule answers.
  const Rule* Match(const std::string& statement, int connection);
  // The same for an SQLEndTran call (the end-tran rules only).
  const Rule* MatchEndTran(bool commit, int connection);

  // Which of a batch's statements a rule would answer if they were run in
  // order now, without counting them.
  std::vector<bool> WouldAnswer(const std::vector<std::string>& statements, int connection) const;

 private:
  const std::vector<Rule>& rules_;
  std::vector<long> calls_;
};

bool TextMatches(const Rule& rule, const std::string& statement);

}  // namespace standin
