// Release numbers: normalising the recorded dotted text and comparing one fixed
// four-part release with it.
#pragma once

#include <array>
#include <optional>
#include <string>

// Appends ".0" once when the text has fewer than three dots.
void NormaliseVersionText(std::u16string& text);

// The sign of (given release minus recorded text): +1 when the text is older,
// -1 when newer, 0 when equal. A text without a first or third dot throws
// WideTextFailure, one without a second dot NarrowTextFailure, both with
// "Invalid Version Number".
int CompareVersion(int major, int minor, int third, int fourth, std::u16string_view text);

// The four parts of a text as CompareVersion reads them; throws as it does.
std::array<int, 4> VersionParts(std::u16string_view text);

// A stored release record read strictly: three or four dot-separated decimal
// numbers (a missing fourth counts as 0, as the early releases record
// "1.0.17" for 1.0.17.0); nothing else. Used where a wrong reading could move
// an upgrade: the database's own record and the registry's before a write.
std::optional<std::array<int, 4>> ParseRelease(std::u16string_view text);

// The four parts as a release text, "6.5.0.1".
std::u16string ReleaseText(const std::array<int, 4>& parts);

// The sign of a minus b, part by part.
int CompareReleases(const std::array<int, 4>& a, const std::array<int, 4>& b);
