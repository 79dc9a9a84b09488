// System strings for COM calls: oleaut32's own allocator.
#include "platform/Bstr.h"

#include "platform/win32/WinApi.h"

#include <oleauto.h>

namespace plat {

Bstr SysAllocString(const char16_t* text) noexcept {
  if (!text) return nullptr;
  return reinterpret_cast<Bstr>(::SysAllocString(win32::W(text)));
}

void SysFreeString(Bstr text) noexcept { ::SysFreeString(reinterpret_cast<BSTR>(text)); }

std::uint32_t SysStringLen(Bstr text) noexcept { return ::SysStringLen(reinterpret_cast<BSTR>(text)); }

}  // namespace plat
