// Whether the standard error stream is an interactive terminal, so that a
// command-line program shows live progress only to a person watching it and
// keeps redirected output free of carriage-return updates.
//
// Threading: safe from any thread. Never fails: anything undeterminable
// counts as "not a terminal".
#pragma once

namespace skimdex {

bool stderrIsTerminal();

}  // namespace skimdex
