/*
 * Checks that a text listing, one item per line, becomes a FileIndex with the right folder table,
 * names, sizes and times, or an error naming the failing line. The path style is passed
 * explicitly, so the cases do not depend on the host system. Results are flattened by rows() and
 * compared by position, which makes entry order part of the check.
 */
#include "index/listing.h"

#include <gtest/gtest.h>

namespace skimdex {
namespace {

struct Row {
  std::string dir;
  std::string name;
  int64_t size, mod;
  bool isDir;
};

std::vector<Row> rows(const FileIndex& idx) {
  std::vector<Row> out;
  for (size_t i = 0; i < idx.entryCount(); ++i) {
    // e.Dir is a position in the Dirs table, not a text.
    const Entry e = idx.Entries()[i];
    out.push_back({std::string(idx.Dirs()[e.Dir]), std::string(e.Name), e.Size, e.Mod, e.IsDir});
  }
  return out;
}

TEST(Listing, FindOutputKeepsOrderAndFillsDirsInFirstUseOrder) {
  const std::string text =
      "/data\t4096\t1700000000.9\td\n"
      "/data/b\t4096\t1700000001.0000000000\td\n"
      "/data/b/x.txt\t12\t1700000002.5\tf\n"
      "/data/a.lnk\t7\t1700000003\tl\n"
      "/data/b/y\t0\t-1.5\tp\r\n"
      "\n";
  auto idx = indexFromListing(text, PathStyle::posix);
  ASSERT_TRUE(idx.ok()) << idx.error().text;
  // The table holds parents: "/" enters through /data, "/data" through /data/b, and "/data/b"
  // through x.txt. Later items reuse these rows.
  const std::vector<std::string> dirs = {"/", "/data", "/data/b"};
  ASSERT_EQ(idx->Dirs().size(), dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i) EXPECT_EQ(idx->Dirs()[i], dirs[i]);
  const auto r = rows(*idx);
  // Six lines give five entries: the empty one is skipped.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].name, "data");
  EXPECT_TRUE(r[0].isDir);
  EXPECT_EQ(r[0].mod, 1700000000);  // floored
  EXPECT_EQ(r[2].dir, "/data/b");
  EXPECT_EQ(r[2].size, 12);
  EXPECT_FALSE(r[3].isDir);  // a link is never a folder
  EXPECT_EQ(r[4].mod, -2);   // floor of -1.5
  EXPECT_EQ(r[4].name, "y");
}

TEST(Listing, BarePathsAndRootsAndTabsInNames) {
  auto idx = indexFromListing(".\n./a\n./sub/\n/\n/x\ty\t5\t1\tf\n", PathStyle::posix);
  ASSERT_TRUE(idx.ok()) << idx.error().text;
  const auto r = rows(*idx);
  // Of five lines, "." and "/" add no entry and raise no error.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].name, "a");
  EXPECT_EQ(r[0].dir, ".");
  EXPECT_FALSE(r[0].isDir);
  EXPECT_EQ(r[1].name, "sub");
  // A bare path has no type field, so the trailing slash marks the folder.
  EXPECT_TRUE(r[1].isDir);
  EXPECT_EQ(r[2].name, "x\ty");  // the last three fields are the details
  EXPECT_EQ(r[2].size, 5);
}

TEST(Listing, WindowsPaths) {
  auto idx = indexFromListing("C:\\a.txt\t1\t2\tf\nC:/Data/Sub\t0\t3\td\n\\\\srv\\share\\z\t0\t0\tf\n",
                              PathStyle::windows);
  ASSERT_TRUE(idx.ok()) << idx.error().text;
  const auto r = rows(*idx);
  ASSERT_EQ(r.size(), 3u);
  // Drive and share roots keep their closing backslash; C:\Data has none.
  EXPECT_EQ(r[0].dir, "C:\\");
  EXPECT_EQ(r[1].dir, "C:\\Data");
  EXPECT_EQ(r[2].dir, "\\\\srv\\share\\");
  EXPECT_EQ(fullPath(*idx, 0, PathStyle::windows), "C:\\a.txt");
}

TEST(Listing, BadLinesNameTheLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // The first case starts with a good line, proving that the count begins at 1 and reaches the bad
  // line.
  const Case cases[] = {
      {"size not a number", "/a\t1\t2\tf\n/b\tx\t2\tf\n", "line 2: size"},
      {"time not a number", "/a\t1\t2e5\tf\n", "line 1: time"},
      {"time with empty fraction", "/a\t1\t2.\tf\n", "line 1: time"},
      {"empty type", "/a\t1\t2\t\n", "line 1: the type"},
      {"two fields", "/a\t1\n", "line 1: expected"},
      {"empty path", "\t1\t2\tf\n", "line 1: the path is empty"},
      {"dot-dot", "..\n", "line 1: no item name"},
      {"size overflow", "/a\t99999999999999999999\t2\tf\n", "line 1: size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto idx = indexFromListing(c.text, PathStyle::posix);
    ASSERT_FALSE(idx.ok());
    // Searching backwards from position 0 can match only there, so this is a prefix test.
    EXPECT_EQ(idx.error().text.rfind(c.error, 0), 0u) << idx.error().text;
  }
}

}  // namespace
}  // namespace skimdex
