// The run sequence: log header, switch, ticket prompt, registry reads, version
// normalisation, then the database steps, under one top-level handler.
#include "app/RunSequence.h"

#include <exception>
#include <istream>
#include <string>
#include <memory>
#include <optional>

#include "runcontrol/DsnMask.h"
#include "runcontrol/Failures.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "runcontrol/Version.h"
#include "db/UpdateSession.h"
#include "archive/TicketRestore.h"
#include "migrate/MigrationDriver.h"
#include "migrate/ReleaseChain.h"
#include "migrate/StartFinding.h"
#include "run/MigrationRun.h"
#include "run/RunEnd.h"
#include "run/RunLock.h"
#include "migrate/UpgradePlan.h"
#include "modes/FullTextSetup.h"
#include "modes/InstallDefaults.h"
#include "modes/SchemaExport.h"
#include "modes/Utf8Conversion.h"
#include "platform/Console.h"
#include "platform/Notice.h"
#include "platform/ProtectionKey.h"
#include "platform/StatementJournal.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"
#include "sharedlib/CODBCQuery.h"
#include "sharedlib/LoginTimeout.h"
#include "sharedlib/ProtectedString.h"
#include "sharedlib/VantorException.h"

namespace {

using PL = ProgressLog;

struct HelpLine {
  std::u16string_view console;
  std::u16string_view log;
};

constexpr HelpLine kHelp[] = {
    {u"Valid Command Line parameters:", u"Valid Command Line parameters:"},
    {u"Switch '-c' : Convert data to UTF-8.", u"Switch '-c' : Convert data to UTF-8."},
    {u"Switch '-e' : Exports database structure to XML.", u"Switch '-e' : Exports database structure to XML."},
    {u"Switch '-f' : Sets up FullText search.", u"Switch '-f' : Sets up full text Ticket Search."},
    {u"Switch '-h' : Display's help.", u"Switch '-h' : Display's help."},
    {u"Switch '-i' : Sets up new install getdate() defaults.", u"Switch '-i' : Sets up new install getdate() defaults."},
    {u"Switch '-r' : Restore a Ticket from Archive.", u"Switch '-r' : Restore a Ticket from Archive."},
    {u"Switch '-s' : Silent update. Does not display results to the screen.",
     u"Switch '-s' : Silent update. Does not display results to the screen."},
    {u"Switch '-n' : Shows what an update would do. Changes nothing in the database.",
     u"Switch '-n' : Shows what an update would do. Changes nothing in the database."},
};

// Everything the run keeps for its whole length. The modes and the migration
// borrow the shared query, the session, the key and the connection copy.
struct Run {
  RunMode mode = RunMode::Upgrade;
  int ticket_id = 0;
  std::u16string version;          // dbVersion, normalised; advanced by the migration
  std::u16string registry_version; // dbVersion as read under the run lock, before any repair
  std::u16string later_record;     // row 24, when it names 6.5.0.0 or later (-c)
  ReleaseRecord record;            // row 24 as read under the run lock
  std::u16string connection;       // dbLogin, deciphered in place where needed
  std::u16string connection_copy;  // what Connect was given, handed on to the modes
  RegistryKey key;
  std::u16string resource4;
  std::unique_ptr<CODBCQuery> query;  // released on every exit after its creation
  UpdateSession session;
  std::istream* console_in = nullptr;  // the operator's answers (ticket prompt, restore and conversion questions)
};

// Whether the text opens with a decimal number as WideToInt32 reads it:
// blanks, an optional sign, then at least one digit.
bool StartsWithNumber(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\v' || text[i] == u'\f')) ++i;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  return i < text.size() && text[i] >= u'0' && text[i] <= u'9';
}

// Reads one line of console input and takes its leading decimal number; input
// that is not a number (or no input at all) reads as 0. An answer that holds no
// number is named on standard error, so that the 0 that follows is explained.
int ReadConsoleNumber(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return 0;
  if (!line.empty() && line.back() == '\r') line.pop_back();  // a console that ends lines with CR LF
  const std::u16string answer = plat::FromUtf8(line);
  if (!StartsWithNumber(answer))
    plat::WriteStandardErrorLine("quillet: \"" + plat::ToUtf8(EscapeControlCharacters(answer)) +
                                 "\" is not a number; the TicketID is a whole number greater than zero.");
  return plat::WideToInt32(answer);
}

// The notice channel of this program: standard error with the program's name,
// and the log, leaving the console texts as they are.
void NoticeToStandardErrorAndLog(const std::string& line) {
  plat::WriteStandardErrorLine("quillet: " + line);
  PL::LogLine(plat::FromUtf8(line));
}

// A driver's diagnostic as a notice may show it: SQLSTATE, native error and
// text, with every password in it masked as the "Found DSN" line masks it.
std::string DiagnosticText(std::u16string_view state, std::int32_t native, std::u16string_view message) {
  std::string out;
  if (!state.empty()) out += "SQLSTATE " + plat::ToUtf8(state) + ", ";
  out += "native error " + std::to_string(native);
  if (!message.empty()) out += ": " + plat::ToUtf8(EscapeControlCharacters(MaskPasswordsInText(message)));
  return out;
}

// Steps 3 to 5: the switch, with the help, argument errors and ticket prompt.
RunEnd TakeSwitch(const std::vector<std::u16string>& args, std::istream& in, Run& run) {
  if (args.size() <= 1) {
    PL::WriteBanner();
    PL::Verbose = true;
    run.mode = RunMode::Upgrade;
    return std::nullopt;
  }
  if (args.size() > 2) {
    PL::WriteBanner();
    PL::Announce(u"This program only takes one argument. Type '-h' for help.");
    PL::CloseLogRun();
    return 1;
  }
  const std::u16string& arg = args[1];
  struct Titled {
    std::u16string_view sw;
    std::u16string_view title;
    RunMode mode;
  };
  static constexpr Titled kModes[] = {
      {u"-e", u"Export database structure to XML", RunMode::Export},
      {u"-i", u"Setup new install getdate() defaults", RunMode::InstallDefaults},
      {u"-f", u"Setup FullText Search", RunMode::FullText},
      {u"-c", u"Convert data to UTF-8", RunMode::Convert},
  };
  if (arg == u"-s") {
    PL::Verbose = false;
    run.mode = RunMode::Upgrade;
    return std::nullopt;
  }
  if (arg == u"-n") {
    PL::WriteBanner();
    PL::Verbose = true;
    run.mode = RunMode::Plan;
    return std::nullopt;
  }
  if (arg == u"-h") {
    PL::WriteBanner();
    PL::ConsoleBlankLine();
    for (const auto& line : kHelp) {
      PL::ConsoleLine(line.console);
      PL::LogLine(line.log);
    }
    PL::CloseLogRun();
    return 1;
  }
  for (const auto& m : kModes) {
    if (arg == m.sw) {
      PL::WriteBanner();
      PL::Announce(m.title);
      PL::CloseLogRun();
      PL::Verbose = true;
      run.mode = m.mode;
      return std::nullopt;
    }
  }
  if (arg == u"-r") {
    PL::WriteBanner();
    PL::Announce(u"Restore a Ticket from Archive");
    PL::CloseLogRun();
    PL::ConsoleBlankLine();
    PL::ConsoleText(u"Enter the TicketID to Restore:");
    run.ticket_id = ReadConsoleNumber(in);
    PL::Announce(plat::FormatWide(u"You entered TicketID: %d", run.ticket_id));
    if (run.ticket_id < 1) {
      PL::ConsoleBlankLine();
      PL::ConsoleLine(u"The TicketID must be greater than zero (0):");
      run.ticket_id = ReadConsoleNumber(in);
      PL::Announce(plat::FormatWide(u"You entered TicketID: %d", run.ticket_id));
      if (run.ticket_id < 1) {
        PL::Announce(u"TicketID was less than one (1)");
        return 1;
      }
    }
    PL::Verbose = true;
    run.mode = RunMode::Restore;
    return std::nullopt;
  }
  PL::WriteBanner();
  PL::Announce(u"Invalid argument. Type '-h' for help.");
  PL::CloseLogRun();
  return 1;
}

// The statement journal that TESSALY_SQL_JOURNAL names (a relative path is
// taken from the working folder), opened before anything is sent to the
// database. The run ends with 1 when it cannot be opened.
RunEnd OpenStatementJournal() {
  const std::string path = plat::journal::SettingPath();
  if (path.empty()) return std::nullopt;
  std::string reason;
  if (plat::journal::Open(path, reason)) return std::nullopt;
  PL::Announce(plat::FromUtf8("The statement journal " + path +
                              " (TESSALY_SQL_JOURNAL) cannot be opened: " + reason + ". Nothing was sent."));
  PL::CloseLogRun();
  return 1;
}

// Step 11: the shared statement object, whose creation opens the shared
// connection. Its failures go on to the top-level handler ("Unknown
// Exception"); what went wrong is told on standard error.
void CreateSharedQuery(Run& run) {
  try {
    run.query = std::make_unique<CODBCQuery>();
  } catch (const ODBCError_t& error) {
    std::string line = "the shared database connection failed with code " + std::to_string(error.Code);
    if (error.State[0] || error.NativeError) {
      line += ", the driver's last diagnostic: " + DiagnosticText(error.State, error.NativeError, error.Message);
    } else if (error.Message[0]) {
      line += ": " + plat::ToUtf8(MaskPasswordsInText(error.Message));
    }
    plat::Notice(line);
    throw;
  } catch (const CVantorException& error) {
    plat::Notice("the shared database connection failed: " + plat::ToUtf8(error.Description.Text()));
    throw;
  }
}

// Step 12, plain upgrade and its plan only.
RunEnd ApplyVersionGate(Run& run) {
  const GateDecision decision = DecideVersionGate(run.version);
  if (decision != GateDecision::Proceed) {
    try {
      PL::ReportHeading(plat::FormatWide(
          u"Failure - %s", LoadResourceString(decision == GateDecision::SameRelease ? 1 : 2)));
    } catch (const WideTextFailure& failure) {
      PL::ReportProgress(failure.text);
    }
    return EndRun(run.key, GateExitCode(decision));
  }
  try {
    PL::ReportHeading(LoadResourceString(3));
  } catch (const WideTextFailure& failure) {
    PL::ReportProgress(failure.text);
    return 1;
  }
  return std::nullopt;
}


// The upgrade and the modes that change data hold the run lock from here to
// the end of the run; the export and the plan only read.
bool TakesRunLock(RunMode mode) { return mode != RunMode::Export && mode != RunMode::Plan; }

// Ends the run before anything of the upgrade was sent: the finding on the
// console, in the log and on standard error.
int EndBeforeSending(Run& run, std::u16string_view text, int code) {
  PL::ReportHeading(text);
  plat::WriteStandardErrorLine("quillet: " + plat::ToUtf8(text));
  return EndRun(run.key, code);
}

// The plan takes no lock, but must not read row 24 behind a running
// upgrade's uncommitted update of it (on SQL Server the read would wait).
RunEnd CheckLockForPlan(Run& run) {
  std::u16string problem;
  switch (TestRunLock(*run.query, problem)) {
    case RunLockState::Free: return std::nullopt;
    case RunLockState::HeldElsewhere:
      return EndBeforeSending(run, plat::FormatWide(u"Another quillet run holds the application lock '%s': the "
                                                    u"plan cannot read where the database stands while it runs. "
                                                    u"Run quillet -n again once the other run has ended.",
                                                    kRunLockResource),
                              4);
    case RunLockState::Unknown:
      return EndBeforeSending(
          run, plat::FormatWide(u"Whether another run holds the application lock '%s' could not be asked: %s",
                                kRunLockResource, MaskPasswordsInText(problem)),
          4);
  }
  return std::nullopt;
}

// The records of where the database stands, read under the run lock (the
// plan: after asking that no run holds it): dbVersion again, dbVersionPending
// and row 24. What an earlier run left behind is repaired here (not by the
// plan, which only tells), so that the gate and the upgrade go by records
// that agree.
RunEnd ReadWhereTheDatabaseStands(Run& run) {
  std::u16string again;
  if (ReadRegistryString(run.key, u"dbVersion", again) != 0) {
    PL::Announce(u"Failed to access registry value dbVersion");
    ReportRegistryProblem(plat::LastRegistryProblem());
    return EndRun(run.key, 2);
  }
  NormaliseVersionText(again);
  if (again != run.version)
    plat::WriteStandardErrorLine("quillet: dbVersion changed to " + plat::ToUtf8(again) +
                                 " before this run held the run lock; the run goes by " + plat::ToUtf8(again) + ".");
  run.version = run.registry_version = again;
  std::optional<std::u16string> pending;
  if (std::u16string value; ReadRegistryString(run.key, kPendingReleaseName, value) == 0) pending = value;

  run.record = ReadReleaseRecord(*run.query);
  const ReleaseRecord& record = run.record;
  const bool planned = run.mode == RunMode::Plan;
  const StartFinding finding = FindStart(run.version, pending, record, ProductReleaseChain());
  const std::u16string text = FindingText(finding, run.version, planned);
  using A = StartFinding::Action;
  if (finding.action == A::Locked) return EndBeforeSending(run, text, 4);
  if (run.mode == RunMode::Convert) {
    // The modes never write dbVersion; the conversion is refused when either
    // record says 6.5.0.0 or later.
    const auto r = RecordRelease(record);
    if (r && CompareReleases(*r, {6, 5, 0, 0}) >= 0) run.later_record = finding.record;
    return std::nullopt;
  }
  switch (finding.action) {
    case A::ByRegistry:
    case A::Locked:
      break;
    case A::Disagree:
      return EndBeforeSending(run, text, 4);
    case A::Newer:
      plat::WriteStandardErrorLine("quillet: " + plat::ToUtf8(text));
      run.version = finding.record;  // the gate refuses it as a newer release
      break;
    case A::Raise:
    case A::FinalNotLanded:
    case A::FinalLanded: {
      if (!planned) {
        const ReleaseWrite written = finding.action == A::Raise ? WriteReleaseForward(run.key, finding.start)
                                     : finding.action == A::FinalNotLanded
                                         ? SetReleaseBack(run.key, u"6.5.0.1", finding.start)
                                         : ReleaseWrite{RemovePendingRelease(run.key), false, {}};
        if (written.rc != 0 || written.refused) {
          PL::Announce(u"Failed to update registry value dbVersion");
          if (written.refused)
            plat::WriteStandardErrorLine("quillet: dbVersion changed to " + plat::ToUtf8(written.found) +
                                         " meanwhile; nothing was sent. Run quillet again.");
          else
            ReportRegistryProblem(plat::LastRegistryProblem());
          return EndRun(run.key, 2);
        }
      }
      PL::ReportHeading(text);
      plat::WriteStandardErrorLine("quillet: " + plat::ToUtf8(text));
      run.version = finding.start;
      break;
    }
  }
  return std::nullopt;
}

// Step 16: the update session's connection, with one retry after deciphering
// the connection string again.
RunEnd ConnectSession(Run& run) {
  PL::Announce(u"Attempting to connect to the Tessaly DB");
  run.session.SetLoginTimeout(ReadLoginTimeout());
  run.connection_copy = run.connection;
  if (plat::Succeeded(run.session.Connect(run.connection_copy))) {
    PL::Announce(u"Successfully connected to the Tessaly DB");
    return std::nullopt;
  }
  // The retry below deciphers once more, and its failure would hide this one.
  plat::Notice("the first connection attempt failed: " +
               DiagnosticText(run.session.SqlState, run.session.NativeError, run.session.Message()));
  DecryptString(run.connection);
  PL::Announce(u"First DB connection attempt failed... trying again");
  run.connection_copy = run.connection;
  if (plat::Succeeded(run.session.Connect(run.connection_copy))) return std::nullopt;
  // A driver may quote the connection string in its message.
  PL::ReportHeading(MaskPasswordsInText(run.session.Message()));
  return EndRun(run.key, 3);
}

// Step 17: hands the run to the mode or the migration and passes its result on.
// Each borrows run.query, run.session, run.key and run.connection_copy (the
// migration also run.version and run.resource4, the restore
// run.ticket_id, the restore and the conversion the console input).
int Dispatch(Run& run) {
  const DispatchAction action =
      DecideDispatch(run.mode, run.later_record.empty() ? run.version : run.later_record);
  MigrationRun borrowed{run.query.get(), run.session, run.key, run.connection_copy, run.version, run.resource4};
  borrowed.registry_version = run.registry_version;
  borrowed.record = run.record;
  int result = 1;
  switch (action) {
    case DispatchAction::Migrate: result = RunMigration(borrowed); break;
    case DispatchAction::Plan: result = ShowUpgradePlan(borrowed); break;
    case DispatchAction::Export: result = RunSchemaExport(borrowed); break;
    case DispatchAction::InstallDefaults: result = RunInstallDefaults(borrowed); break;
    case DispatchAction::FullText: result = RunFullTextSetup(borrowed); break;
    case DispatchAction::Restore:
      result = archive::RestoreTicket(*run.query, run.session, run.key, run.connection_copy, run.ticket_id,
                                      *run.console_in);
      break;
    case DispatchAction::Convert: result = RunUtf8Conversion(borrowed, *run.console_in); break;
    case DispatchAction::ConversionRefused:
      PL::ConsoleBlankLine();
      PL::ConsoleLine(u"Data can only be converted if database version is less than 6.5.0.0.");
      PL::LogLine(u"Data can only be converted if database version is less than 6.5.0.0");
      result = 0;
      break;
  }
  return DispatchExitCode(action, result);
}

// Steps 11 to 17.
int RunDatabaseSteps(Run& run) {
  CreateSharedQuery(run);
  if (TakesRunLock(run.mode))
    if (const RunEnd end = TakeRunLock(*run.query, run.key)) return *end;
  if (run.mode == RunMode::Plan)
    if (const RunEnd end = CheckLockForPlan(run)) return *end;
  if (run.mode == RunMode::Upgrade || run.mode == RunMode::Plan || run.mode == RunMode::Convert)
    if (const RunEnd end = ReadWhereTheDatabaseStands(run)) return *end;
  if (run.mode == RunMode::Upgrade || run.mode == RunMode::Plan)
    if (const RunEnd end = ApplyVersionGate(run)) return *end;

  PL::Announce(u"Getting DB connection string from the Tessaly Registry");
  if (ReadRegistryString(run.key, u"dbLogin", run.connection) != 0) {
    PL::ReportHeading(u"Failed to access registry value dbLogin");
    ReportRegistryProblem(plat::LastRegistryProblem());
    return EndRun(run.key, 2);
  }
  // Databases of 2.0.0.0 and later keep the connection string protected; the
  // registry's own dbVersion tells, not a release repaired from row 24.
  if (CompareVersion(2, 0, 0, 0, run.registry_version.empty() ? run.version : run.registry_version) <= 0) {
    // Known to be protected once DbUseWIA is stored; a string left in the clear
    // (its protected form too long) has been explained already.
    const bool deciphers = plausible::DeciphersToConnectionString(run.connection);
    DecryptString(run.connection);
    std::uint32_t use_windows_account = 0;
    if (!deciphers &&
        plat::RegReadDword(*run.key.Handle(), u"DbUseWIA", use_windows_account) == plat::kErrorSuccess)
      plat::Notice(plausible::WrongKeyNotice("dbLogin", "a connection string"));
  }

  if (PL::Verbose && run.mode != RunMode::Restore && run.mode != RunMode::Convert) {
    PL::ConsoleBlankLine();
    // Shown as held; a protected text's control characters are written escaped.
    PL::ConsoleLine(plat::FormatWide(u"Found DSN : %s",
                                     EscapeControlCharacters(MaskConnectionPassword(run.connection))));
  }

  if (const RunEnd end = ConnectSession(run)) return *end;
  return Dispatch(run);
}

int RunSteps(const std::vector<std::u16string>& args, std::istream& in) {
  Run run;
  run.console_in = &in;
  run.resource4 = LoadResourceString(4);
  PL::WriteLogHeader();
  if (const RunEnd end = TakeSwitch(args, in, run)) return *end;
  if (const RunEnd end = OpenStatementJournal()) return *end;

  if (PL::Verbose)
    PL::Announce(u"Connecting to the Tessaly Registry");
  else
    PL::LogLine(u"Connecting to the Tessaly Registry");
  if (!run.key.Open(kProductKeyPath)) {
    PL::Announce(u"Failed to access registry key Corvane Tessaly");
    ReportRegistryProblem(run.key.Problem());
    PL::CloseLogRun();
    return 2;
  }
  PL::ReportHeading(u"Getting current DB version from the Tessaly Registry");
  if (ReadRegistryString(run.key, u"dbVersion", run.version) != 0) {
    PL::Announce(u"Failed to access registry value dbVersion");
    ReportRegistryProblem(plat::LastRegistryProblem());
    return EndRun(run.key, 2);
  }
  PL::ReportHeading(plat::FormatWide(u"Found Database version : %s", run.version));
  NormaliseVersionText(run.version);
  return RunDatabaseSteps(run);
}

}  // namespace

