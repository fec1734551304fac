// skimdex-cli search: one query over an index file, as the query box runs it.
#include <algorithm>
#include <charconv>
#include <iostream>

#include "cli/cli.h"
#include "cli/paths_arg.h"
#include "index/file_index.h"
#include "index/index_file.h"
#include "platform/fs.h"
#include "search/highlight.h"
#include "search/query.h"
#include "serve/client.h"
#include "settings/config.h"

namespace skimdex::cli {
namespace {

// Declared ahead of the table because kSearch stores run as its handler while run hands kSearch to
// the parser, so neither could come first without this line.
int run(const Args& args, Io& io);
const Command kSearch{
    "search",
    "search [--index FILE] [--type all|files|folders] [--sort name|path|size|date] [--reverse] [--limit N | --all] "
    "[--style posix|windows] [--pinyin on|off] [--variants on|off] [--fold on|off] [--json | -0] [--no-server] "
    "QUERY...",
    "print the best matches",
    "Prints the full paths of the best matches (at most 300), best first, one a line; exit status 1 when nothing "
    "matches. With --sort, every match counts and the first of them in that order are printed; with a sort the "
    "QUERY may be left out, which lists the whole index. Asks the program serving the index (skimdex-cli serve or "
    "watch, the desktop app) when one runs. On a terminal, control characters and bytes that are not UTF-8 in a "
    "path show as \\t \\n \\r or \\xHH. QUERY is in the query language: keywords are ANDed, a|b is OR, <a b> "
    "groups, !a excludes, \"a b\" is one literal keyword, * and ? are wildcards over the whole name, a keyword with "
    "a path separator matches the full path, and the filters ext:pdf;docx file: folder: size:>10mb dm:thisweek "
    "dm:2024-03 path: parent: depth: narrow it; a malformed query exits with 2 and the reason.",
    {kIndexOption,
     {"--type", "-t", "all|files|folders", "Prints only files or only folders (f and d also do; default: all)"},
     {"--sort", "-s", "name|path|size|date",
      "Orders every match by one column: name or folder path A to Z, size largest first (folders last), date "
      "newest first (default: the best first, of the first 20,000 matches)"},
     {"--reverse", nullptr, nullptr, "Turns the --sort order round"},
     {"--limit", "-l", "N", "Prints at most N matches, 1 to 100000 (default: 300)"},
     {"--all", nullptr, nullptr,
      "Prints every match, without a cap, in index order or the --sort order; a serving program answers when the "
      "matches fit one answer (100000), else the index file is read, a few thousand results at a time"},
     {"--style", nullptr, "posix|windows", "The path rules of the index's paths (default: this system's)"},
     {"--pinyin", nullptr, "on|off",
      "Lets keywords of Latin letters match Chinese characters by their pinyin (jdbg finds 季度报告); default: the "
      "stored setting (off unless turned on in the app)"},
     {"--variants", nullptr, "on|off",
      "Lets Simplified and Traditional Chinese characters match each other (报告 finds 報告); default: the stored "
      "setting"},
     {"--fold", nullptr, "on|off",
      "Ignores accents and full-width forms (cafe finds café, abc12 finds ＡＢＣ１２); default: the stored setting"},
     {"--json", "-j", nullptr,
      "Prints JSON: each result has \"matches\", the matched code points of its name as [start,end) ranges, and a "
      "result whose path is not UTF-8 also has \"pathBytes\", the raw path in base64"},
     {"--print0", "-0", nullptr, "Ends each path with a NUL and prints its bytes as they are"},
     {"--no-server", nullptr, nullptr, "Reads the index file even when a program serves it"}},
    {{"The best matches for two keywords", "skimdex-cli search report 2024"},
     {"Folders only, at most 10", "skimdex-cli search -t d -l 10 proj"},
     {"The 20 files changed last", "skimdex-cli search -t f -s date -l 20"},
     {"The largest matches first", "skimdex-cli search --sort size iso"},
     {"PDF files by date, newest first", "skimdex-cli search -s date ext:pdf"},
     {"Traditional names too, accents ignored", "skimdex-cli search --variants on --fold on 报告 cafe"},
     {"Every match, to another program", "skimdex-cli search --all -0 .log | xargs -0 gzip"},
     {"PDF or Word files over 1 MB changed this year",
      "skimdex-cli search report 'ext:pdf;docx' 'size:>1mb' dm:thisyear"},
     {"Names ending in .log under a folder named logs, not old ones", "skimdex-cli search '*/logs/*.log' '!old'"}},
    run};
// Has to stay below kSearch: objects in one source file are constructed in the order of their
// definitions, so the registrar gets a finished command.
const Registrar reg(kSearch);

// Shortest text that reads back as the same double.
void writeDouble(std::ostream& out, double v) {
  // The shortest form of a double takes at most 24 characters, so 32 always suffice and the error
  // code needs no check. to_chars writes no terminating NUL, which is why the length comes from
  // r.ptr.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.write(buf, r.ptr - buf);
}

// How the results are printed: as paths, one a record, or as one JSON
// object whose results are written as they come.
class ResultPrinter {
 public:
  // The stream, the name printer and the query are held by reference and must outlive the printer.
  // The pinyin, variants and fold settings are copied, so a change to options after this point has
  // no effect on the ranges printed.
  ResultPrinter(std::ostream& out, const NamePrinter& names, bool json, const std::string& query,
                const SearchOptions& options, PathStyle style)
      : out_(out),
        names_(names),
        json_(json),
        query_(query),
        pinyin_(options.pinyin),
        mode_(foldMode(options.variants, options.fold)),
        style_(style) {}

