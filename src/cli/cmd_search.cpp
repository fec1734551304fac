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

int run(const Args& args, Io& io);
const Command kSearch{
    "search",
    "search [--index FILE] [--type all|files|folders] [--limit N] [--style posix|windows] [--pinyin on|off] "
    "[--variants on|off] [--fold on|off] [--json | -0] [--no-server] QUERY...",
    "print the best matches",
    "Prints the full paths of the best matches (at most 300), best first, one a line; exit status 1 when nothing "
    "matches. Asks the program serving the index (skimdex-cli serve or watch, the desktop app) when one runs. On a "
    "terminal, control characters and bytes that are not UTF-8 in a path show as \\t \\n \\r or \\xHH.",
    {kIndexOption,
     {"--type", nullptr, "all|files|folders", "Prints only files or only folders (default: all)"},
     {"--limit", nullptr, "N", "Prints at most N matches"},
     {"--style", nullptr, "posix|windows", "The path rules of the index's paths (default: this system's)"},
     {"--pinyin", nullptr, "on|off",
      "Lets keywords of Latin letters match Chinese characters by their pinyin (jdbg finds 季度报告); default: the "
      "stored setting (off unless turned on in the app)"},
     {"--variants", nullptr, "on|off",
      "Lets Simplified and Traditional Chinese characters match each other (报告 finds 報告); default: the stored "
      "setting"},
     {"--fold", nullptr, "on|off",
      "Ignores accents and full-width forms (cafe finds café, abc12 finds ＡＢＣ１２); default: the stored setting"},
     {"--json", nullptr, nullptr,
      "Prints JSON: each result has \"matches\", the matched code points of its name as [start,end) ranges, and a "
      "result whose path is not UTF-8 also has \"pathBytes\", the raw path in base64"},
     {"--print0", "-0", nullptr, "Ends each path with a NUL and prints its bytes as they are"},
     {"--no-server", nullptr, nullptr, "Reads the index file even when a program serves it"}},
    {{"The best matches for two keywords", "skimdex-cli search report 2024"},
     {"Folders only, at most 10", "skimdex-cli search --type folders --limit 10 proj"},
     {"Traditional names too, accents ignored", "skimdex-cli search --variants on --fold on 报告 cafe"},
     {"Open every match found", "skimdex-cli search -0 invoice | xargs -0 -n1 xdg-open"}},
    run};
const Registrar reg(kSearch);

// Shortest text that reads back as the same double.
void writeDouble(std::ostream& out, double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.write(buf, r.ptr - buf);
}

// An on|off option into `value`, which keeps the stored setting when the
// option is not given; false after a usage error.
bool onOff(ArgParser& p, const char* name, bool& value) {
  const auto v = p.value(name);
  if (!v) return true;
  if (*v != "on" && *v != "off") {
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
  if (p.operands().empty()) return p.usageError("QUERY is missing");

  TypeFilter filter = TypeFilter::all;
  if (auto t = p.value("--type")) {
    if (*t == "all") filter = TypeFilter::all;
    else if (*t == "files") filter = TypeFilter::files;
    else if (*t == "folders") filter = TypeFilter::folders;
    else return p.usageError("--type takes all, files or folders");
  }
  size_t limit = kShowCap;
  if (auto l = p.value("--limit")) {
    const char* end = l->data() + l->size();
    const auto r = std::from_chars(l->data(), end, limit);
    if (r.ec != std::errc() || r.ptr != end || limit == 0) return p.usageError("--limit takes a whole number above 0");
  }
  PathStyle style = PathStyle::native;
  if (!pathStyleOption(p, style)) return 2;
  const Config stored = loadConfig(Host{io.fs, io.env});
  SearchOptions options{.pinyin = stored.Pinyin, .variants = stored.Variants, .fold = stored.Fold};
  if (!onOff(p, "--pinyin", options.pinyin) || !onOff(p, "--variants", options.variants) ||
      !onOff(p, "--fold", options.fold))
    return 2;
  const NamePrinter names = namePrinter(p, io);
  if (names.print0 && p.flag("--json")) return p.usageError("--json and -0 do not go together");

  // The words as one query text, as if typed into the query box.
  std::string joined;
  for (const auto& w : p.operands()) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  const std::string query = trimQuery(joined);

  const std::string path = indexPathOption(p, io);
  // A program serving this index answers from memory; without one (or when
  // it fails in any way) the file is searched here, with the same result.
  auto served = p.flag("--no-server")
                    ? Expected<SearchResult>(Error{})
                    : serve::searchServed(io.env, {absolutePath(io.fs.style(), path), query, filter, style, options});
  if (!served) {
    auto snap = loadSnapshot(io.fs, path);
    if (!snap) return failToRead(io, "search", path, snap.error());
    served = search(snap->get(), query, filter, style, ScanPlan{}, options);
  }
  const SearchResult& r = *served;
  const size_t shown = std::min(limit, r.shown.size());

  auto& out = io.out;
  if (p.flag("--json")) {
    out << "{\"collected\":" << r.collected << ",\"results\":[";
    for (size_t k = 0; k < shown; ++k) {
      const Result& x = r.shown[k];
      out << (k ? ",{" : "{") << "\"name\":";
      writeJsonString(out, x.E.Name);
      out << ",\"path\":";
      writeJsonString(out, x.Path);
      writeJsonRawBytes(out, "pathBytes", x.Path);
      out << ",\"size\":" << x.E.Size << ",\"mod\":" << x.E.Mod << ",\"isDir\":" << (x.E.IsDir ? "true" : "false")
          << ",\"score\":";
      writeDouble(out, x.Score);
      // Placed here, from the shown name and the query, so a served answer
      // and a direct one give the same ranges without the protocol carrying them.
      out << ",\"matches\":[";
      const std::vector<MatchRange> ranges = matchRanges(x.E.Name, query, options.pinyin,
                                                         foldMode(options.variants, options.fold));
      for (size_t j = 0; j < ranges.size(); ++j)
        out << (j ? ",[" : "[") << ranges[j].begin << ',' << ranges[j].end << ']';
      out << "]}";
    }
    out << "]}\n";
  } else {
    for (size_t k = 0; k < shown; ++k) out << names.show(r.shown[k].Path) << names.end();
  }
  return shown ? 0 : 1;
}

}  // namespace
}  // namespace skimdex::cli
