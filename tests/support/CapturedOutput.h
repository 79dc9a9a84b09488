// Standard output and error of the test process caught in files while an
// in-process run writes to them, read back when the capture ends.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/Process.h"

namespace testing_support {

class CapturedOutput {
 public:
  explicit CapturedOutput(const std::string& folder) : out_path_(folder + "/stdout.txt"), err_path_(folder + "/stderr.txt") {
    std::fflush(nullptr);
    std::cout.flush();
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
  }
  ~CapturedOutput() { Restore(); }
  void Restore() {
    if (saved_out_ < 0) return;
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    saved_out_ = saved_err_ = -1;
    console = ReadFile(out_path_);
    errors = ReadFile(err_path_);
  }
  std::string console, errors;

 private:
  std::string out_path_, err_path_;
  int saved_out_ = -1, saved_err_ = -1;
};

}  // namespace testing_support
