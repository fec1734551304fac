// Text at the Windows API boundary: the system's UTF-16 to and from the
// WTF-8 the rest of the program holds, a path in the form the wide calls
// take, and the system's message for an error code. The conversions are
// those of base/utf8.h, so an unpaired surrogate in a name survives the
// round trip and a bad byte reaches the system as U+FFFD.
//
// Windows only: one copy for the *_win32.cpp backends and the Windows shell.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace skimdex {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// WTF-8 to UTF-16, for the wide (W) calls.
std::wstring widen(std::string_view s);

// UTF-16 from the system to WTF-8.
std::string narrow(std::wstring_view s);

// The system's message for an error code (GetLastError and the like), in the
// system's language, without the line break Windows ends it with; "system
// error N" when the system has none.
std::string systemMessage(unsigned long code);

// A path in its extended-length form ("\\?\C:\…", "\\?\UNC\server\share\…"),
// so trees deeper than 260 characters open like any other. Such paths skip
// the system's own clean-up, so an absolute path is cleaned by the Windows
// path rules (base/paths.h) first; a relative one is made absolute by
// GetFullPathNameW. A path already in a device or extended form is taken
// literally. An embedded NUL (which would silently cut the path short) is an
// error, as is a path GetFullPathNameW refuses.
Expected<std::wstring> systemPath(const std::string& path);

}  // namespace skimdex
