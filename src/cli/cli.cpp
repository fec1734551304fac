/*
 * Holds the table of commands and what the commands share: reading options, reporting errors, and
 * turning options and the stored configuration into an index path, folders and exclusion rules.
 * Commands enter the table during static initialisation, before main looks them up. A command
 * builds an ArgParser over its own table entry, calls parse once, and then queries it; the helpers
 * here take that parsed object, so they need parse to have succeeded. Failures are written to err
 * and come back as status 2 or as false.
 */
#include "cli/cli.h"

#include <algorithm>
#include <iostream>

#include "base/json.h"
#include "base/utf8.h"
#include "cli/help.h"
#include "cli/paths_arg.h"
#include "settings/config.h"

namespace skimdex::cli {

namespace {
std::vector<Command>& registry() {
  // Built on first use, so a Registrar in another source file can run before this file's own
  // statics are initialised.
  static std::vector<Command> r;
  return r;
}
}  // namespace

Registrar::Registrar(const Command& c) {
  auto& r = registry();
  r.push_back(c);
  // Sorted after each insertion, so the order does not depend on which source file is initialised
  // first. The string_view makes this compare the text; two bare const char* would compare
  // addresses.
  std::sort(r.begin(), r.end(), [](const Command& a, const Command& b) { return std::string_view(a.name) < b.name; });
}

const std::vector<Command>& commands() { return registry(); }

ArgParser::ArgParser(const Args& args, const Command& cmd, Io& io) : args_(args), cmd_(cmd), io_(io) {}

namespace {
// The spellings of the table's options that take a value and of its flags.
std::pair<std::vector<std::string>, std::vector<std::string>> tableOptions(const Command& cmd) {
  std::vector<std::string> values, flags;
  for (const Option& o : cmd.options) {
    // Whether an option names a value alone decides if the scan consumes the argument after it.
    auto& into = o.value ? values : flags;
    into.push_back(o.name);
    if (o.alias) into.push_back(o.alias);
  }
  return {values, flags};
}

}  // namespace

bool ArgParser::parse() {
  const auto [values, flags] = tableOptions(cmd_);
  if (!parseWith(values, flags)) return false;
  // A short spelling counts as its long name, so a command asks for one.
  const auto longName = [this](std::string& name) {
    for (const Option& o : cmd_.options)
      if (o.alias && name == o.alias) name = o.name;
  };
  // Renaming waits until the scan is over, because the scan matches the spelling as typed. After
  // it, "-0" is stored as "--print0", the name namePrinter asks for.
  for (auto& v : values_) longName(v.first);
  for (auto& f : flags_) longName(f);
  return true;
}

bool ArgParser::parseWith(const std::vector<std::string>& valueOptions, const std::vector<std::string>& flags) {
  auto has = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  bool optionsDone = false;
  for (size_t i = 0; i < args_.size(); ++i) {
    const std::string& a = args_[i];
    // A lone "-" and an empty argument are operands. An operand does not end the options: in "a
    // --index f" the option is still read.
    if (optionsDone || a.size() < 2 || a[0] != '-') {
      operands_.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    // Help does not stop the scan, so a bad option after it still makes parse fail.
    if (a == "--help" || a == "-h") {
      help_ = true;
      continue;
    }
    std::string name = a, inlineValue;
    bool hasInline = false;
    // Only long options are split, and at the first '=': "--index=a=b" gives the value "a=b".
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      inlineValue = a.substr(eq + 1);
      hasInline = true;
    }
    if (has(valueOptions, name)) {
      if (!hasInline) {
        if (i + 1 >= args_.size()) {
          usageError(name + " needs a value");
          return false;
        }
        // The next argument is taken whatever it looks like, even "--" or another option's name,
        // and is skipped by the loop.
        inlineValue = args_[++i];
      }
      values_.emplace_back(name, inlineValue);
    } else if (has(flags, name) && !hasInline) {
      // A flag given a value, as in "--json=1", falls through to the unknown-option error.
      flags_.push_back(name);
    } else {
      usageError("unknown option " + a);
      return false;
    }
  }
  return true;
}

std::optional<std::string> ArgParser::value(const std::string& name) const {
  std::optional<std::string> v;
  for (const auto& [k, val] : values_)
    if (k == name) v = val;  // the last one given wins
  return v;
}

std::vector<std::string> ArgParser::values(const std::string& name) const {
  std::vector<std::string> all;
  for (const auto& [k, val] : values_)
    if (k == name) all.push_back(val);
  return all;
}

bool ArgParser::flag(const std::string& name) const {
  return std::find(flags_.begin(), flags_.end(), name) != flags_.end();
}

bool pathStyleOption(const ArgParser& p, PathStyle& style) {
  const auto s = p.value("--style");
  if (!s) return true;
  if (*s == "posix") {
    style = PathStyle::posix;
  } else if (*s == "windows") {
    style = PathStyle::windows;
  } else {
    p.usageError("--style takes posix or windows");
    return false;
  }
  return true;
}

// The fixed status lets a command report and leave in one statement, `return p.usageError(...)`.
int ArgParser::usageError(const std::string& message) const {
  io_.err << "skimdex-cli " << cmd_.name << ": " << message << "\nUsage: skimdex-cli " << cmd_.usage
          << "\n(see skimdex-cli " << cmd_.name << " --help)\n";
  return 2;
}

int ArgParser::printHelp() const {
  io_.out << commandHelp(cmd_, io_.columns);
  return 0;
}

int fail(Io& io, const char* cmd, const std::string& message) {
  io.err << "skimdex-cli " << cmd << ": " << message << "\n";
  return 2;
}

int failToRead(Io& io, const char* cmd, const std::string& path, const Error& why) {
  return fail(io, cmd,
              "cannot read the index " + path + ": " + why.text + "\n(build one with: skimdex-cli scan [FOLDER...])");
}

std::string indexPathOption(const ArgParser& p, Io& io) {
  // An empty value, as from "--index=", still counts as given and does not fall back to the
  // default path.
  if (auto v = p.value("--index")) return *v;
  return indexPath(Host{io.fs, io.env});
}

std::vector<std::string> foldersOperandsOrConfig(const ArgParser& p, Io& io) {
  if (p.operands().empty()) return loadConfig(Host{io.fs, io.env}).Folders.value_or(std::vector<std::string>{});
  std::vector<std::string> folders;
  // Operands follow the style of the file system in use, which need not be PathStyle::native.
  for (const auto& f : p.operands()) folders.push_back(absolutePath(io.fs.style(), f));
  return folders;
}

bool storedPinyin(Io& io) { return loadConfig(Host{io.fs, io.env}).Pinyin; }

std::string exclusionArgument(PathStyle style, const std::string& rule) {
  // One separator anywhere is enough: "*.tmp" stays a pattern, while "build/out" becomes an
  // absolute path.
  const bool path = std::any_of(rule.begin(), rule.end(), [&](char c) { return paths::isSeparator(style, c); });
  return path ? absolutePath(style, rule) : rule;
}

bool exclusionsForScan(const ArgParser& p, Io& io, Exclusions& out) {
  const PathStyle style = io.fs.style();
  std::vector<std::string> rules = loadConfig(Host{io.fs, io.env}).Exclusions;
  // The stored rules are tried on their own first, only to collect the refused ones, so the
  // warnings name stored rules and never those of the command line.
  std::vector<Error> refused;
  (void)Exclusions(style, rules, &refused);
  for (const Error& e : refused)
    io.err << "skimdex-cli " << p.commandName() << ": ignoring the stored " << e.text << "\n";
  for (const std::string& given : p.values("--exclude")) {
    const std::string rule = exclusionArgument(style, given);
    // Parsed in the form it will be stored in, after being made absolute. On a bad rule the
    // function returns before `out` is assigned, so the caller's value is unchanged.
    if (auto parsed = parseExclusionRule(style, rule); !parsed) {
      p.usageError("--exclude: " + parsed.error().text);
      return false;
    }
    rules.push_back(rule);
  }
  // Built again from both lists. Nothing collects errors this time, as the refused stored rules
  // have been reported and the given ones have parsed.
  out = Exclusions(style, rules);
  return true;
}

void writeJsonString(std::ostream& out, std::string_view s) { out << json::quoted(s); }

void writeJsonRawBytes(std::ostream& out, const char* member, std::string_view s) {
  // The text written below starts with a comma, so a member must already stand before it in the
  // JSON object.
  if (utf8::isValid(s)) return;
  out << ",\"" << member << "\":\"" << json::base64(s) << '"';
}

std::string NamePrinter::show(std::string_view name) const {
  if (!escape) return std::string(name);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  auto hexBytes = [&](size_t at, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      const auto b = static_cast<unsigned char>(name[at + k]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  };
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (c == '\t') out += "\\t";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c < 0x20 || c == 0x7F) hexBytes(i, 1);
      else out += char(c);
      ++i;
      continue;
    }
    // A bad byte has length 1 and gives one escape, 0xFF as \xff. A valid U+0085 is two bytes and
    // gives \xc2\x85.
    const utf8::Decoded d = utf8::decode(name, i);
    // C1 controls (U+0080..U+009F) include CSI, which some terminals obey.
    if (!d.valid || d.cp < 0xA0) hexBytes(i, d.len);
    else out.append(name.substr(i, d.len));
    i += d.len;
  }
  return out;
}

NamePrinter namePrinter(const ArgParser& p, const Io& io) {
  NamePrinter np;
  np.print0 = p.flag("--print0");
  // Raw output wins over the terminal: with --print0 names are left unescaped even on a screen,
  // since the reader splits at NUL.
  np.escape = !np.print0 && io.outIsTerminal;
  return np;
}

}  // namespace skimdex::cli
