/*
 * Parses rule texts into plain names, compiled patterns and folder keys, then tests listed items
 * against them. Both sides of a comparison take the same form: names and patterns are lower-cased,
 * folder paths go through `pathKey`, which lower-cases for the windows style only. `ruleProblem`
 * alone decides validity, and `parseExclusionRule` asks it before converting. `excludes` tries the
 * name tests first and stops at the first match, building a whole path last.
 */
#include "index/exclusions.h"

#include <algorithm>

#include "base/glob.h"
#include "base/utf8.h"
#include "index/lowercase.h"

namespace skimdex {

namespace {

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool hasSeparator(PathStyle style, std::string_view s) {
  return std::any_of(s.begin(), s.end(), [&](char c) { return paths::isSeparator(style, c); });
}

bool isBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Needs a non-empty text, which `ruleProblem` ensures by refusing empty rules first.
bool isAbsolute(PathStyle style, std::string_view s) {
  if (style == PathStyle::posix) return s.front() == '/';
  const size_t vol = paths::volumeLength(style, s);
  if (vol > 2) return true;  // a share: "\\server\share..."
  return vol == 2 && s.size() > 2 && paths::isSeparator(style, s[2]);
}

Error refuse(std::string_view rule, const char* why) {
  return Error{"exclusion rule \"" + std::string(rule) + "\": " + why};
}

}  // namespace

// The common shapes are plain string tests; the rest take the general match.
Exclusions::Glob Exclusions::compile(std::string pattern) {
  const size_t stars = size_t(std::count(pattern.begin(), pattern.end(), '*'));
  const bool question = pattern.find('?') != std::string::npos;
  const size_t n = pattern.size();
  // "*.tmp" has its one star in front and becomes the suffix ".tmp", "*a*" becomes contains "a";
  // "a*b" and a lone "*" fall to the general match. A question mark stands for a varying
  // character, which no plain string test can express.
  if (!question && n >= 2) {
    if (stars == 1 && pattern.front() == '*') return Glob{Glob::Shape::suffix, pattern.substr(1)};
    if (stars == 1 && pattern.back() == '*') return Glob{Glob::Shape::prefix, pattern.substr(0, n - 1)};
    if (stars == 2 && n >= 3 && pattern.front() == '*' && pattern.back() == '*')
      return Glob{Glob::Shape::contains, pattern.substr(1, n - 2)};
  }
  return Glob{Glob::Shape::general, std::move(pattern)};
}

bool Exclusions::Glob::matches(std::string_view name) const {
  switch (shape) {
    case Shape::suffix: return name.ends_with(text);
    case Shape::prefix: return name.starts_with(text);
    case Shape::contains: return name.find(text) != std::string_view::npos;
    case Shape::general: break;
  }
  return globMatch(text, name, Escapes::none);
}

std::optional<RuleProblem> ruleProblem(PathStyle style, std::string_view rule) {
  if (rule.empty() || isBlank(rule)) return RuleProblem::empty;
  if (rule.find('\0') != std::string_view::npos) return RuleProblem::nulByte;
  if (hasSeparator(style, rule)) {
    if (!isAbsolute(style, rule)) return RuleProblem::relativeFolder;
    if (hasWildcard(rule)) return RuleProblem::wildcardInFolder;
    return std::nullopt;
  }
  if (rule == "." || rule == "..") return RuleProblem::dotName;
  return std::nullopt;
}

Expected<ExclusionRule> parseExclusionRule(PathStyle style, std::string_view rule) {
  if (const auto problem = ruleProblem(style, rule)) {
    switch (*problem) {
      case RuleProblem::empty: return refuse(rule, "empty");
      case RuleProblem::nulByte: return refuse(rule, "holds a NUL byte");
      case RuleProblem::relativeFolder: return refuse(rule, "a folder must be given by its absolute path");
      case RuleProblem::wildcardInFolder:
        return refuse(rule, "* and ? go only in a name pattern, not in a folder path");
      case RuleProblem::dotName: return refuse(rule, "not the name of any item");
    }
  }
  if (hasSeparator(style, rule)) return ExclusionRule{ExclusionRule::Kind::folder, paths::clean(style, rule)};
  return ExclusionRule{ExclusionRule::Kind::pattern, toLower(rule)};
}

Exclusions::Exclusions(PathStyle style, const std::vector<std::string>& rules, std::vector<Error>* refused)
    : style_(style) {
  for (const std::string& text : rules) {
    Expected<ExclusionRule> rule = parseExclusionRule(style, text);
    if (!rule) {
      if (refused) refused->push_back(rule.error());
      continue;
    }
    // Compared in parsed form, so "*.TMP" after "*.tmp" is dropped as a duplicate and its pattern
    // is not matched twice per item.
    if (std::find(rules_.begin(), rules_.end(), *rule) != rules_.end()) continue;
    if (rule->kind == ExclusionRule::Kind::folder) {
      folderKeys_.push_back(pathKey(rule->text));
      // Taken from the key, not from the rule's text, so that the name looked up in `excludes`
      // compares under the same case rule.
      folderNames_.emplace(paths::baseName(style, folderKeys_.back()));
    } else if (hasWildcard(rule->text)) {
      globs_.push_back(compile(rule->text));
    } else {
      names_.insert(rule->text);
    }
    // Comes last, because the move takes away the text that the branches above read.
    rules_.push_back(std::move(*rule));
  }
}

std::string Exclusions::pathKey(std::string_view path) const {
  return style_ == PathStyle::windows ? toLower(path) : std::string(path);
}

bool Exclusions::excludesRoot(std::string_view root) const {
  if (folderKeys_.empty()) return false;
  const std::string key = pathKey(paths::clean(style_, root));
  for (const std::string& folder : folderKeys_) {
    // A shared prefix is not enough: "/a/b" covers "/a/b/c" but not "/a/bc". A rule that itself
    // ends in a separator, such as "/", covers whatever begins with it.
    if (!key.starts_with(folder)) continue;
    if (key.size() == folder.size() || paths::isSeparator(style_, folder.back()) ||
        paths::isSeparator(style_, key[folder.size()]))
      return true;
  }
  return false;
}

bool Exclusions::excludes(std::string_view folder, std::string_view name) const {
  if (rules_.empty()) return false;
  const std::string lower = toLower(name);
  if (names_.find(std::string_view(lower)) != names_.end()) return true;
  for (const Glob& glob : globs_)
    if (glob.matches(lower)) return true;
  if (folderNames_.empty()) return false;
  // POSIX folder keys keep their case, so looking up the lower-cased name would miss a rule for
  // "/x/Build".
  const std::string_view nameKey = style_ == PathStyle::windows ? std::string_view(lower) : name;
  // Just a filter: with a rule for "/a/build", the item "/b/build" passes here too, and the
  // comparison of whole paths below turns it away.
  if (folderNames_.find(nameKey) == folderNames_.end()) return false;
  const std::string key = pathKey(paths::join(style_, folder, name));
  return std::find(folderKeys_.begin(), folderKeys_.end(), key) != folderKeys_.end();
}

}  // namespace skimdex
