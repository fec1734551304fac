// skimdex-cli dump and info: what an index file holds.
#include <iostream>

#include "cli/cli.h"
#include "index/file_index.h"
#include "index/index_file.h"
#include "search/format.h"

namespace skimdex::cli {
namespace {

int runDump(const Args& args, Io& io);
int runInfo(const Args& args, Io& io);
const Command kDump{"dump", "dump [--index FILE] [--json]",
                    "Prints the whole index: its folders table, every entry and the build time.", runDump};
const Command kInfo{"info", "info [--index FILE]",
                    "Prints the index's entry and folder counts, build time, file size and memory in use.", runInfo};
const Registrar regDump(kDump);
const Registrar regInfo(kInfo);

// Loads the index named by the options, or prints why not.
std::optional<FileIndex> load(const ArgParser& p, Io& io, const char* cmd, std::string* pathOut = nullptr) {
  const std::string path = indexPathOption(p, io);
  if (pathOut) *pathOut = path;
  auto idx = loadIndex(io.fs, path);
  if (!idx) {
    fail(io, cmd, "cannot read the index " + path + ": " + idx.error().text +
                      "\n(build one with: skimdex-cli scan [FOLDER...])");
    return std::nullopt;
  }
  return std::move(*idx);
}

int runDump(const Args& args, Io& io) {
  ArgParser p(args, kDump, io);
  if (!p.parse({"--index"}, {"--json"})) return 2;
  if (p.helpRequested()) return p.printHelp();
  if (!p.operands().empty()) return p.usageError("unexpected argument " + p.operands()[0]);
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
    out << "],\"Entries\":[";
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry e = entries[i];
      out << (i ? ",{" : "{") << "\"Dir\":" << e.Dir << ",\"Name\":";
      writeJsonString(out, e.Name);
      out << ",\"Size\":" << e.Size << ",\"Mod\":" << e.Mod << ",\"IsDir\":" << (e.IsDir ? "true" : "false") << '}';
    }
    out << "],\"BuiltAt\":" << idx->BuiltAt << "}\n";
    return 0;
  }
  out << "BuiltAt\t" << idx->BuiltAt << "\n";
  out << "Dirs\t" << dirs.size() << "\n";
  for (size_t i = 0; i < dirs.size(); ++i) out << i << '\t' << dirs[i] << '\n';
  out << "Entries\t" << entries.size() << "\n";
  out << "# Dir\tSize\tMod\tIsDir\tName\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry e = entries[i];
    out << e.Dir << '\t' << e.Size << '\t' << e.Mod << '\t' << (e.IsDir ? 1 : 0) << '\t' << e.Name << '\n';
  }
  return 0;
}

int runInfo(const Args& args, Io& io) {
  ArgParser p(args, kInfo, io);
  if (!p.parse({"--index"}, {})) return 2;
  if (p.helpRequested()) return p.printHelp();
  if (!p.operands().empty()) return p.usageError("unexpected argument " + p.operands()[0]);
  std::string path;
  auto idx = load(p, io, "info", &path);
  if (!idx) return 2;
  const LowerNames lowers = buildLowers(*idx);
  const auto fileBytes = io.fs.readFile(path);  // loaded fine a moment ago
  const size_t n = idx->entryCount();
  const size_t nameBytes = idx->names().byteSize();
  const size_t memory = idx->memoryBytes() + lowers.memoryBytes();
  io.out << "index file:   " << path << "\n"
         << "file size:    " << formatCount(fileBytes ? int64_t(fileBytes->size()) : -1) << " bytes\n"
         << "entries:      " << formatCount(int64_t(n)) << "\n"
         << "folders:      " << formatCount(int64_t(idx->Dirs().size())) << "\n"
         << "built at:     " << idx->BuiltAt << " (" << formatTableDate(idx->BuiltAt) << " local)\n"
         << "memory:       " << formatCount(int64_t(memory)) << " bytes with the lowercase table ("
         << formatSize(int64_t(memory)) << ")\n";
  if (n) {
    // Name bytes count once, plus the lower-cased copies that differ.
    const double perEntry = (double(memory) - double(nameBytes) - double(lowers.ownBytes())) / double(n);
    io.out << "per entry:    " << perEntry << " bytes beyond its name's bytes\n";
  }
  return 0;
}

}  // namespace
}  // namespace skimdex::cli
