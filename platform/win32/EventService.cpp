// The event report on Windows: the product's event service, a COM local
// server. Its interface's method in slot 10 of the function table (IUnknown's
// three included) takes the event code and the text as a BSTR. A service that
// is not registered or cannot be started is ignored, as is any failure of the
// call.
#include "platform/EventService.h"

#include <string>

#include "platform/win32/WinApi.h"

#include <objbase.h>
#include <oleauto.h>

namespace plat {

namespace {

// {B47C1233-2A8E-4D46-B983-3E8A10D17F75}
constexpr GUID kEventServiceClass = {0xB47C1233, 0x2A8E, 0x4D46, {0xB9, 0x83, 0x3E, 0x8A, 0x10, 0xD1, 0x7F, 0x75}};
// {5C804426-FB84-451B-A255-D131B6F194E1}
constexpr GUID kEventServiceInterface = {0x5C804426, 0xFB84, 0x451B, {0xA2, 0x55, 0xD1, 0x31, 0xB6, 0xF1, 0x94, 0xE1}};

constexpr std::size_t kReportSlot = 10;

using ReportFn = HRESULT(STDMETHODCALLTYPE*)(void* self, ULONG code, BSTR text);

}  // namespace

void ReportServiceEvent(std::uint32_t code, std::u16string_view text) noexcept {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool initialised = SUCCEEDED(init);  // S_FALSE too: this thread had COM already
  IUnknown* service = nullptr;
  if (SUCCEEDED(CoCreateInstance(kEventServiceClass, nullptr, CLSCTX_LOCAL_SERVER, kEventServiceInterface,
                                 reinterpret_cast<void**>(&service))) &&
      service) {
    try {
      const std::wstring wide(text.begin(), text.end());
      const BSTR message = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
      if (message) {
        void** table = *reinterpret_cast<void***>(service);
        (void)reinterpret_cast<ReportFn>(table[kReportSlot])(service, code, message);
        SysFreeString(message);
      }
    } catch (...) {
      // Out of memory: the report is dropped.
    }
    service->Release();
  }
  if (initialised) CoUninitialize();
}

}  // namespace plat
