// Times the Windows program the way a user meets it: the real skimdex.exe,
// started as its own process, with a data directory prepared beforehand
// (APPDATA points at it, so its settings and index are the ones given), and
// read from outside with window messages, as the Win32 driver test does.
//
// usage: win32_startup_bench SKIMDEX_EXE APPDATA_DIR [QUERY...]
// Prints, in milliseconds from CreateProcessW: the main window visible, the
// index installed (the bare summary on the status line); then for each query,
// from WM_SETTEXT to the query box to the status line showing its outcome
// (found or the "not found" text; the controller's 120 ms debounce
// included), and the program's peak working set. The program is then closed
// with WM_CLOSE.
//
// Before each query the box is emptied and the bare summary awaited, so that
// a status line left over from the previous query cannot pass for the next
// one's outcome. Polling every few milliseconds puts that much slack on
// every figure; the program runs on while the bench polls, so the polling
// costs it little but a share of the CPU.
//
// Paths given in Unix form (/tmp/...) are taken as Wine's drive Z:. Output is
// UTF-8 bytes, whatever the console code page. Exit status: 0 done, 1 the
// program failed to start or show something in time (it is then killed),
// 2 usage.
#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "ui/app/texts.h"
#include "ui/win32/main_window.h"

namespace {

using skimdex::win32::kQueryEditId;
using skimdex::win32::kResultTableId;
using skimdex::win32::kStatusLabelId;
using skimdex::win32::kWindowClass;

constexpr DWORD kMessageTimeoutMs = 10000;
constexpr DWORD kWindowTimeoutMs = 60000;
constexpr DWORD kIndexTimeoutMs = 120000;
constexpr DWORD kQueryTimeoutMs = 30000;
constexpr DWORD kPollMs = 2;
constexpr DWORD kSettleMs = 300;

// wchar_t is UTF-16 on Windows: the core's converters serve.
std::string utf8(std::wstring_view w) {
  return skimdex::utf8::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring wide(std::string_view s) {
  const std::u16string u = skimdex::utf8::toUtf16(s);
  return std::wstring(u.begin(), u.end());
}

const std::wstring kIndexed = wide(skimdex::texts::kSummaryIndexed);
const std::wstring kFound = wide(skimdex::texts::kFound);
const std::wstring kNotFound = wide(skimdex::texts::kNotFound);

bool startsWith(std::wstring_view s, std::wstring_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void say(const std::wstring& line) {
  std::string s = utf8(line) + "\n";
  fwrite(s.data(), 1, s.size(), stdout);
  fflush(stdout);
}

std::wstring windowsPath(std::wstring p) {
  if (!p.empty() && p[0] == L'/') {
    std::replace(p.begin(), p.end(), L'/', L'\\');
    p = L"Z:" + p;
  }
  return p;
}

LARGE_INTEGER gStart, gFreq;

double elapsedMs(const LARGE_INTEGER& from) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(gFreq.QuadPart);
}

std::wstring ms(double v) {
  wchar_t buf[32];
  swprintf(buf, 32, L"%7.0f ms", v);
  return buf;
}

// Polls `done` until it holds or the deadline passes.
bool waitUntil(DWORD timeoutMs, const std::function<bool()>& done) {
  DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    if (GetTickCount() - start > timeoutMs) return done();
    Sleep(kPollMs);
  }
}

std::optional<LRESULT> send(HWND h, UINT msg, WPARAM w, LPARAM l) {
  DWORD_PTR r = 0;
  if (!SendMessageTimeoutW(h, msg, w, l, SMTO_NORMAL | SMTO_ABORTIFHUNG, kMessageTimeoutMs, &r)) return std::nullopt;
  return static_cast<LRESULT>(r);
}

std::wstring text(HWND h) {
  auto len = send(h, WM_GETTEXTLENGTH, 0, 0);
  if (!len) return {};
  std::wstring buf(static_cast<size_t>(*len) + 64, L'\0');
  auto got = send(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
  if (!got) return {};
  buf.resize(std::min<size_t>(static_cast<size_t>(*got), buf.size()));
  return buf;
}

HWND mainWindowOf(DWORD pid) {
  struct Ctx {
    DWORD pid;
    HWND found;
  } ctx{pid, nullptr};
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        wchar_t cls[64] = {};
        GetClassNameW(h, cls, 64);
        if (owner == c->pid && wcscmp(cls, kWindowClass) == 0) {
          c->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

// The environment block of this process, with APPDATA replaced.
std::wstring environmentWith(const std::wstring& appData) {
  std::vector<std::wstring> vars;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
      std::wstring v = p;
      if (_wcsnicmp(v.c_str(), L"APPDATA=", 8) != 0) vars.push_back(v);
    }
    FreeEnvironmentStringsW(env);
  }
  vars.push_back(L"APPDATA=" + appData);
  std::sort(vars.begin(), vars.end(),
            [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
  std::wstring block;
  for (const auto& v : vars) block += v + L'\0';
  block += L'\0';
  return block;
}

int failWith(HANDLE process, const std::wstring& what) {
  say(L"win32_startup_bench: " + what);
  if (process) {
    TerminateProcess(process, 99);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
  }
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 3) {
    say(L"usage: win32_startup_bench SKIMDEX_EXE APPDATA_DIR [QUERY...]");
    return 2;
  }
  const std::wstring exe = windowsPath(argv[1]);
  const std::wstring appData = windowsPath(argv[2]);
  QueryPerformanceFrequency(&gFreq);

  std::wstring block = environmentWith(appData);
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  QueryPerformanceCounter(&gStart);
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                      appData.c_str(), &si, &pi))
    return failWith(nullptr, L"CreateProcessW(" + exe + L") failed, error " + std::to_wstring(GetLastError()));
  CloseHandle(pi.hThread);
  HANDLE process = pi.hProcess;
  auto exited = [&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; };

  HWND main = nullptr;
  waitUntil(kWindowTimeoutMs, [&] {
    if (exited()) return true;
    if (!main) main = mainWindowOf(pi.dwProcessId);
    return main && IsWindowVisible(main);
  });
  if (!main || !IsWindowVisible(main)) return failWith(process, L"the main window never became visible");
  say(L"window visible   " + ms(elapsedMs(gStart)));

  HWND status = GetDlgItem(main, kStatusLabelId);
  HWND edit = GetDlgItem(main, kQueryEditId);
  HWND table = GetDlgItem(main, kResultTableId);
  if (!status || !edit || !table)
    return failWith(process, L"the main window lacks its status label, query box or table");

  std::wstring summary;
  if (!waitUntil(kIndexTimeoutMs, [&] { return exited() || startsWith(summary = text(status), kIndexed); }) ||
      !startsWith(summary, kIndexed))
    return failWith(process, L"no index installed; status: " + summary);
  say(L"index installed  " + ms(elapsedMs(gStart)) + L"  (" + summary + L")");

  for (int k = 3; k < argc; ++k) {
    const std::wstring query = argv[k];
    // Back to the bare summary first, then let it settle.
    send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    std::wstring shown;
    if (!waitUntil(kQueryTimeoutMs, [&] { return (shown = text(status)) == summary; }))
      return failWith(process, L"the emptied query box did not bring back the summary; status: " + shown);
    Sleep(kSettleMs);

    LARGE_INTEGER t0;
    QueryPerformanceCounter(&t0);
    send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(query.c_str()));
    if (!waitUntil(kQueryTimeoutMs, [&] {
          shown = text(status);
          return startsWith(shown, kFound) || startsWith(shown, kNotFound);
        }))
      return failWith(process, L"no outcome for query \"" + query + L"\"; status: " + shown);
    const double took = elapsedMs(t0);
    const LRESULT rows = send(table, LVM_GETITEMCOUNT, 0, 0).value_or(-1);
    std::wstring label = L"query \"" + query + L"\"";
    if (label.size() < 26) label.resize(26, L' ');
    say(label + ms(took) + L"  rows " + std::to_wstring(rows) + L"  (" + shown + L")");
  }

  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(process, &pmc, sizeof pmc)) {
    wchar_t line[96];
    swprintf(line, 96, L"peak working set %7.1f MiB (working set now %.1f MiB)",
             static_cast<double>(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0),
             static_cast<double>(pmc.WorkingSetSize) / (1024.0 * 1024.0));
    say(line);
  } else {
    say(L"peak working set: GetProcessMemoryInfo failed, error " + std::to_wstring(GetLastError()));
  }

  PostMessageW(main, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0)
    return failWith(process, L"the program did not exit within 30 s of WM_CLOSE");
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  say(L"closed           exit code " + std::to_wstring(code));
  return code == 0 ? 0 : 1;
}
