// The Windows commands that open and reveal a result, and the command line
// that carries them.
//
//   open    rundll32 url.dll,FileProtocolHandler <path>
//   reveal  explorer /select,<path>          (one argument, no space after the comma)
//
// `windowsCommandLine` writes the program name bare and quotes each argument
// so that the standard Windows parsing (CommandLineToArgvW, the C runtime)
// gives back exactly the argument: "" for an empty one; double quotes around
// one holding a space or a tab; inside, a backslash before each double
// quote, and every run of backslashes doubled where it stands before a double
// quote or the closing quote. A path (no double quotes in it) thus goes
// unquoted unless it holds a space or a tab: explorer "/select,C:\My Files\a.txt".
//
// Pure functions, compiled everywhere so the rules are tested off Windows;
// the Win32 launcher starts the program found on PATH with this line and
// never waits for it.
#pragma once

#include <string>
#include <vector>

namespace skimdex {

struct LaunchCommand {
  std::string program;
  std::vector<std::string> args;
};

LaunchCommand windowsOpenCommand(const std::string& path);
LaunchCommand windowsRevealCommand(const std::string& path);

// One argument as it is written into a command line.
std::string quoteWindowsArg(const std::string& arg);
// program, then each quoted argument, separated by single spaces.
std::string windowsCommandLine(const LaunchCommand& cmd);

}  // namespace skimdex
