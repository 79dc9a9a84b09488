// The Session's application locks: sp_getapplock and sp_releaseapplock with
// the session as the lock's owner. A lock is an flock(2) on a file beside the
// scenario's database, one per resource, so that the sessions of every process
// on the scenario exclude each other as SQL Server's sessions do; the kernel
// drops it when the session closes the file, or when its process dies.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sqlite3.h>

#include "tests/standin/Server.h"
#include "tests/standin/ServerErrors.h"
#include "tests/standin/Translate.h"

namespace standin {
namespace {

// sp_getapplock's documented results.
constexpr long long kGranted = 0;
constexpr long long kGrantedAfterWait = 1;
constexpr long long kTimedOut = -1;
constexpr long long kCallError = -999;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Outcome Failed(Diagnostic d) {
  Outcome o;
  o.kind = Outcome::Kind::Error;
  o.error = std::move(d);
  return o;
}

Outcome NotImitated(const std::string& what) {
  return Failed(DriverError("HY000", "application lock form not imitated by the stand-in: " + what));
}

// FNV-1a: the resource's name as a file name (the name is compared in binary,
// as SQL Server compares it).
std::string Hash(const std::string& text) {
  unsigned long long h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", h);
  return out;
}

// The first 255 characters of the resource's name (nvarchar(255)).
std::string Resource(const std::string& utf8) {
  std::size_t at = 0;
  int count = 0;
  while (at < utf8.size() && count < 255) {
    ++at;
    while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
    ++count;
  }
  return utf8.substr(0, at);
}

std::string LockPath(const std::string& database, const std::string& resource) {
  return database + ".applock-" + Hash(resource);
}

std::string TextArgument(sqlite3_value* v) {
  const unsigned char* text = sqlite3_value_text(v);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// APPLOCK_MODE('public', resource, 'Session') and APPLOCK_TEST('public',
// resource, mode, 'Session'): the forms the stand-in imitates; others are
// refused as not imitated.
bool CheckedOwner(sqlite3_context* ctx, sqlite3_value* principal, sqlite3_value* owner) {
  if (Lower(TextArgument(principal)) != "public" || Lower(TextArgument(owner)) != "session") {
    sqlite3_result_error(ctx, "application lock function form not imitated by the stand-in", -1);
    return false;
  }
  return true;
}

void AppLockModeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (!CheckedOwner(ctx, argv[0], argv[2])) return;
  const auto* session = static_cast<const Session*>(sqlite3_user_data(ctx));
  const std::string mode = session->AppLockMode(Resource(TextArgument(argv[1])));
  sqlite3_result_text(ctx, mode.c_str(), -1, SQLITE_TRANSIENT);
}

void AppLockTestFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (!CheckedOwner(ctx, argv[0], argv[3])) return;
  const std::string mode = Lower(TextArgument(argv[2]));
  if (mode != "exclusive" && mode != "shared") {
    sqlite3_result_error(ctx, "APPLOCK_TEST lock mode not imitated by the stand-in", -1);
    return;
  }
  const auto* session = static_cast<const Session*>(sqlite3_user_data(ctx));
  sqlite3_result_int(ctx, session->AppLockGrantable(Resource(TextArgument(argv[1])), mode == "exclusive") ? 1 : 0);
}

}  // namespace

void Session::RegisterAppLockFunctions() {
  sqlite3_create_function(db_, "applock_mode", 3, SQLITE_UTF8, this, AppLockModeFunction, nullptr, nullptr);
  sqlite3_create_function(db_, "applock_test", 4, SQLITE_UTF8, this, AppLockTestFunction, nullptr, nullptr);
}

std::string Session::AppLockMode(const std::string& resource) const {
  const auto held = app_locks_.find(resource);
  if (held == app_locks_.end()) return "NoLock";
  return held->second.exclusive ? "Exclusive" : "Shared";
}

bool Session::AppLockGrantable(const std::string& resource, bool exclusive) const {
  // The session's own lock never stands in its way.
  if (app_locks_.count(resource)) return true;
  const std::string path = LockPath(state_.scenario.database, resource);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool granted = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
  ::close(fd);  // closing drops the trial lock
  return granted;
}

void Session::ReleaseAppLocks() {
  for (auto& [resource, held] : app_locks_) ::close(held.fd);
  app_locks_.clear();
}

