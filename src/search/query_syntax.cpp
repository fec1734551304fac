/*
 * Turns query text into a tree of terms by recursive descent over a lower-cased copy. Control runs
 * from a sequence of operands through negations and groups down to single words, and a group leads
 * back to a sequence. Filter values pass through the helpers above the parser, which turn dates,
 * sizes and depths into half-open spans or give nothing for a bad value. The parsing methods share
 * one read position, a nesting counter, a term counter and one error slot. The first failure fills
 * that slot, and false then travels straight up to the caller.
 */
#include "search/query_syntax.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/utf8.h"
#include "index/lowercase.h"
#include "platform/local_time.h"
#include "search/query.h"

namespace skimdex {

// True for an empty query too, since all_of holds over no children. The op has to be tested as
// well as the kind: a group or negation node carries a default term, whose kind is also name.
bool Query::plain() const {
  return std::all_of(root.children.begin(), root.children.end(), [](const QueryNode& n) {
    return n.op == QueryNode::Op::term && n.term.kind == QueryTerm::Kind::name;
  });
}

// Call only when plain() holds. The op isn't checked here, so a group or negation would add the
// empty text of its unused term.
std::vector<std::string> Query::keywords() const {
  std::vector<std::string> out;
  for (const QueryNode& n : root.children) out.push_back(n.term.text);
  return out;
}

std::string describeQueryError(const QueryError& e) {
  // Positions are stored from 0 and shown from 1.
  const std::string at = " (at character " + std::to_string(e.position + 1) + ")";
  switch (e.kind) {
    case QueryErrorKind::unclosedQuote: return "the quote is not closed" + at;
    case QueryErrorKind::unclosedGroup: return "the group opened with < is not closed" + at;
    case QueryErrorKind::strayClose: return "> closes no group" + at;
    case QueryErrorKind::emptyGroup: return "the group < > is empty" + at;
    case QueryErrorKind::missingAlternative: return "| needs a keyword on each side" + at;
    case QueryErrorKind::missingNegated: return "! needs a keyword or group right after it" + at;
    case QueryErrorKind::emptyKeyword: return "\"\" is an empty keyword" + at;
    case QueryErrorKind::unknownFilter:
      return "unknown filter " + e.detail + ": (quote the keyword to search for it as it is)" + at;
    case QueryErrorKind::badValue: return "bad filter value " + e.detail + at;
    case QueryErrorKind::tooComplex:
      return "the query is too complex (at most " + std::to_string(kMaxQueryDepth) + " nested groups and " +
             std::to_string(kMaxQueryTerms) + " terms)" + at;
  }
  // The switch returns for each listed kind, so only a value outside the enumeration gets here.
  return "bad query" + at;
}

namespace {

// The open ends that compared() uses for one-sided comparisons.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();

// Lower case is enough because parseQuery() lowers the text before the parser sees it.
bool isAsciiLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A period of time, [lo, hi).
struct Span {
  int64_t lo = 0, hi = 0;
};

// Here mon counts from 1. Callers also pass month 13, or a day of 0, below 0 or past the month's
// end, and count on fromLocalFields() carrying it into the neighbouring month or year. The range
// check looks at the year as given, before any carry.
std::optional<int64_t> localMidnight(int64_t year, int mon, int mday) {
  std::tm f{};
  if (year < 1 || year > 9999) return std::nullopt;
  f.tm_year = int(year - 1900);
  f.tm_mon = mon - 1;
  f.tm_mday = mday;
  int64_t t = 0;
  if (!fromLocalFields(f, t)) return std::nullopt;
  return t;
}

// Whole numbers of exactly `digits` digits (0: any count, at least one).
std::optional<int64_t> number(std::string_view s, size_t digits = 0) {
  // The limit of 18 digits keeps v below 10^18, which fits in int64_t, so the loop can't overflow.
  if (s.empty() || (digits && s.size() != digits) || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (const char c : s) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// One date word: a named period or YYYY, YYYY-MM, YYYY-MM-DD.
std::optional<Span> period(std::string_view s, int64_t now) {
  std::tm today{};
  if (!localFields(now, today)) return std::nullopt;
  const int64_t y = int64_t(today.tm_year) + 1900;
  const int m = today.tm_mon + 1, d = today.tm_mday;
  // Both ends come from calendar fields instead of adding 86400 seconds, since a local day with a
  // clock change isn't 24 hours long.
  const auto days = [&](int from, int to) -> std::optional<Span> {  // today + from .. today + to
    const auto lo = localMidnight(y, m, d + from), hi = localMidnight(y, m, d + to);
    if (!lo || !hi) return std::nullopt;
    return Span{*lo, *hi};
  };
  if (s == "today") return days(0, 1);
  if (s == "yesterday") return days(-1, 0);
  if (s == "thisweek") {
    // tm_wday is 0 on Sunday; the shift makes Monday 0 and Sunday 6. On a Wednesday (3) this gives
    // 2, so the week is days(-2, 5).
    const int sinceMonday = (today.tm_wday + 6) % 7;
    return days(-sinceMonday, 7 - sinceMonday);
  }
  if (s == "thismonth") {
    const auto lo = localMidnight(y, m, 1), hi = localMidnight(y, m + 1, 1);
    if (!lo || !hi) return std::nullopt;
    return Span{*lo, *hi};
  }
  if (s == "thisyear") {
    const auto lo = localMidnight(y, 1, 1), hi = localMidnight(y + 1, 1, 1);
    if (!lo || !hi) return std::nullopt;
    return Span{*lo, *hi};
  }
  if (s.starts_with("last") && s.ends_with("days")) {
    // The 8 is the length of "last" plus "days". The two can't overlap, so a match has at least 8
    // characters and the subtraction can't wrap. "lastdays" leaves an empty number, which is
    // refused.
    const auto n = number(s.substr(4, s.size() - 8));
    if (!n || *n < 1 || *n > 100000) return std::nullopt;
    // last7days becomes days(-6, 1): six earlier days and today, up to the next midnight.
    return days(1 - int(*n), 1);
  }
  // A word shorter than four characters gives a shorter substring, which the exact digit count
  // refuses.
  const auto year = number(s.substr(0, 4), 4);
  if (!year) return std::nullopt;
  if (s.size() == 4) {
    const auto lo = localMidnight(*year, 1, 1), hi = localMidnight(*year + 1, 1, 1);
    if (!lo || !hi) return std::nullopt;
    return Span{*lo, *hi};
  }
  if (s.size() < 7 || s[4] != '-') return std::nullopt;
  const auto mon = number(s.substr(5, 2), 2);
  if (!mon || *mon < 1 || *mon > 12) return std::nullopt;
  if (s.size() == 7) {
    const auto lo = localMidnight(*year, int(*mon), 1), hi = localMidnight(*year, int(*mon) + 1, 1);
    if (!lo || !hi) return std::nullopt;
    return Span{*lo, *hi};
  }
  if (s.size() != 10 || s[7] != '-') return std::nullopt;
  const auto day = number(s.substr(8, 2), 2);
  // The start of the following month bounds the day. 2023-02-30 carries into March, so its start
  // isn't before next and the date is refused instead of silently meaning a day in March.
  const auto next = localMidnight(*year, int(*mon) + 1, 1), first = localMidnight(*year, int(*mon), 1);
  if (!day || *day < 1 || !next || !first) return std::nullopt;
  const auto lo = localMidnight(*year, int(*mon), int(*day)), hi = localMidnight(*year, int(*mon), int(*day) + 1);
  if (!lo || !hi || *lo >= *next) return std::nullopt;  // past the month's last day
  return Span{*lo, *hi};
}

// A size: a number with an optional fraction and unit, in bytes (rounded
// down).
std::optional<int64_t> sizeValue(std::string_view s) {
  // Order matters: "kb" also ends with "b", so the bare "b" must come last, as the search stops at
  // the first match.
  static constexpr struct {
    std::string_view unit;
    int shift;
  } kUnits[] = {{"kb", 10}, {"mb", 20}, {"gb", 30}, {"tb", 40}, {"b", 0}};
  int shift = 0;
  for (const auto& u : kUnits)
    if (s.ends_with(u.unit)) {
      shift = u.shift;
      s.remove_suffix(u.unit.size());
      break;
    }
  const size_t dot = s.find('.');
  const auto whole = number(s.substr(0, dot));
  // Keeps the shifted number below 2^62, which leaves room for the fraction and for the + 1 in
  // sizeSpan(). With tb the number must be below 2^22.
  if (!whole || *whole >= (int64_t(1) << (62 - shift))) return std::nullopt;
  int64_t v = *whole << shift;
  if (dot != std::string_view::npos) {
    const std::string_view frac = s.substr(dot + 1);
    const auto f = number(frac);
    if (!f || frac.size() > 9) return std::nullopt;
    int64_t scale = 1;
    // The scale follows the count of digits, not their value, so leading zeros count: .05 is 5 /
    // 100.
    for (size_t k = 0; k < frac.size(); ++k) scale *= 10;
    // For 1.5gb this adds (5 << 30) / 10 = 536870912 to 1073741824, giving 1610612736. Nine digits
    // shifted by 40 need about 70 bits, hence the 128-bit step.
    v += int64_t((__int128(*f) << shift) / scale);
  }
  return v;
}

// A comparison value: [lo, hi) from `one` (a value's own span) for
// =A, A, >A, >=A, <A, <=A and A..B.
template <class One>
std::optional<Span> compared(std::string_view s, One one) {
  const auto two = [&](std::string_view a) { return one(a); };
  // The two-character operators are tried first; otherwise ">=5" would match ">" and leave "=5" as
  // the value.
  if (s.starts_with(">=")) {
    const auto v = two(s.substr(2));
    // The operators differ only in which end of the value's span they use. 1kb is [1024, 1025), so
    // >=1kb starts at 1024, >1kb at 1025, <1kb ends before 1024 and <=1kb before 1025.
    if (v) return Span{v->lo, kMax};
  } else if (s.starts_with("<=")) {
    const auto v = two(s.substr(2));
    if (v) return Span{kMin, v->hi};
  } else if (s.starts_with('>')) {
    const auto v = two(s.substr(1));
    if (v) return Span{v->hi, kMax};
  } else if (s.starts_with('<')) {
    const auto v = two(s.substr(1));
    if (v) return Span{kMin, v->lo};
  } else if (const size_t dots = s.find(".."); dots != std::string_view::npos) {
    // The ends aren't compared with each other: depth:3..1 parses to [3, 2), which holds no value.
    const auto a = two(s.substr(0, dots)), b = two(s.substr(dots + 2));
    if (a && b) return Span{a->lo, b->hi};
  } else {
    return two(s.starts_with('=') ? s.substr(1) : s);
  }
  return std::nullopt;
}

// A size's own span is the one byte count.
std::optional<Span> sizeSpan(std::string_view s) {
  if (s == "empty") return Span{0, 1};
  const auto v = sizeValue(s);
  if (!v) return std::nullopt;
  return Span{*v, *v + 1};
}

// The cap applies to each number in a comparison, so both ends of A..B have to keep to it.
std::optional<Span> depthSpan(std::string_view s) {
  const auto v = number(s);
  if (!v || *v > 1000000) return std::nullopt;
  return Span{*v, *v + 1};
}

// A new filter needs a row in kNames and a case in Parser::filter(), and a place in its comparison
// flag if values may start with <, > or =.
enum class FilterName { ext, file, folder, size, dm, path, parent, depth };

std::optional<FilterName> filterName(std::string_view s) {
  static constexpr struct {
    std::string_view name;
    FilterName f;
  } kNames[] = {{"ext", FilterName::ext},       {"file", FilterName::file},  {"folder", FilterName::folder},
                {"size", FilterName::size},     {"dm", FilterName::dm},      {"path", FilterName::path},
                {"parent", FilterName::parent}, {"depth", FilterName::depth}};
  for (const auto& n : kNames)
    if (n.name == s) return n.f;
  return std::nullopt;
}

// Each parsing method starts at i_ and leaves it just after what it has read. Nothing is rolled
// back on failure and the counters are never reset, so one object serves one run().
class Parser {
 public:
  Parser(std::string_view text, PathStyle style, int64_t now) : s_(text), style_(style), now_(now) {}

  ParsedQuery run() {
    ParsedQuery out;
    out.query.root.op = QueryNode::Op::all;
    // Operands read before the error stay in the root: "a >" returns both the term a and a
    // strayClose error. Callers must test ok() before using the tree.
    if (!sequence(out.query.root.children, false)) out.error = std::move(error_);
    return out;
  }

 private:
  // Returns false so that callers can report and leave in one statement.
  bool fail(QueryErrorKind kind, size_t at, std::string detail = {}) {
    size_t points = 0;
    // Turns a byte offset into code points by skipping UTF-8 continuation bytes (10xxxxxx), so a
    // two-byte letter counts once.
    for (size_t k = 0; k < at && k < s_.size(); ++k) points += (static_cast<unsigned char>(s_[k]) & 0xC0) != 0x80;
    error_ = QueryError{kind, uint32_t(points), std::move(detail)};
    return false;
  }

  // An invalid byte is never white space, so it ends up in a keyword.
  bool atSpace() const {
    if (i_ >= s_.size()) return false;
    const utf8::Decoded d = utf8::decode(s_, i_);
    return d.valid && isWhiteSpace(d.cp);
  }
  void skipSpace() {
    while (atSpace()) i_ += utf8::decode(s_, i_).len;
  }
  bool atEnd() const { return i_ >= s_.size(); }
  // A zero byte in the text looks the same as the end here, so code that must tell them apart asks
  // atEnd().
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  // Where an operand cannot start: the end, white space, `|`, `>`.
  bool atOperandEnd() const { return atEnd() || atSpace() || peek() == '|' || peek() == '>'; }

  // Operands up to the end (or, inside a group, up to its `>`), each an OR
  // chain of one or more.
  bool sequence(std::vector<QueryNode>& out, bool inGroup) {
    for (;;) {
      skipSpace();
      if (atEnd()) return true;
      if (peek() == '>') {
        // The > is left unread: unaryBody() sees by it that the group was closed, and reports an
        // unclosed group if the text ended instead.
        if (inGroup) return true;
        return fail(QueryErrorKind::strayClose, i_);
      }
      // Only a bar at the start of the text or of a group gets here, as the loop below takes each
      // bar that follows an operand.
      if (peek() == '|') return fail(QueryErrorKind::missingAlternative, i_);
      QueryNode first;
      if (!unary(first)) return false;
      std::vector<QueryNode> alternatives;
      alternatives.push_back(std::move(first));
      for (;;) {
        skipSpace();
        if (peek() != '|') break;
        // Kept so that a missing right side is reported at the bar, not at whatever follows it.
        const size_t bar = i_++;
        skipSpace();
        if (atOperandEnd()) return fail(QueryErrorKind::missingAlternative, bar);
        QueryNode next;
        if (!unary(next)) return false;
        alternatives.push_back(std::move(next));
      }
      if (alternatives.size() == 1 && alternatives[0].op == QueryNode::Op::all) {
        // An AND inside an AND: its operands are the outer one's
        // (<a b> c is a b c; folder:x is folder: x).
        for (QueryNode& n : alternatives[0].children) out.push_back(std::move(n));
      } else if (alternatives.size() == 1) {
        out.push_back(std::move(alternatives[0]));
      } else {
        // Here an AND stays a node of its own, since <a b>|c must not become a, b and c side by
        // side. In "a b|c" the a was pushed earlier, so the root holds a and any(b, c).
        QueryNode any;
        any.op = QueryNode::Op::any;
        any.children = std::move(alternatives);
        out.push_back(std::move(any));
      }
    }
  }

  // Groups and negations nest at most kMaxQueryDepth deep.
  bool unary(QueryNode& out) {
    if (peek() != '!' && peek() != '<') return unaryBody(out);
    // Counts what is open now, not the total: "<a b> <c d>" reaches 1, while "!<a b>" reaches 2.
    if (++depth_ > kMaxQueryDepth) return fail(QueryErrorKind::tooComplex, i_);
    const bool ok = unaryBody(out);
    --depth_;
    return ok;
  }

  bool unaryBody(QueryNode& out) {
    const size_t start = i_;
    if (peek() == '!') {
      ++i_;
      // No white space is skipped after the !, so "! a" is an error.
      if (atOperandEnd()) return fail(QueryErrorKind::missingNegated, start);
      out.op = QueryNode::Op::negate;
      out.children.resize(1);
      // Goes through unary() rather than unaryBody(), so that each ! in a run such as "!!a" counts
      // towards the depth limit.
      return unary(out.children[0]);
    }
    if (peek() == '<') {
      ++i_;
      std::vector<QueryNode> inner;
      if (!sequence(inner, true)) return false;
      if (atEnd()) return fail(QueryErrorKind::unclosedGroup, start);
      ++i_;  // the '>'
      if (inner.empty()) return fail(QueryErrorKind::emptyGroup, start);
      // A group of one operand leaves no node behind: <<a>> is just the term a, and <a|b> is the
      // any node itself.
      if (inner.size() == 1) {
        out = std::move(inner[0]);
      } else {
        out.op = QueryNode::Op::all;
        out.children = std::move(inner);
      }
      return true;
    }
    return word(out);
  }

  // A keyword or a filter.
  bool word(QueryNode& out) {
    const size_t start = i_;
    // Looks ahead without moving i_, so a word that names no filter is read from its first
    // character by piece(). A quoted "ext:" starts with a quote, counts no letters and stays a
    // keyword.
    size_t letters = 0;
    while (i_ + letters < s_.size() && isAsciiLetter(s_[i_ + letters])) ++letters;
    if (letters >= 2 && i_ + letters < s_.size() && s_[i_ + letters] == ':') {
      const std::string_view name = s_.substr(i_, letters);
      const auto f = filterName(name);
      if (!f) return fail(QueryErrorKind::unknownFilter, start, std::string(name));
      i_ += letters + 1;
      return filter(*f, name, start, out);
    }
    Piece p;
    if (!piece(p, false)) return false;
    if (p.text.empty()) return fail(QueryErrorKind::emptyKeyword, start);
    return keywordTerm(std::move(p), false, out);
  }

  // A word's text: `literal` keeps every character; otherwise wildcards and
  // separators are marked (pattern form, see QueryTerm::text).
  struct Piece {
    // For a*"b*" this holds a*b\* while literal holds a*b*.
    std::string text;     // pattern form
    std::string literal;  // the characters, unmarked
    // Characters inside quotes never set wild or separator, so a quoted "a*b" becomes a plain name
    // keyword.
    bool wild = false, separator = false, quoted = false;
  };

  // Reads up to white space, `|`, `<`, `>` or the end; with `comparison`,
  // leading < > = characters first.
  bool piece(Piece& p, bool comparison) {
    // These characters would otherwise end the word before its value. Only leading ones are taken,
    // so a later > can still close a group.
    if (comparison) {
      while (!atEnd() && (peek() == '<' || peek() == '>' || peek() == '=')) {
        p.text += peek();
        p.literal += peek();
        ++i_;
      }
    }
    while (!atEnd() && !atSpace() && peek() != '|' && peek() != '<' && peek() != '>') {
      const char c = peek();
      if (c == '"') {
        const size_t open = i_++;
        p.quoted = true;
        for (;;) {
          if (atEnd()) return fail(QueryErrorKind::unclosedQuote, open);
          const char q = s_[i_++];
          if (q == '"') {
            // A second quote right after the first stands for one quote character. In """" the
            // second and third characters give a single ", and the fourth closes the run.
            if (peek() != '"') break;
            ++i_;
          }
          if (q == '*' || q == '?' || q == '\\') p.text += '\\';
          p.text += q;
          p.literal += q;
        }
        continue;
      }
      ++i_;
      if (c == '*' || c == '?') {
        p.wild = true;
      } else if (paths::isSeparator(style_, c)) {
        p.separator = true;
      }
      const char stored = style_ == PathStyle::windows && c == '/' ? '\\' : c;
      if (stored == '\\') p.text += '\\';
      p.text += stored;
      p.literal += stored;
    }
    return true;
  }

  bool addTerm(QueryNode& out, QueryTerm t) {
    // Each term passes through here, so the cap covers the whole query at any depth. file:report
    // uses up two.
    if (++terms_ > kMaxQueryTerms) return fail(QueryErrorKind::tooComplex, i_);
    out.op = QueryNode::Op::term;
    out.term = std::move(t);
    return true;
  }

  // A keyword: a name keyword, a wildcard, a path keyword; `pathOnly` (path:)
  // makes a name keyword a path one.
  bool keywordTerm(Piece p, bool pathOnly, QueryNode& out) {
    // Only wildcard kinds keep the pattern form. The others take the unmarked characters, or the
    // escaping backslashes would become part of the keyword.
    QueryTerm t;
    if (p.wild) {
      t.kind = p.separator || pathOnly ? QueryTerm::Kind::pathWildcard : QueryTerm::Kind::wildcard;
      t.text = std::move(p.text);
    } else {
      t.kind = p.separator || pathOnly ? QueryTerm::Kind::path : QueryTerm::Kind::name;
      t.text = std::move(p.literal);
    }
    return addTerm(out, std::move(t));
  }

  bool filter(FilterName f, std::string_view name, size_t start, QueryNode& out) {
    const bool comparison = f == FilterName::size || f == FilterName::dm || f == FilterName::depth;
    Piece p;
    if (!piece(p, comparison)) return false;
    const auto bad = [&] { return fail(QueryErrorKind::badValue, start, std::string(name) + ":" + p.literal); };
    QueryTerm t;
    switch (f) {
      case FilterName::file:
      case FilterName::folder: {
        t.kind = QueryTerm::Kind::type;
        t.folders = f == FilterName::folder;
        // An empty quoted value, file:"", counts as no keyword as well.
        if (p.literal.empty()) return addTerm(out, std::move(t));
        // folder:report is folder: AND report.
        out.op = QueryNode::Op::all;
        // The pair stays one node so that !folder:x negates both parts together and a|folder:x
        // takes them as one alternative.
        out.children.resize(2);
        if (!addTerm(out.children[0], std::move(t))) return false;
        return keywordTerm(std::move(p), false, out.children[1]);
      }
      case FilterName::path:
        if (p.literal.empty()) return bad();
        return keywordTerm(std::move(p), true, out);
      case FilterName::ext: {
        t.kind = QueryTerm::Kind::ext;
        std::string_view rest = p.literal;
        // Empty entries are skipped: ".pdf;;docx" gives pdf and docx, while ";" alone gives none
        // and is a bad value.
        while (!rest.empty()) {
          const size_t semi = std::min(rest.find(';'), rest.size());
          std::string_view e = rest.substr(0, semi);
          if (e.starts_with('.')) e.remove_prefix(1);
          if (!e.empty()) t.exts.emplace_back(e);
          // The last entry has no semicolon after it, so the step is capped; remove_prefix() must
          // not go past the end.
          rest.remove_prefix(std::min(semi + 1, rest.size()));
        }
        if (t.exts.empty()) return bad();
        return addTerm(out, std::move(t));
      }
      case FilterName::parent: {
        t.kind = QueryTerm::Kind::parent;
        t.text = std::move(p.literal);
        // keep is at least 1, so a lone "/" survives the trimming and the text can be empty below
        // only if the value was.
        const size_t keep = paths::volumeLength(style_, t.text) + 1;
        while (t.text.size() > keep && paths::isSeparator(style_, t.text.back())) t.text.pop_back();
        if (t.text.empty()) return bad();
        return addTerm(out, std::move(t));
      }
      case FilterName::size:
      case FilterName::dm:
      case FilterName::depth: {
        // Each helper gives the span of a single value and compared() combines them.
        // dm:2023..2024-03 runs from the start of 2023 to the start of April 2024.
        const std::optional<Span> span = f == FilterName::size    ? compared(p.literal, sizeSpan)
                                         : f == FilterName::depth ? compared(p.literal, depthSpan)
                                                                  : compared(p.literal, [this](std::string_view v) {
                                                                      return period(v, now_);
                                                                    });
        if (!span) return bad();
        t.kind = f == FilterName::size ? QueryTerm::Kind::size
                 : f == FilterName::dm ? QueryTerm::Kind::date
                                       : QueryTerm::Kind::depth;
        t.lo = span->lo;
        t.hi = span->hi;
        return addTerm(out, std::move(t));
      }
    }
    return bad();
  }

  // A view only: the string behind it has to outlive the parser.
  const std::string_view s_;
  const PathStyle style_;
  const int64_t now_;
  // A byte offset that only moves forward; fail() converts it to code points.
  size_t i_ = 0;
  unsigned depth_ = 0;
  size_t terms_ = 0;
  // Meaningful only after fail(); run() hands it out only when sequence() returned false.
  QueryError error_;
};

}  // namespace

ParsedQuery parseQuery(std::string_view text, PathStyle style, int64_t now) {
  // Needs a name of its own because the parser keeps just a view of it. The result holds its own
  // strings, so it stays valid after this one is gone.
  const std::string lower = toLower(text);
  return Parser(lower, style, now).run();
}

}  // namespace skimdex
