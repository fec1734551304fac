// The frames between search clients and servers: what goes in comes out, and
// bytes from a peer that do not form a valid frame are refused with a reason.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "serve/protocol.h"

namespace skimdex::serve {
namespace {

// The decoders take the payload without its length header, which frameLength checks on its own. A
// frame shorter than the header would make substr throw.
std::string payloadOf(const std::string& frame) { return frame.substr(kFrameHeaderBytes); }

// Lowest byte first, whatever the host's byte order: le32(2) is the bytes 2, 0, 0, 0. The tests
// use it to forge lengths and counts inside encoded frames.
std::string le32(uint32_t v) {
  std::string s;
  for (int k = 0; k < 4; ++k) s.push_back(char(uint8_t(v >> (8 * k))));
  return s;
}

TEST(Protocol, RequestsRoundTrip) {
  // Texts must travel as raw bytes with a length: one path holds a byte that is not UTF-8, and one
  // query holds a NUL, which is why its size of 10 is given. The row with kMaxShow is the largest
  // count accepted; one more is refused in MalformedRequestsAreRefused.
  const SearchRequest cases[] = {
      {"/home/me/.config/Skimdex/index.gob", "report 2024", TypeFilter::all, PathStyle::posix},
      {"C:\\Users\\me\\AppData\\Roaming\\Skimdex\\index.gob", "会议　纪要", TypeFilter::folders, PathStyle::windows},
      {"/i", "", TypeFilter::files, PathStyle::posix},
      {"/bad\xff", std::string("nul\0inside", 10), TypeFilter::all, PathStyle::posix},
      {"/i", "jdbg", TypeFilter::all, PathStyle::posix, {.pinyin = true}},
      {"/i", "報告", TypeFilter::all, PathStyle::posix, {.variants = true, .fold = true}},
      {"/i", "*.pdf", TypeFilter::files, PathStyle::posix, {.sort = SortKey::date, .reverse = true}},
      {"/i", "", TypeFilter::all, PathStyle::windows, {.pinyin = true, .sort = SortKey::size}},
      {"/i", "a", TypeFilter::all, PathStyle::posix, {.sort = SortKey::name, .show = kMaxShow}},
      {"/i", "log", TypeFilter::files, PathStyle::posix, {.show = 7, .all = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string frame = encodeRequest(c);
    // Passes the header alone, because the length has to be known before any payload is read.
    auto len = frameLength(std::string_view(frame).substr(0, kFrameHeaderBytes), kMaxRequestBytes, "request");
    ASSERT_TRUE(len) << len.error().text;
    EXPECT_EQ(*len, frame.size() - kFrameHeaderBytes);
    auto got = decodeRequest(payloadOf(frame));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->indexPath, c.indexPath);
    EXPECT_EQ(got->query, c.query);
    EXPECT_EQ(got->filter, c.filter);
    EXPECT_EQ(got->style, c.style);
    // Options are compared field by field, so a new option needs its own line here and a row that
    // sets it.
    EXPECT_EQ(got->options.pinyin, c.options.pinyin);
    EXPECT_EQ(got->options.variants, c.options.variants);
    EXPECT_EQ(got->options.fold, c.options.fold);
    EXPECT_EQ(got->options.sort, c.options.sort);
    EXPECT_EQ(got->options.reverse, c.options.reverse);
    EXPECT_EQ(got->options.show, c.options.show);
    EXPECT_EQ(got->options.all, c.options.all);
  }
}

// Covers values that a text or narrower encoding would lose: neighbouring doubles, a negative
// zero, a size of -1 and the lowest int64 time.
TEST(Protocol, AnswersRoundTripBitForBit) {
  SearchResult r;
  r.collected = 20000;
  // Scores compare exactly in the ranking: they must come back as the same double.
  const double scores[] = {0.1 + 0.2, std::nextafter(1.0, 2.0), -0.0, 1e-300, 123456.789};
  // Braced initialisers run left to right, so dir % 2 sees the value after dir++: the first entry
  // has Dir 0 and IsDir false, the second Dir 1 and IsDir true.
  uint32_t dir = 0;
  for (double s : scores)
    r.shown.push_back(
        Result{OwnedEntry{dir++, "名前 " + std::to_string(s), -1, std::numeric_limits<int64_t>::min(), dir % 2 == 0},
               "/d/名前", s});
  // The default result adds the case of an answer with no rows.
  for (SearchResult want : {r, SearchResult{}}) {
    SCOPED_TRACE(want.shown.size());
    auto got = decodeAnswer(payloadOf(encodeAnswer(want)));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->collected, want.collected);
    // Has to stop the test on a mismatch, since the loop indexes both lists by the wanted size.
    ASSERT_EQ(got->shown.size(), want.shown.size());
    for (size_t k = 0; k < want.shown.size(); ++k) {
      const Result &a = got->shown[k], &b = want.shown[k];
      EXPECT_EQ(a.E.Dir, b.E.Dir);
      EXPECT_EQ(a.E.Name, b.E.Name);
      EXPECT_EQ(a.E.Size, b.E.Size);
      EXPECT_EQ(a.E.Mod, b.E.Mod);
      EXPECT_EQ(a.E.IsDir, b.E.IsDir);
      EXPECT_EQ(a.Path, b.Path);
      // -0.0 == 0.0 holds for doubles, so the score comparison alone would miss a lost sign.
      EXPECT_EQ(std::signbit(a.Score), std::signbit(b.Score));
      EXPECT_EQ(a.Score, b.Score);
    }
  }
}

// A sorted answer counts every match and may show more than the windows do.
TEST(Protocol, AnswersPastTheWindowsCapsRoundTrip) {
  SearchResult want;
  want.collected = 7000000;
  // Mod carries the row number, so the last row must come back with 1999, which shows that the
  // tail is neither cut nor moved.
  for (uint32_t k = 0; k < 2000; ++k) want.shown.push_back(Result{OwnedEntry{k, "n", 0, k, false}, "/n", 0.0});
  auto got = decodeAnswer(payloadOf(encodeAnswer(want)));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->collected, want.collected);
  ASSERT_EQ(got->shown.size(), want.shown.size());
  EXPECT_EQ(got->shown.back().E.Mod, 1999);
}

// A refusal decodes to a failure. A query error, tested next, decodes to a successful answer with
// its error field set.
TEST(Protocol, RefusalCarriesItsMessage) {
  auto got = decodeAnswer(payloadOf(encodeRefusal("no index yet")));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("no index yet"), std::string::npos) << got.error().text;
}

