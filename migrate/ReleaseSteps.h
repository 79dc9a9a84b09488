// The bodies of the release steps, named by release. Each is written in the
// release-step vocabulary and ends the run through StepEnded on failure.
#pragma once

class StepContext;

// Releases 1.0.1.0 to 2.0.0.4: the statements that the early releases carry
// themselves, each step writing its own version record where it has one.
// (The parts of their names are separated because 1.0.1.0 and 1.0.10.0 would
// otherwise read alike.)
void UpdateToV1_0_1_0(StepContext& step);
void UpdateToV1_0_2_0(StepContext& step);
void UpdateToV1_0_3_0(StepContext& step);
void UpdateToV1_0_4_0(StepContext& step);
void UpdateToV1_0_5_0(StepContext& step);
void UpdateToV1_0_6_0(StepContext& step);
void UpdateToV1_0_10_0(StepContext& step);
void UpdateToV1_0_11_0(StepContext& step);
// 1.0.17.0 in two halves: the Alerts sender column, then (after the commit and
// the new connection) the blanking of existing senders and the version record.
void UpdateToV1_0_17_0FirstHalf(StepContext& step);
void UpdateToV1_0_17_0SecondHalf(StepContext& step);
void UpdateToV1_1_0_0(StepContext& step);
void UpdateToV1_2_2_0(StepContext& step);
void UpdateToV2_0_0_3(StepContext& step);
void UpdateToV2_0_0_4(StepContext& step);

// The procedures that release 2.0.0.3 calls between its own statements.
void UpgradeAttachmentTables(StepContext& step);
void AddTicketHistory(StepContext& step);
void ChangeTicketBoxAlgorithms(StepContext& step);
void EncryptAgentPasswords(StepContext& step);
void EncryptMessageSourcePasswords(StepContext& step);
void EncryptMessageDestinationPasswords(StepContext& step);
void RecreateCustomDictionary(StepContext& step);
void AddOriginalTicketBoxColumns(StepContext& step);
void AddOutboxHoldTime(StepContext& step);

// Releases 2.0.0.7 to 3.0.0.2.
void UpdateToV2007(StepContext& step);
void UpdateToV3000(StepContext& step);
// Adds the read-update server parameters unless parameter 43 is there already;
// reads it on a short-lived connection of the shared library's handle-based classes.
void UpdateToV3001(StepContext& step);
void UpdateToV3002(StepContext& step);

// Release 3.1.0.1: 22 new tables, the built-in reports and ticket category 1
// with its ObjectIDs.
void UpdateToV3101(StepContext& step);

// Releases 3.5.0.0 to 3.8.0.0. 3.7.0.1 and the index rebuild of 3.8.0.0 run
// outside the upgrade transaction (the driver commits before them and begins
// anew after them); the rest of 3.8.0.0 runs inside the new transaction.
void UpdateToV3500(StepContext& step);
void UpdateToV3600(StepContext& step);
void UpdateToV3610(StepContext& step);
void UpdateToV3611(StepContext& step);
void UpdateToV3701(StepContext& step);
void RebuildIndexesV3800(StepContext& step);
void UpdateToV3800(StepContext& step);

// Releases 4.0.0.0 to 4.9.2.2; 4.9.2.0 changes nothing but the version record.
void UpdateToV4000(StepContext& step);
void UpdateToV4500(StepContext& step);
void UpdateToV4800(StepContext& step);
void UpdateToV4810(StepContext& step);
void UpdateToV4900(StepContext& step);
void UpdateToV4910(StepContext& step);
void UpdateToV4912(StepContext& step);
void UpdateToV4914(StepContext& step);
void UpdateToV4920(StepContext& step);
void UpdateToV4921(StepContext& step);
void UpdateToV4922(StepContext& step);

// Releases 5.0.0.0 to 5.1.0.0.
void UpdateToV5000(StepContext& step);
void UpdateToV5030(StepContext& step);
void UpdateToV5100(StepContext& step);

// Releases 6.0.0.0 to 6.5.0.1.
void UpdateToV6000(StepContext& step);
void UpdateToV6001(StepContext& step);
void UpdateToV6100(StepContext& step);
void UpdateToV6102(StepContext& step);
void UpdateToV6500(StepContext& step);
void UpdateToV6501(StepContext& step);
