// The in-memory file system stands in for the real one in every core test,
// so its link handling, listing order and faults must behave as documented.
#include "support/mem_fs.h"

#include <gtest/gtest.h>

namespace skimdex::test {
namespace {

// Keeps order and duplicates, so comparing the result with a literal vector checks the listing
// order as well as the set of names.
std::vector<std::string> names(const std::vector<DirItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.name);
  return out;
}

// The folder C:\d is never added by itself: adding zeta.txt has to create it, and the root listing
// further down then shows it as the only child.
TEST(MemFsTest, ListsInInsertionOrderWithParentsCreated) {
  MemFs fs(PathStyle::windows);
  fs.addFile("C:\\d\\zeta.txt", 3, 100);
  // Forward slashes and a trailing separator are used on purpose. The entry must still land in the
  // same C:\d as the backslash paths and be listed as plain "Alpha".
  fs.addFolder("C:/d/Alpha/", 200);
  fs.addLink("C:\\d\\link", "C:\\d\\Alpha");
  auto items = fs.list("C:\\d\\");
  ASSERT_TRUE(items.ok()) << items.error().text;
  // Insertion order differs from sorted order here: sorting would put Alpha before link and
  // zeta.txt last, so a listing that sorts fails this check.
  EXPECT_EQ(names(*items), (std::vector<std::string>{"zeta.txt", "Alpha", "link"}));
  EXPECT_EQ((*items)[0].info.kind, ItemKind::file);
  EXPECT_EQ((*items)[0].info.size, 3);
  EXPECT_EQ((*items)[1].info.kind, ItemKind::folder);
  EXPECT_EQ((*items)[1].info.mod, 200);
  EXPECT_EQ((*items)[2].info.kind, ItemKind::link);
  auto root = fs.list("C:\\");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(names(*root), (std::vector<std::string>{"d"}));
  // The log holds one normalized path per call, in call order: "C:\d\" is recorded without its
  // trailing separator, while the root keeps the one that is part of its name.
  EXPECT_EQ(fs.listCalls(), (std::vector<std::string>{"C:\\d", "C:\\"}));
}

TEST(MemFsTest, StatFollowsLinksLstatDoesNot) {
  struct Case {
    const char* name;
    const char* path;
    bool follow;
    std::optional<ItemKind> kind;  // nothing: an error
  };
  // The links cover each form of target: relative to the link's own folder, absolute, a link to
  // another link, a pair pointing at each other, and a target that does not exist. Adding a link
  // does not require its target, since loopA is added before loopB.
  MemFs fs(PathStyle::posix);
  fs.addFolder("/data/real");
  fs.addFile("/data/real/f.txt", 1);
  fs.addLink("/data/l1", "real");      // relative to /data
  fs.addLink("/data/l2", "/data/l1");  // a chain
  fs.addLink("/data/loopA", "/data/loopB");
  fs.addLink("/data/loopB", "/data/loopA");
  fs.addLink("/data/dangling", "/nowhere");
  const Case cases[] = {
      {"link to folder, followed", "/data/l1", true, ItemKind::folder},
      {"link to folder, not followed", "/data/l1", false, ItemKind::link},
      {"chain followed", "/data/l2", true, ItemKind::folder},
      {"file through a linked folder", "/data/l2/f.txt", false, ItemKind::file},
      {"loop is an error", "/data/loopA", true, std::nullopt},
      {"loop itself is a link", "/data/loopA", false, ItemKind::link},
      {"dangling followed is an error", "/data/dangling", true, std::nullopt},
      {"missing", "/data/none", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Not following applies to the last part of the path only. For /data/l2/f.txt, lstat still
    // goes from l2 to l1 to real before it reaches the file, which is why that case expects a file
    // and not an error.
    auto info = c.follow ? fs.stat(c.path) : fs.lstat(c.path);
    // An assertion rather than an expectation, because the kind is read from the result just below
    // and there is none after an error.
    ASSERT_EQ(info.ok(), c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(info->kind, *c.kind);
    }
  }
  EXPECT_EQ(fs.stat("/data/loopA").error().text, "Too many levels of symbolic links");
  EXPECT_EQ(fs.stat("/data/none").error().text, "No such file or directory");
  // Listing follows a link given as the path itself, so the chain l2, l1, real yields the real
  // folder's children.
  auto through = fs.list("/data/l2");
  ASSERT_TRUE(through.ok());
  EXPECT_EQ(names(*through), (std::vector<std::string>{"f.txt"}));
}

// Each fault gets its own path, so one injected failure cannot account for another's result.
TEST(MemFsTest, ListingFaults) {
  MemFs fs(PathStyle::windows);
  fs.addFolder("C:\\a\\denied");
  fs.addFile("C:\\a\\denied\\x", 1);
  fs.failListing("C:\\a\\denied");
  fs.addFolder("C:\\a\\gone");
  fs.vanishOnList("C:\\a\\gone");
  fs.addPseudoFolder("C:\\a\\proc");
  fs.addPlaceholderFolder("C:\\a\\cloud");
  fs.addFile("C:\\a\\blurred", 7, 9);
  fs.failDetails("C:\\a\\blurred");

  EXPECT_EQ(fs.list("C:\\a\\denied").error().text, "Access is denied.");
  // The stat has to come before the listing: the folder is still there until it is listed, and the
  // listing then reports it missing. This imitates a folder deleted between being seen and being
  // read.
  EXPECT_TRUE(fs.stat("C:\\a\\gone").ok());
  EXPECT_EQ(fs.list("C:\\a\\gone").error().text, "The system cannot find the path specified.");
  // Pseudo folders and placeholder folders differ in the enter flag: the first must not be
  // descended into, while the second is an ordinary folder to a caller.
  EXPECT_FALSE(fs.stat("C:\\a\\proc")->enter);
  EXPECT_EQ(fs.stat("C:\\a\\cloud")->kind, ItemKind::folder);
  EXPECT_TRUE(fs.stat("C:\\a\\cloud")->enter);
  // The item is still found when its details cannot be read; the failure shows in detailsOk, not
  // as an error of lstat.
  EXPECT_FALSE(fs.lstat("C:\\a\\blurred")->detailsOk);
  EXPECT_EQ(fs.list("C:\\a\\blurred").error().text, "The directory name is invalid.");
}

TEST(MemFsTest, WriteBudgetWritesWhatFitsThenFails) {
  MemFs fs(PathStyle::posix);
  fs.addFolder("/d");
  // The budget counts bytes across writes. "abc" uses 3 of the 5, so "defg" stores only "de"
  // before failing, and "h" finds nothing left. The file ends as "abcde", size 5.
  fs.failWritesAfter(5, "No space left on device");
  auto f = fs.create("/d/out");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(fs.openFileCount(), 1u);
  EXPECT_TRUE((*f)->write("abc").ok());
  auto err = (*f)->write("defg");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text, "No space left on device");
  EXPECT_FALSE((*f)->write("h").ok());
  // A failed write does not spoil the close, and the handle stays counted as open until that
  // close.
  EXPECT_TRUE((*f)->close().ok());
  EXPECT_EQ(fs.openFileCount(), 0u);
  EXPECT_EQ(fs.content("/d/out"), "abcde");
  EXPECT_EQ(fs.stat("/d/out")->size, 5);
}

TEST(MemFsTest, FileOperations) {
  MemFs fs(PathStyle::windows);
  fs.addFile("C:\\d\\index.gob", 0, 0, "old");
  {
    // The inner scope ends without calling close, so the handle's destructor has to do it before
    // the count is checked and the file renamed.
    auto f = fs.create("C:\\d\\index.gob.tmp");
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE((*f)->write("new").ok());
  }
  EXPECT_EQ(fs.openFileCount(), 0u) << "destroying a file closes it";
  // The target already exists with "old". The rename must replace it, leaving one entry in the
  // folder and no trace of the temporary name.
  EXPECT_TRUE(fs.rename("C:\\d\\index.gob.tmp", "C:\\d\\index.gob").ok());
  EXPECT_EQ(fs.content("C:\\d\\index.gob"), "new");
  EXPECT_FALSE(fs.exists("C:\\d\\index.gob.tmp"));
  EXPECT_EQ(*fs.readFile("C:\\d\\index.gob"), "new");
  auto names1 = fs.list("C:\\d");
  EXPECT_EQ(names(*names1), (std::vector<std::string>{"index.gob"}));

  // Windows words a missing parent folder and a missing file differently, and reading a folder is
  // refused as access denied. The texts are compared exactly, so the three cases must stay
  // distinct.
  EXPECT_EQ(fs.create("C:\\missing\\x").error().text, "The system cannot find the path specified.");
  EXPECT_EQ(fs.readFile("C:\\d\\nope").error().text, "The system cannot find the file specified.");
  EXPECT_EQ(fs.readFile("C:\\d").error().text, "Access is denied.");
  EXPECT_TRUE(fs.remove("C:\\d\\index.gob").ok());
  EXPECT_FALSE(fs.remove("C:\\d\\index.gob").ok());

  // Injected only after the ordinary creates above have passed. The addFile below still works, so
  // setup calls are not subject to this fault.
  fs.failCreate("Disk is write-protected.");
  EXPECT_EQ(fs.create("C:\\d\\x").error().text, "Disk is write-protected.");
  fs.failRename("Sharing violation.");
  fs.addFile("C:\\d\\a");
  EXPECT_EQ(fs.rename("C:\\d\\a", "C:\\d\\b").error().text, "Sharing violation.");
  // A failed rename must leave the source where it was.
  EXPECT_TRUE(fs.exists("C:\\d\\a"));
}

// Only the folder is named in the rename, so its children have to move along: /a/sub/f becomes
// /b/f. The old parent /a stays behind, now empty.
TEST(MemFsTest, RenameMovesAFolderWithItsContents) {
  MemFs fs(PathStyle::posix);
  fs.addFile("/a/sub/f", 2);
  ASSERT_TRUE(fs.rename("/a/sub", "/b").ok());
  EXPECT_TRUE(fs.exists("/b/f"));
  EXPECT_FALSE(fs.exists("/a/sub/f"));
  EXPECT_EQ(names(*fs.list("/")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(fs.list("/a")->empty());
}

TEST(MemFsTest, MakeDirs) {
  struct Case {
    const char* name;
    PathStyle style;
    const char* path;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {"nested, windows", PathStyle::windows, "C:\\x\\y\\z", nullptr},
      {"existing folder", PathStyle::windows, "C:\\base", nullptr},
      {"relative", PathStyle::windows, "Skimdex", nullptr},
      {"file in the way", PathStyle::windows, "C:\\base\\file", "Cannot create a file when that file already exists."},
      {"file as a parent", PathStyle::posix, "/base/file/sub", "Not a directory"},
      {"missing drive", PathStyle::windows, "Q:\\a", "The system cannot find the path specified."},
      {"nested, posix", PathStyle::posix, "/x/y", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file system for each case, so folders made by one case cannot help the next. Each
    // starts with the base folder and a file inside it, which the two "file" cases run into.
    MemFs fs(c.style);
    const char* base = c.style == PathStyle::windows ? "C:\\base" : "/base";
    fs.addFolder(base);
    fs.addFile(std::string(base) + (c.style == PathStyle::windows ? "\\file" : "/file"));
    Status st = fs.makeDirs(c.path);
    if (c.error) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().text, c.error);
    } else {
      ASSERT_TRUE(st.ok()) << st.error().text;
      EXPECT_EQ(fs.stat(c.path)->kind, ItemKind::folder);
    }
  }
  // A fresh instance without the base entries: the path would be creatable, as the nested case
  // shows, so the error can only come from the injected fault.
  MemFs fs(PathStyle::windows);
  fs.failMakeDirs();
  EXPECT_EQ(fs.makeDirs("C:\\x").error().text, "Access is denied.");
}

}  // namespace
}  // namespace skimdex::test
