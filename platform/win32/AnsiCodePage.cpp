// The ANSI code page on Windows: the calling thread's (CP_THREAD_ACP). A
// character the code page lacks becomes '?', never a best-fit look-alike
// (WC_NO_BEST_FIT_CHARS), so that protected strings are the same bytes as on
// Linux.
#include "platform/Text.h"

#include "platform/win32/WinApi.h"

namespace plat {

unsigned AnsiCodePage() {
  // CP_THREAD_ACP resolves to the ANSI code page of the thread's locale.
  CPINFOEXW info{};
  if (GetCPInfoExW(CP_THREAD_ACP, 0, &info)) return info.CodePage;
  return GetACP();
}

char16_t AnsiByteToChar(unsigned char byte) {
  const char in = static_cast<char>(byte);
  wchar_t out = 0;
  if (MultiByteToWideChar(CP_THREAD_ACP, 0, &in, 1, &out, 1) != 1) return byte;
  return static_cast<char16_t>(out);
}

unsigned char CharToAnsiByte(char16_t ch) {
  const wchar_t in = static_cast<wchar_t>(ch);
  char out[4] = {};
  BOOL defaulted = FALSE;
  const int n = WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, &in, 1, out, sizeof out, "?",
                                    &defaulted);
  // A character of two bytes (a double-byte code page) is no single ANSI byte.
  if (n != 1 || defaulted) return '?';
  return static_cast<unsigned char>(out[0]);
}

}  // namespace plat
