#include "index/file_index.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "index/lowercase.h"
#include "support/index_text.h"

namespace skimdex {
namespace {

// True when view lies inside the bytes of arena.
bool inside(std::string_view view, std::string_view arena) {
  const auto v = reinterpret_cast<uintptr_t>(view.data());
  const auto a = reinterpret_cast<uintptr_t>(arena.data());
  return v >= a && v + view.size() <= a + arena.size();
}

class LowerNamesTest : public testing::Test {
 protected:
  void SetUp() override {
    const uint32_t d = idx_.addDir(R"(C:\Data)");
    for (const char* name : kNames) idx_.addEntry(d, name, 1, 2, false);
  }

  static constexpr const char* kNames[] = {
      "readme.txt",
      "ReadMe.TXT",
      "ÄBC",
      "中文.txt",
      "中文.TXT",
      "İ",
      "a\xED\xA0\x80"
      "b",
      "x",
  };
  FileIndex idx_;
};

TEST_F(LowerNamesTest, EachNameLowerCasedInEntryOrder) {
  const LowerNames lowers = buildLowers(idx_);
  ASSERT_EQ(lowers.size(), idx_.entryCount());
  for (size_t i = 0; i < lowers.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(lowers[i], toLower(kNames[i]));
    EXPECT_EQ(lowers.mask(i), byteMask(lowers[i]));
    EXPECT_EQ(lowers.positions(i), positionMask(lowers[i]));
  }
  // The index itself is untouched.
  EXPECT_EQ(idx_.name(1), "ReadMe.TXT");
}

// Names already in lower case are read from the index's arena; only the
// others take bytes of their own.
TEST_F(LowerNamesTest, SharesBytesOfNamesAlreadyLower) {
  const LowerNames lowers = buildLowers(idx_);
  const std::string_view arena = idx_.names().arena();
  for (size_t i = 0; i < lowers.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    const bool same = lowers[i] == idx_.name(i);
    EXPECT_EQ(inside(lowers[i], arena), same);
    if (same) {
      EXPECT_EQ(lowers[i].data(), idx_.name(i).data());
    }
  }
  EXPECT_TRUE(inside(lowers[0], arena));   // readme.txt
  EXPECT_FALSE(inside(lowers[1], arena));  // ReadMe.TXT
  EXPECT_TRUE(inside(lowers[3], arena));   // 中文.txt
  // A lone surrogate's bytes become U+FFFD, so that name is not shared.
  EXPECT_FALSE(inside(lowers[6], arena));
}

// Own lower-cased bytes are found through per-block offsets; across block
// boundaries, with runs of shared and own names of every length (empty too),
// each entry must still see exactly its own text.
TEST(LowerNamesBlocks, EveryEntryAcrossBlockBoundaries) {
  FileIndex idx;
  const uint32_t d = idx.addDir("/d");
  std::mt19937 rng(7);
  std::vector<std::string> names;
  for (size_t i = 0; i < 3 * 4096 + 17; ++i) {
    std::string name(rng() % 6, 'a');
    for (char& c : name) c = "aBcD\xC3\x84"[rng() % 5];  // a mix of lower, upper and a lone lead byte
    names.push_back(name);
    idx.addEntry(d, name, 0, 0, false);
  }
  const LowerNames lowers = buildLowers(idx);
  ASSERT_EQ(lowers.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    std::string want;
    appendLower(names[i], want);
    ASSERT_EQ(lowers[i], want) << "entry " << i;
    ASSERT_EQ(lowers.mask(i), byteMask(want)) << "entry " << i;
  }
}

// The mask as the byte rule gives it, one byte at a time.
uint64_t maskByteByByte(std::string_view s) {
  uint64_t m = 0;
  for (char c : s) m |= byteMask(std::string_view(&c, 1));
  return m;
}

// Names are scanned a word at a time, the last word overlapping the one
// before, and lower-cased into free room that only some names keep. One byte
// that changes the outcome (a capital, the bytes next to 'A' and 'Z', a
// character that lower-cases, one that does not, a bad byte) at every
// position of names of every length up to five words must give the name's
// own lower case, its mask, and shared bytes exactly when nothing changed.
TEST(LowerNamesEveryPosition, OneTellingByteAnywhereInNamesOfEveryLength) {
  const std::vector<std::string> telling = {"A", "Z", "Q", "@", "[", "`", "{", "\xC3\x84", "中", "\xFF"};
  FileIndex idx;
  const uint32_t d = idx.addDir("/d");
  std::vector<std::string> names;
  for (size_t len = 0; len <= 40; ++len) {
    std::string plain;
    for (size_t k = 0; k < len; ++k) plain.push_back("abcxyz09._-"[k % 11]);
    names.push_back(plain);
    for (size_t pos = 0; pos < len; ++pos)
      for (const std::string& t : telling) names.push_back(plain.substr(0, pos) + t + plain.substr(pos + 1));
  }
  for (const std::string& n : names) idx.addEntry(d, n, 0, 0, false);
  const LowerNames lowers = buildLowers(idx);
  ASSERT_EQ(lowers.size(), names.size());
  const std::string_view arena = idx.names().arena();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string want = toLower(names[i]);
    ASSERT_EQ(lowers[i], want) << testing::PrintToString(names[i]);
    ASSERT_EQ(lowers.mask(i), maskByteByByte(want)) << testing::PrintToString(names[i]);
    ASSERT_EQ(inside(lowers[i], arena) || want.empty(), want == names[i]) << testing::PrintToString(names[i]);
  }
}

// Byte j of n in part 4j / n, by the definition rather than part bounds.
uint64_t positionsByteByByte(std::string_view s) {
  uint64_t m = 0;
  for (size_t j = 0; j < s.size(); ++j)
    m |= uint64_t(1) << (16 * (4 * j / s.size()) + positionClass(static_cast<unsigned char>(s[j])));
  return m;
}

// Both masks live only as slices, written 512 entries at a time: read back,
// every entry has its own byte mask and position mask, whatever the entry
// count (partial words and writes included), and nothing is set past the
// last entry. A builder told too few or too many entries gives the same.
TEST(LowerNamesSlices, HoldEveryEntrysMasks) {
  std::mt19937 rng(11);
  for (const size_t n :
       {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(511), size_t(512), size_t(4096 + 129)}) {
    SCOPED_TRACE("entries " + std::to_string(n));
    FileIndex idx;
    const uint32_t d = idx.addDir("/d");
    for (size_t i = 0; i < n; ++i) {
      std::string name(rng() % 12, 'a');
      for (char& c : name) c = "aZ9_.ä¸­Ãetn"[rng() % 12];  // letters, digits, other ASCII, lead and continuation bytes
      idx.addEntry(d, name, 0, 0, false);
    }
    const LowerNames lowers = buildLowers(idx);
    ASSERT_EQ(lowers.sliceWords(), (n + 63) / 64);
    for (size_t i = 0; i < 64 * lowers.sliceWords(); ++i) {
      const std::string want = i < n ? toLower(idx.name(i)) : std::string();
      ASSERT_EQ(lowers.mask(i), i < n ? maskByteByByte(want) : 0) << "entry " << i;
      ASSERT_EQ(lowers.positions(i), i < n ? positionsByteByByte(want) : 0) << "entry " << i;
    }
    for (const size_t told : {size_t(0), n / 3, 2 * n + 700}) {
      LowerNamesBuilder b(told, 0);
      for (size_t i = 0; i < n; ++i) b.add(idx.name(i));
      const LowerNames same = std::move(b).finish(idx);
      ASSERT_EQ(test::describeTable(idx, same), test::describeTable(idx, lowers)) << "told " << told;
    }
  }
}

// The position mask over name lengths around the part bounds: each byte is
// in the part its offset says, and the classes group letters as intended.
TEST(PositionMask, PartsFollowTheOffsets) {
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned, char>> bits;  // (part, a byte of the class)
  };
  const Case cases[] = {
      {"", {}},
      {"e", {{0, 'e'}}},
      {"et", {{0, 'e'}, {2, 't'}}},
      {"eta", {{0, 'e'}, {1, 't'}, {2, 'a'}}},
      {"etao", {{0, 'e'}, {1, 't'}, {2, 'a'}, {3, 'o'}}},
      {"etaos", {{0, 'e'}, {0, 't'}, {1, 'a'}, {2, 'o'}, {3, 's'}}},
      {"document.pdf",
       {{0, 'd'},
        {0, 'o'},
        {0, 'c'},
        {1, 'u'},
        {1, 'm'},
        {1, 'e'},
        {2, 'n'},
        {2, 't'},
        {2, '.'},
        {3, 'p'},
        {3, 'd'},
        {3, 'f'}}},
      {"a9", {{0, 'a'}, {2, 'a'}}},  // a and 9 share a class
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t want = 0;
    for (const auto& [part, b] : c.bits)
      want |= uint64_t(1) << (16 * part + positionClass(static_cast<unsigned char>(b)));
    EXPECT_EQ(positionMask(c.name), want);
  }
  EXPECT_NE(positionClass('e'), positionClass('t'));
  EXPECT_EQ(positionClass('E'), positionClass('e'));
}

