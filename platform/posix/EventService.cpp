// The event report on Linux: one syslog line with the code and the text.
#include "platform/EventService.h"

#include <syslog.h>

#include <string>

#include "platform/Text.h"

namespace plat {

void ReportServiceEvent(std::uint32_t code, std::u16string_view text) noexcept {
  try {
    const std::string line = ToUtf8(text);
    ::syslog(LOG_USER | LOG_ERR, "quillet event 0x%08X: %s", static_cast<unsigned>(code), line.c_str());
  } catch (...) {
    // Out of memory: the report is dropped, as an unreachable service is.
  }
}

}  // namespace plat
