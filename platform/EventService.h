// The product's event service, which receives one report (an event code and a
// text) when an attachment file cannot be restored. On Windows it is the
// product's COM local server; on Linux the report goes to syslog. A service
// that cannot be reached is ignored.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

void ReportServiceEvent(std::uint32_t code, std::u16string_view text) noexcept;

}  // namespace plat
