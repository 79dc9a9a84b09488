// The objects that the migration driver, the release steps and the modes borrow
// from the run sequence for the length of one upgrade or mode.
#pragma once

#include <string>

#include "run/ReleaseRecord.h"

class CODBCQuery;
class RegistryKey;
class UpdateSession;

struct MigrationRun {
  CODBCQuery* query = nullptr;       // the shared statement object (own connection)
  UpdateSession& session;            // carries the upgrade transaction
  RegistryKey& key;                  // the open product key
  std::u16string connection;         // the connection-string copy used to reconnect
  std::u16string version;            // the current version text, advanced per step
  std::u16string resource4;          // "Updating Database version in ServerParameters table"
  bool connected = true;             // the update session holds its connection
  bool in_transaction = false;       // "begin transaction" sent and not yet committed
  std::u16string registry_version{}; // dbVersion as read under the run lock (the plan shows it)
  ReleaseRecord record{};            // row 24 as read under the run lock (the plan shows it)
};
