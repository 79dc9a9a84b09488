// Reads the stand-in driver's transcript so tests can assert on what the
// program sent: statements in order, per connection, with their parameters,
// outcomes and @@TRANCOUNT.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// One transcript line: "<connection> <event> [<index>] [\"text\"] key=value ...".
struct TranscriptLine {
  int connection = 0;
  std::string event;  // process, connect, set-attr, exec, param, result, lost, end-tran, disconnect
  int index = 0;      // param and result lines: the parameter / statement number
  std::string text;   // exec: the text sent; process: the scenario
  std::map<std::string, std::string> fields;
  std::string Field(const std::string& key) const;
  int IntField(const std::string& key, int fallback = 0) const;
};

// One SQLExecDirect / SQLExecute call with what belongs to it.
struct ExecCall {
  int connection = 0;
  std::string text;
  std::vector<TranscriptLine> params;
  std::vector<TranscriptLine> results;  // one per statement of the batch
  int rc() const { return results.empty() ? 0 : results[0].IntField("rc"); }
  bool Failed() const;                  // any statement failed
  int trancount() const { return results.empty() ? 0 : results.back().IntField("trancount"); }
};

class TranscriptLog {
 public:
  static TranscriptLog Read(const std::string& path);
  static TranscriptLog Parse(const std::string& content);

  const std::vector<TranscriptLine>& lines() const { return lines_; }
  std::vector<TranscriptLine> Events(const std::string& event, int connection = 0) const;
  // Every statement call, in order; connection 0 means all connections.
  std::vector<ExecCall> Execs(int connection = 0) const;
  std::vector<std::string> Texts(int connection = 0) const;
  // The texts appear in this order (not necessarily adjacent) on the connection.
  bool ContainsInOrder(int connection, const std::vector<std::string>& texts) const;
  // As ContainsInOrder, and one transaction stays open from the first to the last
  // of them: @@TRANCOUNT is above 0 after each statement in between.
  bool InsideOneTransaction(int connection, const std::vector<std::string>& texts) const;

 private:
  std::vector<TranscriptLine> lines_;
};

}  // namespace testing_support
