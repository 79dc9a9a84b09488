// The release-step vocabulary over the update session.
#include "migrate/StepContext.h"

#include "runcontrol/ProgressLog.h"
#include "db/UpdateSession.h"
#include "migrate/SqlText.h"
#include "migrate/TransactionHelpers.h"
#include "migrate/WholeValueQuery.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"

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

void StepContext::BeginTransaction() {
  if (Succeeded(run_.session.Execute(u"begin transaction"))) return;
  PL::DebugTrace(u"Failed to begin transaction \n");
  throw StepEnded{BeginFailureEnding(run_.session, run_.key)};
}

bool StepContext::TransactionOpen() { return IsTransactionOpen(run_.session); }

void StepContext::TraceTranCount() { ::TraceTranCount(run_.session); }

std::u16string StepContext::QueryValue(std::u16string_view statement) {
  std::u16string value;
  if (!Succeeded(run_.session.QueryValue(statement, value))) Fail();
  return value;
}

bool StepContext::QueryValueIgnoringResult(std::u16string_view statement, std::u16string& value) {
  return Succeeded(run_.session.QueryValue(statement, value));
}

bool StepContext::QueryWholeValue(std::u16string_view statement, std::u16string& value) {
  value.clear();
  if (Succeeded(QueryWholeText(run_.session, statement, value))) return true;
  value.clear();
  return false;
}

void StepContext::InsertServerParameters(std::initializer_list<ServerParameterRow> rows) {
  for (const auto& row : rows) {
    Exec(plat::FormatWide(u"SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters "
                          u"(ServerParameterID,Description,DataValue) values (%d,%s,%s) "
                          u"SET IDENTITY_INSERT ServerParameters OFF",
                          row.id, SqlQuoted(row.description), SqlQuoted(row.value)));
  }
}

void StepContext::WalkCursor(std::u16string_view count, std::u16string_view declare,
                             const std::function<void(const std::u16string&)>& row) {
  const std::int32_t n = plat::WideToInt32(QueryValue(count));
  Exec(declare);
  Exec(u"open i_cursor");
  for (std::int32_t i = 0; i < n; ++i) {
    // A fresh text each time: a fetch that brings nothing back must not hand
    // on the previous row's value.
    std::u16string value;
    QueryValueIgnoringResult(u"fetch next from i_cursor", value);
    row(value);
  }
  ExecIgnoringResult(u"close i_cursor");
  ExecIgnoringResult(u"deallocate i_cursor");
}

