/*
 * Answers whether stderr and stdout are terminals and how wide the visible console window is.
 */
#include "platform/terminal.h"

#include <windows.h>
#include <cstdio>
#include <io.h>

namespace skimdex {

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

int stdoutColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  // Both edges are inclusive: 0 to 119 gives 120.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace skimdex
