// The upgrade's script, from the chain's steps and their segment kinds.
#include "migrate/UpgradeScript.h"

#include <utility>

namespace {

using Kind = ScriptAction::Kind;

// The actions as the walk reaches them.
struct Writer {
  UpgradeScript& script;
  const ReleaseStep* step = nullptr;
  bool in_transaction = false;
  std::u16string recorded;  // what dbVersion holds as the walk goes on

  void Add(Kind kind) {
    ScriptAction a{};
    a.kind = kind;
    a.step = step;
    script.actions.push_back(std::move(a));
  }
  void Body(Kind kind, StepBody body) {
    Add(kind);
    script.actions.back().body = body;
  }
  void Begin(std::u16string_view trace) {
    Add(Kind::Begin);
    script.actions.back().trace = trace;
    in_transaction = true;
  }
  // The commit inside the chain, and dbVersion following it where it moves
  // forward (after the disconnection, for the reconnecting step).
  void Commit(bool count_first, bool disconnect) {
    Add(Kind::Commit);
    script.actions.back().count_first = count_first;
    in_transaction = false;
    if (disconnect) Add(Kind::Disconnect);
    if (CommitMovesRecordedRelease(*step, recorded)) {
      recorded = RunsAtText(*step);
      Add(Kind::RecordRelease);
      script.actions.back().release = recorded;
    }
  }
};

// The steps on the way up to the first one this build lacks; nothing would be sent.
void RefusedWalk(UpgradeScript& script, std::span<const ReleaseStep> chain, std::u16string version) {
  for (const ReleaseStep& step : chain) {
    if (!StepRunsAt(step, version)) continue;
    ScriptAction a{};
    a.kind = Kind::Step;
    a.step = &step;
    script.actions.push_back(std::move(a));
    if (&step == script.missing) return;
    version = std::u16string(step.target);
  }
}

}  // namespace

UpgradeScript BuildUpgradeScript(std::span<const ReleaseStep> chain, std::u16string_view start) {
  UpgradeScript script;
  script.missing = FirstMissingStep(chain, std::u16string(start));
  if (script.missing) {
    script.on_chain = true;
    script.end_release = std::u16string(start);
    RefusedWalk(script, chain, std::u16string(start));
    return script;
  }
  Writer w{script, nullptr, false, std::u16string(start)};
  w.Add(Kind::Begin);
  script.actions.back().first = true;
  w.in_transaction = true;
  std::u16string current(start);
  for (const ReleaseStep& step : chain) {
    if (!StepRunsAt(step, current)) continue;
    w.step = &step;
    w.Add(Kind::Step);
    switch (step.segment) {
      case Segment::InTransaction:
        w.Body(Kind::Body, step.body);
        break;
      case Segment::CommitAndReconnect:
        // Commit, disconnect and connect again between the halves.
        w.Body(Kind::Body, step.body);
        w.Commit(false, true);
        w.Add(Kind::Connect);
        w.Begin(u"Begin Transaction Line 2550\n");
        w.Body(Kind::Body, step.second_body);
        break;
      case Segment::Autocommit:
      case Segment::AutocommitThenBegin:
        // Everything up to the release the step runs at is committed first.
        if (w.in_transaction) w.Commit(true, false);
        w.Body(Kind::AutocommitBody, step.body);
        w.Begin(u"Begin Transaction");
        if (step.segment == Segment::AutocommitThenBegin) w.Body(Kind::Body, step.second_body);
        break;
    }
    w.Add(Kind::FinishStep);
    current = std::u16string(step.target);
  }
  w.step = nullptr;
  script.on_chain = current != start;
  script.end_release = current;
  w.Add(Kind::FinalRecord);
  script.actions.back().release = std::u16string(kFinalRelease);
  w.Add(Kind::FinalCommit);
  w.Add(Kind::Repairs);
  return script;
}
