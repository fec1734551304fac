// Opening and revealing a result on a Linux desktop.
//
//   open    xdg-open <path>
//   reveal  org.freedesktop.FileManager1.ShowItems([<file URI>], "") on the
//           session bus; when the call fails (no bus, no file manager that
//           offers the service, an error reply): xdg-open <parent folder>
//
// Programs are started directly with their argument list, never through a
// shell, and never waited for, so a path holding spaces, quotes, "$", ";" or
// any other byte reaches the program as exactly one argument. A relative path
// is made absolute first, so that one starting with "-" cannot pass for an
// option and one holding ":" cannot pass for a URL (paths from the index are
// always absolute). The URI is the path percent-encoded by QUrl::fromLocalFile.
//
// `DesktopPorts` is the seam: the real one (`realDesktopPorts`) uses
// QProcess::startDetached and an asynchronous D-Bus call; tests put in one
// that records what would start. Failures are swallowed (the fallback above
// aside), as for every launch.
//
// Threading: the window's thread only (needs the running Qt application);
// `onFailure` runs later on the same thread, from its event loop.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "ui/app/shell.h"

namespace skimdex::qt {

class DesktopPorts {
 public:
  virtual ~DesktopPorts() = default;
  // Starts program (looked up on PATH) with args; no shell, no wait.
  virtual void startDetached(const QString& program, const QStringList& args) = 0;
  // Asks the file manager service to show uri selected; onFailure runs if it cannot.
  virtual void showItems(const QString& uri, std::function<void()> onFailure) = 0;
};

// Lives for the whole process.
DesktopPorts& realDesktopPorts();

class DesktopLauncher : public Launcher {
 public:
  explicit DesktopLauncher(DesktopPorts& ports) : ports_(ports) {}
  void open(const std::string& path) override;
  void reveal(const std::string& path) override;

 private:
  DesktopPorts& ports_;
};

}  // namespace skimdex::qt
