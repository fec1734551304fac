// skimdex-cli folders: shows or edits the configured folders and the
// exclusion rules, as the folder settings dialog does (load the settings,
// change a list, save them).
#include <algorithm>
#include <iostream>

#include "cli/cli.h"
#include "cli/paths_arg.h"
#include "settings/config.h"

namespace skimdex::cli {
namespace {

// Edits two lists in the stored settings, the folders and the exclusion rules, through one
// command. The run function loads the settings, takes the first operand as the action and hands
// everything after exclude to runExclude, which reads an action of its own in the same way.
// Listing only prints. An edit changes a copy in memory, saves it once after all operands have
// been accepted, and then prints the resulting list, so a bad operand halfway through leaves the
// stored settings as they were.
int run(const Args& args, Io& io);
// The action words at the end are what shell completion offers, so they need to match the actions
// that run accepts.
const Command kFolders{
    "folders",
    "folders [list [--json] | add PATH... | remove PATH... | reset | exclude [list [--json] | add RULE... | "
    "remove RULE...]]",
    "show or edit the indexed folders and exclusion rules",
    "Shows or edits the folders that scan indexes by default (add made absolute, a folder already listed kept "
    "once; reset stores an empty list, so the default folders apply again), and the exclusion rules every scan "
    "applies: a name or a pattern with * and ? matched against "
    "each item's name in any case (node_modules, .git, *.tmp), or a folder path, excluded with everything below it "
    "(a rule with a separator is a path, made absolute).",
    {{"--json", nullptr, nullptr, "Prints the list as JSON"}},
    {{"Index a folder from now on", "skimdex-cli folders add ~/Projects"},
     {"Never index these", "skimdex-cli folders exclude add node_modules .git '*.tmp' ~/Projects/build"},
     {"The configured folders, for a script", "skimdex-cli folders list --json"}},
    run,
    {"list", "add", "remove", "reset", "exclude"}};

// `folders exclude ...`: the rules as stored, one a line (or a JSON array).
int runExclude(ArgParser& p, std::vector<std::string> ops, Io& io, const Host& host, Config cfg) {
  // The settings came in by value, so the edits below touch this function's own copy until
  // saveConfig.
  const PathStyle style = io.fs.style();
  // Copied out before the erase below removes it from the operands. No action at all means list.
  const std::string verb = ops.empty() ? "list" : ops[0];
  if (!ops.empty()) ops.erase(ops.begin());
  if (p.flag("--json") && verb != "list") return p.usageError("--json goes with list");
  // A reference, so that changes to the rules are part of the settings saved at the end.
  std::vector<std::string>& rules = cfg.Exclusions;
  // Where a rule is listed: as stored, or in any spelling that parses the same.
  auto find = [&](const std::string& rule) {
    // The exact text is tried first, so a stored rule that does not parse can still be found and
    // removed.
    auto it = std::find(rules.begin(), rules.end(), rule);
    if (it != rules.end()) return it;
    const auto parsed = parseExclusionRule(style, rule);
    // A rule that does not parse has nothing to compare by meaning, so it counts as not found.
    if (!parsed) return rules.end();
    return std::find_if(rules.begin(), rules.end(), [&](const std::string& have) {
      const auto known = parseExclusionRule(style, have);
      // Stored rules that do not parse are passed over here rather than ending the search.
      return known && *known == *parsed;
    });
  };
  if (verb == "list") {
    if (!ops.empty()) return p.usageError("exclude list takes no rules");
    if (p.flag("--json")) {
      io.out << "{\"exclusions\":[";
      for (size_t i = 0; i < rules.size(); ++i) {
        if (i) io.out << ',';
        writeJsonString(io.out, rules[i]);
      }
      io.out << "]}\n";
    } else {
      for (const auto& r : rules) io.out << r << "\n";
    }
    return 0;
  }
  if (verb == "add") {
    if (ops.empty()) return p.usageError("exclude add needs at least one RULE");
    for (const auto& op : ops) {
      // Brought into its stored form before the check, so that what is checked and compared is
      // what gets saved.
      const std::string rule = exclusionArgument(style, op);
      // Returns before anything is saved: if the third of three rules is bad, the first two are
      // not stored either.
      if (auto parsed = parseExclusionRule(style, rule); !parsed) return fail(io, "folders", parsed.error().text);
      // The search sees rules added earlier in the same command too, so "exclude add .git .git"
      // stores one.
      if (find(rule) == rules.end()) rules.push_back(rule);  // a repeat is already there
    }
  } else if (verb == "remove") {
    if (ops.empty()) return p.usageError("exclude remove needs at least one RULE");
    for (const auto& op : ops) {
      // As stored, or the form `exclude add` would have stored.
      auto it = find(op);
      // The second try covers a path typed relative to the current folder, whose stored form is
      // absolute.
      if (it == rules.end()) it = find(exclusionArgument(style, op));
      if (it == rules.end()) return fail(io, "folders", "not an exclusion rule: " + op);
      rules.erase(it);
    }
  } else {
    return p.usageError("unknown action exclude " + verb);
  }
  // Reached by add and remove only, since list has returned above and an unknown action is
  // refused.
  if (Status st = saveConfig(host, cfg); !st.ok())
    return fail(io, "folders", "the settings were not saved: " + st.error().text);
  for (const auto& r : rules) io.out << r << "\n";
  return 0;
}

const Registrar reg(kFolders);

int run(const Args& args, Io& io) {
  ArgParser p(args, kFolders, io);
  if (!p.parse()) return 2;
  if (p.helpRequested()) return p.printHelp();
  std::vector<std::string> ops = p.operands();
  // With no operands the action is list, so "folders --json" works without naming it.
  const std::string verb = ops.empty() ? "list" : ops[0];
  if (!ops.empty()) ops.erase(ops.begin());
  // Lets exclude through because its own action is not known yet; runExclude makes the same test
  // on that one.
  if (p.flag("--json") && verb != "list" && verb != "exclude") return p.usageError("--json goes with list");
  const Host host{io.fs, io.env};
  Config cfg = loadConfig(host);
  // The word exclude is already gone from ops: "folders exclude add .git" arrives as add, .git,
  // and runExclude strips add in turn.
  if (verb == "exclude") return runExclude(p, std::move(ops), io, host, std::move(cfg));

  if (verb == "list") {
    if (!ops.empty()) return p.usageError("list takes no paths");
    if (p.flag("--json")) {
      io.out << "{\"folders\":";
      // A list that was never set prints as null, and one emptied by reset prints as [], so a
      // script can tell them apart.
      if (!cfg.Folders) {
        io.out << "null";
      } else {
        io.out << '[';
        for (size_t i = 0; i < cfg.Folders->size(); ++i) {
          if (i) io.out << ',';
          writeJsonString(io.out, (*cfg.Folders)[i]);
        }
        io.out << ']';
      }
      io.out << ",\"alwaysOnTop\":" << (cfg.AlwaysOnTop ? "true" : "false");
      // Like the settings file: present only when there are rules.
      if (!cfg.Exclusions.empty()) {
        io.out << ",\"exclusions\":[";
        for (size_t i = 0; i < cfg.Exclusions.size(); ++i) {
          if (i) io.out << ',';
          writeJsonString(io.out, cfg.Exclusions[i]);
        }
        io.out << ']';
      }
      io.out << "}\n";
    } else if (cfg.Folders) {
      for (const auto& f : *cfg.Folders) io.out << f << "\n";
    }
    return 0;
  }

  // An unset list starts out empty here, so the first add stores just the paths given and not the
  // default folders.
  std::vector<std::string> folders = cfg.Folders.value_or(std::vector<std::string>{});
  if (verb == "add") {
    if (ops.empty()) return p.usageError("add needs at least one PATH");
    // A folder listed twice would be scanned twice, every entry below it twice.
    for (const auto& op : ops)
      if (std::string abs = absolutePath(io.fs.style(), op); std::ranges::find(folders, abs) == folders.end())
        folders.push_back(std::move(abs));
  } else if (verb == "remove") {
    if (ops.empty()) return p.usageError("remove needs at least one PATH");
    for (const auto& op : ops) {
      // Either the path as stored, or the absolute form `add` would have stored.
      const std::string abs = absolutePath(io.fs.style(), op);
      // The text as typed goes first, so an entry stored in another form can be removed by
      // repeating it exactly. Typed in /home/u, "docs" is looked for as docs and then as
      // /home/u/docs.
      auto it = std::find(folders.begin(), folders.end(), op);
      if (it == folders.end()) it = std::find(folders.begin(), folders.end(), abs);
      // Ends the command before the save, so folders already taken out by earlier operands stay
      // configured.
      if (it == folders.end()) return fail(io, "folders", "not a configured folder: " + op);
      folders.erase(it);
    }
  } else if (verb == "reset") {
    if (!ops.empty()) return p.usageError("reset takes no paths");
    folders.clear();
  } else {
    return p.usageError("unknown action " + verb);
  }
  // The list is set from here on even when it is empty, which is how reset stores an empty list
  // and not an unset one.
  cfg.Folders = folders;
  // The app ignores a failed save; here the user asked for it, so say so.
  if (Status st = saveConfig(host, cfg); !st.ok())
    return fail(io, "folders", "the settings were not saved: " + st.error().text);
  for (const auto& f : folders) io.out << f << "\n";
  return 0;
}

}  // namespace
}  // namespace skimdex::cli
