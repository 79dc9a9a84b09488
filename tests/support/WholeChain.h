// The database a whole upgrade starts from: the product's tables as release
// 1.0.0.0 left them (tests/fixtures/schema-1.0.0.0.sql), then, from
// tests/fixtures/whole-chain-start.sql, what that release also held that
// later releases rely on and rows in every table whose rows the releases move
// or convert (agents with passwords, mailboxes, ticket
// boxes, tickets with messages and attachments, routing rules, the database
// maintenance setting and server parameter 43). An installation of the built
// program is set up on it as the product leaves one: the connection string
// already protected.
#pragma once

#include <string>
#include <vector>

#include "tests/support/Installation.h"

namespace testing_support {

// The set-up statements of the start database, in order.
std::vector<std::string> WholeChainStart();

// What the start database holds before the run, one value per line, for
// tests that check what the releases did with it.
namespace whole_chain {
inline constexpr const char* kAgentPassword = "s3cret-ann";  // agent 1 (ann); agent 2 (bob) has NULL
inline constexpr const char* kDestinationPassword = "dest'pass";
inline constexpr const char* kSourcePassword = "src-pass";
inline constexpr int kTicketBoxes = 6;  // MaxRecordsSize 0, 1, 10, 11, 20, 21 (box 1 is 'Unassigned', 0)
inline constexpr int kAttachments = 5;  // 3 inbound, 1 outbound, 1 standard response
inline constexpr int kRoutingRules = 4;
}  // namespace whole_chain

// The product key of an installed product at `release` on the database that
// `connection` names: DBType MSSQL, DBLogin protected with the installation's
// key (DbUseWIA 0) and the impersonation values empty.
void SetUpAsInstalled(Installation& install, const std::string& release, const std::string& connection);

// Sets `install` up on the start database: the scenario's set-up, and the
// product key with dbVersion `from`, DBType MSSQL, DBLogin protected with the
// installation's key (DbUseWIA 0) and the impersonation values empty, as an
// installed product has them.
void PrepareWholeChain(Installation& install, const std::string& from = "1.0.0.0");

// Brings the start database to `release`, a release of the chain, as the
// updater of that release left it: the chain's steps up to `release` run in
// the test process and committed, without the finish of this updater (whose
// column repairs add columns of a later release). dbVersion reads `release`
// afterwards. Fails the test when a step fails.
void BringWholeChainTo(Installation& install, const std::string& release);

// The same, from a copy of the database that an earlier test of the same
// build made (kept in the build folder), for tests that only start there.
void BringWholeChainToCached(Installation& install, const std::string& release);

}  // namespace testing_support
