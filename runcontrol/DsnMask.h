// The connection string as the console may show it: the value of every PWD
// attribute (keyword in any case) replaced by a fixed run of asterisks that
// tells nothing of its length, a braced value with its braces as a whole.
#pragma once

#include <string>
#include <string_view>

std::u16string MaskConnectionPassword(std::u16string_view connection);

// The same masking for free text that may quote a connection string (a
// driver's diagnostic): the value after every "PWD=" that begins a word.
std::u16string MaskPasswordsInText(std::u16string_view text);

// The text with every control character (C0, DEL, C1) written as \xNN, so that
// a protected text shown on the console cannot garble the terminal.
std::u16string EscapeControlCharacters(std::u16string_view text);
