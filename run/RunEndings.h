// The failure endings and transaction helpers shared by the migration driver,
// the release steps and the modes that change data. Each ending reports, then
// ends the run through MigrationRun::End and returns the exit code.
#pragma once

#include <string_view>

#include "platform/Odbc.h"

class UpdateSession;
struct MigrationRun;

// Shows and logs the session's message, sends "rollback transaction",
// disconnects, closes the key and the log section; returns 4.
[[nodiscard]] int FailUpdate(MigrationRun& run);

// The same ending with `message` in place of the session's message.
[[nodiscard]] int FailUpdateWith(MigrationRun& run, std::u16string_view message);

// The ending of a run whose transaction the server ended after `statement`
// (a failure the step tolerates or ignores): everything since the last commit
// is undone already, so nothing after it may be recorded. Ends as FailUpdate
// does, naming the statement; returns 4.
[[nodiscard]] int TransactionEndedEnding(MigrationRun& run, std::u16string_view statement);

// The ending of a "begin transaction" that failed: the session's message as a
// heading, disconnect, key closed, log section closed, no rollback; returns 4.
[[nodiscard]] int BeginFailureEnding(MigrationRun& run);

// The ending of an upgrade that the operator interrupted, reached at the first
// safe point after the request (the statement in flight has finished): the
// open transaction is rolled back, the session disconnected, "Upgrade
// interrupted" and what is left in the database told on the console and in
// the log; returns 4.
[[nodiscard]] int InterruptedEnding(MigrationRun& run);

// True when "select @@TRANCOUNT" answers with a non-zero number.
bool IsTransactionOpen(UpdateSession& session);

// Sends the answer of "select @@TRANCOUNT" to the debugger trace.
void TraceTranCount(UpdateSession& session);

using plat::Succeeded;
