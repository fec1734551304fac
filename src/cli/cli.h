// skimdex-cli: the command-line program over the core, for scripting,
// indexes of other machines and benchmarks.
//
// Each command lives in its own cmd_*.cpp and registers itself with a
// `Registrar` at start-up; main.cpp only dispatches. A command gets its
// arguments (without the program and command names) and an `Io`, and returns
// the exit status: 0 success, 2 usage error or failure (search also uses 1 for
// "no results"). Messages for people go to `err`; results to `out`.
//
// A command's table entry (its options, examples and the words its first
// operand may be) is the one source of its --help, the man page made from
// that help and the shell completions (help.h, cmd_completions.cpp).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "index/exclusions.h"

namespace skimdex {
class FileSystem;
class Environment;
}  // namespace skimdex

namespace skimdex::cli {

struct Io {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  FileSystem& fs;
  const Environment& env;
  bool errIsTerminal = false;
  bool outIsTerminal = false;
  int columns = 80;  // the width help text is wrapped to
};

using Args = std::vector<std::string>;

// An option as --help lists it and the completions offer it. Every command
// also takes -h/--help, which is not listed in its table.
struct Option {
  const char* name;   // "--index"
  const char* alias;  // a short spelling ("-0"), or nullptr
  const char* value;  // "FILE", or choices "on|off"; nullptr for a flag
  const char* help;   // one short sentence
};

inline constexpr Option kIndexOption{"--index", nullptr, "FILE",
                                     "The index file (default: the one in the data directory)"};

struct Example {
  const char* what;  // "Index two folders"
  const char* line;  // "skimdex-cli scan ~/Documents ~/Downloads"
};

struct Command {
  const char* name;
  const char* usage;    // one line: "scan [--index FILE] [FOLDER...]"
  const char* about;    // a few words for the list of commands
  const char* summary;  // the paragraph of its --help
  std::vector<Option> options;
  std::vector<Example> examples;
  int (*run)(const Args& args, Io& io);
  std::vector<const char*> verbs = {};  // what the first operand may be ("folders list")
  bool hidden = false;                  // left out of the list of commands
};

struct Registrar {
  explicit Registrar(const Command& c);
};

const std::vector<Command>& commands();

// A small option scanner shared by the commands. Options come before
// operands; "--" ends them. Unknown options are usage errors.
class ArgParser {
 public:
  ArgParser(const Args& args, const Command& cmd, Io& io);
  // Reads the options of the command's table. Returns false after a usage error.
  bool parse();
  // By the long name, whichever spelling was given.
  std::optional<std::string> value(const std::string& name) const;  // the last one given
  std::vector<std::string> values(const std::string& name) const;   // all, in order
  bool flag(const std::string& name) const;
  const std::vector<std::string>& operands() const { return operands_; }
  bool helpRequested() const { return help_; }
  const char* commandName() const { return cmd_.name; }
  // Prints "skimdex-cli <cmd>: <message>" and the usage line; returns 2.
  int usageError(const std::string& message) const;
  // Prints the command's help (help.h) to out; returns 0.
  int printHelp() const;

 private:
  bool parseWith(const std::vector<std::string>& valueOptions, const std::vector<std::string>& flags);

  const Args& args_;
  const Command& cmd_;
  Io& io_;
  std::vector<std::pair<std::string, std::string>> values_;
  std::vector<std::string> flags_;
  std::vector<std::string> operands_;
  bool help_ = false;
};

// "skimdex-cli <cmd>: <message>" on err; returns 2.
int fail(Io& io, const char* cmd, const std::string& message);

// fail() for an index file that could not be read, with how to make one.
int failToRead(Io& io, const char* cmd, const std::string& path, const Error& why);

// The index file: --index FILE, or the data directory's index file.
std::string indexPathOption(const ArgParser& p, Io& io);

// The folders to index: the operands made absolute, or without any the
// configured folders.
std::vector<std::string> foldersOperandsOrConfig(const ArgParser& p, Io& io);
// The stored pinyin setting (off when there is none).
bool storedPinyin(Io& io);

// A rule as given on the command line: one with a path separator is a folder
// and is made absolute against the current folder ("./build"); a name
// pattern stays as it is. The stored and matched form (exclusions.h).
std::string exclusionArgument(PathStyle style, const std::string& rule);

// The exclusion rules of a scan: the stored ones, then those of `--exclude`
// (which `p` must have parsed as a value option). A stored rule that does
// not parse is said on err and left out; a bad `--exclude` is a usage error
// (false, reported).
bool exclusionsForScan(const ArgParser& p, Io& io, Exclusions& out);

// --style posix|windows into style (left as it is without the option); false
// after reporting a usage error.
bool pathStyleOption(const ArgParser& p, PathStyle& style);

// Writes s as a JSON string literal (base/json.h).
void writeJsonString(std::ostream& out, std::string_view s);

// The JSON literal of a name cannot tell bytes that are not UTF-8 from
// U+FFFD. When s is not valid UTF-8, writes `,"<member>":"<base64 of s>"` so
// the raw bytes can be recovered; otherwise nothing.
void writeJsonRawBytes(std::ostream& out, const char* member, std::string_view s);

// How a command prints the names it lists, one record each. With -0 or
// --print0 a record ends with a NUL and names are the raw bytes (for
// xargs -0 and the like). Otherwise it ends with a line break and, only when
// out is a terminal, a name's control characters (C0, DEL, C1) and bytes that
// are not UTF-8 are shown as \t \n \r or \xHH per byte, so a name can
// neither split a line nor drive the terminal. Output to a pipe or file
// without -0 is the raw bytes.
struct NamePrinter {
  bool print0 = false;
  bool escape = false;
  std::string show(std::string_view name) const;
  char end() const { return print0 ? '\0' : '\n'; }
};
// The flag "--print0" (short "-0") must be among those the command parsed.
NamePrinter namePrinter(const ArgParser& p, const Io& io);

}  // namespace skimdex::cli
