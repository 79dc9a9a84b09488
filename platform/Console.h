// The console: the program's arguments, its standard output and standard error,
// and the operator's input. Inside the program console text is UTF-8. On Linux
// the streams carry UTF-8 bytes as they are. On Windows a real console is
// written and read as wide text (WriteConsoleW, ReadConsoleW), so every
// character shows whatever the console's code page; output that goes to a pipe
// or a file is UTF-8 with the system's CRLF line ends, and input from a pipe or
// a file is read as UTF-8.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The program's arguments, the program name first (on Windows from the wide
// command line, so that no argument passes through the ANSI code page).
std::vector<std::u16string> CommandLineArguments(int argc, char** argv);

// Writes UTF-8 text to standard output and flushes it; "\n" ends a line.
void WriteStandardOutput(std::string_view utf8);

// Writes one line (UTF-8, without its line end) to standard error.
void WriteStandardErrorLine(std::string_view utf8);

// The operator's input as UTF-8 lines.
std::istream& ConsoleInput();

}  // namespace plat