// The table is built once and installed next to its index, which is moved
// (into a shared_ptr) after the table was made.
TEST_F(LowerNamesTest, SurvivesMovingTheIndex) {
  const LowerNames lowers = buildLowers(idx_);
  const auto installed = std::make_shared<const FileIndex>(std::move(idx_));
  ASSERT_EQ(lowers.size(), installed->entryCount());
  for (size_t i = 0; i < lowers.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(lowers[i], toLower(kNames[i]));
    if (lowers[i] == installed->name(i)) {
      EXPECT_EQ(lowers[i].data(), installed->name(i).data());
    }
  }
}

// An arena small enough for a string's inline buffer would move its bytes
// with the index and leave the table pointing at the old place.
TEST(FileIndexTest, TinyIndexSurvivesAMove) {
  FileIndex idx;
  idx.addEntry(idx.addDir("/"), "a", 0, 0, false);
  const LowerNames lowers = buildLowers(idx);
  FileIndex moved = std::move(idx);
  idx = FileIndex();  // reuse the moved-from object: inline bytes would be overwritten
  idx.addEntry(idx.addDir("/"), "b", 0, 0, false);
  ASSERT_EQ(lowers.size(), 1u);
  EXPECT_EQ(lowers[0], "a");
  EXPECT_EQ(lowers[0].data(), moved.name(0).data());
}

