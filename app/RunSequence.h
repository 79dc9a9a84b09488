// The program's entry point: the one switch, the run sequence from the log
// header to the dispatch, the top-level handler and the exit code. The version
// gate and the dispatch are decided by small functions of their own.
#pragma once

#include <istream>
#include <string>
#include <vector>

// Plan: the upgrade's run sequence up to the session's connection, then the
// upgrade's plan in place of the upgrade ("-n").
enum class RunMode { Upgrade, Plan, Export, InstallDefaults, FullText, Restore, Convert };

// What the version gate (plain upgrade only) decides for a recorded version.
enum class GateDecision { Proceed, SameRelease, NewerRelease };
GateDecision DecideVersionGate(std::u16string_view version);
// 0 to go on, 100 for the same release, 101 for a newer one.
int GateExitCode(GateDecision decision);

// What the dispatch runs for a mode and a recorded version.
enum class DispatchAction {
  Migrate, Plan, Export, InstallDefaults, FullText, Restore, Convert, ConversionRefused
};
DispatchAction DecideDispatch(RunMode mode, std::u16string_view version);
// The run's exit code once the action returned `result` (ignored where the
// action's exit code is fixed: the export always ends with 1, a refused
// conversion with 0).
int DispatchExitCode(DispatchAction action, int result);

// Runs the whole sequence with the given arguments (program name first) and
// console input; returns the exit code. The log must already be open.
int RunSequence(const std::vector<std::u16string>& args, std::istream& console_in);

// main: opens the log, converts the arguments, runs, closes the log.
int RunMain(int argc, char** argv);
