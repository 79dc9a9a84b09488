// The connection string as the console may show it: the value of every PWD
// attribute (keyword in any case) replaced by asterisks, a braced value with
// its braces as a whole.
#pragma once

#include <string>
#include <string_view>

std::u16string MaskConnectionPassword(std::u16string_view connection);
