// Opening and revealing a result on Windows, through the shell's own calls so
// that the path reaches the shell as the UTF-16 text it is and never passes
// through a command line (no code-page conversion, no quoting):
//
//   open    ShellExecuteExW on the path with no verb: the default action, as
//           a double-click in the file manager (a folder opens there); the
//           main window owns whatever the shell shows, the path's folder is
//           the started program's working folder
//   reveal  SHParseDisplayName gives the item, SHOpenFolderAndSelectItems
//           shows it selected in its folder; when the path does not parse
//           (the item is gone, the shell refuses the name) or the folder
//           cannot be shown: open of the path's parent folder as above
//
// Paths are WTF-8, as the index keeps them (so a name that is not valid
// UTF-16 reaches the shell unchanged too), and absolute; backslashes.
//
// `ShellPorts` is the seam around the two shell calls: `realShellPorts` makes
// them, each inside a single-threaded COM apartment for its length (the
// window's thread already has one, which then only counts); tests put in one
// that records the exact wide text. A launch the shell refuses (no program
// for the type, a program that cannot start: ShellExecuteExW fails; for
// reveal, the fallback's open too) returns the error, which the controller
// says in the status line.
//
// Threading: the window's thread (the shell may run a modal loop on it).
#pragma once

#include <windows.h>

#include <string>

#include "ui/app/shell.h"

namespace skimdex::win32 {

class ShellPorts {
 public:
  virtual ~ShellPorts() = default;
  // Runs the default action on file (owner may be null); true when the shell
  // took it.
  virtual bool execute(HWND owner, const std::wstring& file, const std::wstring& workingFolder) = 0;
  // Shows item selected in its folder; false when it does not parse or the
  // folder could not be shown.
  virtual bool showSelected(const std::wstring& item) = 0;
};

// Lives for the whole process; holds no state.
ShellPorts& realShellPorts();

class Win32Launcher : public Launcher {
 public:
  explicit Win32Launcher(ShellPorts& ports) : ports_(ports) {}
  // The window that owns what the shell shows; null (the default) for none.
  void setOwner(HWND owner) { owner_ = owner; }

  Status open(const std::string& path) override;
  Status reveal(const std::string& path) override;

 private:
  ShellPorts& ports_;
  HWND owner_ = nullptr;
};

}  // namespace skimdex::win32
