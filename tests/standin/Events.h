// The event engine: what the stand-in does to its own process while a
// statement is in flight (a signal raised, a pause until a file appears), so
// that tests can interrupt or kill a run at a chosen statement.
#pragma once

#include <string>
#include <vector>

#include "tests/standin/Scenario.h"
#include "tests/standin/Transcript.h"

namespace standin {

class EventEngine {
 public:
  explicit EventEngine(const std::vector<Event>& events) : events_(events), calls_(events.size(), 0) {}

  // Counts the statement for every event whose text and connection match and
  // carries out, in file order, those whose call range holds the count. Each
  // is written to the transcript as an `event` line before it happens.
  void Fire(const std::string& statement, int connection, const Transcript& transcript);

 private:
  const std::vector<Event>& events_;
  std::vector<long> calls_;
};

}  // namespace standin