TEST(FileIndexTest, EmptyIndexHasEmptyTables) {
  const FileIndex idx;
  EXPECT_TRUE(idx.Dirs().empty());
  EXPECT_TRUE(idx.Entries().empty());
  EXPECT_TRUE(idx.valid());
  const LowerNames lowers = buildLowers(idx);
  EXPECT_EQ(lowers.size(), 0u);
}

TEST(FileIndexTest, EntriesViewTheColumns) {
  FileIndex idx;
  const uint32_t a = idx.addDir(R"(C:\a)");
  const uint32_t b = idx.addDir(R"(C:\b)");
  idx.addEntry(b, "Sub", 0, 1700000000, true);
  idx.addEntry(a, "x.bin", 1LL << 40, -5, false);
  ASSERT_EQ(idx.Entries().size(), 2u);
  const Entry e0 = idx.Entries()[0];
  EXPECT_EQ(e0.Dir, b);
  EXPECT_EQ(e0.Name, "Sub");
  EXPECT_EQ(e0.Size, 0);
  EXPECT_EQ(e0.Mod, 1700000000);
  EXPECT_TRUE(e0.IsDir);
  const Entry e1 = idx.Entries()[1];
  EXPECT_EQ(e1.Dir, a);
  EXPECT_EQ(e1.Name, "x.bin");
  EXPECT_EQ(e1.Size, 1LL << 40);
  EXPECT_EQ(e1.Mod, -5);
  EXPECT_FALSE(e1.IsDir);
  EXPECT_EQ(idx.Dirs()[e1.Dir], R"(C:\a)");
}

