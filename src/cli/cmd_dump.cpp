// skimdex-cli dump and info: what an index file holds.
#include <iostream>

#include "base/json.h"
#include "base/utf8.h"

#include "cli/cli.h"
#include "index/file_index.h"
#include "index/index_file.h"
#include "search/format.h"

namespace skimdex::cli {
namespace {

// Shows an index file in two ways: dump prints every folder and entry, as JSON or as tab-separated
// records, and info prints totals with a memory figure. Both check their arguments before reading
// the index, so a usage error costs no load. Dump gets a bare index through load, while info also
// builds the table of lowercase names, because its memory figure counts that table. Neither
// changes the index; a failure to read it ends in an error exit status.
int runDump(const Args& args, Io& io);
int runInfo(const Args& args, Io& io);
const Command kDump{
    "dump",
    "dump [--index FILE] [--json | -0]",
    "print the whole index",
    "Prints the whole index: its folders table, every entry and the build time, one record a line with "
    "tab-separated fields, the folder path or name last. On a terminal, control characters and bytes that are "
    "not UTF-8 in paths and names show as \\t \\n \\r or \\xHH.",
    {kIndexOption,
     {"--json", nullptr, nullptr,
      "Prints JSON: an entry whose Name is not UTF-8 also has \"NameBytes\", the raw name in base64, and when a "
      "folder path is not UTF-8, \"DirsBytes\" beside \"Dirs\" holds at the same index the raw path in base64 (null "
      "for paths that are UTF-8)"},
     {"--print0", "-0", nullptr,
      "Ends each record with a NUL and prints names as they are (a name's tabs still read right, being the last "
      "field)"}},
    {{"Every entry of the index, for a pager", "skimdex-cli dump | less"},
     {"The index as JSON, for a script", "skimdex-cli dump --json > index.json"}},
    runDump};
const Command kInfo{
    "info",
    "info [--index FILE]",
    "show what the index holds",
    "Prints the index's entry and folder counts, build time, file size and memory in use.",
    {kIndexOption},
    {{"What the index holds", "skimdex-cli info"}, {"What another index file holds", "skimdex-cli info --index I.gob"}},
    runInfo};
// Both registrars come after the commands they name, as globals in one file are set up in the
// order they are written.
const Registrar regDump(kDump);
const Registrar regInfo(kInfo);

// Loads the index named by the options, or prints why not.
std::optional<FileIndex> load(const ArgParser& p, Io& io, const char* cmd) {
  // The cmd argument only labels the error message, so that it names the command the user ran.
  const std::string path = indexPathOption(p, io);
  auto idx = loadIndex(io.fs, path);
  if (!idx) {
    // The status that failToRead returns is dropped here; the empty optional tells the caller,
    // which returns 2 itself.
    failToRead(io, cmd, path, idx.error());
    return std::nullopt;
  }
  // Moves the index out of the result instead of copying all its entries.
  return std::move(*idx);
}

int runDump(const Args& args, Io& io) {
  ArgParser p(args, kDump, io);
  if (!p.parse()) return 2;
  if (p.helpRequested()) return p.printHelp();
  if (!p.operands().empty()) return p.usageError("unexpected argument " + p.operands()[0]);
  const NamePrinter names = namePrinter(p, io);
  // print0 is known only after the name printer has been made, so this test has to follow it.
  if (names.print0 && p.flag("--json")) return p.usageError("--json and -0 do not go together");
  auto idx = load(p, io, "dump");
  if (!idx) return 2;
  auto& out = io.out;
  const auto dirs = idx->Dirs();
  const auto entries = idx->Entries();
  if (p.flag("--json")) {
    out << "{\"Dirs\":[";
    for (size_t i = 0; i < dirs.size(); ++i) {
      if (i) out << ',';
      writeJsonString(out, dirs[i]);
    }
    out << ']';
    bool allUtf8 = true;
    // Stops at the first path that is not UTF-8. One is enough to call for DirsBytes, and when
    // there is none the key is left out.
    for (size_t i = 0; i < dirs.size() && allUtf8; ++i) allUtf8 = utf8::isValid(dirs[i]);
    if (!allUtf8) {
      out << ",\"DirsBytes\":[";
      for (size_t i = 0; i < dirs.size(); ++i) {
        if (i) out << ',';
        // The null keeps the positions of both arrays in step: of three folders with only the
        // second not UTF-8, the array holds null, a base64 string, null.
        if (utf8::isValid(dirs[i])) out << "null";
        else out << '"' << json::base64(dirs[i]) << '"';
      }
      out << ']';
    }
    out << ",\"Entries\":[";
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry e = entries[i];
      out << (i ? ",{" : "{") << "\"Dir\":" << e.Dir << ",\"Name\":";
      writeJsonString(out, e.Name);
      // Called for every entry, so it is the callee that decides whether NameBytes is needed. No
      // comma is written here, so it has to bring its own.
      writeJsonRawBytes(out, "NameBytes", e.Name);
      out << ",\"Size\":" << e.Size << ",\"Mod\":" << e.Mod << ",\"IsDir\":" << (e.IsDir ? "true" : "false") << '}';
    }
    out << "],\"BuiltAt\":" << idx->BuiltAt << "}\n";
    return 0;
  }
  // The same terminator closes the heading lines as well as the entries, so a reader that splits
  // on it gets every record whole.
  const char end = names.end();
  out << "BuiltAt\t" << idx->BuiltAt << end;
  out << "Dirs\t" << dirs.size() << end;
  // Numbers the folders from 0, by their position in the table, as in the JSON array.
  for (size_t i = 0; i < dirs.size(); ++i) out << i << '\t' << names.show(dirs[i]) << end;
  out << "Entries\t" << entries.size() << end;
  out << "# Dir\tSize\tMod\tIsDir\tName" << end;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry e = entries[i];
    // IsDir is 1 or 0 here but true or false in the JSON. The name goes through show(), which
    // follows the terminal and -0 rules, and stays in last place to match the heading above.
    out << e.Dir << '\t' << e.Size << '\t' << e.Mod << '\t' << (e.IsDir ? 1 : 0) << '\t' << names.show(e.Name) << end;
  }
  return 0;
}

