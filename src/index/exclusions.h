// Exclusion rules: folders and names the user never wants indexed
// (`Config::Exclusions`), parsed once and matched against every item a scan
// or the live index lists.
//
// A rule is one of two kinds, told apart by the path separator:
// - a folder path (it holds a separator of the file system's style): must be
//   absolute ("C:\x", "\\server\share\x", "/x"), is cleaned by the path
//   rules (paths.h), and excludes the item at exactly that path with
//   everything below it. Windows-style paths compare under the program's
//   lower-casing (lowercase.h), as the file system does; POSIX paths byte
//   for byte. `*` and `?` are not wildcards here and are refused.
// - a name pattern (no separator): matched against each item's whole name,
//   file or folder, at any depth, both lower-cased (lowercase.h); `*` stands
//   for any run of characters, `?` for exactly one (a code point, not a
//   byte). "node_modules" and ".git" are plain names, "*.tmp" a pattern.
// Refused, with an error value that quotes the rule: an empty or blank rule,
// a folder path that is relative (also "C:x" and "\x", relative to a drive
// or its current folder), a folder path with `*` or `?`, a NUL byte, and the
// names "." and "..", which no listing holds.
//
// Excluded items are neither recorded nor entered, like the skipped system
// folders (scanner.h), so nothing below them is listed or watched. A
// configured folder at or below a folder rule contributes nothing; name
// patterns never apply to a configured folder itself (the user named it).
//
// Cost: built once per scan; per item, nothing when there are no rules,
// else one lower-casing of the name, a hash lookup for plain names and the
// folder rules, and a match per wildcard pattern (linear in practice; the
// worst case is name length times pattern length). A folder rule's whole
// path is only built when the item's name is that of a folder rule.
//
// Threading: immutable after construction; may be shared by threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/paths.h"

namespace skimdex {

struct ExclusionRule {
  enum class Kind { folder, pattern };
  Kind kind = Kind::pattern;
  std::string text;  // folder: the cleaned path as written; pattern: lower-cased

  bool operator==(const ExclusionRule&) const = default;
};

// Why a rule is refused, for programs that say it in their own words; the
// error of `parseExclusionRule` says it in English.
enum class RuleProblem { empty, nulByte, relativeFolder, wildcardInFolder, dotName };
std::optional<RuleProblem> ruleProblem(PathStyle style, std::string_view rule);

Expected<ExclusionRule> parseExclusionRule(PathStyle style, std::string_view rule);

class Exclusions {
 public:
  Exclusions() = default;  // excludes nothing
  // The valid rules among `rules`; each refused one adds its error to
  // `*refused` when given, and excludes nothing.
  Exclusions(PathStyle style, const std::vector<std::string>& rules, std::vector<Error>* refused = nullptr);

  bool empty() const { return rules_.empty(); }
  const std::vector<ExclusionRule>& rules() const { return rules_; }
  bool operator==(const Exclusions& o) const { return style_ == o.style_ && rules_ == o.rules_; }

  // A configured folder (cleaned) that a folder rule covers.
  bool excludesRoot(std::string_view root) const;
  // The item `name` listed in the folder at `folder`.
  bool excludes(std::string_view folder, std::string_view name) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using NameSet = std::unordered_set<std::string, Hash, std::equal_to<>>;

  std::string pathKey(std::string_view path) const;  // how folder paths compare

  // A pattern with * or ?, compiled to the cheapest test that decides it.
  struct Glob {
    enum class Shape { suffix, prefix, contains, general } shape;  // "*x", "x*", "*x*", other
    std::string text;                                              // the literal part; the whole pattern for general
    bool matches(std::string_view lowerName) const;
  };
  static Glob compile(std::string pattern);

  PathStyle style_ = PathStyle::native;
  std::vector<ExclusionRule> rules_;
  NameSet names_;                        // plain names, lower-cased
  std::vector<Glob> globs_;              // patterns with * or ?, lower-cased
  std::vector<std::string> folderKeys_;  // folder rules as compared
  NameSet folderNames_;                  // the last element of each folder rule, as compared
};

}  // namespace skimdex
