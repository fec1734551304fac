// Replacing files on the real Linux file system: who may read the result,
// and which leftover temporary files a save removes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/replace_file.h"
#include "support/fixture_tree.h"

namespace skimdex {
namespace {

using test::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

FillFile text(std::string s) {
  return [s = std::move(s)](WritableFile& f) { return f.write(s); };
}

std::string readAll(const std::string& path) {
  auto r = realFileSystem().readFile(path);
  return r ? *r : "<" + r.error().text + ">";
}

TEST(ReplaceFilePosix, TheFileAndItsFolderAreForThisUserAlone) {
  TempDir tmp;
  FileSystem& fs = realFileSystem();
  const std::string wide = tmp / "wide", fresh = tmp / "parent/fresh";
  ASSERT_EQ(::mkdir(wide.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(wide.c_str(), 0755), 0);
  const std::string file = wide + "/index.gob";
  std::ofstream(file) << "old";
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

  ASSERT_TRUE(fs.makePrivateFolder(wide).ok());
  ASSERT_TRUE(fs.makePrivateFolder(fresh).ok());
  ASSERT_TRUE(replaceFile(fs, file, text("new")).ok());
  EXPECT_EQ(readAll(file), "new");
  EXPECT_EQ(modeOf(file), 0600u) << "the replacement fixes a file made readable by others";
  EXPECT_EQ(modeOf(wide), 0700u);
  EXPECT_EQ(modeOf(fresh), 0700u);
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(modeOf(tmp / "parent"), 0755u & ~umask) << "parents keep the ordinary mode";
}

// A temporary file is removed only once no save owns it: a save in another
// process keeps its file until that process is killed, and this process's
// own save keeps it from its close to its rename.
TEST(ReplaceFilePosix, LeftoverTemporariesGoOnlyWhenNoSaveOwnsThem) {
  TempDir tmp;
  FileSystem& fs = realFileSystem();
  const std::string target = tmp / "config.json";
  std::ofstream(target) << "{}";
  const std::string left = target + ".tmp-0123456789abcdef";
  std::ofstream(left) << "left by a killed save";

  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A save that has written its temporary file and not yet renamed it.
    auto t = createTemp(fs, target);
    const std::string name = t ? t->path : std::string();
    if (t) (void)t->file->write("half a save");
    (void)!::write(toParent[1], name.data(), name.size());
    ::close(toParent[1]);
    char c;
    (void)!::read(toChild[0], &c, 1);  // until the parent kills it
    ::_exit(0);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  std::string theirs;
  char buf[4096];
  for (ssize_t n; (n = ::read(toParent[0], buf, sizeof buf)) > 0;) theirs.append(buf, size_t(n));
  ::close(toParent[0]);
  ASSERT_FALSE(theirs.empty()) << "the child could not create its temporary file";

  auto ours = Replacement::prepare(fs, target, text("{\"alwaysOnTop\": false}"));
  ASSERT_TRUE(ours.ok()) << ours.error().text;
  removeStaleTemps(fs, target);
  EXPECT_EQ(readAll(left), "<No such file or directory>");
  EXPECT_EQ(readAll(theirs), "half a save") << "a save in another process keeps its file";
  EXPECT_EQ(readAll(ours->tempPath()), "{\"alwaysOnTop\": false}") << "a closed, not yet renamed save keeps its file";

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(toChild[1]);
  // The commit's own cleanup takes what the killed save left.
  ASSERT_TRUE(ours->commit().ok());
  EXPECT_EQ(readAll(target), "{\"alwaysOnTop\": false}");
  EXPECT_EQ(readAll(theirs), "<No such file or directory>");
}

}  // namespace
}  // namespace skimdex
