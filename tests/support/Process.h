// Runs a program as a child process with its own working folder, environment
// additions and standard input, and collects its exit code and output.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int exit_code = -1;    // the exit status, or 128 + signal number
  std::string out;       // standard output
  std::string err;       // standard error
};

struct ProcessOptions {
  std::string working_dir;                     // empty: the current folder
  std::map<std::string, std::string> env;      // set (or replaced) in the child
  std::vector<std::string> unset_env;          // removed from the child's environment
  std::string input;                           // written to standard input, then closed
  int timeout_seconds = 120;                   // killed after this long (exit 128 + 9)
  // Called while the child runs (at least every 200 ms, and after each piece
  // of output) with its process id and its standard error so far: a test
  // sends it signals or releases a pause from here.
  std::function<void(int pid, const std::string& err)> while_running;
  // Standard error is a pseudo-terminal (raw: no line-ending translation)
  // instead of a pipe, as when an administrator runs the program in a
  // terminal; `err` then holds what the terminal received.
  bool error_terminal = false;
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options);

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// The same, the file readable and writable by its owner only (as an
// installation keeps its protection key file).
void WritePrivateFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

}  // namespace testing_support
