// A real power cut after a save: a loop-mounted file system is shut down
// without flushing its log (FS_IOC_SHUTDOWN, FSOP_GOINGDOWN_NOLOGFLUSH),
// which drops whatever the file system had not yet made durable, as losing
// power would. Remounted, the index and the settings must each be the
// complete old or the complete new file. Needs root, a free loop device and
// the file system's mkfs; skipped, with the reason, where any is missing.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "index/index_file.h"
#include "settings/config.h"
#include "support/fixture_tree.h"

namespace skimdex {
namespace {

// The shutdown request XFS and ext4 share (linux/fs.h of newer kernels).
constexpr unsigned long kShutdown = _IOR('X', 125, __u32);
constexpr __u32 kNoLogFlush = 2;

// Runs a command; its first output line, or nothing on a failure.
std::optional<std::string> run(const std::string& cmd) {
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  char buf[512];
  std::string out;
  if (std::fgets(buf, sizeof buf, p)) out = buf;
  if (::pclose(p) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

FileIndex someIndex(const std::string& tag, int entries) {
  FileIndex idx;
  idx.addDir("/data/" + tag);
  for (int i = 0; i < entries; ++i)
    idx.addEntry(0, tag + " report " + std::to_string(i) + ".txt", i, 1700000000 + i, false);
  idx.BuiltAt = 1700000000;
  return idx;
}

struct FsCase {
  const char* name;
  const char* type;
  const char* mkfs;     // the command, the device appended
  const char* options;  // mount data
  const char* imageSize;
};

void PrintTo(const FsCase& c, std::ostream* os) { *os << c.name; }

class PowerCut : public ::testing::TestWithParam<FsCase> {
 protected:
  void TearDown() override {
    if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
    if (!loop_.empty()) (void)run("losetup -d " + loop_);
  }

  // Mounts the image's file system at mnt_; the reason when it cannot.
  std::optional<std::string> mountIt() {
    if (::mount(loop_.c_str(), mnt_.c_str(), GetParam().type, 0, GetParam().options) != 0)
      return std::string("mount ") + GetParam().type + ": " + std::strerror(errno);
    mounted_ = true;
    return std::nullopt;
  }

  test::TempDir tmp_;
  std::string mnt_ = tmp_ / "mnt", loop_;
  bool mounted_ = false;
};

TEST_P(PowerCut, SavedFilesAreTheOldOrTheNewOneWhole) {
  const FsCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for loop devices and mounts";
  const std::string mkfs = std::string(c.mkfs).substr(0, std::string(c.mkfs).find(' '));
  if (!run("command -v " + mkfs)) GTEST_SKIP() << mkfs << " is not installed";
  const std::string image = tmp_ / "fs.img";
  ASSERT_TRUE(run("truncate -s " + std::string(c.imageSize) + " " + image));
  auto loop = run("losetup -f --show " + image);
  if (!loop || loop->empty()) GTEST_SKIP() << "no loop device could be set up";
  loop_ = *loop;
  if (!run(std::string(c.mkfs) + " " + loop_)) GTEST_SKIP() << mkfs << " failed on " << loop_;
  ASSERT_EQ(::mkdir(mnt_.c_str(), 0700), 0);
  if (auto why = mountIt()) GTEST_SKIP() << *why;

  FakeEnvironment env;
  env.set("XDG_CONFIG_HOME", mnt_);
  const Host host{realFileSystem(), env};
  Config oldCfg, newCfg;
  oldCfg.Folders = std::vector<std::string>{"/home/me/old"};
  newCfg.Folders = std::vector<std::string>{"/home/me/new", "/home/me/Documents"};
  newCfg.Exclusions = {"node_modules"};
  const FileIndex oldIdx = someIndex("old", 20000), newIdx = someIndex("new", 30000);
  ASSERT_TRUE(saveIndex(realFileSystem(), oldIdx, indexPath(host)).ok());
  ASSERT_TRUE(saveConfig(host, oldCfg).ok());
  ::sync();

  ASSERT_TRUE(saveIndex(realFileSystem(), newIdx, indexPath(host)).ok());
  ASSERT_TRUE(saveConfig(host, newCfg).ok());
  // Another file's flush sends the log out now, as the file system would by
  // itself within seconds: the renames are then on the disk, and the saved
  // bytes only if the saves flushed them.
  {
    auto other = realFileSystem().create(mnt_ + "/other");
    ASSERT_TRUE(other.ok()) << other.error().text;
    ASSERT_TRUE((*other)->write("x").ok());
    ASSERT_TRUE((*other)->sync().ok());
  }
  {
    const int fd = ::open(mnt_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    __u32 how = kNoLogFlush;
    const int shut = ::ioctl(fd, kShutdown, &how);
    const int err = errno;
    ::close(fd);
    if (shut != 0) GTEST_SKIP() << "the kernel refused FS_IOC_SHUTDOWN on " << c.type << ": " << std::strerror(err);
  }
  ASSERT_EQ(::umount(mnt_.c_str()), 0) << std::strerror(errno);
  mounted_ = false;
  if (auto why = mountIt()) FAIL() << *why;

  const std::string oldIndex = *encodeIndex(oldIdx), newIndex = *encodeIndex(newIdx);
  auto idxBytes = realFileSystem().readFile(indexPath(host));
  ASSERT_TRUE(idxBytes.ok()) << idxBytes.error().text;
  EXPECT_TRUE(*idxBytes == oldIndex || *idxBytes == newIndex) << "index.gob: " << idxBytes->size() << " bytes";
  auto cfgBytes = realFileSystem().readFile(configPath(host));
  ASSERT_TRUE(cfgBytes.ok()) << cfgBytes.error().text;
  EXPECT_TRUE(*cfgBytes == encodeConfig(oldCfg) || *cfgBytes == encodeConfig(newCfg)) << "config.json: " << *cfgBytes;
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PowerCut,
                         ::testing::Values(FsCase{"xfs", "xfs", "mkfs.xfs -q -f", "", "320M"},
                                           // noauto_da_alloc turns off ext4's own flush on a
                                           // rename over a file, which would hide a missing one.
                                           FsCase{"ext4", "ext4", "mkfs.ext4 -q -F", "noauto_da_alloc", "32M"}),
                         [](const ::testing::TestParamInfo<FsCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace skimdex
