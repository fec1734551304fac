// skimdex.exe: the Windows program. Reads the settings, starts the
// controller, serves skimdex-cli search from the installed index
// (serve/server.h), shows the main window and runs it until it is closed.
//
// Exit status 0 after a normal close; 2, with the reason on the standard
// error stream, when the main window cannot be built. The command line is
// ignored. After the window's loop the process ends at once: background
// threads (a scan, a search) stop where they stand, and the controller they
// use is never destroyed under them.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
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

// A windowed program has a standard error stream only when its starter gave
// it one (a redirection) or it borrows the console it was started from.
void reportFatal(const std::string& text) {
  const std::string line = "skimdex: " + text + "\n";
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if ((!err || err == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    err = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                      nullptr);
  }
  if (!err || err == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(err, &mode)) {
    const std::wstring wide = skimdex::widen(line);
    WriteConsoleW(err, wide.c_str(), DWORD(wide.size()), &written, nullptr);
  } else {
    WriteFile(err, line.data(), DWORD(line.size()), &written, nullptr);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace skimdex;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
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
  auto* ui = new MainUI(loadConfig(host), AppServices{host,
                                                      systemClock(),
                                                      launcher,
                                                      {},
                                                      startFolderWatcher,
                                                      server.ok() || !serve::isAlreadyServed(server.error()),
                                                      &realVolumes()});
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
