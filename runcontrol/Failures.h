// The two kinds of failure text that the run raises and its top-level handler
// tells apart: a wide text is reported with its own words, an 8-bit text (like
// anything else) as "Unknown Exception".
#pragma once

#include <string>

struct WideTextFailure {
  std::u16string text;
};

struct NarrowTextFailure {
  std::string text;
};
