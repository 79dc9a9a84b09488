// The transcript writer: one line per event, appended with a single write so
// that several connections and processes can share one file. README.md gives
// the line format; tests/support/Transcript.h reads it.
#pragma once

#include <string>
#include <string_view>

namespace standin {

class Transcript {
 public:
  explicit Transcript(std::string path) : path_(std::move(path)) {}
  // "<connection> <event> <fields>\n"
  void Write(int connection, const std::string& event, const std::string& fields) const;
  static std::string Quote(std::string_view text);

 private:
  std::string path_;
};

}  // namespace standin
