// The start decision.
#include "migrate/StartFinding.h"

#include <algorithm>
#include <array>

#include "platform/WideFormat.h"
#include "runcontrol/Version.h"

namespace {

constexpr std::array<int, 4> kChainEnd{6, 5, 0, 1};

bool OnChain(const std::array<int, 4>& release, std::span<const ReleaseStep> chain) {
  if (release == kChainEnd) return true;
  return std::any_of(chain.begin(), chain.end(), [&](const ReleaseStep& step) {
    return std::equal(std::begin(step.runs_at), std::end(step.runs_at), release.begin());
  });
}

}  // namespace

StartFinding FindStart(std::u16string_view registry, const std::optional<std::u16string>& pending,
                       const ReleaseRecord& record, std::span<const ReleaseStep> chain) {
  StartFinding f;
  f.start = std::u16string(registry);
  if (record.kind == ReleaseRecord::Kind::Locked) {
    f.action = StartFinding::Action::Locked;
    return f;
  }
  const auto r = RecordRelease(record);
  const auto v = RegistryRelease(registry);
  // No usable record (releases before 1.0.3.0 keep none), or a dbVersion the
  // gate itself refuses: the gate goes by dbVersion.
  if (!r || !v) return f;
  f.record = ReleaseText(*r);
  if (pending && *v == kChainEnd) {
    if (*r == kChainEnd) {
      f.action = StartFinding::Action::FinalLanded;
      return f;
    }
    if (const auto p = ParseRelease(*pending); p && *p == *r) {
      f.action = StartFinding::Action::FinalNotLanded;
      f.start = f.record;
      return f;
    }
  }
  if (CompareReleases(*r, kChainEnd) > 0) {
    f.action = StartFinding::Action::Newer;
    return f;
  }
  if (CompareReleases(*v, kChainEnd) > 0 || *r == *v) return f;
  if (CompareReleases(*r, *v) > 0 && OnChain(*r, chain) && OnChain(*v, chain)) {
    f.action = StartFinding::Action::Raise;
    f.start = f.record;
    return f;
  }
  f.action = StartFinding::Action::Disagree;
  return f;
}

std::u16string FindingText(const StartFinding& f, std::u16string_view registry, bool planned) {
  using plat::FormatWide;
  switch (f.action) {
    case StartFinding::Action::ByRegistry:
      return {};
    case StartFinding::Action::Raise:
      return FormatWide(u"The database records release %s (ServerParameters row 24), later than dbVersion %s: an "
                        u"earlier run committed work that the registry missed. %s",
                        f.record, registry,
                        planned ? FormatWide(u"The upgrade would set dbVersion to %s and go on from there.", f.record)
                                : FormatWide(u"dbVersion was set to %s; the upgrade goes on from there.", f.record));
    case StartFinding::Action::FinalNotLanded:
      return FormatWide(u"The final commit of an earlier upgrade did not land: dbVersion says 6.5.0.1, but the "
                        u"database records release %s (ServerParameters row 24, and dbVersionPending). %s",
                        f.record,
                        planned ? FormatWide(u"The upgrade would set dbVersion back to %s and go on from there.",
                                             f.record)
                                : FormatWide(u"dbVersion was set back to %s; the upgrade goes on from there.",
                                             f.record));
    case StartFinding::Action::FinalLanded:
      return planned ? std::u16string(u"The final commit of an earlier upgrade landed (ServerParameters row 24 "
                                      u"records 6.5.0.1); the upgrade would remove dbVersionPending.")
                     : std::u16string(u"The final commit of an earlier upgrade landed (ServerParameters row 24 "
                                      u"records 6.5.0.1); dbVersionPending was removed.");
    case StartFinding::Action::Disagree:
      return FormatWide(u"The database records release %s (ServerParameters row 24), but dbVersion says %s. "
                        u"Nothing was sent. If the database is at %s (restored from a backup, or dbVersion typed by "
                        u"hand), set dbVersion to %s and run quillet again.",
                        f.record, registry, f.record, f.record);
    case StartFinding::Action::Newer:
      return FormatWide(u"The database records release %s (ServerParameters row 24), later than 6.5.0.1, the last "
                        u"release this updater knows. Nothing was sent.",
                        f.record);
    case StartFinding::Action::Locked:
      return u"The database's release record (ServerParameters row 24) is held by another transaction (lock wait "
             u"of 10 s exceeded); nothing was sent. Run quillet again once the other transaction has ended.";
  }
  return {};
}
