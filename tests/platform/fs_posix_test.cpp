// The Linux backend on real temporary folders.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>

#include "index/index_file.h"
#include "index/scanner.h"
#include "platform/fs.h"
#include "support/fixture_tree.h"

namespace skimdex {
namespace {

using test::TempDir;

FileSystem& realFs() { return realFileSystem(); }

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// call sees the whole contents.
void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Sets a time with sub-second precision, as ext4 and tmpfs keep it.
bool setMtime(const std::string& path, int64_t sec, long nsec, bool followLink = true) {
  // The first slot is the access time, which UTIME_OMIT leaves as it is. Nanoseconds count forward
  // from the second, so -1.5 s is passed as -2 and 500,000,000.
  struct timespec ts[2] = {{0, UTIME_OMIT}, {time_t(sec), nsec}};
  return ::utimensat(AT_FDCWD, path.c_str(), ts, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// umask() tells the old mask only while setting a new one, so the mask is set to 0 and put back at
// once. It belongs to the whole process: a file made by another thread in between would get wider
// rights.
mode_t currentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Owns one descriptor and closes it at the end of its life; a negative value means it holds none.
// It can be assigned from a temporary or a moved Fd, but not copied or constructed from another
// one.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  // Swapping hands the old descriptor to the source, whose destructor closes it. Closing it here
  // as well would close the same number twice.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Removes a chain of folders named `name` (and a file "leaf" at its end)
// below `root`, deeper than std::filesystem can reach by path: the second
// folder is moved up beside the first, which is then empty, so two
// descriptors do.
void removeChain(const std::string& root, const std::string& name) {
  Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (;;) {
    // Each round opens the folder now at the top of the chain. When there is none of that name,
    // nothing is left to remove.
    Fd first(::openat(top.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!first.ok()) return;
    // With root/d/d/d, the second d becomes root/next, the emptied first d is removed, and next is
    // renamed to d, which leaves root/d/d. The rename fails at the last folder, as it has no child
    // of that name, and this ends the loop.
    const bool more = ::renameat(first.get(), name.c_str(), top.get(), "next") == 0;
    // Only the last folder holds the leaf. It has to go first, because AT_REMOVEDIR removes empty
    // folders only.
    if (!more) ::unlinkat(first.get(), "leaf", 0);
    ::unlinkat(top.get(), name.c_str(), AT_REMOVEDIR);
    if (!more || ::renameat(top.get(), "next", top.get(), name.c_str()) != 0) return;
  }
}

// A failed listing is reported as a test failure and gives an empty map, so a caller should check
// that a name is present before it relies on at().
std::map<std::string, DirItem> listByName(const std::string& dir) {
  auto items = realFs().list(dir);
  EXPECT_TRUE(items.ok()) << (items.ok() ? "" : items.error().text);
  std::map<std::string, DirItem> out;
  if (items.ok())
    for (auto& it : *items) out.emplace(it.name, it);
  return out;
}

TEST(FsPosixTest, ClassifiesListedItemsAndPaths) {
  TempDir tmp;
  writeBytes(tmp / "file", "hello");
  ::mkdir((tmp / "dir").c_str(), 0755);
  ASSERT_EQ(::symlink("dir", (tmp / "link to dir").c_str()), 0);
  ASSERT_EQ(::symlink("file", (tmp / "link to file").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);

  // The value of `followed` counts only where statOk is true; for the dangling link it is a filler
  // that is not compared.
  struct Case {
    const char* name;
    ItemKind listed;  // and lstat
    bool statOk;
    ItemKind followed;  // stat
  };
  // The FIFO is classed as a file here, although readFile refuses to read one, as
  // ReadsRegularFilesOnly shows. Each link has its own kind in a listing and its target's kind in
  // stat.
  const Case cases[] = {
      {"file", ItemKind::file, true, ItemKind::file},          {"dir", ItemKind::folder, true, ItemKind::folder},
      {"link to dir", ItemKind::link, true, ItemKind::folder}, {"link to file", ItemKind::link, true, ItemKind::file},
      {"dangling", ItemKind::link, false, ItemKind::file},     {"fifo", ItemKind::file, true, ItemKind::file},
  };
  const auto items = listByName(tmp.path());
  EXPECT_EQ(items.size(), std::size(cases)) << "'.' and '..' are not items";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(items.count(c.name));
    const ItemInfo& info = items.at(c.name).info;
    EXPECT_EQ(info.kind, c.listed);
    // True for files and links as well as folders: it does not tell the kind.
    // PseudoFileSystemsAreNotEntered has the cases where it is false.
    EXPECT_TRUE(info.enter);
    EXPECT_TRUE(info.detailsOk);
    auto l = realFs().lstat(tmp / c.name);
    ASSERT_TRUE(l.ok());
    // The listing and lstat must agree on kind, size and time, so it makes no difference which of
    // the two an item's details came from.
    EXPECT_EQ(l->kind, c.listed);
    EXPECT_EQ(l->size, info.size);
    EXPECT_EQ(l->mod, info.mod);
    auto s = realFs().stat(tmp / c.name);
    ASSERT_EQ(s.ok(), c.statOk);
    if (c.statOk) {
      EXPECT_EQ(s->kind, c.followed);
    }
  }
  EXPECT_EQ(items.at("file").info.size, 5);
  EXPECT_EQ(items.at("dir").info.size, 0) << "a folder has no size";
}

TEST(FsPosixTest, ModificationTimesAreFlooredToSeconds) {
  struct Case {
    const char* name;
    int64_t sec;
    long nsec;
    int64_t want;
  };
  // A time of -1.5 s is kept as second -2 plus half a second, so its floor is -2; rounding toward
  // zero would give -1. The fraction row is one nanosecond short of the next second and must not
  // be rounded up.
  const Case cases[] = {
      {"whole", 1'700'000'000, 0, 1'700'000'000},
      {"fraction", 1'700'000'000, 999'999'999, 1'700'000'000},
      {"before 1970 with a fraction", -2, 500'000'000, -2},  // -1.5 s
      {"zero", 0, 0, 0},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = tmp / c.name;
    writeBytes(p, "");
    ASSERT_TRUE(setMtime(p, c.sec, c.nsec));
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The system is asked first what it stored, so a file system that cannot hold the time is not
    // taken for an error of the backend. The skip leaves the whole test, so the rows after it do
    // not run either.
    if (st.st_mtim.tv_sec != c.sec) GTEST_SKIP() << "this file system does not keep " << c.sec;
    EXPECT_EQ(realFs().lstat(p)->mod, c.want);
    EXPECT_EQ(listByName(tmp.path()).at(c.name).info.mod, c.want);
  }
}

TEST(FsPosixTest, NamesAreKeptByteForByte) {
  TempDir tmp;
  const std::vector<std::string> names = {
      "caf\xC3\xA9",         // UTF-8
      "bad \xFF\xFE bytes",  // not UTF-8 at all
      "lone \xC3",           // a cut sequence
      "\xED\xA0\x80 wtf8",   // an encoded surrogate
      " leading space",     "trailing dot.", "new\nline",
  };
  // Each file holds its own name as its contents, so the size and the bytes read back show that a
  // name leads to its own file.
  for (const auto& n : names) writeBytes(tmp / n, n);
  const auto items = listByName(tmp.path());
  ASSERT_EQ(items.size(), names.size());
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(items.count(n));
    EXPECT_EQ(items.at(n).info.size, int64_t(n.size()));
    EXPECT_EQ(*realFs().readFile(tmp / n), n);
  }
  // A scan hands them on unchanged.
  FileIndex idx = scanFolders(realFs(), {tmp.path()});
  ASSERT_EQ(idx.entryCount(), names.size());
  for (size_t i = 0; i < idx.entryCount(); ++i) EXPECT_TRUE(items.count(std::string(idx.name(i))));
}

TEST(FsPosixTest, ListsLargeFoldersWhole) {
  // Enough long names to need several getdents64 reads.
  TempDir tmp;
  // A getdents64 record is 19 bytes, the name and a NUL, rounded up to a multiple of 8. The names
  // have 61 to 64 bytes, which makes 88 bytes each and 264,000 bytes in all.
  constexpr int kCount = 3000;
  const std::string pad(60, 'n');
  for (int i = 0; i < kCount; ++i) writeBytes(tmp / (pad + std::to_string(i)), "");
  auto items = realFs().list(tmp.path());
  ASSERT_TRUE(items.ok());
  // The exact count catches both entries lost between two reads and entries given twice.
  EXPECT_EQ(items->size(), size_t(kCount));
}

TEST(FsPosixTest, ListingErrors) {
  TempDir tmp;
  writeBytes(tmp / "file", "x");
  ::mkdir((tmp / "dir").c_str(), 0755);
  // The target is a folder that can be listed, so following the link would succeed where the table
  // wants an error.
  ASSERT_EQ(::symlink("dir", (tmp / "link").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {"missing", tmp / "missing", "No such file or directory"},
      {"a file", tmp / "file", "Not a directory"},
      // A folder swapped for a link after its parent was listed is not followed.
      {"a link", tmp / "link", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = realFs().list(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
  }
}

// Runs `check` where permissions apply: in a child that became "nobody" when
// the tests run as root (as in CI), else right here. The check returns an
// empty text on success.
std::string runUnprivileged(const std::function<std::string()>& check, bool* skipped) {
  *skipped = false;
  // Without root the permissions already apply to this process, so no child is needed.
  if (::geteuid() != 0) return check();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group changes first, because after setuid the process no longer has the right to change
    // it. Exit code 3 is kept for this step, so that the parent can tell a child that could not
    // drop its rights from a failed check.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const std::string msg = check();
    // The child's memory is a copy, so a gtest failure recorded there would never reach the
    // parent; the text goes through the pipe instead. _exit skips the exit handlers and buffered
    // output copied from the parent, which would otherwise run or be printed twice.
    if (!msg.empty() && ::write(fds[1], msg.data(), msg.size()) < 0) ::_exit(2);
    ::_exit(msg.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string msg;
  char buf[512];
  // The parent has closed its own writing end, or this loop would never see the end of the data.
  // Reading before waitpid matters too: a child with more text than the pipe holds would block in
  // write while the parent waited for it.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) *skipped = true;
  // A child ended by a signal has no exit code, and its empty text would otherwise pass for
  // success.
  if (!WIFEXITED(status)) return "child died";
  return msg;
}

TEST(FsPosixTest, UnreadableFolderIsRecordedWithoutItsContents) {
  // The folders are opened to 0755 because the check may run as another user, who has to get
  // through them to reach "locked".
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  ::mkdir((tmp / "locked").c_str(), 0755);
  writeBytes(tmp / "locked/inside.txt", "x");
  ::mkdir((tmp / "open").c_str(), 0755);
  writeBytes(tmp / "open/ok.txt", "x");
  ::chmod((tmp / "locked").c_str(), 0);
  const std::string root = tmp.path();
  bool skipped = false;
  const std::string failure = runUnprivileged(
      [&]() -> std::string {
        auto l = realFileSystem().list(root + "/locked");
        if (l.ok()) return "listing a folder without rights worked";
        if (l.error().text != "Permission denied") return "unexpected error: " + l.error().text;
        FileIndex idx = scanFolders(realFileSystem(), {root});
        std::string got;
        for (size_t i = 0; i < idx.entryCount(); ++i) got += fullPath(idx, i) + ";";
        // The locked folder keeps its own entry, its file is missing, and the scan still goes on
        // to the folder after it.
        const std::string want = root + "/locked;" + root + "/open;" + root + "/open/ok.txt;";
        return got == want ? "" : "scan recorded " + got;
      },
      &skipped);
  ::chmod((tmp / "locked").c_str(), 0755);
  // The rights were given back just before this, so the folder can be cleaned up by an ordinary
  // user on the skip path as well.
  if (skipped) GTEST_SKIP() << "cannot drop privileges to test permissions";
  EXPECT_EQ(failure, "");
}

// What a write in place would be allowed, by the file's own mode: the
// settings save asks this before renaming over a file.
TEST(FsPosixTest, ReadWriteCheckFollowsTheFileMode) {
  // Open to all, so that a refusal below can come only from the mode of the file itself.
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0777);
  struct Case {
    const char* name;
    mode_t mode;
    bool allowed;
  };
  const Case cases[] = {
      {"read and write for all", 0666, true},
      {"no rights", 0000, false},
      {"read only", 0444, false},
      {"write only", 0222, false},
  };
  for (const Case& c : cases) {
    // Written before its mode is set: an ordinary user could not open the file for writing once it
    // is 0000 or 0444.
    writeBytes(tmp / c.name, "x");
    ::chmod((tmp / c.name).c_str(), c.mode);
  }
  // A link's own mode on Linux is 0777, so a check that judged the link instead of its target
  // would allow it.
  ASSERT_EQ(::symlink((tmp / "no rights").c_str(), (tmp / "link").c_str()), 0);
  const std::string root = tmp.path();
  bool skipped = false;
  const std::string failure = runUnprivileged(
      [&]() -> std::string {
        // Problems are gathered as text, since the check may run in a child process, and one run
        // then names all the rows that went wrong.
        std::string bad;
        for (const Case& c : cases) {
          const Status st = realFileSystem().checkReadWrite(root + "/" + c.name);
          if (st.ok() != c.allowed) bad += std::string(c.name) + (c.allowed ? " refused; " : " allowed; ");
          else if (!st.ok() && st.error().text != "Permission denied")
            bad += std::string(c.name) + ": " + st.error().text + "; ";
        }
        if (realFileSystem().checkReadWrite(root + "/link").ok()) bad += "the link's target was not asked; ";
        return bad;
      },
      &skipped);
  if (skipped) GTEST_SKIP() << "cannot drop privileges to test permissions";
  EXPECT_EQ(failure, "");
}

TEST(FsPosixTest, PseudoFileSystemsAreNotEntered) {
  struct stat st;
  // Containers and build sandboxes may lack either one, and the checks below would then say
  // nothing about the backend.
  if (::stat("/proc/self", &st) != 0 || ::stat("/sys/kernel", &st) != 0) GTEST_SKIP() << "no /proc or /sys here";
  EXPECT_FALSE(realFs().lstat("/proc")->enter);
  EXPECT_FALSE(realFs().stat("/sys")->enter);
  EXPECT_TRUE(realFs().stat("/")->enter);
  const auto root = listByName("/");
  ASSERT_TRUE(root.count("proc") && root.count("etc"));
  EXPECT_EQ(root.at("proc").info.kind, ItemKind::folder);
  // In the listing of its parent a mount point is still a folder; only this flag tells that its
  // contents are to be left out.
  EXPECT_FALSE(root.at("proc").info.enter);
  EXPECT_FALSE(root.at("sys").info.enter);
  EXPECT_TRUE(root.at("etc").info.enter);
  // Finding ptmx inside shows that a devpts file system is mounted there, not just an empty
  // folder.
  if (::stat("/dev/pts/ptmx", &st) == 0) {
    EXPECT_FALSE(listByName("/dev").at("pts").info.enter);
  }
}

TEST(FsPosixTest, ScansTheFixtureTreeOnDisk) {
  test::TempFixtureTree tree;
  ASSERT_TRUE(tree.hasLink());
  // The root is given with a final slash, but the paths and the first folder compared below have
  // none, so the scan has to drop it.
  FileIndex idx = scanFolders(realFs(), {tree.root() + "/"});
  std::vector<std::string> got, want;
  for (size_t i = 0; i < idx.entryCount(); ++i) {
    const Entry e = idx.Entries()[i];
    got.push_back(fullPath(idx, i) + (e.IsDir ? " dir " : " ") + std::to_string(e.Size) + " " + std::to_string(e.Mod));
  }
  for (const auto& s : test::fixtureScanOrder()) {
    int64_t size = 0, mod = 0;
    // The scan order gives only paths and kinds, so size and time are looked up by path. An item
    // that is not in the list keeps 0 for both.
    for (const auto& it : test::fixtureItems())
      if (it.path == s.path) size = it.size, mod = it.mod;
    // The size of a link is the length of its target and its time is when it was made, so both are
    // taken from the system, not from the fixture's table.
    if (s.path == "link to Documents") {
      struct stat st;
      ASSERT_EQ(::lstat((tree.root() + "/" + s.path).c_str(), &st), 0);
      size = st.st_size, mod = st.st_mtim.tv_sec;  // a link's own details
    }
    want.push_back(tree.root() + "/" + s.path + (s.isDir ? " dir " : " ") + std::to_string(size) + " " +
                   std::to_string(mod));
  }
  EXPECT_EQ(got, want);
  ASSERT_EQ(idx.Dirs().size(), 4u);
  EXPECT_EQ(idx.Dirs()[0], tree.root());
}

TEST(FsPosixTest, FileOperations) {
  TempDir tmp;
  FileSystem& fs = realFs();
  const std::string a = tmp / "a.txt", b = tmp / "b.txt";
  {
    auto f = fs.create(a);
    ASSERT_TRUE(f.ok()) << f.error().text;
    EXPECT_TRUE((*f)->write("hello ").ok());
    EXPECT_TRUE((*f)->write(std::string(100000, 'x')).ok());
    EXPECT_TRUE((*f)->close().ok());
    EXPECT_FALSE((*f)->close().ok()) << "a second close is an error";
  }
  // 6 bytes from "hello " and 100,000 from the second write: the second must be added after the
  // first and not replace it.
  EXPECT_EQ(fs.readFile(a)->size(), 100006u);
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // The umask can only take rights away: with the usual 022 the mode stays 0600, so neither group
  // nor others get any.
  EXPECT_EQ(st.st_mode & 0777, 0600u & ~currentUmask()) << "for this user alone";

  // Create makes only new files: an existing file, or a link even to a
  // missing target, is neither truncated nor followed.
  writeBytes(b, "old contents");
  ASSERT_EQ(::symlink(b.c_str(), (tmp / "link").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);
  for (const std::string& taken : {b, tmp / "link", tmp / "dangling"}) {
    SCOPED_TRACE(taken);
    auto f = fs.create(taken);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().text, "File exists");
  }
  EXPECT_EQ(*fs.readFile(b), "old contents");
  // Had create followed the dangling link, its target would exist now.
  EXPECT_FALSE(fs.lstat(tmp / "nowhere").ok());
  // Both sides are resolved, because the temporary folder may itself lie behind a link and the
  // plain path of b would then differ.
  EXPECT_EQ(*fs.realPath(tmp / "link"), *fs.realPath(b));

  // Rename replaces; remove deletes.
  writeBytes(b, "new");
  EXPECT_TRUE(fs.rename(b, a).ok());
  EXPECT_EQ(*fs.readFile(a), "new");
  EXPECT_FALSE(fs.stat(b).ok());
  EXPECT_TRUE(fs.remove(a).ok());
  EXPECT_FALSE(fs.stat(a).ok());

  // Files that report no size are read to their end.
  auto status = fs.readFile("/proc/self/status");
  // Files under /proc report a size of 0, so a read that trusted the size would come back empty.
  // Where there is no /proc this part is left out.
  if (status.ok()) {
    EXPECT_NE(status->find("Name:"), std::string::npos);
  }
}

TEST(FsPosixTest, ErrorTextsAreTheSystemMessages) {
  TempDir tmp;
  FileSystem& fs = realFs();
  writeBytes(tmp / "file", "x");
  ::mkdir((tmp / "dir").c_str(), 0755);
  struct Case {
    const char* name;
    std::function<std::optional<Error>()> op;
    const char* error;
  };
  // Brings Status and every Expected to one type, so calls with different results fit in one
  // table. An empty optional means the call succeeded, which fails its row.
  auto err = [](const auto& r) -> std::optional<Error> {
    return r.ok() ? std::nullopt : std::optional<Error>(r.error());
  };
  // The rows share one folder and each call is expected to fail, so they do not disturb one
  // another; only the last leaves a new file behind.
  const Case cases[] = {
      {"read missing", [&] { return err(fs.readFile(tmp / "missing")); }, "No such file or directory"},
      {"read a folder", [&] { return err(fs.readFile(tmp / "dir")); }, "Is a directory"},
      {"create in a missing folder", [&] { return err(fs.create(tmp / "no/x")); }, "No such file or directory"},
      {"create over a folder", [&] { return err(fs.create(tmp / "dir")); }, "File exists"},
      {"read-write check of a folder", [&] { return err(fs.checkReadWrite(tmp / "dir")); }, "Is a directory"},
      {"read-write check of a missing file", [&] { return err(fs.checkReadWrite(tmp / "missing")); },
       "No such file or directory"},
      {"real path of a missing file", [&] { return err(fs.realPath(tmp / "missing")); }, "No such file or directory"},
      {"rename missing", [&] { return err(fs.rename(tmp / "missing", tmp / "x")); }, "No such file or directory"},
      {"rename over a folder", [&] { return err(fs.rename(tmp / "file", tmp / "dir")); }, "Is a directory"},
      {"remove missing", [&] { return err(fs.remove(tmp / "missing")); }, "No such file or directory"},
      {"remove a folder", [&] { return err(fs.remove(tmp / "dir")); }, "Is a directory"},
      {"stat missing", [&] { return err(fs.stat(tmp / "missing")); }, "No such file or directory"},
      {"stat through a file", [&] { return err(fs.lstat(tmp / "file/x")); }, "Not a directory"},
      {"makeDirs over a file", [&] { return err(fs.makeDirs(tmp / "file")); }, "File exists"},
      {"makeDirs through a file", [&] { return err(fs.makeDirs(tmp / "file/a/b")); }, "Not a directory"},
      {"write past the file-size limit",
       [&]() -> std::optional<Error> {
         // create() makes only new files, so the full device is out of reach;
         // a lowered size limit fails the write instead, without a signal.
         auto f = fs.create(tmp / "big");
         if (!f.ok()) return f.error();
         struct rlimit old;
         ::getrlimit(RLIMIT_FSIZE, &old);
         // Only the soft limit is lowered. The hard limit stays, as a process without special
         // rights could not raise it again afterwards.
         struct rlimit low = old;
         low.rlim_cur = 4096;
         // By default SIGXFSZ ends the process. When it is ignored, the write fails with an error
         // code instead.
         const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
         ::setrlimit(RLIMIT_FSIZE, &low);
         // 8192 bytes against a limit of 4096: the system can accept the first half and refuse the
         // rest. If that is reported as success, one more byte at the limit has to fail.
         Status st = (*f)->write(std::string(8192, 'x'));
         if (st.ok()) st = (*f)->write("x");
         ::setrlimit(RLIMIT_FSIZE, &old);
         ::signal(SIGXFSZ, oldHandler);
         // The limit and the signal handler belong to the whole process, so both are put back
         // before the result is returned.
         return err(st);
       },
       "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = c.op();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text, c.error);
  }
}

// The system would act on the part before the NUL: a configured folder
// "/x/\0y" would be listed as "/x" at every level, without end.
TEST(FsPosixTest, EveryOperationRefusesAPathWithANul) {
  TempDir tmp;
  FileSystem& fs = realFs();
  writeBytes(tmp / "file", "x");
  ::mkdir((tmp / "dir").c_str(), 0755);
  // The length 2 is needed because a plain C string would end at the NUL. Each of these names
  // something usable before its NUL: the folder itself, the existing file, or a file that could be
  // made.
  const std::string nulDir = tmp.path() + std::string("\0x", 2);
  const std::string nulFile = (tmp / "file") + std::string("\0x", 2);
  const std::string nulNew = (tmp / "new") + std::string("\0x", 2);
  auto err = [](const auto& r) -> std::optional<Error> {
    return r.ok() ? std::nullopt : std::optional<Error>(r.error());
  };
  // A null base makes the path stand on its own; the folder held here is the base for the relative
  // paths of listAt and holdAt below.
  auto held = fs.holdAt(nullptr, tmp.path());
  ASSERT_TRUE(held.ok()) << held.error().text;
  struct Case {
    const char* name;
    std::function<std::optional<Error>()> op;
  };
  // The relative name is five bytes: d, i, r, NUL and x. Cut at the NUL it would name the real
  // folder "dir", and the call would succeed.
  const Case cases[] = {
      {"stat", [&] { return err(fs.stat(nulDir)); }},
      {"lstat", [&] { return err(fs.lstat(nulDir)); }},
      {"list", [&] { return err(fs.list(nulDir)); }},
      {"listAt", [&] { return err(fs.listAt(held->get(), std::string("dir\0x", 5))); }},
      {"holdAt", [&] { return err(fs.holdAt(held->get(), std::string("dir\0x", 5))); }},
      {"readFile", [&] { return err(fs.readFile(nulFile)); }},
      {"create", [&] { return err(fs.create(nulNew)); }},
      {"rename from", [&] { return err(fs.rename(nulFile, tmp / "moved")); }},
      {"rename to", [&] { return err(fs.rename(tmp / "file", nulNew)); }},
      {"remove", [&] { return err(fs.remove(nulFile)); }},
      {"makeDirs", [&] { return err(fs.makeDirs(nulNew)); }},
      {"makePrivateFolder", [&] { return err(fs.makePrivateFolder(nulNew)); }},
      {"removeUnowned", [&] { return err(fs.removeUnowned(nulFile)); }},
      {"syncFolder", [&] { return err(fs.syncFolder(nulDir)); }},
      {"checkReadWrite", [&] { return err(fs.checkReadWrite(nulFile)); }},
      {"realPath", [&] { return err(fs.realPath(nulFile)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = c.op();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text, "path contains a NUL byte");
  }
  // Nothing happened to what the path names before its NUL.
  EXPECT_EQ(listByName(tmp.path()).size(), 2u);
  // Scanning the part before the NUL would have recorded "file" and "dir"; a refused root gives an
  // empty index instead.
  EXPECT_EQ(scanFolders(fs, {nulDir}).entryCount(), 0u);
}

// Files that are not regular, or larger than memory, are refused before a
// byte is read: a FIFO would block the open, /dev/zero never ends, and a
// sparse file's size is no promise that it can be held.
TEST(FsPosixTest, ReadsRegularFilesOnly) {
  TempDir tmp;
  FileSystem& fs = realFs();
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  {
    Fd sparse(::open((tmp / "sparse").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ASSERT_TRUE(sparse.ok());
    // The file gets a size of 2^40 bytes without its contents being stored, so the test needs
    // hardly any disk space.
    if (::ftruncate(sparse.get(), off_t(1) << 40) != 0) GTEST_SKIP() << "no sparse file of 1 TiB here";
  }
  // With pages of 4096 bytes this is 268,435,456 pages. A machine with that much memory could hold
  // the file, and the refusal wanted below would not be due.
  if (::sysconf(_SC_PHYS_PAGES) >= (long(1) << 40) / ::sysconf(_SC_PAGESIZE)) GTEST_SKIP() << "1 TiB of memory";
  struct Case {
    const char* name;
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {"a FIFO without a writer", tmp / "fifo", "not a regular file"},
      {"a device that never ends", "/dev/zero", "not a regular file"},
      {"a sparse file larger than memory", tmp / "sparse", "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = fs.readFile(c.path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text, c.error);
    // The index reader passes it on, so the CLI fails and the app rescans.
    auto idx = loadIndex(fs, c.path);
    ASSERT_FALSE(idx.ok());
    EXPECT_EQ(idx.error().text, "index file " + c.path + ": " + c.error);
  }
}

// A chain of folders whose paths run far past PATH_MAX is walked whole, and
// a path that long is listed too.
TEST(FsPosixTest, ScansBeyondTheLongestPath) {
  // 60 levels of a slash and 200 letters make 12,060 bytes, well past twice the PATH_MAX of 4096.
  constexpr int kDepth = 60;
  const std::string d(200, 'd');
  TempDir tmp;
  {
    // The chain is made step by step from an open folder, because a full path would be too long
    // for the system after about 20 levels. Only the current folder and the next one are open at a
    // time.
    Fd at(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < kDepth; ++i) {
      ASSERT_EQ(::mkdirat(at.get(), d.c_str(), 0755), 0) << i;
      Fd next(::openat(at.get(), d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(next.ok()) << i;
      at = std::move(next);
    }
    Fd leaf(::openat(at.get(), "leaf", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ASSERT_TRUE(leaf.ok());
  }
  std::string deepest = tmp.path();
  for (int i = 0; i < kDepth; ++i) deepest += "/" + d;
  ASSERT_GT(deepest.size(), size_t(2 * PATH_MAX));

  const FileIndex idx = scanFolders(realFs(), {tmp.path()});
  // 60 folders and the leaf are entries. The root is no entry, but it comes first in Dirs, so the
  // deepest folder has index 60 there and the leaf, found last, has index 60 among the entries.
  EXPECT_EQ(idx.entryCount(), size_t(kDepth + 1));
  ASSERT_EQ(idx.Dirs().size(), size_t(kDepth + 1));
  EXPECT_EQ(idx.Dirs()[kDepth], deepest);
  EXPECT_EQ(idx.Entries()[kDepth].Name, "leaf");
  auto items = realFs().list(deepest);
  ASSERT_TRUE(items.ok()) << items.error().text;
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].name, "leaf");
  // Done here because the chain is too deep to be removed by path.
  removeChain(tmp.path(), d);
}

TEST(FsPosixTest, MakeDirsCreatesMissingParents) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::string path;
    std::string made;
  };
  // The order counts: "existing" relies on the folders made by "nested". `made` is the path with
  // its dots resolved, where "y/.." cancels out and leaves x/z.
  const Case cases[] = {
      {"nested", tmp / "a/b/c", tmp / "a/b/c"},
      {"existing", tmp / "a/b", tmp / "a/b"},
      {"with a final slash and dots", tmp.path() + "/x/./y/../z/", tmp / "x/z"},
      {"the root", "/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(realFs().makeDirs(c.path).ok());
    auto st = realFs().stat(c.made);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->kind, ItemKind::folder);
  }
  struct stat st;
  ASSERT_EQ(::stat((tmp / "a/b/c").c_str(), &st), 0);
  // Folders start from 0755 and lose what the umask takes: 022 leaves 0755, and 077 leaves 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~currentUmask());
}

}  // namespace
}  // namespace skimdex