GateDecision DecideVersionGate(std::u16string_view version) {
  const int cmp = CompareVersion(6, 5, 0, 1, version);
  if (cmp < 0) return GateDecision::NewerRelease;
  if (cmp == 0) return GateDecision::SameRelease;
  return GateDecision::Proceed;
}

int GateExitCode(GateDecision decision) {
  switch (decision) {
    case GateDecision::Proceed: return 0;
    case GateDecision::SameRelease: return 100;
    case GateDecision::NewerRelease: return 101;
  }
  return 1;
}

DispatchAction DecideDispatch(RunMode mode, std::u16string_view version) {
  switch (mode) {
    case RunMode::InstallDefaults: return DispatchAction::InstallDefaults;
    case RunMode::FullText: return DispatchAction::FullText;
    case RunMode::Export: return DispatchAction::Export;
    case RunMode::Restore: return DispatchAction::Restore;
    case RunMode::Convert:
      return CompareVersion(6, 5, 0, 0, version) == 1 ? DispatchAction::Convert
                                                      : DispatchAction::ConversionRefused;
    case RunMode::Upgrade: return DispatchAction::Migrate;
    case RunMode::Plan: return DispatchAction::Plan;
  }
  return DispatchAction::Migrate;
}

int DispatchExitCode(DispatchAction action, int result) {
  switch (action) {
    case DispatchAction::Export: return 1;
    case DispatchAction::ConversionRefused: return 0;
    default: return result;
  }
}

int RunSequence(const std::vector<std::u16string>& args, std::istream& console_in) {
  try {
    return RunSteps(args, console_in);
  } catch (const WideTextFailure& failure) {
    PL::ReportProgress(failure.text);
    return 1;
  } catch (const plat::ProtectionKeyError& failure) {
    // The protection key setting is missing or malformed: say which setting,
    // never the key itself.
    PL::ReportProgress(plat::FromUtf8(failure.what()));
    plat::WriteStandardErrorLine(std::string("quillet: ") + failure.what());
    return 1;
  } catch (...) {
    PL::ReportProgress(u"Unknown Exception");
    return 1;
  }
}

int RunMain(int argc, char** argv) {
  PL::OpenLog("quillet.log");
  plat::SetNoticeSink(NoticeToStandardErrorAndLog);
  const std::vector<std::u16string> args = plat::CommandLineArguments(argc, argv);
  const int code = RunSequence(args, plat::ConsoleInput());
  plat::journal::Close();
  plat::SetNoticeSink(nullptr);
  PL::CloseLog();
  return code;
}