  // Call once, before the first add, because JSON results are written into the array opened here.
  // The count may exceed the results that follow, since a limit cuts only what is printed.
  void begin(int64_t collected) {
    if (json_) out_ << "{\"collected\":" << collected << ",\"results\":[";
  }
  void add(const Result& x) {
    // Counted ahead of the format branch, since end() takes the exit status from it for paths as
    // well as for JSON.
    ++printed_;
    if (!json_) {
      out_ << names_.show(x.Path) << names_.end();
      return;
    }
    // The comma goes before each result but the first, so results can be streamed without knowing
    // which is the last.
    out_ << (printed_ > 1 ? ",{" : "{") << "\"name\":";
    writeJsonString(out_, x.E.Name);
    out_ << ",\"path\":";
    writeJsonString(out_, x.Path);
    // No comma is written here, so the helper has to bring its own when it adds the member; a path
    // that is valid UTF-8 gets none, as the option's help says.
    writeJsonRawBytes(out_, "pathBytes", x.Path);
    out_ << ",\"size\":" << x.E.Size << ",\"mod\":" << x.E.Mod << ",\"isDir\":" << (x.E.IsDir ? "true" : "false")
         << ",\"score\":";
    writeDouble(out_, x.Score);
    // Placed here, from the shown name and the query, so a served answer
    // and a direct one give the same ranges without the protocol carrying them.
    out_ << ",\"matches\":[";
    // Ranges are placed in the name, not the path, and the end is exclusive: the keyword port in
    // report.txt gives [2,6].
    const std::vector<MatchRange> ranges = matchRanges(x.E.Name, query_, pinyin_, style_, mode_);
    for (size_t j = 0; j < ranges.size(); ++j)
      out_ << (j ? ",[" : "[") << ranges[j].begin << ',' << ranges[j].end << ']';
    out_ << "]}";
  }
  // The exit status.
  int end() {
    // Closes what begin() opened, so begin() is needed even without results, giving
    // {"collected":0,"results":[]}.
    if (json_) out_ << "]}\n";
    // No match is 1, which lets a script tell it from the 2 of a malformed query or a failed read.
    return printed_ ? 0 : 1;
  }

