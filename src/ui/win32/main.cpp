// skimdex.exe: the Windows program. Reads the settings, starts the
// controller, serves skimdex-cli search from the installed index
// (serve/server.h), shows the main window and runs it until it is closed.
//
// Exit status 0 after a normal close; 2, with the reason on the standard
// error stream, when the main window cannot be built. `--version` (-V)
// prints the version and ends; `--toggle` asks for the running window to be
// shown, or hidden when it is in front; other arguments are ignored. After
// the window's loop the process ends at once: background threads (a scan, a
// search) stop where they stand, and the controller they use is never
// destroyed under them.
//
// One window per user: the first start holds a named mutex,
// Local\skimdex-window-<user's SID>. A later start finds it held, finds the
// window by its class (waiting up to 5 s for a first start still building
// it), allows that process to take the foreground, sends it
// kActivateMessage (raise, or toggle for --toggle) and ends with 0. When no
// window turns up it runs a window of its own.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "index/journal_catch_up.h"
#include "index/ntfs_resolver.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/usn_journal.h"
#include "platform/volume.h"
#include "platform/watch.h"
#include "platform/win32_text.h"
#include "serve/server.h"
#include "settings/config.h"
#include "ui/app/main_ui.h"
#include "ui/win32/launcher.h"
#include "ui/win32/main_window.h"

namespace {

constexpr UINT kCannotBuildWindow = 2;

// A windowed program has a standard stream only when its starter gave it
// one (a redirection) or it borrows the console it was started from. The
// text goes out as UTF-16 to a console, as its UTF-8 bytes elsewhere.
void writeTo(DWORD stream, const std::string& text) {
  HANDLE h = GetStdHandle(stream);
  if ((!h || h == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    h = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (!h || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(h, &mode)) {
    const std::wstring wide = skimdex::widen(text);
    WriteConsoleW(h, wide.c_str(), DWORD(wide.size()), &written, nullptr);
  } else {
    WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
  }
}

void reportFatal(const std::string& text) { writeTo(STD_ERROR_HANDLE, "skimdex: " + text + "\n"); }

// The first argument, "" for none.
std::wstring firstArgument() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return {};
  std::wstring first = argc > 1 ? argv[1] : L"";
  LocalFree(argv);
  return first;
}

// The calling user's SID as text, "" when it cannot be read.
std::wstring userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring out;
  LPWSTR text = nullptr;
  if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    out = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return out;
}

constexpr DWORD kFindWindowMs = 5000;

// Hands the request to the running window; false when none turns up.
bool handOver(WPARAM request) {
  const UINT message = RegisterWindowMessageW(skimdex::win32::kActivateMessageName);
  const ULONGLONG until = GetTickCount64() + kFindWindowMs;
  for (;;) {
    if (HWND running = FindWindowW(skimdex::win32::kWindowClass, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(running, &pid);
      // Only a process that may take the foreground can hand it on.
      AllowSetForegroundWindow(pid);
      return message && PostMessageW(running, message, request, 0);
    }
    if (GetTickCount64() > until) return false;
    Sleep(50);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace skimdex;
  const std::wstring arg = firstArgument();
  if (arg == L"--version" || arg == L"-V") {
    writeTo(STD_OUTPUT_HANDLE, "skimdex " SKIMDEX_VERSION "\n");
    return 0;
  }
  // Held for the process's life; the system closes it at the end.
  const std::wstring mutexName = L"Local\\skimdex-window-" + userSid();
  HANDLE oneWindow = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  if (oneWindow && GetLastError() == ERROR_ALREADY_EXISTS &&
      handOver(arg == L"--toggle" ? win32::kActivateToggle : win32::kActivateRaise))
    return 0;

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_HOTKEY_CLASS};
  InitCommonControlsEx(&controls);
  // The folder picker and the shell's open and select calls want a
  // single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  static Host host{realFileSystem(), realEnvironment()};
  static win32::Win32Launcher launcher(win32::realShellPorts());
  // The index's endpoint is taken before anything is stored: whoever holds
  // it keeps the index file. Until the controller exists there is nothing to
  // serve, and a client reads the file itself. Like the controller it reads,
  // the server ends with the process (ExitProcess below), its threads where
  // they stand.
  static std::atomic<MainUI*> served{nullptr};
  const auto server = serve::QueryServer::start(host.env, indexPath(host), [] {
    MainUI* ui = served.load();
    return ui ? ui->snapshot() : nullptr;
  });
  // Never destroyed: the process ends with background threads still holding
  // it, and they must find it intact until the very end. When another program
  // keeps the index, the window works the same in memory and says so.
  // Elevated, a start catches up from the drives' change journals instead of
  // reading every folder again; without the rights a journal does not open
  // and the start reads them as before.
  static JournalCatchUp journals(openUsnJournal,
                                 [](const std::string& volume) { return tableFolderResolver(realVolumes(), volume); });
  auto* ui = new MainUI(loadConfig(host), AppServices{host,
                                                      systemClock(),
                                                      launcher,
                                                      {},
                                                      startFolderWatcher,
                                                      server.ok() || !serve::isAlreadyServed(server.error()),
                                                      &realVolumes(),
                                                      &journals});
  served.store(ui);
  ui->start();
  ui->followSettings();

  auto* window = new win32::MainWindow(*ui);
  if (Status failed = window->create(); !failed.ok()) {
    reportFatal(failed.error().text);
    ExitProcess(kCannotBuildWindow);
  }
  launcher.setOwner(window->hwnd());
  window->show();
  window->runLoop();
  ui->detachWindow();
  // Changes the live index took in since it was last stored.
  ui->saveIfChanged();
  std::fflush(nullptr);
  ExitProcess(0);
}
