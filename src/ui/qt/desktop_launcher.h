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
// in one that records what would start. A program that cannot be started
// fails the launch at once; one that ends with a non-zero status (xdg-open:
// no program for the type, the program failed) and a fallback that fails
// are reported later, with the path, to the failure report (none: nothing).
//
// Threading: the window's thread only (needs the running Qt application);
// `showItems`' onFailure runs later on the same thread, from its event loop;
// `startDetached`'s onFailedExit and so the failure report on a thread of
// its own.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/app/shell.h"

namespace skimdex::qt {

class DesktopPorts {
 public:
  virtual ~DesktopPorts() = default;
  // Starts program (looked up on PATH) with args, as bytes; no shell, no
  // wait. False when it could not be started; onFailedExit runs, on any
  // thread, if it ends with a status other than 0.
  virtual bool startDetached(const std::string& program, const std::vector<std::string>& args,
                             std::function<void()> onFailedExit) = 0;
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
  using FailureReport = std::function<void(const std::string& path)>;
  explicit DesktopLauncher(DesktopPorts& ports) : ports_(ports) {}
  // Set before the first launch; called from any thread.
  void setFailureReport(FailureReport report) { report_ = std::make_shared<FailureReport>(std::move(report)); }
  Status open(const std::string& path) override;
  Status reveal(const std::string& path) override;
  // 打开方式…: only where canOpenWith says the portal is there.
  bool canOpenWith() { return ports_.hasPortal(); }
  void openWith(const std::string& path);

 private:
  // Reports path as failed when the opener ends with an error.
  std::function<void()> reportFor(const std::string& path) const;

  DesktopPorts& ports_;
  std::shared_ptr<FailureReport> report_;
};

}  // namespace skimdex::qt
