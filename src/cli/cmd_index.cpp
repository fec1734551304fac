// skimdex-cli index --from-list: builds an index file from a listing.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cli/cli.h"
#include "index/index_file.h"
#include "index/listing.h"
#include "platform/env.h"
#include "search/format.h"

namespace skimdex::cli {
namespace {

// Turns a text listing into an index file without looking at the listed files themselves. The
// listing is read whole from a file or standard input, parsed under the chosen path rules, stamped
// with the current time and saved. Each step returns on failure, so the index file is written only
// after the entire listing has been parsed.
int run(const Args& args, Io& io);
const Command kIndex{
    "index",
    "index --from-list LISTING [--style posix|windows] [--index FILE]",
    "build an index from a listing",
    "Builds an index file from a listing: one path, or path<TAB>size<TAB>mtime<TAB>type, a line, as "
    "find -printf '%p\\t%s\\t%T@\\t%y\\n' prints.",
    {{"--from-list", nullptr, "LISTING", "The listing to read; - reads standard input"},
     {"--style", nullptr, "posix|windows", "The listing's path rules (default: this system's)"},
     kIndexOption},
    {{"Index a listing of another machine", "skimdex-cli index --from-list srv.txt --index srv.gob"},
     {"Index what find lists", "find /srv -printf '%p\\t%s\\t%T@\\t%y\\n' | skimdex-cli index --from-list -"}},
    run};
const Registrar reg(kIndex);

int run(const Args& args, Io& io) {
  ArgParser p(args, kIndex, io);
  if (!p.parse()) return 2;
  if (p.helpRequested()) return p.printHelp();
  if (!p.operands().empty()) return p.usageError("unexpected argument " + p.operands()[0]);
  const auto listing = p.value("--from-list");
  if (!listing) return p.usageError("--from-list LISTING is required");
  // Stays native unless --style is given; the option call fills it in, and a false result ends the
  // command with status 2.
  PathStyle style = PathStyle::native;
  if (!pathStyleOption(p, style)) return 2;

  std::string text;
  if (*listing == "-") {
    // Stream buffer iterators copy each byte as it is. Formatted reading would skip white space,
    // and with it the newlines and tabs that separate records and fields.
    text.assign(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
  } else {
    auto r = io.fs.readFile(*listing);
    if (!r) return fail(io, "index", "cannot read " + *listing + ": " + r.error().text);
    text = std::move(*r);
  }
  auto idx = indexFromListing(text, style);
  if (!idx) return fail(io, "index", *listing + ": " + idx.error().text);
  // The build time is that of this run, even when the listing was made earlier.
  idx->BuiltAt = nowSeconds();
  const std::string indexFile = indexPathOption(p, io);
  // Saved before anything is printed, so the summary appears only for an index that was stored.
  if (Status st = saveIndex(io.fs, *idx, indexFile); !st.ok()) return fail(io, "index", st.error().text);
  io.out << "indexed " << formatCount(int64_t(idx->entryCount())) << " items in "
         << formatCount(int64_t(idx->Dirs().size())) << " folders\nsaved to " << indexFile << "\n";
  return 0;
}

}  // namespace
}  // namespace skimdex::cli
