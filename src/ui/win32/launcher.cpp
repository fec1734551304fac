#include "ui/win32/launcher.h"

#include <windows.h>

#include <vector>

#include "platform/win32_text.h"

namespace skimdex::win32 {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t asciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// "C:\..." or "C:/...", or a UNC or device path ("\\server\share", "\\?\").
// "C:foo" and "\foo" depend on the current directory of a drive or on the
// current drive, so they do not count.
bool isAbsolute(std::wstring_view p) {
  if (p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' &&
      isSeparator(p[2]))
    return true;
  return p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1]);
}

// Splits a list at ';' outside double quotes, drops the quotes themselves and
// skips empty entries.
std::vector<std::wstring> splitList(std::wstring_view list) {
  std::vector<std::wstring> out;
  std::wstring cur;
  bool quoted = false;
  for (wchar_t c : list) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The file names to try in each directory, in order.
std::vector<std::wstring> candidates(std::wstring_view name, const std::vector<std::wstring>& exts) {
  std::vector<std::wstring> out;
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring_view::npos) {
    const std::wstring_view ext = name.substr(dot);
    for (const std::wstring& e : exts) {
      if (equalsIgnoringCase(ext, e)) {
        out.emplace_back(name);
        break;
      }
    }
  }
  for (const std::wstring& e : exts) out.push_back(std::wstring(name) + e);
  return out;
}

std::wstring join(std::wstring_view dir, std::wstring_view file) {
  std::wstring out(dir);
  if (!out.empty() && !isSeparator(out.back())) out.push_back(L'\\');
  out.append(file);
  return out;
}

// The variable's value; empty when unset.
std::wstring environmentVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD got = GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
    if (got == 0) return {};
    if (got < value.size()) {
      value.resize(got);
      return value;
    }
    value.resize(got);  // too small: got is the size needed, with the final zero
  }
}

bool isExistingFile(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::wstring> findProgram(std::wstring_view name, std::wstring_view path, std::wstring_view pathext,
                                        const std::function<bool(const std::wstring&)>& isFile) {
  if (name.empty()) return std::nullopt;
  std::vector<std::wstring> exts = splitList(pathext);
  if (exts.empty()) exts = splitList(kDefaultPathExt);

  std::vector<std::wstring> dirs;
  const size_t lastSep = name.find_last_of(L"\\/:");
  if (lastSep != std::wstring_view::npos) {
    // A name with its own directory: only an absolute one is taken.
    if (!isAbsolute(name)) return std::nullopt;
    dirs.emplace_back(name.substr(0, lastSep + 1));
    name = name.substr(lastSep + 1);
    if (name.empty()) return std::nullopt;
  } else {
    for (std::wstring& dir : splitList(path))
      if (isAbsolute(dir)) dirs.push_back(std::move(dir));
  }

  const std::vector<std::wstring> files = candidates(name, exts);
  for (const std::wstring& dir : dirs) {
    for (const std::wstring& file : files) {
      std::wstring full = join(dir, file);
      if (isFile(full)) return full;
    }
  }
  return std::nullopt;
}

bool startProgram(const LaunchCommand& cmd) {
  const std::optional<std::wstring> program =
      findProgram(widen(cmd.program), environmentVariable(L"PATH"), environmentVariable(L"PATHEXT"), isExistingFile);
  if (!program) return false;

  // CreateProcessW may write into the command line, so it gets its own copy.
  std::wstring line = widen(windowsCommandLine(cmd));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

void Win32Launcher::open(const std::string& path) { startProgram(windowsOpenCommand(path)); }

void Win32Launcher::reveal(const std::string& path) { startProgram(windowsRevealCommand(path)); }

}  // namespace skimdex::win32
