// The release-step vocabulary over the update session.
#include "migrate/StepContext.h"

#include "app/ProgressLog.h"
#include "db/UpdateSession.h"
#include "migrate/ObjectIds.h"
#include "migrate/TransactionHelpers.h"

using PL = ProgressLog;

void StepContext::Progress(std::u16string_view line) { PL::ReportProgress(line); }

void StepContext::ConsoleOnly(std::u16string_view line) {
  if (PL::Verbose) PL::ConsoleLine(line);
}

void StepContext::LogOnly(std::u16string_view line) { PL::LogLine(line); }

void StepContext::Fail() { throw StepEnded{FailUpdate(run_.session, run_.key)}; }

void StepContext::Exec(std::u16string_view statement) {
  if (!Succeeded(run_.session.Execute(statement))) Fail();
}

void StepContext::Group(std::u16string_view line, std::initializer_list<std::u16string_view> statements) {
  Progress(line);
  for (const auto statement : statements) Exec(statement);
}

bool StepContext::ExecIgnoringResult(std::u16string_view statement) {
  return Succeeded(run_.session.Execute(statement));
}

bool StepContext::ExecTolerating(std::int32_t native_error, std::u16string_view statement) {
  if (Succeeded(run_.session.Execute(statement))) return true;
  if (run_.session.FailedOnlyWith(native_error)) return false;
  Fail();
}

void StepContext::Resume() {
  if (const int code = ResumeTransaction(run_.session, run_.key); code != 0) throw StepEnded{code};
}

void StepContext::TraceTranCount() { ::TraceTranCount(run_.session); }

std::u16string StepContext::QueryValue(std::u16string_view statement) {
  std::u16string value;
  if (!Succeeded(run_.session.QueryValue(statement, value))) Fail();
  return value;
}

std::int32_t StepContext::ReserveObjectIDs(int n) {
  std::int32_t first = 0;
  if (const int code = ::ReserveObjectIDs(*run_.query, n, first); code != 0) throw StepEnded{code};
  return first;
}

bool StepContext::Exists(std::u16string_view select) { return ExistsOnSharedQuery(*run_.query, select); }
