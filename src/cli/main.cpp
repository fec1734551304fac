#include <iostream>
#include <string>

#include "cli/cli.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace {

int usage(std::ostream& os) {
  os << "usage: skimdex-cli COMMAND [OPTIONS] [ARGS...]\n\ncommands:\n";
  for (const auto& c : skimdex::cli::commands()) os << "  " << c.usage << "\n      " << c.summary << "\n";
  os << "\nEvery command takes --help.\n";
  return 2;
}

int run(int argc, char** argv) {
  using namespace skimdex;
  if (argc < 2) return usage(std::cerr);
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    usage(std::cout);
    return 0;
  }
  cli::Args args(argv + 2, argv + argc);
  cli::Io io{std::cout, std::cerr, std::cin, realFileSystem(), realEnvironment(), stderrIsTerminal(), stdoutIsTerminal()};
  for (const auto& c : cli::commands())
    if (name == c.name) return c.run(args, io);
  std::cerr << "skimdex-cli: unknown command '" << name << "'\n";
  return usage(std::cerr);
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
