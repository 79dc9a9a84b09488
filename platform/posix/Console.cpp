// The console on Linux: UTF-8 bytes in and out as they are.
#include "platform/Console.h"

#include <cstdio>
#include <iostream>

#include "platform/Text.h"

namespace plat {

std::vector<std::u16string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) args.push_back(FromUtf8(argv[i]));
  return args;
}

void WriteStandardOutput(std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

void WriteStandardErrorLine(std::string_view utf8) {
  std::string line(utf8);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::istream& ConsoleInput() { return std::cin; }

}  // namespace plat
