// The run of one upgrade or mode: the objects it borrows from the run sequence
// (the shared statement object, the update session, the product key) and the
// one place where it ends: the session's open transaction, the session, the
// key and the log section.
#pragma once

#include <string>

#include "run/ReleaseRecord.h"

class CODBCQuery;
class RegistryKey;
class UpdateSession;

// What an ending does with the update session's transaction.
enum class Rollback {
  None,    // nothing: no transaction is open, or the server has none to undo
  IfOpen,  // "rollback transaction" while the run holds one on a connected session
  Always,  // "rollback transaction" whatever is open (the server answers 3903 when nothing is)
};

struct MigrationRun {
  CODBCQuery* query = nullptr;       // the shared statement object (own connection)
  UpdateSession& session;            // carries the upgrade transaction
  RegistryKey& key;                  // the open product key
  std::u16string connection;         // the connection-string copy used to reconnect
  std::u16string version;            // the current version text, advanced per step
  std::u16string resource4;          // "Updating Database version in ServerParameters table"
  bool in_transaction = false;       // "begin transaction" sent and not yet committed or ended
  std::u16string registry_version{}; // dbVersion as read under the run lock (the plan shows it)
  ReleaseRecord record{};            // row 24 as read under the run lock (the plan shows it)

  // Lets go of the update session: the rollback that `rollback` asks for,
  // then a disconnect while the session is connected. The transaction is no
  // longer the run's. A second call sends nothing.
  void CloseSession(Rollback rollback = Rollback::None);

  // Ends the run: closes the session as CloseSession does, then the key and
  // the log section; returns `code`, the run's exit code.
  [[nodiscard]] int End(int code, Rollback rollback = Rollback::None);
};

// The ending of a run that has no session yet (or never had one): the key and
// the log section are closed; returns `code`.
[[nodiscard]] int EndRun(RegistryKey& key, int code);
