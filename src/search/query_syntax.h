// The query language: query text -> a small tree of AND / OR / NOT over
// terms, or a QueryError value. search/query.h runs the tree; this header
// only reads the text.
//
// The text is lower-cased first (index/lowercase.h), so every keyword, value
// and filter name is case-insensitive. Then:
//
//   a b            AND: both (white space as search/query.h splits at)
//   a|b  a | b     OR, binding tighter than AND: "report pdf|docx" is
//                  report AND (pdf OR docx)
//   <a b>          a group, used as one operand: "<a b>|c"
//   !a  !<a|b>     NOT of the keyword, filter or group right after it
//   "a b"          one keyword holding the space; quotes make every
//                  character between them literal ("a*b", "x|y", "ext:"),
//                  and may stand inside a keyword (report" "2024); "" in a
//                  quoted run is one " character
//   *.pdf  a?c     a wildcard keyword: `*` any run, `?` one code point,
//                  matched against the whole name
//   src/main       a keyword holding a path separator (`/` in posix style;
//                  `\` and `/` in windows style) matches the full path, its
//                  characters in order (an unbroken run is a case of it);
//                  with a wildcard too, the pattern must match the full path
//   ext:pdf;docx   files whose extension (after the name's last dot) is one
//                  of the list; a leading dot is dropped (ext:.pdf)
//   file:  folder: only files / only folders; with a keyword after the
//                  colon (file:report) that keyword too
//   size:>10mb  size:<=1kb  size:1mb..1gb  size:4096  size:empty
//                  files only; units b kb mb gb tb in 1024 steps, a
//                  fraction allowed (size:>1.5gb); a bare value is exact
//   dm:today yesterday thisweek thismonth thisyear lastNdays 2024 2024-03
//      2024-03-05  and A..B, >A, >=A, <A, <=A of any of them: the
//                  modification time, in the local time zone the table shows
//                  times in, weeks starting on Monday; lastNdays is today and
//                  the N - 1 days before it; >A is after A's last moment,
//                  A..B from A's first to B's last
//   path:KEYWORD   the keyword against the full path, separator or not
//   parent:FOLDER  direct children of that folder (its path as the table
//                  shows it, case-insensitive, trailing separators dropped)
//   depth:N  depth:<N  depth:1..3   1 is an item directly inside an indexed
//                  top folder (a folder whose parent the index does not hold)
//
// Filters take their value up to white space, `|` or `>`; a value may be
// quoted (parent:"/home/me/My Files"), and the comparison filters take a
// leading < <= > >= = as part of the value (size:>1gb, <size:>1gb>).
//
// Plain queries: text with none of `* ? " | < >`, no separator, no keyword
// starting with `!` and no filter parses as today's keywords (queryKeywords),
// each an AND term, and is searched by today's pass unchanged.
//
// `word:` prefixes: a keyword that starts with two or more ASCII letters and
// a colon names a filter; an unknown one is an error (unknownFilter), since
// it reads as a mistyped filter. Anything else with a colon is literal:
// "12:30", "c:", "a:b" (one letter), ":x". A Linux name that starts like a
// filter, or holds `* ? " | < >` or a leading `!`, is found by quoting it:
// "note:todo.txt", "a|b", "!important". In posix style `\` is an ordinary
// character (Linux names may hold it); in windows style it separates.
//
// Worked examples:
//   report pdf|docx   (and "report" (or "pdf" "docx"))
//   !<tmp | bak> x    (and (not (or "tmp" "bak")) "x")
//   *.pdf size:>1mb   (and (wild "*.pdf") (size 1048577..max))
//   ext:iso           (and (ext "iso"))        valid without keywords
//   "a b" """"        (and "a b" "\"")
//
// Errors, each with the code point position it points at (0-based, in the
// text as given): an unclosed quote or `<`, a `>` with no `<`, an empty
// group, `|` without an operand on a side, `!` with nothing after it, an
// empty keyword (""), an unknown filter, a bad filter value, and a query
// past the caps: groups and negations nested more than kMaxQueryDepth deep,
// more than kMaxQueryTerms terms. The caps bound the tree (and the stack of
// this recursive parser) whatever the bytes; the text is read once, left to
// right. Bytes that are not UTF-8 are keyword bytes like any other.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"

namespace skimdex {

inline constexpr unsigned kMaxQueryDepth = 32;
inline constexpr size_t kMaxQueryTerms = 256;

enum class QueryErrorKind : uint8_t {
  unclosedQuote = 1,
  unclosedGroup,
  strayClose,
  emptyGroup,
  missingAlternative,  // `|` with nothing on a side
  missingNegated,      // `!` with nothing after it
  emptyKeyword,
  unknownFilter,  // detail: the name, without the colon
  badValue,       // detail: the filter's name and its value, "size:10xb"
  tooComplex,
};
inline constexpr uint8_t kQueryErrorKinds = uint8_t(QueryErrorKind::tooComplex);

struct QueryError {
  QueryErrorKind kind = QueryErrorKind::badValue;
  uint32_t position = 0;  // code points into the query text
  std::string detail;
  bool operator==(const QueryError&) const = default;
};

// The reason in English, one line, for the command line.
std::string describeQueryError(const QueryError& e);

struct QueryTerm {
  enum class Kind : uint8_t {
    name,          // text: a keyword, scored by search/score.h
    wildcard,      // text: the pattern against the name
    path,          // text: the keyword against the full path, in order
    pathWildcard,  // text: the pattern against the full path
    ext,           // exts
    type,          // folders
    size,          // [lo, hi) in bytes; folders never match
    date,          // [lo, hi) in seconds since 1970
    parent,        // text: the folder's path, separators of the style
    depth,         // [lo, hi)
  };
  Kind kind = Kind::name;
  // Lower-cased. In patterns, `*` and `?` are wildcards and a literal one
  // (from quotes) is preceded by `\`, as is a literal `\`: base/glob.h
  // matches them with Escapes::backslash.
  std::string text;
  std::vector<std::string> exts;
  bool folders = false;
  int64_t lo = 0, hi = 0;
  bool operator==(const QueryTerm&) const = default;
};

struct QueryNode {
  enum class Op : uint8_t { term, all, any, negate };
  Op op = Op::all;
  QueryTerm term;                   // op == term
  std::vector<QueryNode> children;  // all, any: two or more (the root: any number); negate: one
  bool operator==(const QueryNode&) const = default;
};

// The parsed query: `root` is an `all` node, the query's top-level operands.
struct Query {
  QueryNode root;
  // Every operand of the root is a name term: today's keywords, today's pass.
  bool plain() const;
  std::vector<std::string> keywords() const;  // of a plain query, in order
};

struct ParsedQuery {
  Query query;
  std::optional<QueryError> error;
  bool ok() const { return !error.has_value(); }
};

// `now` (seconds since 1970) places the relative dates (dm:today); times
// are local as the C library's local time sees them (TZ where honoured).
ParsedQuery parseQuery(std::string_view text, PathStyle style, int64_t now);

}  // namespace skimdex
