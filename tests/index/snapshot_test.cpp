#include "index/snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/scanner.h"
#include "support/blocks.h"
#include "support/fixture_tree.h"
#include "support/index_records.h"
#include "support/mem_fs.h"

namespace skimdex {
namespace {

using test::MemFs;
using test::records;

std::vector<std::string> dirs(const FileIndex& idx) {
  std::vector<std::string> out;
  for (size_t i = 0; i < idx.Dirs().size(); ++i) out.emplace_back(idx.Dirs()[i]);
  return out;
}

// A scanned tree (Dirs in order of first use, as a scan makes them), in
// several ways of cutting it into blocks: the flat index back, entry for
// entry and Dirs alike, and the same file bytes, whether written from the
// flattened index or straight from the snapshot.
TEST(SnapshotTest, BlocksFlattenAndStoreAsTheFlatIndex) {
  MemFs fs(PathStyle::posix);
  test::addFixtureTree(fs, "/t");
  for (int i = 0; i < 30; ++i) fs.addFile("/t/many/f" + std::to_string(100 + i), i, 1'700'000'000 + i);
  fs.addFile("/t/many/deep/x", 1, 2);
  FileIndex flat = scanFolders(fs, {"/t"});
  flat.BuiltAt = 1'765'000'000;
  const size_t n = flat.entryCount();
  ASSERT_GT(n, 40u);
  const Expected<std::string> want = encodeIndex(flat);
  ASSERT_TRUE(want.ok());
  const std::vector<std::vector<size_t>> cutsList = {{}, {1}, {n - 1}, {3, 4, 5, 20}, {1, 2, 3, 10, 30, 31, n - 2}};
  for (const auto& cuts : cutsList) {
    SCOPED_TRACE(::testing::PrintToString(cuts));
    const auto snap = test::cutIntoBlocks(flat, cuts);
    EXPECT_EQ(snap->entryCount(), n);
    EXPECT_EQ(snap->builtAt(), flat.BuiltAt);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(snap->fullPath(i, PathStyle::posix), fullPath(flat, i, PathStyle::posix)) << i;
      ASSERT_EQ(snap->entry(i).Name, flat.name(i));
    }
    const FileIndex back = snap->flatten();
    EXPECT_EQ(records(back, PathStyle::posix), records(flat, PathStyle::posix));
    EXPECT_EQ(dirs(back), dirs(flat));
    EXPECT_EQ(encodeIndex(back).value(), *want);
    ASSERT_TRUE(saveIndex(fs, *snap, "/index.gob").ok());
    EXPECT_EQ(fs.readFile("/index.gob").value(), *want);
  }
}

// A snapshot's pinyin names are built for each of its bases, the whole
// index's and the copies of later batches alike.
TEST(SnapshotTest, BuildPinyinReachesEveryBase) {
  MemFs fs(PathStyle::posix);
  test::addFixtureTree(fs, "/t");
  const FileIndex flat = scanFolders(fs, {"/t"});
  ASSERT_GT(flat.entryCount(), 4u);
  const auto snap = test::cutIntoBlocks(flat, {1, 2, 3});
  ASSERT_GT(snap->blocks().size(), 2u);
  EXPECT_FALSE(snap->pinyinReady());
  snap->buildPinyin();
  EXPECT_TRUE(snap->pinyinReady());
  for (const IndexBlock& b : snap->blocks()) EXPECT_TRUE(b.base->pinyinReady());
}

// A loaded index is stored as it was read, Dirs no entry uses and Dirs out
// of first-use order included: one whole base is written without flattening.
TEST(SnapshotTest, OneWholeIndexIsStoredAsItIs) {
  FileIndex idx;
  const uint32_t b = idx.addDir("/b");
  idx.addDir("/unused");
  const uint32_t a = idx.addDir("/a");
  idx.addEntry(a, "x", 1, 2, false);
  idx.addEntry(b, "y", 3, 4, false);
  idx.BuiltAt = 77;
  const std::string want = encodeIndex(idx).value();
  const auto snap = IndexSnapshot::make(std::move(idx));
  ASSERT_NE(snap->whole(), nullptr);
  MemFs fs(PathStyle::posix);
  fs.addFolder("/data");
  ASSERT_TRUE(saveIndex(fs, *snap, "/data/index.gob").ok());
  EXPECT_EQ(fs.readFile("/data/index.gob").value(), want);
}

}  // namespace
}  // namespace skimdex
