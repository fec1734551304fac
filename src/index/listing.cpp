/*
 * Turns listing text into a flat index in one forward pass: each line is cut off the front of the
 * text, split into fields, cleaned as a path and added as one entry. The two number parsers report
 * failure by returning false, and the caller turns that into an error carrying the line number. A
 * map from folder path to `Dirs` position lasts for the whole pass, so a folder is stored once
 * however many items name it.
 */
#include "index/listing.h"

#include <charconv>
#include <string>
#include <unordered_map>

namespace skimdex {

namespace {

bool parseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // `from_chars` takes a minus sign but no plus, so a leading plus is stepped over here.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, out);
  // Trailing characters fail the end check, and a value outside 64 bits fails through `ec`.
  return ec == std::errc() && p == e;
}

// Decimal seconds, optionally with a fraction, floored to whole seconds.
bool parseSeconds(std::string_view s, int64_t& out) {
  const size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (dot != std::string_view::npos && frac.empty()) return false;
  for (char c : frac)
    if (c < '0' || c > '9') return false;
  if (whole == "-" || whole.empty()) {
    // "-0.5" or ".5"
    if (frac.empty()) return false;
    out = 0;
  } else if (!parseInt(whole, out)) {
    return false;
  }
  // The sign is taken from the text because "-0" parses to plain 0: "-0.5" gives 0 here and then
  // -1. A positive fraction is just dropped, which already is the floor.
  const bool negative = !s.empty() && s[0] == '-';
  if (negative && frac.find_first_not_of('0') != std::string_view::npos) {
    if (out == INT64_MIN) return false;
    out -= 1;
  }
  return true;
}

}  // namespace

Expected<FileIndex> indexFromListing(std::string_view text, PathStyle style) {
  FileIndex idx;
  std::unordered_map<std::string, uint32_t> dirPos;
  dirPos.reserve(4096);
  size_t lineNo = 0;
  auto bad = [&](const std::string& why) { return Error{"line " + std::to_string(lineNo) + ": " + why}; };
  std::string parent;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;

    std::string_view path = line;
    int64_t size = 0, mod = 0;
    bool isDir = false;
    const size_t t3 = line.rfind('\t');
    // Tabs are searched from the right. The zero checks matter because `t3 - 1` would wrap around
    // and search the whole line again.
    const size_t t2 = t3 == std::string_view::npos || t3 == 0 ? std::string_view::npos : line.rfind('\t', t3 - 1);
    const size_t t1 = t2 == std::string_view::npos || t2 == 0 ? std::string_view::npos : line.rfind('\t', t2 - 1);
    if (t1 != std::string_view::npos) {
      path = line.substr(0, t1);
      const std::string_view sizeText = line.substr(t1 + 1, t2 - t1 - 1);
      const std::string_view modText = line.substr(t2 + 1, t3 - t2 - 1);
      const std::string_view type = line.substr(t3 + 1);
      if (!parseInt(sizeText, size)) return bad("size is not a whole number: " + std::string(sizeText));
      if (!parseSeconds(modText, mod)) return bad("time is not a number of seconds: " + std::string(modText));
      if (type.empty()) return bad("the type field is empty");
      isDir = type == "d";
    } else if (line.find('\t') != std::string_view::npos) {
      return bad("expected a path, or path, size, time and type separated by tabs");
    } else {
      isDir = line.size() > 1 && paths::isSeparator(style, line.back());
    }
    if (path.empty()) return bad("the path is empty");

    const std::string cleaned = paths::clean(style, path);
    // A root ("/", "C:\", "." for `find .`) names no item; find lists it first.
    if (cleaned == "." || paths::isRoot(style, cleaned)) continue;
    const std::string_view name = paths::baseName(style, cleaned);
    if (name.empty() || name == "..") return bad("no item name in path: " + std::string(path));
    parent = paths::parent(style, cleaned);
    // The position offered is the one `addDir` fills next, so both must stay in step; a known
    // folder keeps its first number.
    auto [it, inserted] = dirPos.try_emplace(parent, uint32_t(idx.Dirs().size()));
    if (inserted) idx.addDir(parent);
    idx.addEntry(it->second, name, size, mod, isDir);
  }
  idx.shrinkToFit();
  return idx;
}

}  // namespace skimdex
