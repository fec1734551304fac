// Whether the standard error or output stream is an interactive terminal, so
// that a command-line program shows live progress only to a person watching
// it, keeps redirected output free of carriage-return updates, and escapes
// control characters in names only where a terminal would act on them; and
// how wide the terminal is, for text wrapped to it.
//
// Threading: safe from any thread. Never fails: anything undeterminable
// counts as "not a terminal".
#pragma once

namespace skimdex {

bool stderrIsTerminal();
bool stdoutIsTerminal();
// The width in columns of the terminal standard output shows on; 0 when it
// is no terminal or does not say.
int stdoutColumns();

}  // namespace skimdex
