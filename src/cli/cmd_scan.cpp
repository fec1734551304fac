// skimdex-cli scan: walks folders into a new index file.
#include <chrono>
#include <filesystem>
#include <iostream>

#include "cli/cli.h"
#include "cli/paths_arg.h"
#include "index/index_file.h"
#include "index/ntfs_table_fs.h"
#include "index/scanner.h"
#include "live/folder_access.h"
#include "search/format.h"
#include "serve/endpoint.h"

namespace skimdex::cli {
namespace {

// Indexes folders and replaces the index file only when that is sensible. Before scanning, it
// settles the exclusions, the folders and the target file, and refuses if no folder can be read or
// a running program answers for the file. The scan reads through a file system that can take
// listings from a volume's file table, or plainly walks the folders with --walk. The running
// program is asked after once more before the save, and the timings are printed last.
int run(const Args& args, Io& io);
const Command kScan{
    "scan",
    "scan [--index FILE] [--exclude RULE]... [--walk] [FOLDER...]",
    "index folders",
    "Scans the folders (default: the configured ones) and stores their index, leaving out what the stored "
    "exclusion rules name (folders exclude). When none of them can be read (missing, not a folder, not permitted), the "
    "index file is left as it is and the exit status is 2. An index file that a running program keeps (the desktop "
    "app, watch, serve) is refused "
    "with exit status 2, since that program would save its own index over it or go on serving the old one: use "
    "the app's rescan, stop the program first, or scan into another file with --index. A folder on an NTFS volume "
    "whose device this user can read (Windows: when run as administrator) is read from the volume's file table "
    "instead of being walked, with the same result; a line on stderr says which folders were.",
    {kIndexOption,
     {"--exclude", nullptr, "RULE", "Also leaves out what RULE names, for this run (may be repeated)"},
     {"--walk", nullptr, nullptr, "Walks every folder, never reading a file table"}},
    {{"Index the configured folders", "skimdex-cli scan"},
     {"Index two folders", "skimdex-cli scan ~/Documents ~/Downloads"},
     {"Index a folder, leaving out disc images", "skimdex-cli scan --exclude '*.iso' ~/Downloads"}},
    run};
const Registrar reg(kScan);

// Asked before the scan and again before the save, since a program may
// start meanwhile; a server that answers holds the file.
bool keptByAnother(Io& io, const std::string& indexFile) {
  // The path is made absolute first, so that a relative --index asks after the same name as its
  // full form. Any failure to connect counts as nobody keeping the file.
  return serve::connectTo(io.env, absolutePath(io.fs.style(), indexFile)).ok();
}

int refuseKept(Io& io, const std::string& indexFile) {
  // Shared by the check before the scan and the one after it, so both give the same message and
  // exit status.
  return fail(io, "scan",
              indexFile +
                  " is kept by a running program (the desktop app, skimdex-cli watch or serve) that would "
                  "save its own index over it or go on serving the old one; the index is unchanged. Use the "
                  "app's 重新索引, stop that program first, or scan into another file with --index");
}

// Folders on NTFS volumes are read from their file tables where possible;
// one line each says which were, or why not.
FileIndex scanWithTables(Io& io, const std::vector<std::string>& folders, const std::function<void(int64_t)>& progress,
                         const Exclusions& exclusions) {
  // Wraps the ordinary file system and is told the folders up front, so that by the loop below it
  // can say for each whether a table is used.
  TableFileSystem fs(io.fs, realVolumes(), folders);
  // A single walked folder turns this false for the whole scan: with one folder from a table and
  // one walked, the call at the end passes 0, not 1.
  bool allFromTables = true;
  for (const TableFolder& f : fs.folders()) {
    allFromTables = allFromTables && f.fromTable;
    // A folder that is walked with no reason recorded gets no line at all.
    if (f.fromTable)
      io.err << "scan: " << f.folder << ": read from the file table of " << f.device << " ("
             << formatCount(int64_t(f.records)) << " records)\n";
    else if (!f.reason.empty()) io.err << "scan: " << f.folder << ": walked, since " << f.reason << "\n";
  }
  // Listings from memory gain nothing from helper threads listing ahead;
  // handing them over costs more than making them.
  return scanFolders(fs, folders, progress, exclusions, allFromTables ? 1 : 0);
}

int run(const Args& args, Io& io) {
  ArgParser p(args, kScan, io);
  if (!p.parse()) return 2;
  if (p.helpRequested()) return p.printHelp();
  Exclusions exclusions;
  // Takes in the exclusions before any folder is touched, so a bad rule ends the command with no
  // scan done.
  if (!exclusionsForScan(p, io, exclusions)) return 2;
  const std::vector<std::string> folders = foldersOperandsOrConfig(p, io);
  const std::string indexFile = indexPathOption(p, io);
  // A mistyped folder or an unmounted drive would otherwise replace a good
  // index with an empty one.
  if (const std::vector<std::string> unread = unreadableFolders(io.fs, folders); unread.size() == folders.size())
    return fail(io, "scan",
                "none of the folders can be read (" + folderReadable(io.fs, unread.front()).error().text +
                    "); the index is unchanged");
  // Asked here so that a refusal comes before a long scan rather than after it.
  if (keptByAnother(io, indexFile)) return refuseKept(io, indexFile);

  // A steady clock, so that a change of the system time during the scan cannot distort the
  // durations.
  const auto start = std::chrono::steady_clock::now();
  auto progress = [&](int64_t n) {
    // The carriage return writes each count over the last one, and the flush is needed because no
    // newline follows. Off a terminal nothing is printed, which keeps logs free of these lines.
    if (io.errIsTerminal) io.err << "\rscanning… " << formatCount(n) << " items" << std::flush;
  };
  // With --walk the scan goes straight to the real file system, so no file table is opened and no
  // lines about tables appear.
  FileIndex idx = p.flag("--walk") ? scanFolders(io.fs, folders, progress, exclusions)
                                   : scanWithTables(io, folders, progress, exclusions);
  // Ends the progress line, so that later messages do not start in the middle of it.
  if (io.errIsTerminal) io.err << "\n";
  const auto scanned = std::chrono::steady_clock::now();
  // A refusal here throws the finished scan away and leaves the index file as it was.
  if (keptByAnother(io, indexFile)) return refuseKept(io, indexFile);
  if (Status st = saveIndex(io.fs, idx, indexFile); !st.ok()) return fail(io, "scan", st.error().text);
  // The save time runs from the end of the scan, so it also covers the second question to a
  // running program.
  const auto saved = std::chrono::steady_clock::now();
  using ms = std::chrono::milliseconds;
  // The casts cut off fractions, so a save of 1.9 ms shows as 1 ms.
  io.out << "indexed " << formatCount(int64_t(idx.entryCount())) << " items in "
         << formatCount(int64_t(idx.Dirs().size())) << " folders from " << folders.size() << " root"
         << (folders.size() == 1 ? "" : "s") << " (scan " << std::chrono::duration_cast<ms>(scanned - start).count()
         << " ms, save " << std::chrono::duration_cast<ms>(saved - scanned).count() << " ms)\n"
         << "saved to " << indexFile << "\n";
  return 0;
}

}  // namespace
}  // namespace skimdex::cli
