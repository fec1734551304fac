// skimdex: the Linux desktop program. Reads the settings, starts the
// controller, serves skimdex-cli search from the installed index
// (serve/server.h), shows the main window and runs it until it is closed.
//
// Exit status 0 after a normal close; 2, with the reason on stderr, when the
// window cannot be shown (no display, or Qt cannot start its platform).
// --help and --version (-h, -V) print and end; other command-line arguments
// are ignored, Qt's own options included.
#include <QApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/watch.h"
#include "serve/server.h"
#include "settings/config.h"
#include "ui/app/main_ui.h"
#include "ui/qt/desktop_launcher.h"
#include "ui/qt/main_window.h"

namespace {

constexpr int kCannotShowWindow = 2;

// Qt ends the process with abort() when its platform cannot start (a
// DISPLAY that does not answer, a missing plugin); while the window is being
// built such an end is the "window cannot be built" failure instead.
QtMessageHandler previousHandler = nullptr;

void failBuildOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "skimdex: %s\n", message.toLocal8Bit().constData());
    std::_Exit(kCannotShowWindow);
  }
  if (previousHandler) previousHandler(type, context, message);
}

bool hasDisplay(const skimdex::Environment& env) {
  return env.get("DISPLAY") || env.get("WAYLAND_DISPLAY") || env.get("QT_QPA_PLATFORM");
}

// The texts of --help and --version, or nullptr for an argument to ignore.
const char* answerFor(const char* arg) {
  const std::string_view a = arg;
  if (a == "--help" || a == "-h")
    return "Skimdex (觅帆) finds files and folders by name as you type, over an index of the folders you\n"
           "choose. This starts its window; skimdex-cli searches the same index from a terminal.\n"
           "\n"
           "Usage: skimdex [OPTIONS]\n"
           "\n"
           "Options:\n"
           "  -h, --help     Print this help\n"
           "  -V, --version  Print the version\n";
  if (a == "--version" || a == "-V") return "skimdex " SKIMDEX_VERSION "\n";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace skimdex;
  if (argc > 1) {
    if (const char* answer = answerFor(argv[1])) {
      std::fputs(answer, stdout);
      return 0;
    }
  }
  const Environment& env = realEnvironment();
  if (!hasDisplay(env)) {
    std::fputs("skimdex: no display to show the window on; use skimdex-cli instead\n", stderr);
    return kCannotShowWindow;
  }

  static Host host{realFileSystem(), env};
  static qt::DesktopLauncher launcher(qt::realDesktopPorts());
  // The index's endpoint is taken before anything is stored: whoever holds
  // it keeps the index file. Until the controller exists there is nothing to
  // serve, and a client reads the file itself.
  static std::atomic<MainUI*> served{nullptr};
  auto server = serve::QueryServer::start(env, indexPath(host), [] {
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
                                                      server.ok() || !serve::isAlreadyServed(server.error())});
  served.store(ui);
  ui->start();
  ui->followSettings();

  {
    previousHandler = qInstallMessageHandler(failBuildOnFatal);
    // Qt keeps references to these for the application's life.
    static char programName[] = "skimdex";
    static int qtArgc = 1;
    static char* qtArgv[] = {programName, nullptr};
    // Wayland compositors find the window's desktop entry, and with it the
    // name and icon the dock shows, by this id; the build defines it with the
    // installed entry's name.
    QGuiApplication::setDesktopFileName(QStringLiteral(SKIMDEX_APP_ID));
    QApplication app(qtArgc, qtArgv);
    qt::MainWindow window(*ui);
    window.setOpenWith([] { return launcher.canOpenWith(); }, [](const std::string& path) { launcher.openWith(path); });
    window.show();
    qInstallMessageHandler(previousHandler);

    app.exec();  // the loop's own exit code is not used
    ui->detachWindow();
    // Changes the live index took in since it was last stored.
    ui->saveIfChanged();
    // The window and the application go here: Qt hands the clipboard's
    // contents to a clipboard manager when the application ends.
  }
  // Removes the endpoint; waits only for clients already being answered.
  if (server) server->reset();
  std::fflush(nullptr);
  std::quick_exit(0);
}