Outcome Session::RunAppLock(const Statement& st) {
  const bool get = st.target == "sp_getapplock";
  const std::vector<std::string> order =
      get ? std::vector<std::string>{"@resource", "@lockmode", "@lockowner", "@locktimeout", "@dbprincipal"}
          : std::vector<std::string>{"@resource", "@lockowner", "@dbprincipal"};
  std::map<std::string, std::string> given;
  for (std::size_t i = 0; i < st.arguments.size(); ++i) {
    const Statement::Argument& a = st.arguments[i];
    std::string name = a.name;
    if (name.empty()) {
      if (i >= order.size()) {
        return Failed(ServerError("42000", 8144, "Procedure or function " + st.target +
                                                     " has too many arguments specified."));
      }
      name = order[i];
    }
    bool known = false;
    for (const std::string& n : order) known = known || n == name;
    if (!known) {
      return Failed(ServerError("42000", 8145, a.name + " is not a parameter for procedure " + st.target + "."));
    }
    std::string value = a.value;
    if (a.variable) {
      auto it = variables_.find(a.value);
      if (it == variables_.end()) return Failed(ServerError("42000", 137, "Must declare the scalar variable \"" +
                                                                            a.value + "\"."));
      value = it->second.value.AsText();
    }
    given[name] = value;
  }
  for (const char* required : get ? std::vector<const char*>{"@resource", "@lockmode"}
                                  : std::vector<const char*>{"@resource"}) {
    if (!given.count(required)) {
      return Failed(ServerError("42000", 201, "Procedure or function '" + st.target + "' expects parameter '" +
                                                  std::string(required) + "', which was not supplied."));
    }
  }
  // Imitated: locks owned by the session, for the public principal.
  if (!given.count("@lockowner") || Lower(given["@lockowner"]) != "session")
    return NotImitated("@LockOwner other than 'Session'");
  if (given.count("@dbprincipal") && Lower(given["@dbprincipal"]) != "public")
    return NotImitated("@DbPrincipal other than 'public'");
  const std::string resource = Resource(given["@resource"]);

  long long result = kGranted;
  if (get) {
    const std::string mode = Lower(given["@lockmode"]);
    if (mode != "exclusive" && mode != "shared") return NotImitated("@LockMode '" + given["@lockmode"] + "'");
    // The default is @@LOCK_TIMEOUT, -1: waiting for ever, which the stand-in does not imitate.
    if (!given.count("@locktimeout")) return NotImitated("a lock request without @LockTimeout");
    const long long timeout_ms = std::strtoll(given["@locktimeout"].c_str(), nullptr, 10);
    if (timeout_ms < 0) return NotImitated("@LockTimeout below 0 (waiting for ever)");
    const bool exclusive = mode == "exclusive";
    auto held = app_locks_.find(resource);
    if (held != app_locks_.end()) {
      if (held->second.exclusive != exclusive) return NotImitated("a second lock mode on a held resource");
      ++held->second.count;
    } else {
      const std::string path = LockPath(state_.scenario.database, resource);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return Failed(DriverError("HY000", "cannot open the application lock file " + path));
      const int how = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
      bool granted = ::flock(fd, how) == 0;
      bool waited = false;
      while (!granted && std::chrono::steady_clock::now() < deadline) {
        waited = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        granted = ::flock(fd, how) == 0;
      }
      if (granted) {
        app_locks_[resource] = {fd, 1, exclusive};
        result = waited ? kGrantedAfterWait : kGranted;
      } else {
        ::close(fd);
        result = kTimedOut;
      }
    }
  } else {
    auto held = app_locks_.find(resource);
    if (held == app_locks_.end()) {
      Outcome o = Failed(ServerError("42000", 1223, "Cannot release the application lock (Database Principal: "
                                                    "'public', Resource: '" + resource +
                                                    "') because it is not currently held."));
      if (!st.name.empty() && variables_.count(st.name)) variables_[st.name].value = Value::Int(kCallError);
      return o;
    }
    if (--held->second.count == 0) {
      ::close(held->second.fd);
      app_locks_.erase(held);
    }
  }
  if (!st.name.empty()) {
    auto it = variables_.find(st.name);
    if (it == variables_.end()) return Failed(ServerError("42000", 137, "Must declare the scalar variable \"" +
                                                                          st.name + "\"."));
    it->second.value = Value::Int(result);
  }
  return Outcome{};
}

}  // namespace standin
