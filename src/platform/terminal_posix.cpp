/*
 * Asks isatty about the standard descriptors; its error result, 0, counts as no terminal.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace skimdex {

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace skimdex
