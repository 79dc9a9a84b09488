// Library loading on Windows: LoadLibraryExW, GetProcAddress, FreeLibrary.
#include "platform/DynamicLibrary.h"

#include <new>

#include "platform/LastError.h"
#include "platform/win32/WinApi.h"

namespace plat {

struct LoadedModule {
  HMODULE module = nullptr;
};

ModuleHandle LoadModule(const char16_t* file_name, Dword flags) {
  if (!file_name) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const HMODULE module = LoadLibraryExW(win32::W(file_name), nullptr, flags);
  if (!module) return nullptr;  // the system's last error stands
  LoadedModule* loaded = new (std::nothrow) LoadedModule{module};
  if (!loaded) {
    FreeLibrary(module);
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return loaded;
}

ProcAddress FindFunction(ModuleHandle module, const char* name) {
  if (!module || !name) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<ProcAddress>(reinterpret_cast<void*>(GetProcAddress(module->module, name)));
}

Bool FreeModule(ModuleHandle module) {
  if (!module) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const BOOL freed = FreeLibrary(module->module);
  delete module;
  return freed ? 1 : 0;
}

}  // namespace plat
