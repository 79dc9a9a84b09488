// Text conversions at the program's edges: UTF-16 inside, UTF-8 on the Linux
// console and in files, the "C"-locale 8-bit rule of the log and XML files, and
// the ANSI code page used by protected strings and registry writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// UTF-8 to UTF-16. Malformed sequences become U+FFFD.
std::u16string FromUtf8(std::string_view text);

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);

// The "C"-locale wide-to-multibyte rule: U+0000 to U+00FF become the byte of the
// same value; the text is cut before its first character above U+00FF.
std::string ToCLocaleBytes(std::u16string_view text);

// The ANSI code page of the program's conversions below: 1252 on Linux, the
// calling thread's ANSI code page (CP_THREAD_ACP) on Windows.
unsigned AnsiCodePage();

// The ANSI code page as Windows converts it. On Linux it is Windows-1252: every
// byte 0x01 to 0xFF maps to one character; the five bytes Windows leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of the
// same value and back. On Windows a byte that the code page does not map becomes
// the character of the same value, as the conversion gives it.
char16_t AnsiByteToChar(unsigned char byte);

// The ANSI byte of a character, or '?' (the default character) when the code
// page cannot represent it; never a best-fit look-alike.
unsigned char CharToAnsiByte(char16_t ch);

std::string ToAnsi(std::u16string_view text);
std::u16string FromAnsi(std::string_view bytes);

// Length of a terminated UTF-16 text (as wcslen).
std::size_t WideLength(const char16_t* text);

// Copies text into a fixed buffer of `capacity` characters (terminator included),
// cutting it after capacity - 1 characters. capacity must be at least 1.
void CopyToBuffer(char16_t* buffer, std::size_t capacity, std::u16string_view text);

// Case-insensitive comparison of ASCII letters (registry names, keywords).
bool EqualsIgnoreCaseAscii(std::u16string_view a, std::u16string_view b);
char16_t ToLowerAscii(char16_t ch);

// The leading-number conversion of the Windows C runtime (wcstol in base 10 with
// its 32-bit long, saturating as wcstol does): leading white space, an optional
// sign, digits up to the first non-digit; no digits gives 0.
std::int32_t WideToInt32(std::u16string_view text);

}  // namespace plat
