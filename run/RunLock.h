// The application lock that keeps two runs on one database apart: the upgrade
// and the modes that change data take it on the shared connection as soon as
// that connection is open, before they read where the database stands, and
// hold it to the end of the run (the shared connection stays open that long;
// the server releases the lock when it closes or the process ends). The
// upgrade checks that it still holds it before each commit and each write of
// dbVersion. The plan and the export take no lock.
#pragma once

#include <string>
#include <string_view>

#include "run/RunEnd.h"

class CODBCQuery;
class RegistryKey;

// The lock's resource, as other tools and the README name it.
inline constexpr std::u16string_view kRunLockResource = u"Corvane Tessaly database upgrade";

// The batch that asks for the lock without waiting; its one value is
// sp_getapplock's result (0 or 1 granted, negative refused).
inline constexpr std::u16string_view kRunLockStatement =
    u"DECLARE @r int; EXEC @r = sp_getapplock @Resource = 'Corvane Tessaly database upgrade', @LockMode = "
    u"'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; SELECT @r";

// The lock this session holds: "Exclusive" while the run holds it.
inline constexpr std::u16string_view kRunLockModeStatement =
    u"SELECT APPLOCK_MODE('public', 'Corvane Tessaly database upgrade', 'Session')";

// Whether this session could take the lock now: 1 yes, 0 another session holds it.
inline constexpr std::u16string_view kRunLockTestStatement =
    u"SELECT APPLOCK_TEST('public', 'Corvane Tessaly database upgrade', 'Exclusive', 'Session')";

// What the upgrade says when it finds the lock gone before a commit or a write of dbVersion.
inline constexpr std::u16string_view kRunLockLost =
    u"The run lock was lost; nothing since the last commit was kept. Run quillet again.";

// Takes the lock on the shared connection. Nothing when it is held; otherwise
// the run ends here with 4: the refusal ("Another quillet run is using this
// database") or the failed request (the server's message) is reported on the
// console and in the log, the key and the log section are closed. Nothing
// has been sent by the caller but the connection's own statements.
RunEnd TakeRunLock(CODBCQuery& shared, RegistryKey& key);

// Whether the shared connection still holds the lock; false also when the
// question cannot be answered (the connection is lost).
bool RunLockHeld(CODBCQuery& shared);

// For the plan, which takes no lock: whether another session holds it.
enum class RunLockState { Free, HeldElsewhere, Unknown };
RunLockState TestRunLock(CODBCQuery& shared, std::u16string& problem);
