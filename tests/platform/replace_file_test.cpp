// Replacing a file whole, over the in-memory file system: the order of the
// steps, and what a failure at each leaves behind.
#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fixture_tree.h"
#include "support/mem_fs.h"

namespace skimdex {
namespace {

std::vector<std::string> masked(std::vector<std::string> lines) {
  for (std::string& l : lines) l = test::maskTempNames(l);
  return lines;
}

FillFile writes(std::vector<std::string> pieces) {
  return [pieces = std::move(pieces)](WritableFile& f) -> Status {
    for (const std::string& p : pieces)
      if (Status st = f.write(p); !st.ok()) return st;
    return {};
  };
}

TEST(ReplaceFile, StepsRunInTheOrderThatSurvivesAPowerCut) {
  test::MemFs fs(PathStyle::posix);
  fs.addFile("/d/f", 3, 0, "old");
  ASSERT_TRUE(replaceFile(fs, "/d/f", writes({"ne", "w"})).ok());
  EXPECT_EQ(fs.content("/d/f"), "new");
  EXPECT_EQ(masked(fs.journal()), (std::vector<std::string>{
                                      "create /d/f.tmp-*",
                                      "write /d/f.tmp-*",
                                      "write /d/f.tmp-*",
                                      "sync /d/f.tmp-*",
                                      "close /d/f.tmp-*",
                                      "rename /d/f.tmp-* /d/f",
                                      "sync folder /d",
                                  }));
  EXPECT_EQ(fs.childNames("/d"), std::vector<std::string>{"f"});
}

TEST(ReplaceFile, AFailureAtEachStepLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    std::function<void(test::MemFs&)> inject;
    std::string error;                 // with the temporary file's suffix masked
    std::vector<std::string> journal;  // the same
    std::string after;                 // the target's content
  };
  const std::string io = "Input/output error";
  const std::vector<Case> cases = {
      {"create",
       [](test::MemFs& fs) { fs.failCreate("Permission denied"); },
       "open /d/f.tmp: Permission denied",
       {},
       "old"},
      {"write",
       [&](test::MemFs& fs) { fs.failWritesAfter(1, "No space left on device"); },
       "write /d/f.tmp-*: No space left on device",
       {"create /d/f.tmp-*", "write /d/f.tmp-*", "close /d/f.tmp-*", "remove /d/f.tmp-*"},
       "old"},
      {"flush",
       [&](test::MemFs& fs) { fs.failSync(io); },
       "flush /d/f.tmp-*: " + io,
       {"create /d/f.tmp-*", "write /d/f.tmp-*", "sync /d/f.tmp-*", "close /d/f.tmp-*", "remove /d/f.tmp-*"},
       "old"},
      {"close",
       [&](test::MemFs& fs) { fs.failClose(io); },
       "close /d/f.tmp-*: " + io,
       {"create /d/f.tmp-*", "write /d/f.tmp-*", "sync /d/f.tmp-*", "close /d/f.tmp-*", "remove /d/f.tmp-*"},
       "old"},
      {"rename",
       [&](test::MemFs& fs) { fs.failRename("Device or resource busy"); },
       "rename /d/f.tmp-* /d/f: Device or resource busy",
       {"create /d/f.tmp-*", "write /d/f.tmp-*", "sync /d/f.tmp-*", "close /d/f.tmp-*", "rename /d/f.tmp-* /d/f",
        "remove /d/f.tmp-*"},
       "old"},
      // The rename has been made: the new bytes are in place, only not yet
      // known to survive a power cut.
      {"folder flush",
       [&](test::MemFs& fs) { fs.failSyncFolder(io); },
       "flush folder /d: " + io,
       {"create /d/f.tmp-*", "write /d/f.tmp-*", "sync /d/f.tmp-*", "close /d/f.tmp-*", "rename /d/f.tmp-* /d/f",
        "sync folder /d"},
       "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemFs fs(PathStyle::posix);
    fs.addFile("/d/f", 3, 0, "old");
    c.inject(fs);
    const Status st = replaceFile(fs, "/d/f", writes({"new"}));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(test::maskTempNames(st.error().text), c.error);
    EXPECT_EQ(masked(fs.journal()), c.journal);
    EXPECT_EQ(fs.content("/d/f"), c.after);
    EXPECT_EQ(fs.childNames("/d"), std::vector<std::string>{"f"}) << "no temporary file is left";
    EXPECT_EQ(fs.openFileCount(), 0u);
  }
}

// A prepared replacement that is dropped, as a save that gives up after
// its first steps does, takes its temporary file with it.
TEST(ReplaceFile, APreparedReplacementNotCommittedIsRemoved) {
  test::MemFs fs(PathStyle::windows);
  fs.addFile("C:\\d\\f", 3, 0, "old");
  {
    auto r = Replacement::prepare(fs, "C:\\d\\f", writes({"new"}));
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(fs.content(r->tempPath()), "new");
  }
  EXPECT_EQ(fs.content("C:\\d\\f"), "old");
  EXPECT_EQ(fs.childNames("C:\\d"), std::vector<std::string>{"f"});
}

// On the real file system of either platform: a save keeps its temporary
// file from every cleanup until its rename, also after its close, while a
// temporary file nobody writes goes.
TEST(ReplaceFile, ASaveInProgressKeepsItsTemporaryFileOnDisk) {
  test::TempDir tmp;
  FileSystem& fs = realFileSystem();
  const std::string target = tmp / "config.json";
  ASSERT_TRUE(replaceFile(fs, target, writes({"old"})).ok());
  const std::string left = target + ".tmp-0123456789abcdef";
  {
    auto f = fs.create(left);
    ASSERT_TRUE(f.ok()) << f.error().text;
    ASSERT_TRUE((*f)->write("left by a killed save").ok());
  }
  auto saving = Replacement::prepare(fs, target, writes({"new"}));
  ASSERT_TRUE(saving.ok()) << saving.error().text;
  removeStaleTemps(fs, target);
  EXPECT_FALSE(fs.lstat(left).ok());
  EXPECT_TRUE(fs.readFile(saving->tempPath()).ok()) << "the save's own file stays";
  ASSERT_TRUE(saving->commit().ok());
  auto now = fs.readFile(target);
  ASSERT_TRUE(now.ok()) << now.error().text;
  EXPECT_EQ(*now, "new");
  auto names = fs.list(tmp.path());
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names->size(), 1u) << "only the target is left";
}

}  // namespace
}  // namespace skimdex
