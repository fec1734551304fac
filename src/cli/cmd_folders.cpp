// skimdex-cli folders: shows or edits the configured folders, as the folder
// settings dialog does (load the settings, change the list, save them).
#include <algorithm>
#include <iostream>

#include "cli/cli.h"
#include "cli/paths_arg.h"
#include "settings/config.h"

namespace skimdex::cli {
namespace {

int run(const Args& args, Io& io);
const Command kFolders{"folders", "folders [list [--json] | add PATH... | remove PATH... | reset]",
                       "Shows or edits the folders that scan indexes by default (reset stores an empty list, so "
                       "the default folders apply again).",
                       run};
const Registrar reg(kFolders);

int run(const Args& args, Io& io) {
  ArgParser p(args, kFolders, io);
  if (!p.parse({}, {"--json"})) return 2;
  if (p.helpRequested()) return p.printHelp();
  std::vector<std::string> ops = p.operands();
  const std::string verb = ops.empty() ? "list" : ops[0];
  if (!ops.empty()) ops.erase(ops.begin());
  if (p.flag("--json") && verb != "list") return p.usageError("--json goes with list");
  const Host host{io.fs, io.env};
  Config cfg = loadConfig(host);

  if (verb == "list") {
    if (!ops.empty()) return p.usageError("list takes no paths");
    if (p.flag("--json")) {
      io.out << "{\"folders\":";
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
      io.out << ",\"alwaysOnTop\":" << (cfg.AlwaysOnTop ? "true" : "false") << "}\n";
    } else if (cfg.Folders) {
      for (const auto& f : *cfg.Folders) io.out << f << "\n";
    }
    return 0;
  }

  std::vector<std::string> folders = cfg.Folders.value_or(std::vector<std::string>{});
  if (verb == "add") {
    if (ops.empty()) return p.usageError("add needs at least one PATH");
    for (const auto& op : ops) folders.push_back(absolutePath(io.fs.style(), op));
  } else if (verb == "remove") {
    if (ops.empty()) return p.usageError("remove needs at least one PATH");
    for (const auto& op : ops) {
      // Either the path as stored, or the absolute form `add` would have stored.
      const std::string abs = absolutePath(io.fs.style(), op);
      auto it = std::find(folders.begin(), folders.end(), op);
      if (it == folders.end()) it = std::find(folders.begin(), folders.end(), abs);
      if (it == folders.end()) return fail(io, "folders", "not a configured folder: " + op);
      folders.erase(it);
    }
  } else if (verb == "reset") {
    if (!ops.empty()) return p.usageError("reset takes no paths");
    folders.clear();
  } else {
    return p.usageError("unknown action " + verb);
  }
  cfg.Folders = folders;
  // The app ignores a failed save; here the user asked for it, so say so.
  if (Status st = saveConfig(host, cfg)) return fail(io, "folders", "the settings were not saved: " + st->text);
  for (const auto& f : folders) io.out << f << "\n";
  return 0;
}

}  // namespace
}  // namespace skimdex::cli
