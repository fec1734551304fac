// Whether the standard error or output stream is an interactive terminal, so
// that a command-line program shows live progress only to a person watching
// it, keeps redirected output free of carriage-return updates, and escapes
// control characters in names only where a terminal would act on them.
//
// Threading: safe from any thread. Never fails: anything undeterminable
// counts as "not a terminal".
#pragma once

namespace skimdex {

bool stderrIsTerminal();
bool stdoutIsTerminal();

}  // namespace skimdex
