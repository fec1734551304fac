#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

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

}  // namespace skimdex
