// The application lock that keeps two runs that change the database apart: an
// upgrade, or a mode that changes data, takes it on the update session right
// after the session connects (and again after the upgrade's reconnection);
// the server releases it when the session disconnects or the process ends.
#pragma once

#include <string_view>

class RegistryKey;
class UpdateSession;

// The lock's resource, as other tools and the README name it.
inline constexpr std::u16string_view kRunLockResource = u"Corvane Tessaly database upgrade";

// The batch that asks for the lock without waiting; its one value is
// sp_getapplock's result (0 or 1 granted, negative refused).
inline constexpr std::u16string_view kRunLockStatement =
    u"DECLARE @r int; EXEC @r = sp_getapplock @Resource = 'Corvane Tessaly database upgrade', @LockMode = "
    u"'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; SELECT @r";

// Takes the lock on the connected session. Returns -1 when it is held;
// otherwise the run ends here: the refusal ("Another quillet run is using
// this database") or the failed request is reported on the console and in
// the log, the session is disconnected, the key and the log section closed,
// and `exit_code` is returned. Nothing has been changed by the caller yet.
int TakeRunLock(UpdateSession& session, RegistryKey& key, int exit_code);