int runInfo(const Args& args, Io& io) {
  ArgParser p(args, kInfo, io);
  if (!p.parse()) return 2;
  if (p.helpRequested()) return p.printHelp();
  if (!p.operands().empty()) return p.usageError("unexpected argument " + p.operands()[0]);
  // Loaded as a search loads it: the table built alongside the decode.
  const std::string path = indexPathOption(p, io);
  auto loaded = loadIndexWithLowers(io.fs, path);
  if (!loaded) return failToRead(io, "info", path, loaded.error());
  // Points into loaded, as lowers does, so loaded has to live until the last line is printed.
  const FileIndex* idx = &loaded->index;
  const LowerNames& lowers = loaded->lowers;
  // The file may have gone since the load; the size is then passed on as -1 and the other figures
  // still print.
  const auto fileInfo = io.fs.stat(path);  // loaded fine a moment ago; reading it again would double the peak
  const size_t n = idx->entryCount();
  const size_t nameBytes = idx->names().byteSize();
  // Both parts count: the index itself and the lowercase table built beside it.
  const size_t memory = idx->memoryBytes() + lowers.memoryBytes();
  io.out << "index file:   " << path << "\n"
         << "file size:    " << formatCount(fileInfo ? fileInfo->size : -1) << " bytes\n"
         << "entries:      " << formatCount(int64_t(n)) << "\n"
         << "folders:      " << formatCount(int64_t(idx->Dirs().size())) << "\n"
         << "built at:     " << idx->BuiltAt << " (" << formatTableDate(idx->BuiltAt) << " local)\n"
         << "memory:       " << formatCount(int64_t(memory)) << " bytes with the lowercase table ("
         << formatSize(int64_t(memory)) << ")\n";
  // An empty index skips this line, which would divide by zero.
  if (n) {
    // Name bytes count once, plus the lower-cased copies that differ.
    const double perEntry = (double(memory) - double(nameBytes) - double(lowers.ownBytes())) / double(n);
    io.out << "per entry:    " << perEntry << " bytes beyond its name's bytes\n";
  }
  return 0;
}

}  // namespace
}  // namespace skimdex::cli
