// Opening and revealing a result on a Linux desktop.
//
//   open    xdg-open <path>
//   reveal  org.freedesktop.FileManager1.ShowItems([<file URI>], "") on the
//           session bus; when the call fails (no bus, no file manager that
//           offers the service, an error reply): xdg-open <parent folder>
//   open with  org.freedesktop.portal.OpenURI.OpenURI("", <file URI>,
//           {ask: true}) on the desktop portal, which lets the user choose
//           the program; offered only while the session bus has the portal
//           (running or startable), and a failed call is swallowed
//
// A path is bytes, and it is handed on as the same bytes: a name that is not
// valid UTF-8 must open that file, not one whose name shows the same. So no
// path passes through QString. Programs are started directly with their
// argument list, never through a shell, and never waited for, so a path
// holding spaces, quotes, "$", ";" or any other byte reaches the program as
// exactly one argument. A relative path is made absolute first, so that one
// starting with "-" cannot pass for an option and one holding ":" cannot pass
// for a URL (paths from the index are always absolute). The URI is "file://"
// and the path's bytes, every byte other than ASCII letters, digits, "-", ".",
// "_", "~" and "/" percent-encoded.
//
// `DesktopPorts` is the seam: the real one (`realDesktopPorts`) starts
// programs with posix_spawnp and makes an asynchronous D-Bus call; tests put
// in one that records what would start. Failures are swallowed (the fallback
// above aside), as for every launch.
//
// Threading: the window's thread only (needs the running Qt application);
// `onFailure` runs later on the same thread, from its event loop.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ui/app/shell.h"

namespace skimdex::qt {

class DesktopPorts {
 public:
  virtual ~DesktopPorts() = default;
  // Starts program (looked up on PATH) with args, as bytes; no shell, no wait.
  virtual void startDetached(const std::string& program, const std::vector<std::string>& args) = 0;
  // Asks the file manager service to show uri selected; onFailure runs if it cannot.
  virtual void showItems(const QString& uri, std::function<void()> onFailure) = 0;
  // Whether the session bus has the desktop portal, running or startable.
  virtual bool hasPortal() = 0;
  // Asks the portal to open uri with a program the user picks.
  virtual void openUriAsking(const QString& uri) = 0;
};

// "file://" and the absolute path's bytes, percent-encoded as above: the
// same bytes come back out of the URI whatever their encoding.
std::string fileUri(const std::string& absolutePath);

// Lives for the whole process. Its programs run in a session of their own,
// with the default signal mask and SIGPIPE handling, and are reaped when they
// end, so none is left behind as a zombie.
DesktopPorts& realDesktopPorts();

class DesktopLauncher : public Launcher {
 public:
  explicit DesktopLauncher(DesktopPorts& ports) : ports_(ports) {}
  void open(const std::string& path) override;
  void reveal(const std::string& path) override;
  // 打开方式…: only where canOpenWith says the portal is there.
  bool canOpenWith() { return ports_.hasPortal(); }
  void openWith(const std::string& path);

 private:
  DesktopPorts& ports_;
};

}  // namespace skimdex::qt
