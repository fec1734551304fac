// Fuzzes the exclusion rules' name patterns against a plain reference: a
// table over the code points of the lower-cased rule and name, `*` any run,
// `?` one code point, anything else itself. The scanner asks every listed
// name of every folder, so a wrong answer drops or keeps a file silently,
// and a slow one stalls the scan: names here are any bytes (bad UTF-8 turns
// into U+FFFD when lower-cased, as everywhere), rules too.
//
// Input: the rule up to the first newline, then one name a line. Rules that
// are refused, or are folder paths, are only parsed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "index/exclusions.h"
#include "index/lowercase.h"

using namespace skimdex;

namespace {

bool reference(const std::u32string& pat, const std::u32string& name) {
  // row[j]: the pattern so far matches the first j code points of the name.
  std::vector<char> row(name.size() + 1, 0), next(name.size() + 1);
  row[0] = 1;
  for (const char32_t p : pat) {
    next.assign(name.size() + 1, 0);
    for (size_t j = 0; j <= name.size(); ++j) {
      if (p == U'*') next[j] = row[j] || (j > 0 && next[j - 1]);
      else if (j > 0) next[j] = row[j - 1] && (p == U'?' || p == name[j - 1]);
    }
    row.swap(next);
  }
  return row[name.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t end = in.find('\n');
  if (end == std::string_view::npos) return 0;
  const std::string rule(in.substr(0, end));
  in.remove_prefix(end + 1);
  auto parsed = parseExclusionRule(PathStyle::posix, rule);
  if (!parsed || parsed->kind != ExclusionRule::Kind::pattern) return 0;
  const Exclusions rules(PathStyle::posix, {rule});
  if (rules.empty()) std::abort();  // a rule that parses is kept
  const std::u32string pat = utf8::toCodePoints(toLower(rule));
  while (!in.empty()) {
    const size_t cut = std::min(in.find('\n'), in.size());
    const std::string_view name = in.substr(0, cut);
    in.remove_prefix(std::min(cut + 1, in.size()));
    if (name.empty() || name.find('/') != std::string_view::npos) continue;
    if (rules.excludes("/f", name) != reference(pat, utf8::toCodePoints(toLower(name)))) std::abort();
  }
  return 0;
}
