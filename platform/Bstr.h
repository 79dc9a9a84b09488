// System strings (BSTR) for COM calls: a length-prefixed, zero-terminated UTF-16
// text allocated and freed by the system (SysAllocString / SysFreeString).
#pragma once

#include <cstdint>

namespace plat {

using Bstr = char16_t*;

// A system copy of a terminated text; null when out of memory or text is null.
Bstr SysAllocString(const char16_t* text) noexcept;
// Frees a system string; null is allowed and does nothing.
void SysFreeString(Bstr text) noexcept;
// The number of characters of a system string; 0 for null.
std::uint32_t SysStringLen(Bstr text) noexcept;

}  // namespace plat
