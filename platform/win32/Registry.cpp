// The registry service on Windows: the system registry under
// HKEY_LOCAL_MACHINE through RegOpenKeyExW, RegQueryValueExW, RegEnumValueW and
// RegSetValueExW, every call in one and the same registry view: the 64-bit one,
// or the 32-bit one (Wow6432Node) when TESSALY_REGISTRY_VIEW is 32. Writes and
// read-modify-writes run under a named mutex, one per key path in the Global
// namespace, so that runs started together see each other's changes.
#include "platform/Registry.h"

#include <string>

#include "platform/Notice.h"
#include "platform/SystemErrors.h"
#include "platform/Text.h"
#include "platform/win32/WinApi.h"

namespace plat {

namespace {

thread_local std::string g_last_problem;

bool ThirtyTwoBitView() { return win32::Environment(L"TESSALY_REGISTRY_VIEW") == L"32"; }

REGSAM ViewFlag() { return ThirtyTwoBitView() ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

std::u16string Trimmed(std::u16string_view subkey) {
  while (!subkey.empty() && subkey.front() == u'\\') subkey.remove_prefix(1);
  while (!subkey.empty() && subkey.back() == u'\\') subkey.remove_suffix(1);
  return std::u16string(subkey);
}

std::string Where(std::u16string_view subkey) {
  return "registry key HKEY_LOCAL_MACHINE\\" + ToUtf8(subkey) + " (" + (ThirtyTwoBitView() ? "32" : "64") +
         "-bit view)";
}

std::string Reason(long rc) {
  std::u16string text;
  if (!SystemErrorMessage(static_cast<std::uint32_t>(rc), text)) return "error " + std::to_string(rc);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
  return ToUtf8(text) + " (error " + std::to_string(rc) + ")";
}

long Fail(long rc, std::u16string_view subkey, const std::string& what) {
  g_last_problem = Where(subkey) + ": " + what + ": " + Reason(rc);
  return rc;
}

// The same for an access that writes: HKEY_LOCAL_MACHINE refuses that to an
// account without administrator rights, and the program's manifest (asInvoker)
// never asks for them, so a run from a plain prompt gets error 5 here and the
// refusal says how to run instead.
long FailWrite(long rc, std::u16string_view subkey, const std::string& what) {
  Fail(rc, subkey, what);
  if (rc == ERROR_ACCESS_DENIED)
    g_last_problem += "; run quillet from an elevated command prompt (\"Run as administrator\")";
  return rc;
}

// An open key handle, closed on every path.
class OpenKey {
 public:
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  long Open(std::u16string_view subkey, REGSAM access) {
    const std::wstring name = win32::W(subkey);
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, access | ViewFlag(), &key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The named mutex of one key path, held for the object's life.
class KeyLock {
 public:
  ~KeyLock() {
    if (mutex_) {
      if (held_) ReleaseMutex(mutex_);
      ::CloseHandle(mutex_);
    }
  }

  long Acquire(std::u16string_view subkey) {
    std::wstring name = L"Global\\quillet-registry-";
    name += ThirtyTwoBitView() ? L"32-" : L"64-";
    // A mutex name holds no backslash after its namespace.
    for (const char16_t c : subkey) name += c == u'\\' ? L'/' : static_cast<wchar_t>(ToLowerAscii(c));
    mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex_ && ::GetLastError() == ERROR_ACCESS_DENIED) mutex_ = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (!mutex_) return Fail(static_cast<long>(::GetLastError()), subkey, "its lock (mutex) cannot be made");
    DWORD wait = WaitForSingleObject(mutex_, 0);
    if (wait == WAIT_TIMEOUT) {
      Notice("waiting up to " + std::to_string(kRegistryLockWaitSeconds) + " seconds for the lock on " +
             Where(subkey) + " (held by another process)");
      wait = WaitForSingleObject(mutex_, static_cast<DWORD>(kRegistryLockWaitSeconds) * 1000);
    }
    // A holder that ended without releasing leaves the mutex abandoned: taken.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
      held_ = true;
      return kErrorSuccess;
    }
    if (wait == WAIT_TIMEOUT) {
      g_last_problem = Where(subkey) + ": its lock stayed held by another process for " +
                       std::to_string(kRegistryLockWaitSeconds) + " seconds";
      return kErrorTimeout;
    }
    return Fail(static_cast<long>(::GetLastError()), subkey, "its lock (mutex) cannot be taken");
  }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

long QueryOne(HKEY key, std::u16string_view name, std::uint32_t& type, std::vector<std::uint8_t>& data) {
  const std::wstring value_name = win32::W(name);
  std::vector<std::uint8_t> buffer(512);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD value_type = 0;
    const long rc = RegQueryValueExW(key, value_name.c_str(), nullptr, &value_type, buffer.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      buffer.resize(size > buffer.size() ? size : buffer.size() * 2);
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    buffer.resize(size);
    type = value_type;
    data = std::move(buffer);
    return kErrorSuccess;
  }
}

long AllValues(HKEY key, std::vector<RegValueData>& out) {
  DWORD count = 0, longest_name = 0, longest_data = 0;
  long rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest_name,
                             &longest_data, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<RegValueData> values;
  for (DWORD i = 0;; ++i) {
    std::wstring name(longest_name + 1, L'\0');
    std::vector<std::uint8_t> data(longest_data + 2);
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    rc = RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) {
      // A value grew since the key was measured: measure again.
      rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest_name,
                            &longest_data, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) return rc;
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    name.resize(name_size);
    data.resize(data_size);
    values.push_back(RegValueData{win32::U(name), type, std::move(data)});
  }
  out = std::move(values);
  return kErrorSuccess;
}

}  // namespace

std::string RegistryFilePath() { return {}; }

std::string LastRegistryProblem() { return g_last_problem; }

long RegOpenKey(std::u16string_view subkey, bool full_access, std::unique_ptr<RegKeyHandle>& out) {
  g_last_problem.clear();
  const std::u16string path = Trimmed(subkey);
  OpenKey key;
  if (const long rc = key.Open(path, full_access ? KEY_ALL_ACCESS : KEY_READ); rc != ERROR_SUCCESS)
    return full_access ? FailWrite(rc, path, "cannot be opened with full access") : Fail(rc, path, "cannot be opened");
  if (full_access) {
    // Only where a write can succeed: the lock must be obtainable too.
    KeyLock lock;
    if (const long rc = lock.Acquire(path); rc != kErrorSuccess) return rc;
  }
  out = std::make_unique<RegKeyHandle>(path, full_access);
  return kErrorSuccess;
}

long RegQueryValue(const RegKeyHandle& key, std::u16string_view name, std::uint32_t& type,
                   std::vector<std::uint8_t>& data) {
  g_last_problem.clear();
  OpenKey open;
  if (const long rc = open.Open(key.path(), KEY_QUERY_VALUE); rc != ERROR_SUCCESS)
    return Fail(rc, key.path(), "cannot be opened");
  return QueryOne(open.get(), name, type, data);
}

long RegReadValues(const RegKeyHandle& key, RegKeyValues& out) {
  g_last_problem.clear();
  KeyLock lock;
  if (const long rc = lock.Acquire(key.path()); rc != kErrorSuccess) return rc;
  OpenKey open;
  if (const long rc = open.Open(key.path(), KEY_QUERY_VALUE); rc != ERROR_SUCCESS)
    return Fail(rc, key.path(), "cannot be opened");
  std::vector<RegValueData> values;
  if (const long rc = AllValues(open.get(), values); rc != kErrorSuccess)
    return Fail(rc, key.path(), "its values cannot be read");
  out = RegKeyValues(std::move(values));
  return kErrorSuccess;
}

long RegUpdateValues(const RegKeyHandle& key, const RegUpdate& decide) {
  g_last_problem.clear();
  if (!key.writable()) {
    g_last_problem = Where(key.path()) + ": the key was opened for reading only";
    return kErrorAccessDenied;
  }
  KeyLock lock;
  if (const long rc = lock.Acquire(key.path()); rc != kErrorSuccess) return rc;
  OpenKey open;
  if (const long rc = open.Open(key.path(), KEY_QUERY_VALUE | KEY_SET_VALUE); rc != ERROR_SUCCESS)
    return FailWrite(rc, key.path(), "cannot be opened for writing");
  // Read again under the lock: what another process stored counts.
  std::vector<RegValueData> values;
  if (const long rc = AllValues(open.get(), values); rc != kErrorSuccess)
    return Fail(rc, key.path(), "its values cannot be read");
  const std::vector<RegValueData> writes = decide(RegKeyValues(std::move(values)));
  for (const auto& w : writes) {
    const std::wstring name = win32::W(w.name);
    if (w.remove) {
      const long removed = RegDeleteValueW(open.get(), name.c_str());
      if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND)
        return FailWrite(removed, key.path(), "value " + ToUtf8(w.name) + " cannot be deleted");
      continue;
    }
    const long rc = RegSetValueExW(open.get(), name.c_str(), 0, w.type, w.data.empty() ? nullptr : w.data.data(),
                                   static_cast<DWORD>(w.data.size()));
    if (rc != ERROR_SUCCESS) return FailWrite(rc, key.path(), "value " + ToUtf8(w.name) + " cannot be written");
  }
  return kErrorSuccess;
}

long RegSetValue(const RegKeyHandle& key, std::u16string_view name, std::uint32_t type,
                 const std::vector<std::uint8_t>& data) {
  return RegUpdateValues(key, [&](const RegKeyValues&) {
    return std::vector<RegValueData>{RegValueData{std::u16string(name), type, data}};
  });
}

}  // namespace plat
