// The run sequence.
#include "app/RunSequence.h"

#include <cstdio>

int RunMain(int, char**) {
  std::fputs("quillet: the run sequence is not in this build yet\n", stderr);
  return 1;
}
