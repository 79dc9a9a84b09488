// Each MISMATCH is a FormatWide call whose literal format does not fit its
// arguments; the build must refuse it (tests/CMakeLists.txt compiles each one).
#include <string>

#include "platform/WideFormat.h"

std::u16string Formatted() {
  const std::u16string text = u"text";
  const std::string narrow = "narrow";
#if MISMATCH == 1
  return plat::FormatWide(u"Found Database version : %s", 6);  // a number for a text
#elif MISMATCH == 2
  return plat::FormatWide(u"%s", narrow);  // an 8-bit text for a wide one
#elif MISMATCH == 3
  return plat::FormatWide(u"%s and %s", text);  // an argument missing
#elif MISMATCH == 4
  return plat::FormatWide(u"TicketID: %d", 5, text);  // an argument left over
#elif MISMATCH == 5
  return plat::FormatWide(u"%*d", text, 5);  // a text for the '*' width
#elif MISMATCH == 6
  return plat::FormatWide(u"100%", 1);  // a dangling percent
#else
  // The same calls as they should be written: these compile.
  return plat::FormatWide(u"Found Database version : %s", text) + plat::FormatWide(u"%hs", narrow) +
         plat::FormatWide(u"%s and %s", text, text) + plat::FormatWide(u"TicketID: %d", 5) +
         plat::FormatWide(u"%*d", 4, 5) + plat::FormatWide(u"100%%");
#endif
}
