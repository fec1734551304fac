// The help texts of skimdex-cli, in one layout for the program and each
// command: what it does, a usage line, the options one a line with their
// help aligned beside them, then examples; paragraphs are wrapped to the
// width asked for. Built from the command table (cli.h), so the help, the man
// page made from it and the completions agree.
//
// Widths count a wide (East Asian) character as two columns. Pure functions;
// any width is taken, narrow ones are raised to a floor where text still reads.
#pragma once

#include <string>
#include <string_view>

#include "cli/cli.h"

namespace skimdex {
class Environment;
}

namespace skimdex::cli {

// The width help is wrapped to: COLUMNS when it holds a number, else the
// terminal's width (0 when output is no terminal), else 80; kept within
// 40..100 so that lines neither break every few words nor run too long to read.
int helpColumns(const Environment& env, int terminalColumns);

// `text` broken at spaces into lines of at most `columns` columns, each
// starting with `indent` spaces (the first with `firstIndent`); a word wider
// than a line stands alone. Every line ends with '\n'.
std::string wrap(std::string_view text, int columns, int indent, int firstIndent);

std::string programHelp(int columns);
std::string commandHelp(const Command& cmd, int columns);

// "skimdex-cli 1.0.0"
std::string versionLine();

}  // namespace skimdex::cli