 private:
  std::ostream& out_;
  const NamePrinter& names_;
  const bool json_;
  const std::string& query_;
  const bool pinyin_;
  const FoldMode mode_;
  const PathStyle style_;
  size_t printed_ = 0;
};

// The reason goes to the error stream, so output piped to another program does not receive it as a
// path.
int queryError(Io& io, const QueryError& error) {
  io.err << "skimdex-cli search: " << describeQueryError(error) << "\n";
  return 2;
}

// An absent option succeeds and leaves the caller's default in place. False means an unknown word,
// with filter untouched; the message is left to the caller.
bool typeOption(const ArgParser& p, TypeFilter& filter) {
  const auto t = p.value("--type");
  if (!t) return true;
  if (*t == "all") filter = TypeFilter::all;
  else if (*t == "files" || *t == "f") filter = TypeFilter::files;
  else if (*t == "folders" || *t == "d") filter = TypeFilter::folders;
  else return false;
  return true;
}

// Works as typeOption does. Without the option the sort stays at the SearchOptions default, which
// run compares with SortKey::relevance to learn that no order was asked for; relevance itself is
// not an accepted word.
bool sortOption(const ArgParser& p, SortKey& sort) {
  const auto v = p.value("--sort");
  if (!v) return true;
  if (*v == "name") sort = SortKey::name;
  else if (*v == "path") sort = SortKey::path;
  else if (*v == "size") sort = SortKey::size;
  else if (*v == "date") sort = SortKey::date;
  else return false;
  return true;
}

bool limitOption(const ArgParser& p, size_t& limit) {
  const auto l = p.value("--limit");
  if (!l) return true;
  const char* end = l->data() + l->size();
  // Parsing as unsigned refuses -5, and a number too large for size_t sets r.ec. For 10x the value
  // 10 is stored but r.ptr stops at the x, so the result is false: limit may already have changed
  // on failure, and the caller must not go on with it.
  const auto r = std::from_chars(l->data(), end, limit);
  return r.ec == std::errc() && r.ptr == end && limit >= 1 && limit <= kMaxShow;
}

// An on|off option into `value`, which keeps the stored setting when the
// option is not given; false after a usage error.
bool onOff(ArgParser& p, const char* name, bool& value) {
  const auto v = p.value(name);
  if (!v) return true;
  if (*v != "on" && *v != "off") {
    // Reported here, unlike in the three helpers above, so the caller returns 2 without a second
    // message.
    p.usageError(std::string(name) + " takes on or off");
    return false;
  }
  value = *v == "on";
  return true;
}

int run(const Args& args, Io& io) {
  ArgParser p(args, kSearch, io);
  if (!p.parse()) return 2;
  if (p.helpRequested()) return p.printHelp();

  TypeFilter filter = TypeFilter::all;
  if (!typeOption(p, filter)) return p.usageError("--type takes all, files or folders (or f, d)");
  SearchOptions options;
  if (!sortOption(p, options.sort)) return p.usageError("--sort takes name, path, size or date");
  options.reverse = p.flag("--reverse");
  if (options.reverse && options.sort == SortKey::relevance) return p.usageError("--reverse goes with --sort");
  // Applies with --all too: listing the whole index needs an explicit --sort.
  if (p.operands().empty() && options.sort == SortKey::relevance) return p.usageError("QUERY is missing");
  if (!limitOption(p, options.show)) return p.usageError("--limit takes a whole number from 1 to 100000");
  options.all = p.flag("--all");
  // Comes after the limit was parsed, so a malformed --limit is reported ahead of the conflict.
  if (options.all && p.value("--limit")) return p.usageError("--all and --limit do not go together");
  PathStyle style = PathStyle::native;
  if (!pathStyleOption(p, style)) return 2;
  // The stored settings are copied in before the on|off options are read, so that an option given
  // overrides them; the other way round the stored value would win.
  const Config stored = loadConfig(Host{io.fs, io.env});
  options.pinyin = stored.Pinyin;
  options.variants = stored.Variants;
  options.fold = stored.Fold;
  if (!onOff(p, "--pinyin", options.pinyin) || !onOff(p, "--variants", options.variants) ||
      !onOff(p, "--fold", options.fold))
    return 2;
  const NamePrinter names = namePrinter(p, io);
  if (names.print0 && p.flag("--json")) return p.usageError("--json and -0 do not go together");

  // The words as one query text, as if typed into the query box.
  std::string joined;
  // The shell has already removed its own quotes, so the operands "a b" and c become the query a b
  // c, three keywords. A literal phrase needs double quotes that survive the shell, as in '"a b"'.
  for (const auto& w : p.operands()) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  const std::string query = trimQuery(joined);
  // Built only now that options and query are final, as it copies some of the options and refers
  // to the query.
  ResultPrinter printer(io.out, names, p.flag("--json"), query, options, style);

  const std::string path = indexPathOption(p, io);
  // The path is made absolute because a serving program registers its index by absolute path and
  // may run in another folder. Reading the file directly uses the path as given.
  const serve::SearchRequest request{absolutePath(io.fs.style(), path), query, filter, style, options};
  if (options.all) {
    // Every match can be the whole index, more than an answer carries: a
    // served answer is taken when it holds every match, else the file is
    // read and its matches made a few thousand at a time.
    serve::SearchRequest asked = request;
    // Asks for the largest answer allowed, since the default show would cut the matches and the
    // completeness test below would then fail for no good reason.
    asked.options.show = kMaxShow;
    // With 250,000 matches at most 100,000 are shown, the two counts differ, and the answer is
    // dropped for the file. Nothing has been printed by then, so the fallback starts clean.
    if (!p.flag("--no-server"))
      if (auto served = serve::searchServed(io.env, asked);
          served && served->collected == int64_t(served->shown.size())) {
        if (served->error) return queryError(io, *served->error);
        printer.begin(served->collected);
        for (const Result& x : served->shown) printer.add(x);
        return printer.end();
      }
    auto snap = loadSnapshot(io.fs, path);
    if (!snap) return failToRead(io, "search", path, snap.error());
    bool begun = false;
    const SearchResult each = searchEach(snap->get(), query, filter, style, ScanPlan{}, options,
                                         [&](int64_t collected, std::vector<Result>& slice) {
                                           // The JSON opening needs the total, which is first
                                           // known when a slice arrives; begun keeps later slices
                                           // from opening the object again.
                                           if (!begun) printer.begin(collected);
                                           begun = true;
                                           for (const Result& x : slice) printer.add(x);
                                         });
    if (each.error) return queryError(io, *each.error);
    // With no matches the callback may never have run, and the JSON object still has to be opened
    // before end() closes it.
    if (!begun) printer.begin(each.collected);
    return printer.end();
  }
  // A program serving this index answers from memory; without one (or when
  // it fails in any way, as for an answer over its size limit) the file is
  // searched here, with the same result.
  auto served = p.flag("--no-server") ? Expected<SearchResult>(Error{}) : serve::searchServed(io.env, request);
  if (!served) {
    auto snap = loadSnapshot(io.fs, path);
    if (!snap) return failToRead(io, "search", path, snap.error());
    served = search(snap->get(), query, filter, style, ScanPlan{}, options);
  }
  // A malformed query is carried inside a successful result, so it is checked separately from the
  // failure to get an answer, for served and direct searches alike.
  const SearchResult& r = *served;
  if (r.error) return queryError(io, *r.error);
  printer.begin(r.collected);
  // Bounded by both counts: there may be fewer results than the limit, and no more than the limit
  // are printed whatever the answer holds.
  for (size_t k = 0; k < std::min(options.show, r.shown.size()); ++k) printer.add(r.shown[k]);
  return printer.end();
}

}  // namespace
}  // namespace skimdex::cli
