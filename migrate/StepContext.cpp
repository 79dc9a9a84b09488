// The release-step vocabulary over the update session.
#include "migrate/StepContext.h"

#include "runcontrol/ProgressLog.h"
#include "db/UpdateSession.h"
#include "run/ReleaseRecord.h"
#include "migrate/SqlText.h"
#include "run/RunEndings.h"
#include "platform/Interrupt.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"

using PL = ProgressLog;

namespace {
constexpr std::int16_t kNoData = 100;  // SQL_NO_DATA
}  // namespace

void StepContext::Progress(std::u16string_view line) { PL::ReportProgress(line); }

void StepContext::ConsoleOnly(std::u16string_view line) {
  if (PL::Verbose) PL::ConsoleLine(line);
}

void StepContext::LogOnly(std::u16string_view line) { PL::LogLine(line); }

void StepContext::Fail() { throw StepEnded{FailUpdate(run_)}; }

void StepContext::StopIfInterrupted() {
  if (plat::InterruptRequested()) throw StepEnded{InterruptedEnding(run_)};
}

std::int16_t StepContext::Send(std::u16string_view statement, std::u16string_view shown,
                               std::span<const plat::HiddenPart> hidden) {
  StopIfInterrupted();
  last_statement_ = shown.empty() ? statement : shown;
  verified_ = false;
  return run_.session.Execute(statement, hidden);
}

std::int16_t StepContext::SendQuery(std::u16string_view statement, std::u16string& value) {
  StopIfInterrupted();
  last_statement_ = statement;
  verified_ = false;
  return run_.session.QueryValue(statement, value);
}

void StepContext::Exec(std::u16string_view statement) {
  if (!Succeeded(Send(statement))) Fail();
}

void StepContext::Group(std::u16string_view line, std::initializer_list<std::u16string_view> statements) {
  Progress(line);
  for (const auto statement : statements) Exec(statement);
}

bool StepContext::ExecIgnoringResult(std::u16string_view statement, std::u16string_view shown) {
  if (Succeeded(Send(statement, shown))) return true;
  CheckTransaction();
  return false;
}

bool StepContext::ExecIgnoringResult(const plat::MarkedText& statement, std::u16string_view shown) {
  if (Succeeded(Send(statement.text(), shown, statement.hidden()))) return true;
  CheckTransaction();
  return false;
}

bool StepContext::ExecTolerating(std::int32_t native_error, std::u16string_view statement) {
  if (Succeeded(Send(statement))) return true;
  if (!run_.session.FailedOnlyWith(native_error)) Fail();
  CheckTransaction();
  return false;
}

void StepContext::CheckTransaction() {
  if (!run_.in_transaction || verified_) return;
  // The failed statement's diagnostic stays what the step sees afterwards.
  const std::u16string message = run_.session.Message();
  const std::int32_t native = run_.session.NativeError;
  // Read whole, so that a failure leaves the server's own diagnostic rather
  // than the failed fetch's.
  std::u16string count;
  if (!Succeeded(run_.session.QueryWholeText(u"select @@TRANCOUNT", count))) {
    // Not knowing counts as ended, and the log tells why it is not known.
    throw StepEnded{FailUpdateWith(
        run_, plat::FormatWide(u"The upgrade's transaction could not be checked after: %s; nothing since the last "
                               u"commit was kept. %s",
                               last_statement_, run_.session.Message()))};
  }
  if (plat::WideToInt32(count) == 0) {
    throw StepEnded{TransactionEndedEnding(run_, last_statement_)};
  }
  plat::CopyToBuffer(run_.session.MessageText, 512, message);
  run_.session.NativeError = native;
  verified_ = true;
}

bool StepContext::Resume() {
  if (run_.in_transaction) {
    CheckTransaction();
    return false;
  }
  if (IsTransactionOpen(run_.session)) return false;
  StopIfInterrupted();
  if (Succeeded(run_.session.Execute(u"begin transaction"))) return true;
  PL::DebugTrace(u"Failed to begin transaction \n");
  throw StepEnded{BeginFailureEnding(run_)};
}

void StepContext::TraceTranCount() { ::TraceTranCount(run_.session); }

std::u16string StepContext::QueryValue(std::u16string_view statement) {
  std::u16string value;
  if (!Succeeded(SendQuery(statement, value))) Fail();
  return value;
}

bool StepContext::QueryValueIgnoringResult(std::u16string_view statement, std::u16string& value) {
  if (Succeeded(SendQuery(statement, value))) return true;
  CheckTransaction();
  return false;
}

bool StepContext::QueryWholeValue(std::u16string_view statement, std::u16string& value) {
  StopIfInterrupted();
  value.clear();
  last_statement_ = statement;
  verified_ = false;
  const std::int16_t rc = run_.session.QueryWholeText(statement, value);
  // No row is an answer, not a failure: the empty text.
  if (Succeeded(rc) || rc == kNoData) return true;
  value.clear();
  CheckTransaction();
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

std::u16string StepContext::RecordStatement() const { return ReleaseRecordStatement(step_.record); }
