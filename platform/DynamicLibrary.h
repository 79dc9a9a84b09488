// Loading a library and resolving its functions by name (LoadLibraryEx,
// GetProcAddress, FreeLibrary). On Linux "advapi32" is the platform's own table of
// stand-ins from the security service; any other name is a shared object opened
// with dlopen, and a library that cannot be found fails with error 126.
#pragma once

#include <cstdint>

#include "platform/Handles.h"

namespace plat {

struct LoadedModule;
using ModuleHandle = LoadedModule*;
using ProcAddress = void (*)();

// Loads a library by file name (a Windows name such as "advapi32" or
// "advapi32.dll", or a path). Null with the last error set on failure: 126 when
// the library cannot be found or loaded. The flags are the Windows load flags;
// Linux has no use for them.
ModuleHandle LoadModule(const char16_t* file_name, Dword flags);

// The address of a function of a loaded library; null with error 127 when the
// library has no such function.
ProcAddress FindFunction(ModuleHandle module, const char* name);

// Releases a library; 0 with error 6 for a null handle.
Bool FreeModule(ModuleHandle module);

}  // namespace plat
