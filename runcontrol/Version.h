// Release numbers: normalising the recorded dotted text and comparing one fixed
// four-part release with it.
#pragma once

#include <array>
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
