// skimdex-cli completions bash|zsh|fish: the shell completion script, made
// from the command table so that it offers what each command reads. The
// build writes one per shell into the package; it is left out of the list of
// commands, being for the build and for people wiring up a shell by hand.
//
// An option's value completes as one of its choices ("on|off"), as a file
// name for FILE and LISTING, and as nothing else otherwise; operands complete
// as the command's verbs when it has them, else as file names.
#include <iostream>
#include <string>
#include <string_view>

#include "cli/cli.h"

namespace skimdex::cli {
namespace {

// Writes a completion script to standard output by walking the command table at run time, so a new
// command or option shows up with no edit here. The run function picks the bash, zsh or fish
// writer from its single operand. Each writer goes through the commands that are not hidden, sorts
// every option by the kind of value it takes, and turns that into the shell's own syntax. The
// helpers for joining words and escaping quotes are shared between the writers; what differs is
// how each shell is told about files, choices and verbs.
int run(const Args& args, Io& io);
const Command kCompletions{"completions",
                           "completions bash|zsh|fish",
                           "print a shell completion script",
                           "Prints the completion script of skimdex-cli for the shell.",
                           {},
                           {{"Complete skimdex-cli in this bash", "source <(skimdex-cli completions bash)"}},
                           run,
                           {"bash", "zsh", "fish"},
                           true};
// Must stay below kCompletions: within one source file, globals are set up from top to bottom, so
// the command is complete by the time it is registered.
const Registrar reg(kCompletions);

enum class ValueKind { none, file, choices, other };

// Sorts an option by the text of its value placeholder alone, so a new placeholder that stands for
// a file has to be added here or it falls into other.
ValueKind kindOf(const Option& o) {
  // The null test comes first because a string_view cannot be made from a null pointer.
  if (!o.value) return ValueKind::none;
  const std::string_view v = o.value;
  // A bar anywhere means choices: posix|windows is choices, LISTING is file, RULE is other.
  if (v.find('|') != std::string_view::npos) return ValueKind::choices;
  return v == "FILE" || v == "LISTING" ? ValueKind::file : ValueKind::other;
}

// "on|off" -> "on off"
std::string choiceWords(const Option& o) {
  // The value must not be null here; the writers call this only once kindOf has answered choices.
  std::string words = o.value;
  for (char& c : words)
    if (c == '|') c = ' ';
  return words;
}

// Puts spaces between the words only, none at the end: bash, zsh, fish gives "bash zsh fish", and
// an empty list gives an empty string.
std::string joined(const std::vector<const char*>& words) {
  std::string out;
  for (const char* w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Every spelling a command's options have, -h and --help included.
std::string optionWords(const Command& c) {
  // Each spelling brings its own trailing space, which also parts the last one from the fixed help
  // options: --print0 with alias -0 gives "--print0 -0 -h --help".
  std::string out;
  for (const Option& o : c.options) {
    out += std::string(o.name) + " ";
    if (o.alias) out += std::string(o.alias) + " ";
  }
  return out + "-h --help";
}

// Hands out pointers rather than copies, so the table that commands() returns has to outlive the
// loops that use them.
std::vector<const Command*> listed() {
  std::vector<const Command*> out;
  for (const Command& c : commands())
    if (!c.hidden) out.push_back(&c);
  return out;
}

// Inside single quotes: ' becomes '\'' (bash, zsh); fish takes \'.
std::string quoted(std::string_view s, std::string_view quoteEscape) {
  std::string out;
  for (char c : s) {
    if (c == '\'') out += quoteEscape;
    else out += c;
  }
  return out;
}

// Names, choices and verbs go into single-quoted shell words without passing through quoted(), so
// none of them may hold a single quote. Descriptions are not written at all, since compgen takes
// bare words.
void bash(std::ostream& out) {
  out << "# bash completion for skimdex-cli (made by skimdex-cli completions bash)\n"
         "_skimdex_cli() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} words=\n"
         "  COMPREPLY=()\n"
         "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
         "    words='";
  // The space after each name also separates the last one from -h in the text that follows.
  for (const Command* c : listed()) out << c->name << ' ';
  out << "-h --help -V --version'\n"
         "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  local verbs= operands=0 i\n"
         "  for ((i = 2; i < COMP_CWORD; i++)); do [[ ${COMP_WORDS[i]} != -* ]] && operands=$((operands + 1)); done\n"
         "  case ${COMP_WORDS[1]} in\n";
  // One case arm per command. It first looks at the previous word, in case the cursor is on an
  // option's value, and otherwise sets the words that the code after the case chooses from.
  for (const Command* c : listed()) {
    out << "    " << c->name << ")\n      case $prev in\n";
    for (const Option& o : c->options) {
      const ValueKind kind = kindOf(o);
      // A plain flag gets no arm, since the word after it is an ordinary one.
      if (kind == ValueKind::none) continue;
      out << "        " << o.name << ") ";
      if (kind == ValueKind::choices) out << "COMPREPLY=($(compgen -W '" << choiceWords(o) << "' -- \"$cur\")); ";
      else if (kind == ValueKind::file) out << "COMPREPLY=($(compgen -f -- \"$cur\")); ";
      // Returning from every arm keeps option names and verbs from being offered where a value
      // belongs.
      out << "return ;;\n";
    }
    out << "      esac\n      words='" << optionWords(*c) << "'\n";
    // Without this line verbs stays empty, as declared at the top of the script, and the -n test
    // below skips the verb branch.
    if (!c->verbs.empty()) out << "      verbs='" << joined(c->verbs) << "'\n";
    out << "      ;;\n";
  }
  // Verbs are offered for the first operand only: at "folders exclude" plus a new word, the loop
  // has counted exclude, operands is 1, and COMPREPLY stays empty. The -o default setting then
  // lets bash complete file names.
  out << "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "  elif [ -n \"$verbs\" ] && [ \"$operands\" -eq 0 ]; then\n"
         "    COMPREPLY=($(compgen -W \"$verbs\" -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o default -F _skimdex_cli skimdex-cli\n";
}

// A description inside a zsh _arguments spec: [ ] : and \ are its syntax.
std::string zshText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  // The order matters: quoted() adds a backslash of its own for each quote, and escaping after it
  // would double that backslash and break the shell quoting.
  return quoted(out, "'\\''");
}

void zsh(std::ostream& out) {
  out << "#compdef skimdex-cli\n"
         "# zsh completion for skimdex-cli (made by skimdex-cli completions zsh)\n"
         "_skimdex-cli() {\n"
         "  local -a commands\n"
         "  commands=(\n";
  // _describe splits each item at the colon into name and description, so a command name must not
  // hold one.
  for (const Command* c : listed()) out << "    '" << c->name << ':' << quoted(c->about, "'\\''") << "'\n";
  // Word 2 is the command itself. Past it, the shift and the lowered CURRENT make the command look
  // like word 1, so that _arguments counts operands from the one after it.
  out << "  )\n"
         "  if (( CURRENT == 2 )); then\n"
         "    _describe -t commands 'skimdex-cli command' commands\n"
         "    return\n"
         "  fi\n"
         "  local cmd=$words[2]\n"
         "  shift words\n"
         "  (( CURRENT-- ))\n"
         "  case $cmd in\n";
  for (const Command* c : listed()) {
    out << "    " << c->name << ")\n      _arguments -s";
    for (const Option& o : c->options) {
      std::string action;
      switch (kindOf(o)) {
        case ValueKind::none: break;
        case ValueKind::file: action = std::string(":") + o.value + ":_files"; break;
        case ValueKind::choices: action = std::string(":") + o.value + ":(" + choiceWords(o) + ")"; break;
        // A single space as the action tells _arguments that a value is required but that there is
        // nothing to offer for it.
        case ValueKind::other: action = std::string(":") + o.value + ": "; break;
      }
      std::string spec = "[";
      spec += zshText(o.help);
      spec += ']';
      spec += action;
      // The braces stand outside the quotes so that zsh expands them into one spec per spelling,
      // as in '(-0 --print0)'{-0,--print0}'[...]'. The list in parentheses stops one spelling
      // being offered once the other is there.
      if (o.alias)
        out << " \\\n        '(" << o.alias << ' ' << o.name << ")'{" << o.alias << ',' << o.name << "}'" << spec
            << "'";
      else out << " \\\n        '" << o.name << spec << "'";
    }
    // The list (- *) drops all other options and operands once help is on the line. Each spec
    // writes the line continuation before itself, so the last one needs none after it.
    out << " \\\n        '(- *)'{-h,--help}'[Print this help]'";
    if (!c->verbs.empty()) out << " \\\n        '1:action:(" << joined(c->verbs) << ")'";
    out << " \\\n        '*:argument:_files'\n      ;;\n";
  }
  out << "  esac\n"
         "}\n"
         "_skimdex-cli \"$@\"\n";
}

void fish(std::ostream& out) {
  out << "# fish completion for skimdex-cli (made by skimdex-cli completions fish)\n"
         "complete -c skimdex-cli -n __fish_use_subcommand -s h -l help -d 'Print this help'\n"
         "complete -c skimdex-cli -n __fish_use_subcommand -s V -l version -d 'Print the version'\n";
  for (const Command* c : listed()) {
    out << "complete -c skimdex-cli -n __fish_use_subcommand -f -a " << c->name << " -d '" << quoted(c->about, "\\'")
        << "'\n";
    // Holds once the command's name is on the line, which limits the options and verbs below to
    // that command.
    const std::string when = std::string(" -n '__fish_seen_subcommand_from ") + c->name + "'";
    for (const Option& o : c->options) {
      // fish wants names without dashes, so this skips two characters of the name and one of the
      // alias: --print0 becomes print0 and -0 becomes 0. Names must therefore start with two
      // dashes, and an alias must be one dash and one character.
      out << "complete -c skimdex-cli" << when << " -l " << (o.name + 2);
      if (o.alias) out << " -s " << (o.alias + 1);
      switch (kindOf(o)) {
        case ValueKind::none: break;
        // -r makes the value required and -F asks for file names; -x in the other cases means
        // required with no file names.
        case ValueKind::file: out << " -r -F"; break;
        case ValueKind::choices: out << " -x -a '" << choiceWords(o) << "'"; break;
        case ValueKind::other: out << " -x"; break;
      }
      out << " -d '" << quoted(o.help, "\\'") << "'\n";
    }
    out << "complete -c skimdex-cli" << when << " -s h -l help -d 'Print this help'\n";
    if (!c->verbs.empty()) out << "complete -c skimdex-cli" << when << " -f -a '" << joined(c->verbs) << "'\n";
  }
}

int run(const Args& args, Io& io) {
  ArgParser p(args, kCompletions, io);
  if (!p.parse()) return 2;
  if (p.helpRequested()) return p.printHelp();
  if (p.operands().size() != 1) return p.usageError("name one shell: bash, zsh or fish");
  const std::string& shell = p.operands()[0];
  // The match is exact, so "Bash" is refused. Nothing reaches the output before a shell has
  // matched.
  if (shell == "bash") bash(io.out);
  else if (shell == "zsh") zsh(io.out);
  else if (shell == "fish") fish(io.out);
  else return p.usageError("no completions for " + shell + "; bash, zsh or fish");
  return 0;
}

}  // namespace
}  // namespace skimdex::cli
