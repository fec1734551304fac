/*
 * Checks the parser of the query language by printing its tree as text and comparing that with the
 * expected form, which keeps a row readable and shows any difference in structure. Further tests
 * hold plain queries to the older keyword splitting, pin the kind, position and detail of errors,
 * and check the wildcard matcher on patterns in the escaped form the parser writes. The time is
 * passed in and the zone is set by the test, so relative dates come out the same on any day.
 */
#include "search/query_syntax.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/glob.h"

#include "search/query.h"
#include "support/time_zone.h"

namespace skimdex {
namespace {

// The two extremes of int64_t stand for an open end, so "size:>1kb" prints as 1025..max.
std::string bound(int64_t v) {
  if (v == std::numeric_limits<int64_t>::min()) return "min";
  if (v == std::numeric_limits<int64_t>::max()) return "max";
  return std::to_string(v);
}

// The tree as an S-expression: "kw" a name keyword, (wild "p") a pattern.
std::string show(const QueryNode& n) {
  using K = QueryTerm::Kind;
  std::string out;
  // Writes an operator with its children into out, calling show for each child, so nested groups
  // come out as nested lists.
  const auto list = [&](const char* op) {
    out = std::string("(") + op;
    for (const QueryNode& c : n.children) out += " " + show(c);
    out += ")";
  };
  switch (n.op) {
    case QueryNode::Op::all: list("and"); return out;
    case QueryNode::Op::any: list("or"); return out;
    case QueryNode::Op::negate: list("not"); return out;
    // A term is not a list; it leaves this switch and is printed by its kind below.
    case QueryNode::Op::term: break;
  }
  const QueryTerm& t = n.term;
  // Half-open, with hi just past the last value that matches. It is built for terms of any kind,
  // but only sizes, dates and depths print it.
  const std::string span = bound(t.lo) + ".." + bound(t.hi);
  switch (t.kind) {
    case K::name: return "\"" + t.text + "\"";
    case K::wildcard: return "(wild \"" + t.text + "\")";
    case K::path: return "(path \"" + t.text + "\")";
    case K::pathWildcard: return "(pathwild \"" + t.text + "\")";
    // The extensions keep the order in which they were typed, so a row also fixes that order.
    case K::ext: {
      out = "(ext";
      for (const auto& e : t.exts) out += " " + e;
      return out + ")";
    }
    case K::type: return t.folders ? "(folder)" : "(file)";
    case K::size: return "(size " + span + ")";
    case K::date: return "(dm " + span + ")";
    case K::parent: return "(parent \"" + t.text + "\")";
    case K::depth: return "(depth " + span + ")";
  }
  return "?";
}

// 2024-03-06 10:00 in UTC+8, a Wednesday.
constexpr int64_t kNow = 1709690400;

// Rows that leave out the style are parsed as posix; the Windows rows name theirs.
struct ParseCase {
  const char* name;
  const char* text;
  const char* want;  // the tree
  PathStyle style = PathStyle::posix;
};

TEST(QuerySyntax, ParsesEveryForm) {
  // Set before parsing, because a day or month in a query starts at local midnight. In a POSIX
  // zone string the minus sign means east of Greenwich.
  const test::ScopedTimeZone zone("XST-8");  // UTC+8, no summer time
  // The root is an "and" even for one term or none. A group inside an "and" is spliced into it,
  // while a group inside an "or" stays a node. Bounds are half-open over whole numbers:
  // "size:<=1KB" ends at 1025 and "size:>1kb" starts there. A period covers its full length, so
  // "dm:>2024-06-01" starts at local midnight of June 2, and "dm:last2days" runs from the start of
  // yesterday to the end of today. In a pattern, a star that was quoted gets a backslash so that
  // it stays literal.
  const ParseCase cases[] = {
      {"plain keywords, lower-cased", "Report  2024", R"((and "report" "2024"))"},
      {"OR binds tighter than AND", "report pdf|docx", R"((and "report" (or "pdf" "docx")))"},
      {"OR chains and spaces around the bar", "a | b |c", R"((and (or "a" "b" "c")))"},
      {"a group as an alternative", "<a b>|c", R"((and (or (and "a" "b") "c")))"},
      {"a group in an AND is spliced", "<a b> c", R"((and "a" "b" "c"))"},
      {"nested groups", "<a|<b c>>", R"((and (or "a" (and "b" "c"))))"},
      {"NOT of a group", "!<tmp | bak> x", R"((and (not (or "tmp" "bak")) "x"))"},
      {"NOT of NOT", "!!a", R"((and (not (not "a"))))"},
      {"NOT inside OR", "a|!b", R"((and (or "a" (not "b"))))"},
      {"a bang inside a keyword is literal", "a!b", R"((and "a!b"))"},
      {"quotes keep spaces; doubled quote", R"("a b" """")", R"((and "a b" """))"},
      {"quotes inside a keyword", R"(report" "2024)", R"((and "report 2024"))"},
      {"quoted syntax is literal", R"("a*b|<c>")", R"((and "a*b|<c>"))"},
      {"quoted filter name is literal", R"("ext:pdf")", R"((and "ext:pdf"))"},
      {"wildcards", "*.PDF report_202?.xlsx", R"((and (wild "*.pdf") (wild "report_202?.xlsx")))"},
      {"a quoted star in a pattern is escaped", R"("a*"*)", R"((and (wild "a\**")))"},
      {"posix: slash makes a path keyword", "src/main", R"((and (path "src/main")))"},
      {"posix: backslash is a character", R"(a\b)", R"((and "a\b"))"},
      {"posix: backslash in a pattern is escaped", R"(a\*)", R"((and (wild "a\\*")))"},
      {"windows: backslash separates", R"(docs\Report)", R"((and (path "docs\report")))", PathStyle::windows},
      {"windows: slash is a separator too", "docs/x", R"((and (path "docs\x")))", PathStyle::windows},
      {"a pattern with a separator is over the path", "src/*.cpp", R"((and (pathwild "src/*.cpp")))"},
      {"colons that name no filter", "12:30 c: a:b :x", R"((and "12:30" "c:" "a:b" ":x"))"},
      {"ext list, dots and case", "ext:pdf;.DOCX;", "(and (ext pdf docx))"},
      {"file and folder", "file: folder:", "(and (file) (folder))"},
      {"a type with a keyword", "folder:Proj", R"((and (folder) "proj"))"},
      {"size above", "size:>1kb", "(and (size 1025..max))"},
      {"size at most", "size:<=1KB", "(and (size min..1025))"},
      {"size below", "size:<10", "(and (size min..10))"},
      {"size range", "size:1mb..1gb", "(and (size 1048576..1073741825))"},
      {"size exact, fraction", "size:1.5kb", "(and (size 1536..1537))"},
      {"size empty", "size:empty", "(and (size 0..1))"},
      {"a comparison inside a group", "<size:>1mb>", "(and (size 1048577..max))"},
      {"a filter as an alternative", "ext:iso|size:>1gb", "(and (or (ext iso) (size 1073741825..max)))"},
      {"NOT of a filter", "!ext:tmp", "(and (not (ext tmp)))"},
      {"dm year", "dm:2024", "(and (dm 1704038400..1735660800))"},
      {"dm month", "dm:2024-03", "(and (dm 1709222400..1711900800))"},
      {"dm day", "dm:2024-03-05", "(and (dm 1709568000..1709654400))"},
      {"dm leap day", "dm:2024-02-29", "(and (dm 1709136000..1709222400))"},
      {"dm range of months", "dm:2024-01..2024-03", "(and (dm 1704038400..1711900800))"},
      {"dm after a day", "dm:>2024-06-01", "(and (dm 1717257600..max))"},
      {"dm before a day", "dm:<2024-03-05", "(and (dm min..1709568000))"},
      {"dm today", "dm:today", "(and (dm 1709654400..1709740800))"},
      {"dm yesterday", "dm:yesterday", "(and (dm 1709568000..1709654400))"},
      {"dm this week, from Monday", "dm:thisweek", "(and (dm 1709481600..1710086400))"},
      {"dm this month", "dm:thismonth", "(and (dm 1709222400..1711900800))"},
      {"dm this year", "dm:thisyear", "(and (dm 1704038400..1735660800))"},
      {"dm last 2 days: yesterday and today", "dm:last2days", "(and (dm 1709568000..1709740800))"},
      {"dm since yesterday", "dm:>=yesterday", "(and (dm 1709568000..max))"},
      {"path: takes a keyword without a separator", "path:Doc", R"((and (path "doc")))"},
      {"parent: drops the trailing separator", "parent:/Home/me/", R"((and (parent "/home/me")))"},
      {"parent: keeps the root", "parent:/", R"((and (parent "/")))"},
      {"parent: quoted", R"(parent:"/a b")", R"((and (parent "/a b")))"},
      {"windows parent: keeps the drive's root", R"(parent:C:\)", R"((and (parent "c:\")))", PathStyle::windows},
      {"depth", "depth:2 depth:<3 depth:1..2", "(and (depth 2..3) (depth min..3) (depth 1..3))"},
      {"only white space", " \t ", "(and)"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixed time is a Wednesday, so "dm:thisweek" has to step back two days to Monday; a
    // parser that took today as the start would fail.
    const ParsedQuery p = parseQuery(c.text, c.style, kNow);
    // ASSERT, because the tree is compared only after a successful parse. The message reads
    // p.error, which is evaluated only if the check fails.
    ASSERT_TRUE(p.ok()) << describeQueryError(*p.error);
    EXPECT_EQ(show(p.query.root), c.want) << c.text;
  }
}

TEST(QuerySyntax, PlainQueriesAreTodaysKeywords) {
  // These hold characters that come close to syntax but are not: a bang or colon within a word
  // and, in posix style, a backslash. The second text separates its words with the ideographic
  // space U+3000, and the last is not valid UTF-8; both must split just as queryKeywords splits
  // them.
  for (const char* text : {"report 2024", "Ä\xE3\x80\x80中", "a!b 12:30 c: x-y.txt", "  ", "a\\b", "\xFF\xFE"}) {
    SCOPED_TRACE(text);
    const ParsedQuery p = parseQuery(text, PathStyle::posix, kNow);
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p.query.plain());
    EXPECT_EQ(p.query.keywords(), queryKeywords(text));
  }
  // One operator, wildcard, path separator or filter is enough to make a query no longer plain.
  for (const char* text : {"a|b", "!a", "*", "a/b", "ext:x", "<a|b>"})
    EXPECT_FALSE(parseQuery(text, PathStyle::posix, kNow).query.plain()) << text;
  // Quotes and groups that leave only keywords give today's pass too.
  for (const char* text : {"\"A\"", "<a>", "<<a>>"}) {
    // What counts is the tree, not the typed text: the nested groups are spliced away and leave
    // the single keyword "a".
    const ParsedQuery p = parseQuery(text, PathStyle::posix, kNow);
    EXPECT_TRUE(p.query.plain()) << text;
    EXPECT_EQ(p.query.keywords(), std::vector<std::string>{"a"}) << text;
  }
}

// The expected error holds the kind, the position and the text it concerns, which is empty where
// the kind and place say enough. The query is a std::string because two rows build theirs from
// kMaxQueryDepth.
struct ErrorCase {
  const char* name;
  std::string text;
  QueryError want;
};

TEST(QuerySyntax, MalformedQueriesAreErrors) {
  using E = QueryErrorKind;
  // Positions count code points from 0: the quote after "中文 " is at 3, though at byte 7. An
  // unclosed quote or group is reported where it opens, a bad filter where its keyword starts. In
  // "a"" with its leading quote, the doubled quote is a literal one, so the string opened at 0
  // never ends. Groups and negations meet the same depth cap, and the error points at the first
  // bracket or bang beyond it, which has index kMaxQueryDepth.
  const ErrorCase cases[] = {
      {"unclosed quote", R"(a "bc)", {E::unclosedQuote, 2, ""}},
      {"unclosed quote after a doubled one", R"("a"")", {E::unclosedQuote, 0, ""}},
      {"position in code points", "中文 \"x", {E::unclosedQuote, 3, ""}},
      {"unclosed group", "a <b c", {E::unclosedGroup, 2, ""}},
      {"stray close", "a>", {E::strayClose, 1, ""}},
      {"empty group", "<  >", {E::emptyGroup, 0, ""}},
      {"bar first", "|a", {E::missingAlternative, 0, ""}},
      {"bar last", "a |", {E::missingAlternative, 2, ""}},
      {"two bars", "a||b", {E::missingAlternative, 1, ""}},
      {"bar before a close", "<a|>", {E::missingAlternative, 2, ""}},
      {"bang alone", "a !", {E::missingNegated, 2, ""}},
      {"bang before a space", "! a", {E::missingNegated, 0, ""}},
      {"empty quotes", R"(a "")", {E::emptyKeyword, 2, ""}},
      {"unknown filter", "x note:todo", {E::unknownFilter, 2, "note"}},
      {"size unit", "size:10xb", {E::badValue, 0, "size:10xb"}},
      {"size without a number", "size:>", {E::badValue, 0, "size:>"}},
      {"size too large", "size:99999999999tb", {E::badValue, 0, "size:99999999999tb"}},
      {"month 13", "dm:2024-13", {E::badValue, 0, "dm:2024-13"}},
      {"day 30 of February", "dm:2024-02-30", {E::badValue, 0, "dm:2024-02-30"}},
      {"no such period", "dm:someday", {E::badValue, 0, "dm:someday"}},
      {"last zero days", "dm:last0days", {E::badValue, 0, "dm:last0days"}},
      {"empty ext", "ext:;", {E::badValue, 0, "ext:;"}},
      {"empty path", "path:", {E::badValue, 0, "path:"}},
      {"depth not a number", "depth:deep", {E::badValue, 0, "depth:deep"}},
      {"too deep",
       std::string(kMaxQueryDepth + 1, '<') + "a" + std::string(kMaxQueryDepth + 1, '>'),
       {E::tooComplex, kMaxQueryDepth, ""}},
      {"too many negations", std::string(kMaxQueryDepth + 1, '!') + "a", {E::tooComplex, kMaxQueryDepth, ""}},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedQuery p = parseQuery(c.text, PathStyle::posix, kNow);
    // ASSERT, because the next line dereferences the error, which must be there.
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(*p.error, c.want) << describeQueryError(*p.error);
  }
  std::string many;
  // The <= makes one keyword more than the cap. Just the kind is checked, so where the parser
  // notices the excess is left open.
  for (size_t k = 0; k <= kMaxQueryTerms; ++k) many += "a ";
  const ParsedQuery p = parseQuery(many, PathStyle::posix, kNow);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error->kind, QueryErrorKind::tooComplex);
  // The nesting cap leaves room for what people type.
  EXPECT_TRUE(
      parseQuery(std::string(kMaxQueryDepth, '<') + "a" + std::string(kMaxQueryDepth, '>'), PathStyle::posix, kNow)
          .ok());
}

TEST(QuerySyntax, ErrorsReadAsOneLine) {
  const QueryError e{QueryErrorKind::unknownFilter, 4, "note"};
  // Positions are stored from 0 but shown from 1, so 4 reads as character 5.
  EXPECT_EQ(describeQueryError(e),
            "unknown filter note: (quote the keyword to search for it as it is) (at character 5)");
  // Walks the kinds by number, which relies on them running from 1 to kQueryErrorKinds without a
  // gap. A kind added at the end is covered once that constant is raised.
  for (uint8_t k = 1; k <= kQueryErrorKinds; ++k) {
    const std::string text = describeQueryError(QueryError{QueryErrorKind(k), 0, "x:y"});
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Position 0 must read as character 1 for each kind, so no description may leave out the
    // place.
    EXPECT_NE(text.find("(at character 1)"), std::string::npos) << text;
  }
}

struct WildCase {
  const char* pattern;
  const char* text;
  bool want;
};

TEST(QuerySyntax, WildcardsStepCodePoints) {
  const WildCase cases[] = {
      {"*.pdf", "a.pdf", true},
      {"*.pdf", "a.pdf.txt", false},
      {"?", "中", true},
      {"??", "中", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*", "", true},
      {"?", "", false},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"a\\\\", "a\\", true},
      {"*a?", "baab", true},
      {"report_202?.xlsx", "report_2024.xlsx", true},
  };
  for (const WildCase& c : cases)
    EXPECT_EQ(globMatch(c.pattern, c.text, Escapes::backslash), c.want) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace skimdex
