// Whether the tests run under Wine rather than on Windows or Linux: Wine's
// folder watching has known faults (platform/watch_win32.cpp lists them)
// that tests name and step around there, and only there.
//
// Threading: pure. Bad input: none.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace skimdex::test {

inline bool runningUnderWine() {
#if defined(_WIN32)
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

}  // namespace skimdex::test
