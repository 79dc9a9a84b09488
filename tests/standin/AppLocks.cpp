// The Session's application locks: sp_getapplock and sp_releaseapplock with
// the session as the lock's owner, and the functions APPLOCK_MODE and
// APPLOCK_TEST. A lock is an flock(2) on a file beside the scenario's
// database, one per resource, so that the sessions of every process on the
// scenario exclude each other as SQL Server's sessions do; the kernel drops it
// when the session closes the file, or when its process dies. The lock table
// (LockTable.h) names the holders, for the waits of other processes.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/standin/ServerErrors.h"
#include "tests/standin/Session.h"
#include "tests/standin/Text.h"
#include "tests/standin/Translate.h"
#include "tests/standin/Types.h"

namespace standin {
namespace {

// sp_getapplock's documented results.
constexpr long long kGranted = 0;
constexpr long long kGrantedAfterWait = 1;
constexpr long long kTimedOut = -1;
constexpr long long kDeadlockVictim = -3;
constexpr long long kCallError = -999;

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

std::string LockFile(const std::string& database, const std::string& resource) {
  return database + ".applock-" + Hash(resource);
}

}  // namespace

void Session::ReleaseAppLocks() {
  for (auto& [resource, held] : app_locks_) {
    ::close(held.fd);
    locks().ReleaseAppLock(number_, resource);
  }
  app_locks_.clear();
}

const Session* Session::AppLockHolderHere(const std::string& resource, bool exclusive) const {
  for (const Session* other : state_.sessions) {
    if (other == this) continue;
    auto it = other->app_locks_.find(resource);
    if (it != other->app_locks_.end() && (exclusive || it->second.exclusive)) return other;
  }
  return nullptr;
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
    // The default is the session's LOCK_TIMEOUT; below 0 waits for ever.
    const long long timeout_ms =
        given.count("@locktimeout") ? std::strtoll(given["@locktimeout"].c_str(), nullptr, 10) : lock_timeout_;
    const bool exclusive = mode == "exclusive";
    auto held = app_locks_.find(resource);
    if (held != app_locks_.end()) {
      if (held->second.exclusive != exclusive) return NotImitated("a second lock mode on a held resource");
      ++held->second.count;
    } else if (const Session* here = AppLockHolderHere(resource, exclusive); here != nullptr && timeout_ms != 0) {
      // Another session of this process: the single-threaded program could
      // not release it while this one waits.
      Blocker b;
      b.found = true;
      b.same_process = true;
      b.holder = {static_cast<long>(::getpid()), here->number_};
      b.what = "the application lock '" + resource + "'";
      const long long before = lock_timeout_;
      lock_timeout_ = timeout_ms;
      Outcome o = Blocked(b, WaitEnd::TimedOut, 0, "sp_getapplock @Resource = '" + resource + "'");
      lock_timeout_ = before;
      return o;
    } else {
      const std::string path = LockFile(state_.scenario.database, resource);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return Failed(DriverError("HY000", "cannot open the application lock file " + path));
      const int how = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
      bool granted = here == nullptr && ::flock(fd, how) == 0;
      WaitEnd end = WaitEnd::Released;
      LockOwner holder;
      long long waited_ms = 0;
      bool waited = false;
      if (!granted && here == nullptr) {
        // A session of another process holds it: wait as SQL Server waits.
        waited = true;
        end = WaitWhile(
            [&]() -> std::vector<LockOwner> {
              if (::flock(fd, how) == 0) {
                granted = true;
                return {};
              }
              std::vector<LockOwner> holders;
              for (const LockEntry& e : locks().OthersOn({resource}))
                if (e.kind == LockEntry::Kind::AppLock && e.name == resource) holders.push_back(e.owner);
              if (holders.empty()) holders.push_back({});  // not known yet
              return holders;
            },
            timeout_ms, &holder, &waited_ms);
      }
      if (granted) {
        app_locks_[resource] = {fd, 1, exclusive};
        locks().Publish(number_, {{{}, LockEntry::Kind::AppLock, resource, 0}});
        result = waited ? kGrantedAfterWait : kGranted;
      } else {
        ::close(fd);
        if (end == WaitEnd::Capped) {
          Blocker b;
          b.found = true;
          b.holder = holder;
          b.what = "the application lock '" + resource + "'";
          return Blocked(b, end, waited_ms, "sp_getapplock @Resource = '" + resource + "'");
        }
        // A deadlock with an application lock does not roll back the transaction.
        result = end == WaitEnd::Victim ? kDeadlockVictim : kTimedOut;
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
      locks().ReleaseAppLock(number_, resource);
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

namespace {

void Raise(sqlite3_context* ctx, const std::string& text) {
  const std::string m = ServerMessage(0, "HY000", std::string(kDriverPrefix) + text);
  sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
}

std::string Arg(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return t ? reinterpret_cast<const char*>(t) : "";
}

// The principal and the owner the stand-in imitates; the resource as SQL
// Server keeps it.
bool LockArguments(sqlite3_context* ctx, sqlite3_value** argv, int owner_at, std::string* resource) {
  if (Lower(Arg(argv[0])) != "public") {
    Raise(ctx, "application lock form not imitated by the stand-in: database principal other than 'public'");
    return false;
  }
  if (Lower(Arg(argv[owner_at])) != "session") {
    Raise(ctx, "application lock form not imitated by the stand-in: lock owner other than 'Session'");
    return false;
  }
  *resource = Resource(Arg(argv[1]));
  return true;
}

}  // namespace

// APPLOCK_MODE('public', resource, 'Session'): the mode this session holds
// ('NoLock' when none); APPLOCK_TEST('public', resource, mode, 'Session'): 1
// when this session could be granted the lock now, 0 when not.
void Session::RegisterAppLockFunctions() {
  sqlite3_create_function(
      db_, "applock_mode", 3, SQLITE_UTF8, this,
      [](sqlite3_context* ctx, int, sqlite3_value** argv) {
        auto* me = static_cast<Session*>(sqlite3_user_data(ctx));
        std::string resource;
        if (!LockArguments(ctx, argv, 2, &resource)) return;
        auto it = me->app_locks_.find(resource);
        const char* mode = it == me->app_locks_.end() ? "NoLock" : it->second.exclusive ? "Exclusive" : "Shared";
        sqlite3_result_text(ctx, mode, -1, SQLITE_STATIC);
      },
      nullptr, nullptr);
  sqlite3_create_function(
      db_, "applock_test", 4, SQLITE_UTF8, this,
      [](sqlite3_context* ctx, int, sqlite3_value** argv) {
        auto* me = static_cast<Session*>(sqlite3_user_data(ctx));
        std::string resource;
        if (!LockArguments(ctx, argv, 3, &resource)) return;
        const std::string mode = Lower(Arg(argv[2]));
        if (mode != "exclusive" && mode != "shared") {
          Raise(ctx, "application lock form not imitated by the stand-in: lock mode '" + Arg(argv[2]) + "'");
          return;
        }
        const bool exclusive = mode == "exclusive";
        auto held = me->app_locks_.find(resource);
        if (held != me->app_locks_.end()) {
          // The session's own lock is no obstacle; a stronger mode over
          // another session's shared lock is not imitated.
          if (exclusive && !held->second.exclusive) {
            Raise(ctx, "application lock form not imitated by the stand-in: a stronger mode than the one held");
            return;
          }
          sqlite3_result_int(ctx, 1);
          return;
        }
        if (me->AppLockHolderHere(resource, exclusive) != nullptr) {
          sqlite3_result_int(ctx, 0);
          return;
        }
        const std::string path = LockFile(me->state_.scenario.database, resource);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
          Raise(ctx, "cannot open the application lock file " + path);
          return;
        }
        const bool free = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
        ::close(fd);  // and with it the lock just taken
        sqlite3_result_int(ctx, free ? 1 : 0);
      },
      nullptr, nullptr);
}

}  // namespace standin
