#include <iostream>
#include <new>
#include <string>

#include "cli/cli.h"
#include "cli/help.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace {

int dispatch(int argc, char** argv) {
  using namespace skimdex;
  const int columns = cli::helpColumns(realEnvironment(), stdoutColumns());
  if (argc < 2) {
    std::cerr << cli::programHelp(columns);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    std::cout << cli::programHelp(columns);
    return 0;
  }
  if (name == "--version" || name == "-V") {
    std::cout << cli::versionLine() << "\n";
    return 0;
  }
  cli::Args args(argv + 2, argv + argc);
  cli::Io io{std::cout,         std::cerr,          std::cin,           realFileSystem(),
             realEnvironment(), stderrIsTerminal(), stdoutIsTerminal(), columns};
  for (const auto& c : cli::commands())
    if (name == c.name) return c.run(args, io);
  std::cerr << "skimdex-cli: unknown " << (name.starts_with('-') ? "option" : "command") << " '" << name
            << "'; see skimdex-cli --help\n";
  return 2;
}

// An index or a listing can be larger than the memory to be had; the readers
// refuse what they can see coming, and whatever is left (a lowercase table
// that no longer fits, say) ends the command with a message, not an abort.
int run(int argc, char** argv) {
  try {
    return dispatch(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "skimdex-cli: out of memory\n";
    return 2;
  }
}

}  // namespace

#if defined(_WIN32)
#include "platform/win32_args.h"
int wmain(int argc, wchar_t** argv) {
  skimdex::Utf8Args a(argc, argv);
  return run(a.argc(), a.argv());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
