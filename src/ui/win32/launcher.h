// Opening and revealing a result on Windows: the commands of launch_command.h
// ("rundll32 url.dll,FileProtocolHandler <path>", "explorer /select,<path>")
// started as processes of their own.
//
// The program file is looked up the way the command interpreter does, minus
// its one unsafe habit: the directories of PATH in order, in each the name
// with the extensions of PATHEXT, but never the current directory. A
// `rundll32.exe` or `explorer.exe` dropped into whatever folder the program
// was started from must not be run. For the same reason PATH entries that are
// not absolute ("." or "bin", "C:foo", "\foo") are skipped: they too resolve
// against the current directory or drive.
//
// The process gets the command line `windowsCommandLine` writes, inherits no
// handles, and is never waited for; its handles are closed at once. Every
// failure (no PATH, program not found, process not created) is ignored: the
// user sees nothing happen.
//
// Threading: any thread; the launcher holds no state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/app/launch_command.h"
#include "ui/app/shell.h"

namespace skimdex::win32 {

// What PATHEXT stands for when it is unset or empty.
inline constexpr std::wstring_view kDefaultPathExt = L".COM;.EXE;.BAT;.CMD";

// The full path of the program called name, or nothing.
// - path: the value of PATH, entries separated by ';'; an entry may be
//   enclosed in double quotes (then a ';' inside it does not split it); empty
//   and relative entries are skipped.
// - pathext: the value of PATHEXT (empty: kDefaultPathExt); extensions are
//   tried in its order, in each directory before the next directory.
// - A name whose extension is one of PATHEXT's (compared without regard to
//   ASCII case) is tried as it is first, then with each extension appended.
// - A name with a directory part is not searched for: an absolute one is tried
//   in its own directory, a relative one gives nothing.
// - isFile: whether a candidate names an existing file (not a folder).
std::optional<std::wstring> findProgram(std::wstring_view name, std::wstring_view path, std::wstring_view pathext,
                                        const std::function<bool(const std::wstring&)>& isFile);

// Finds cmd.program on the process's PATH and starts it with the command
// line of cmd. True when a process was created (tests use this; the launcher
// ignores it).
bool startProgram(const LaunchCommand& cmd);

class Win32Launcher : public Launcher {
 public:
  void open(const std::string& path) override;
  void reveal(const std::string& path) override;
};

}  // namespace skimdex::win32