// A malformed query's error reaches the client as the search gave it, so it
// reports what a direct search would; a kind out of range is malformed.
TEST(Protocol, QueryErrorsRoundTrip) {
  SearchResult r;
  r.error = QueryError{QueryErrorKind::unknownFilter, 7, "note"};
  const std::string payload = payloadOf(encodeAnswer(r));
  auto got = decodeAnswer(payload);
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_TRUE(got->error);
  EXPECT_EQ(*got->error, *r.error);
  EXPECT_TRUE(got->shown.empty());
  EXPECT_EQ(got->collected, 0);
  // Valid kinds run from 1 to kQueryErrorKinds, and these two values lie just outside either end.
  // The kind is at byte 2, after the version and the answer's own kind.
  for (const char kind : {'\0', char(kQueryErrorKinds + 1)}) {
    std::string bad = payload;
    bad[2] = kind;
    auto refused = decodeAnswer(bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("malformed answer"), std::string::npos) << refused.error().text;
  }
  // With its last byte missing the payload must fail as a whole, not yield an error with a
  // shortened text.
  EXPECT_FALSE(decodeAnswer(payload.substr(0, payload.size() - 1)));
}

TEST(Protocol, AnswerTooLargeBecomesARefusal) {
  SearchResult r;
  r.collected = 3;
  // Three paths of half the limit come to about one and a half times kMaxAnswerBytes before
  // anything else is counted.
  const std::string longPath(kMaxAnswerBytes / 2, 'p');
  for (int k = 0; k < 3; ++k) r.shown.push_back(Result{OwnedEntry{0, "n", 0, 0, false}, longPath, 1.0});
  const std::string frame = encodeAnswer(r);
  // The small size shows that the rows were dropped for a short refusal, so the client still gets
  // a frame it can read.
  EXPECT_LE(frame.size(), size_t(1024));
  auto got = decodeAnswer(payloadOf(frame));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("over the limit"), std::string::npos) << got.error().text;
}

