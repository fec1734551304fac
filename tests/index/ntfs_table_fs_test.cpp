// Which configured folders the file table view serves, and that a scan
// through it reads them from the table: a hand-made volume "mounted" at
// /vol of an in-memory file system that holds only the folders' top level.
#include "index/ntfs_table_fs.h"

#include <gtest/gtest.h>

#include "index/scanner.h"
#include "support/index_text.h"
#include "support/mem_fs.h"
#include "support/ntfs_volume.h"

namespace skimdex {
namespace {

using test::NtfsBuilder;

// The two sides differ on purpose: deep.txt exists only in the volume's table, so a scan that
// shows it must have read the table. The top levels of /vol and /vol/docs agree, which the view
// needs to serve them from the table.
void fill(NtfsBuilder& b, test::MemFs& fs) {
  b.root();
  b.folder(16, 5, "docs");
  b.file(17, 16, "a.txt", "12345");
  b.folder(18, 16, "sub");
  b.file(19, 18, "deep.txt", "123");
  b.file(20, 5, "top.txt");
  fs.addFolder("/vol/docs/sub");
  fs.addFile("/vol/docs/a.txt");
  fs.addFile("/vol/top.txt");
  fs.addFolder("/home/me/notes");
}

// The first line holds the build time, which can differ between two scans. Without a newline find
// gives npos, npos + 1 wraps to 0 and the whole text is returned.
std::string withoutBuiltAt(const FileIndex& idx) {
  std::string s = test::describe(idx);
  return s.substr(s.find('\n') + 1);
}

class NtfsTableFsTest : public ::testing::Test {
 protected:
  NtfsTableFsTest() : fs(PathStyle::posix) { fill(b, fs); }
  NtfsBuilder b;
  test::MemFs fs;
};

TEST_F(NtfsTableFsTest, ScansFoldersOnTheVolumeFromItsTable) {
  test::FakeVolumes volumes("/vol", b.image());
  // Two of the folders overlap on one volume, with one off the volume between them; the volume
  // must still be opened only once.
  const std::vector<std::string> folders = {"/vol/docs", "/home/me", "/vol"};
  TableFileSystem view(fs, volumes, folders);
  ASSERT_EQ(view.folders().size(), 3u);
  EXPECT_TRUE(view.folders()[0].fromTable) << view.folders()[0].reason;
  EXPECT_FALSE(view.folders()[1].fromTable);
  EXPECT_EQ(view.folders()[1].reason, "") << "not on NTFS: nothing to say";
  EXPECT_TRUE(view.folders()[2].fromTable) << view.folders()[2].reason;
  EXPECT_EQ(volumes.opened, 1) << "one read per volume";

  const std::string got = test::describe(scanFolders(view, folders));
  EXPECT_NE(got.find("dir [/vol/docs/sub]\n"), std::string::npos) << got;
  // Size 3 is the length of "123". The in-memory file system has no such file, so size and time
  // can come only from the table.
  EXPECT_NE(got.find("[deep.txt] 3 1700000019\n"), std::string::npos) << got;
  // A folder off the volume is still scanned through the same view, from the underlying file
  // system.
  EXPECT_NE(got.find("[notes] 0 0 dir\n"), std::string::npos) << got;
  // The pair is a record number and its sequence number. Record 18 with sequence 2 does not match
  // the record in the table, so it gets no path.
  EXPECT_EQ(view.folderPath("disk", {18, 1}), "/vol/docs/sub");
  EXPECT_EQ(view.folderPath("disk", {5, 5}), "/vol");
  EXPECT_EQ(view.folderPath("disk", {18, 2}), std::nullopt);
}

TEST(NtfsTableFs, WalksWhereTheTableCannotServe) {
  struct Case {
    const char* name;
    std::string folder;
    void (*spoil)(NtfsBuilder&, test::MemFs&);
    const char* reason;
  } cases[] = {
      {"the mount shows other names", "/vol/docs",
       [](NtfsBuilder&, test::MemFs& fs) { fs.addFile("/vol/docs/a.txt:stream"); }, "other names"},
      {"not in the table", "/vol/elsewhere", [](NtfsBuilder&, test::MemFs& fs) { fs.addFolder("/vol/elsewhere"); },
       "does not hold it"},
      {"a file in the table", "/vol/top.txt", [](NtfsBuilder&, test::MemFs&) {}, "not a folder"},
      {"a damaged record", "/vol/docs", [](NtfsBuilder& b, test::MemFs&) { b.image()[b.recordOffset(19) + 511] ^= 1; },
       "damaged records"},
      {"an unreadable device", "/vol/docs", [](NtfsBuilder& b, test::MemFs&) { b.image().clear(); },
       "Permission denied"},
  };
  // Damage to record 19, a file two levels down, is enough to have /vol/docs walked, although the
  // folder's own record is intact.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NtfsBuilder spoilt;
    test::MemFs mem(PathStyle::posix);
    fill(spoilt, mem);
    // Must run before the image is handed to FakeVolumes below, so that the view meets the spoilt
    // volume.
    c.spoil(spoilt, mem);
    test::FakeVolumes volumes("/vol", spoilt.image());
    TableFileSystem view(mem, volumes, {c.folder});
    ASSERT_EQ(view.folders().size(), 1u);
    EXPECT_FALSE(view.folders()[0].fromTable);
    EXPECT_NE(view.folders()[0].reason.find(c.reason), std::string::npos) << view.folders()[0].reason;
    // Falling back must cost no entries: the scan through the view has to equal a scan of the file
    // system itself.
    EXPECT_EQ(withoutBuiltAt(scanFolders(view, {c.folder})), withoutBuiltAt(scanFolders(mem, {c.folder})));
  }
}

}  // namespace
}  // namespace skimdex
