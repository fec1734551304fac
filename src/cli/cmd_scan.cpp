// skimdex-cli scan: walks folders into a new index file.
#include <chrono>
#include <filesystem>
#include <iostream>

#include "cli/cli.h"
#include "index/index_file.h"
#include "index/scanner.h"
#include "live/folder_access.h"
#include "search/format.h"

namespace skimdex::cli {
namespace {

int run(const Args& args, Io& io);
const Command kScan{"scan", "scan [--index FILE] [--exclude RULE]... [FOLDER...]",
                    "Scans the folders (default: the configured ones) and saves the index file. When none of them "
                    "can be read (missing, not a folder, not permitted), the index file is left as it is and the exit "
                    "status is 2. The stored exclusion rules "
                    "(folders exclude) apply, and each --exclude adds one for this run: a name or a pattern with * "
                    "and ? (node_modules, *.tmp), or a folder path (with a separator, made absolute).",
                    run};
const Registrar reg(kScan);

int run(const Args& args, Io& io) {
  ArgParser p(args, kScan, io);
  if (!p.parse({"--index", "--exclude"}, {})) return 2;
  if (p.helpRequested()) return p.printHelp();
  Exclusions exclusions;
  if (!exclusionsForScan(p, io, exclusions)) return 2;
  const std::vector<std::string> folders = foldersOperandsOrConfig(p, io);
  const std::string indexFile = indexPathOption(p, io);
  // A mistyped folder or an unmounted drive would otherwise replace a good
  // index with an empty one.
  if (const std::vector<std::string> unread = unreadableFolders(io.fs, folders); unread.size() == folders.size())
    return fail(io, "scan",
                "none of the folders can be read (" + folderReadable(io.fs, unread.front())->text +
                    "); the index is unchanged");

  const auto start = std::chrono::steady_clock::now();
  auto progress = [&](int64_t n) {
    if (io.errIsTerminal) io.err << "\rscanning… " << formatCount(n) << " items" << std::flush;
  };
  FileIndex idx = scanFolders(io.fs, folders, progress, exclusions);
  if (io.errIsTerminal) io.err << "\n";
  const auto scanned = std::chrono::steady_clock::now();
  if (Status st = saveIndex(io.fs, idx, indexFile)) return fail(io, "scan", st->text);
  const auto saved = std::chrono::steady_clock::now();
  using ms = std::chrono::milliseconds;
  io.out << "indexed " << formatCount(int64_t(idx.entryCount())) << " items in "
         << formatCount(int64_t(idx.Dirs().size())) << " folders from " << folders.size() << " root"
         << (folders.size() == 1 ? "" : "s") << " (scan " << std::chrono::duration_cast<ms>(scanned - start).count()
         << " ms, save " << std::chrono::duration_cast<ms>(saved - scanned).count() << " ms)\n"
         << "saved to " << indexFile << "\n";
  return 0;
}

}  // namespace
}  // namespace skimdex::cli