TEST(FileIndexTest, FullPath) {
  struct Case {
    const char* name;
    PathStyle style;
    std::string dir, item, want;
  };
  const std::vector<Case> cases = {
      {"under a drive root", PathStyle::windows, R"(C:\)", "a.txt", R"(C:\a.txt)"},
      {"under a share root", PathStyle::windows, R"(\\server\share\)", "a.txt", R"(\\server\share\a.txt)"},
      {"deeper", PathStyle::windows, R"(C:\Users\me\Documents)", "a.txt", R"(C:\Users\me\Documents\a.txt)"},
      {"deeper in a share", PathStyle::windows, R"(\\server\share\x)", "a.txt", R"(\\server\share\x\a.txt)"},
      {"non-ASCII", PathStyle::windows, "D:\\照片", "旅行.JPG", "D:\\照片\\旅行.JPG"},
      {"posix root", PathStyle::posix, "/", "etc", "/etc"},
      {"posix deeper", PathStyle::posix, "/home/me", "a.txt", "/home/me/a.txt"},
  };
  FileIndex idx;
  for (const Case& c : cases) idx.addEntry(idx.addDir(c.dir), c.item, 0, 0, false);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fullPath(idx, i, cases[i].style), cases[i].want);
  }
}

TEST(FileIndexTest, ValidChecksEveryDir) {
  FileIndex empty;
  EXPECT_TRUE(empty.valid());

  FileIndex noDirs;
  noDirs.addEntry(0, "a", 0, 0, false);
  EXPECT_FALSE(noDirs.valid());

  FileIndex idx;
  idx.addDir("/a");
  idx.addDir("/b");
  idx.addEntry(0, "x", 0, 0, false);
  idx.addEntry(1, "y", 0, 0, false);
  EXPECT_TRUE(idx.valid());
  idx.addEntry(2, "z", 0, 0, false);  // one past the end
  EXPECT_FALSE(idx.valid());

  FileIndex huge;
  huge.addDir("/a");
  huge.addEntry(0xFFFFFFFFu, "x", 0, 0, false);
  EXPECT_FALSE(huge.valid());
}

bool subset(uint64_t a, uint64_t b) { return (a & ~b) == 0; }

// A search rejects a name when the query's mask is not a subset of the name's:
// that must never reject a name that holds all the query's bytes.
TEST(ByteMaskTest, TextFromANamesBytesIsASubset) {
  struct Case {
    const char* name;
    std::string item, text;
  };
  const std::vector<Case> cases = {
      {"substring", "readme.txt", "me.t"},
      {"scattered letters", "annual report 2024.pdf", "rp24"},
      {"cjk", "中文文件名", "文名"},
      {"cjk bytes of different characters", "中文", "\xE4\xB8\x87"},  // 万: E4 B8 from 中, 87 from 文
      {"replacement character", "a\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"empty text", "abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(subset(byteMask(c.text), byteMask(c.item)));
  }

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255), len(1, 30);
  for (int round = 0; round < 2000; ++round) {
    std::string item;
    for (int k = len(rng); k > 0; --k) item.push_back(char(byte(rng)));
    std::string text;
    for (char ch : item)
      if (byte(rng) < 64) text.push_back(ch);
    ASSERT_TRUE(subset(byteMask(text), byteMask(item))) << testing::PrintToString(item);
  }
}

// What people type, lower-case letters and digits, each have a bit of their
// own, so a query letter that a name lacks always rejects it.
TEST(ByteMaskTest, LettersAndDigitsHaveTheirOwnBit) {
  const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t all = 0;
  for (char ch : typed) {
    const uint64_t m = byteMask(std::string(1, ch));
    EXPECT_EQ(std::popcount(m), 1) << ch;
    EXPECT_EQ(all & m, 0u) << ch;
    all |= m;
  }
  EXPECT_FALSE(subset(byteMask("q"), byteMask("readme.txt")));
  // Other bytes never take a letter's or digit's bit.
  for (int b = 0; b < 256; ++b) {
    const char ch = char(b);
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) continue;
    EXPECT_EQ(byteMask(std::string(1, ch)) & all, 0u) << b;
  }
}

}  // namespace
}  // namespace skimdex
