// Library loading on Linux: a built-in "advapi32" table and dlopen for the rest.
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/LastError.h"
#include "platform/Security.h"
#include "platform/FilePath.h"
#include "platform/Text.h"

namespace plat {

struct BuiltinFunction {
  const char* name;
  ProcAddress address;
};

struct LoadedModule {
  const BuiltinFunction* builtins = nullptr;  // set for a built-in library
  std::size_t builtin_count = 0;
  void* shared_object = nullptr;               // set for a dlopen'ed library
};

namespace {

const BuiltinFunction kAdvapi32[] = {
    {"OpenThreadToken", reinterpret_cast<ProcAddress>(&OpenThreadToken)},
    {"LogonUserW", reinterpret_cast<ProcAddress>(&LogonUserW)},
    {"ImpersonateLoggedOnUser", reinterpret_cast<ProcAddress>(&ImpersonateLoggedOnUser)},
    {"RevertToSelf", reinterpret_cast<ProcAddress>(&RevertToSelf)},
};

// The library's base name without directory and without a ".dll" ending, in
// lower case, as Windows matches system library names.
std::u16string SystemLibraryName(std::u16string_view name) {
  const std::size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string_view::npos) name.remove_prefix(slash + 1);
  std::u16string lower;
  for (const char16_t c : name) lower.push_back(ToLowerAscii(c));
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, u".dll") == 0)
    lower.resize(lower.size() - 4);
  return lower;
}

}  // namespace

ModuleHandle LoadModule(const char16_t* file_name, Dword) {
  if (!file_name || !*file_name) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  const std::u16string_view name(file_name);
  if (SystemLibraryName(name) == u"advapi32") {
    auto* module = new LoadedModule;
    module->builtins = kAdvapi32;
    module->builtin_count = std::size(kAdvapi32);
    SetLastError(0);
    return module;
  }
  const std::string path = NativePath(name);
  void* so = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!so) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  auto* module = new LoadedModule;
  module->shared_object = so;
  SetLastError(0);
  return module;
}

ProcAddress FindFunction(ModuleHandle module, const char* name) {
  if (!module) {
    SetLastError(kErrorInvalidHandleCode);
    return nullptr;
  }
  if (name) {
    for (std::size_t i = 0; i < module->builtin_count; ++i) {
      if (std::strcmp(module->builtins[i].name, name) == 0) return module->builtins[i].address;
    }
    if (module->shared_object) {
      if (void* symbol = dlsym(module->shared_object, name))
        return reinterpret_cast<ProcAddress>(symbol);
    }
  }
  SetLastError(kErrorProcNotFound);
  return nullptr;
}

Bool FreeModule(ModuleHandle module) {
  if (!module) {
    SetLastError(kErrorInvalidHandleCode);
    return 0;
  }
  if (module->shared_object) dlclose(module->shared_object);
  delete module;
  return 1;
}

}  // namespace plat