TEST(Protocol, FrameHeaderLimits) {
  struct Case {
    const char* name;
    std::string header;
    bool ok;
  };
  // The limit itself is allowed. The largest length must be treated as unsigned: read as a signed
  // number it would be -1 and pass a plain upper bound check.
  const Case cases[] = {
      {"empty payload", le32(0), true},
      {"at the limit", le32(kMaxRequestBytes), true},
      {"one byte over", le32(kMaxRequestBytes + 1), false},
      {"largest length", le32(0xffffffffu), false},
      {"short header", std::string("\x01\x00", 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = frameLength(c.header, kMaxRequestBytes, "request");
    EXPECT_EQ(bool(got), c.ok);
    // The third argument of frameLength names the kind of frame in the error text.
    if (!got) {
      EXPECT_NE(got.error().text.find("request"), std::string::npos) << got.error().text;
    }
  }
}

TEST(Protocol, MalformedRequestsAreRefused) {
  // Bytes 0 to 4 hold version, type filter, path style, options and sort. The index path's length
  // is at 5 to 8 with its text from 9, and the shown count is the last four bytes. The edits below
  // depend on these offsets, so a change of layout has to move them too.
  const std::string good = payloadOf(encodeRequest({"/i.gob", "abc", TypeFilter::all, PathStyle::posix}));
  struct Case {
    const char* name;
    std::string payload;
    const char* why;
  };
  std::string badFilter = good, badStyle = good, badOptions = good, badSort = good, badVersion = good, hugeText = good,
              noneShown = good, tooManyShown = good;
  // Each copy differs from the good payload in one field, so the reason given can be tied to that
  // field.
  badFilter[1] = 3;
  badStyle[2] = 7;
  badOptions[3] = 32;
  badSort[4] = 5;
  badVersion[0] = 2;
  // Claims almost 4 GiB of text in a payload of a few bytes, so the length must be checked against
  // the bytes that are left.
  hugeText.replace(5, 4, le32(0xfffffff0u));  // the index path's length
  noneShown.replace(good.size() - 4, 4, le32(0));
  tooManyShown.replace(good.size() - 4, 4, le32(uint32_t(kMaxShow) + 1));
  // Fields are read in order, and a cut payload is refused at the first one it cannot fill: ten
  // bytes hold the path's length but just one byte of its text, so the reason names the index
  // path.
  const Case cases[] = {
      {"empty", "", "version"},
      {"version only", good.substr(0, 1), "type filter"},
      {"cut inside the index path", good.substr(0, 10), "index path"},
      {"cut inside the query", good.substr(0, good.size() - 5), "query"},
      {"cut inside the shown count", good.substr(0, good.size() - 1), "shown count"},
      {"nothing to show", noneShown, "shown count of 0"},
      {"more shown than served", tooManyShown, "outside 1 to"},
      {"trailing bytes", good + "x", "after the end"},
      {"unknown filter", badFilter, "type filter 3"},
      {"unknown style", badStyle, "path style 7"},
      {"unknown options", badOptions, "options 32"},
      {"unknown sort", badSort, "sort 5"},
      {"an older version", badVersion, "version 2"},
      {"text longer than the frame", hugeText, "index path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeRequest(c.payload);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text.find("malformed request"), std::string::npos) << got.error().text;
    // Checking the reason as well keeps a case from passing because some other field was refused.
    EXPECT_NE(got.error().text.find(c.why), std::string::npos) << got.error().text;
  }
}

TEST(Protocol, MalformedAnswersAreRefused) {
  SearchResult one;
  one.collected = 1;
  // The name is one byte long on purpose: a longer one would move every later field, and the IsDir
  // offset below would be wrong.
  one.shown.push_back(Result{OwnedEntry{0, "a", 1, 2, true}, "/a", 1.5});
  const std::string good = payloadOf(encodeAnswer(one));
  // version, kind, collected (8), count (4), Dir (4), Name (4 + 1), Size (8), Mod (8): IsDir at 39.
  std::string badIsDir = good, badKind = good, moreThanCollected = good, overCap = good;
  badIsDir[39] = 2;
  badKind[1] = 9;
  // The count at bytes 10 to 13 now says 2 while collected still says 1.
  moreThanCollected.replace(10, 4, le32(2));
  // Collected is raised to the largest int64 first, so that the huge count is not refused for
  // exceeding it and has to fail against the bytes actually present.
  overCap.replace(2, 8, std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8));
  overCap.replace(10, 4, le32(0x7fffffffu));
  struct Case {
    const char* name;
    std::string payload;
  };
  const Case cases[] = {
      {"empty", ""},
      {"cut inside a result", good.substr(0, good.size() - 3)},
      {"trailing bytes", good + '\0'},
      {"IsDir not 0 or 1", badIsDir},
      {"unknown kind", badKind},
      {"more results than collected", moreThanCollected},
      {"more results than the bytes hold", overCap},
  };
  // Shows that the unedited payload decodes, so the refusals below come from the edits.
  ASSERT_TRUE(decodeAnswer(good));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeAnswer(c.payload);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text.find("malformed answer"), std::string::npos) << got.error().text;
  }
}

}  // namespace
}  // namespace skimdex::serve
