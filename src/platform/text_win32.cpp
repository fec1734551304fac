#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "base/paths.h"
#include "base/utf8.h"
#include "platform/win32_text.h"

namespace skimdex {

std::wstring widen(std::string_view s) {
  const std::u16string u = utf8::toUtf16(s);
  return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

std::string narrow(std::wstring_view s) {
  return utf8::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::string systemMessage(unsigned long code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring_view text(buf ? buf : L"", buf ? n : 0);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.remove_suffix(1);
  std::string out = text.empty() ? "system error " + std::to_string(code) : narrow(text);
  if (buf) LocalFree(buf);
  return out;
}

Expected<std::wstring> systemPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error{systemMessage(ERROR_INVALID_NAME)};
  // Already in a device or extended form: the caller meant it literally.
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) return widen(path);
  const std::string cleaned = paths::clean(PathStyle::windows, path);
  const size_t vol = paths::volumeLength(PathStyle::windows, cleaned);
  if (vol > 2) return L"\\\\?\\UNC\\" + widen(std::string_view(cleaned).substr(2));
  if (vol == 2 && cleaned.size() > 2 && cleaned[2] == '\\') return L"\\\\?\\" + widen(cleaned);

  // Relative to the current folder ("Skimdex"), to the current folder of a
  // drive ("C:x") or to the current drive's root ("\x").
  const std::wstring rel = widen(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(rel.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (n == 0) return Error{systemMessage(GetLastError())};
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // too small: n counts the terminating zero
  }
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace skimdex
