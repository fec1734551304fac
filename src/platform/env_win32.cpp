// The process environment on Windows: names go to the system as UTF-16 (it
// matches them without regard to case) and values come back as WTF-8, so a
// value holding an unpaired surrogate still names the same path.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/win32_text.h"

namespace skimdex {

namespace {

class WinEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const std::wstring wname = widen(name);
    std::vector<wchar_t> buf(256);
    // The value may change size between the calls (another thread setting
    // it); a few rounds settle that.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), DWORD(buf.size()));
      if (got == 0) return std::nullopt;  // unset, or set but empty
      if (got < buf.size()) {
        return narrow(std::wstring_view(buf.data(), got));
      }
      buf.resize(got);  // `got` counts the terminating zero when the buffer was too small
    }
    return std::nullopt;
  }
};

}  // namespace

const Environment& realEnvironment() {
  static const WinEnvironment env;
  return env;
}

}  // namespace skimdex
