// The connection string as the console may show it: the value of every PWD
// attribute (keyword in any case) replaced by asterisks, a braced value with
// its braces as a whole.
#pragma once

#include <string>
#include <string_view>

std::u16string MaskConnectionPassword(std::u16string_view connection);

// The text with every control character (C0, DEL, C1) written as \xNN, so that
// a protected text shown on the console cannot garble the terminal.
std::u16string EscapeControlCharacters(std::u16string_view text);
