/*
 * Asks the C runtime about each stream's descriptor; _isatty promises nonzero, not 1, for yes.
 */
#include "platform/terminal.h"

#include <cstdio>
#include <io.h>

namespace skimdex {

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace skimdex
