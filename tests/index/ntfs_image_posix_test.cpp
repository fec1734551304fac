// The file table read of real NTFS images, made and mounted with ntfs-3g,
// against a walk of the mounted tree: the same index entry for entry and in
// order, the record numbers ntfs-3g gives as inode numbers, and the names a
// second reader (fsntfsinfo) lists. Skipped, saying why, where ntfs-3g or
// FUSE is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "index/ntfs_table_fs.h"
#include "index/scanner.h"
#include "support/index_text.h"
#include "support/ntfs_image.h"

namespace skimdex {
namespace {

using test::NtfsImage;

// The system's volumes, with every read checked for alignment.
class AlignedOnlyVolumes : public Volumes {
 public:
  class Reader : public VolumeReader {
   public:
    explicit Reader(std::unique_ptr<VolumeReader> in, int* unaligned) : in_(std::move(in)), unaligned_(unaligned) {}
    uint32_t alignment() const override { return in_->alignment(); }
    Expected<size_t> readAt(uint64_t offset, char* buf, size_t n) override {
      const uint32_t a = alignment();
      if (offset % a || n % a || reinterpret_cast<uintptr_t>(buf) % a) return ++*unaligned_, Error{"unaligned read"};
      return in_->readAt(offset, buf, n);
    }

   private:
    std::unique_ptr<VolumeReader> in_;
    int* unaligned_;
  };
  Expected<NtfsMount> locate(const std::string& folder, bool* notNtfs) override {
    return realVolumes().locate(folder, notNtfs);
  }
  Expected<std::unique_ptr<VolumeReader>> open(const std::string& device) override {
    auto r = realVolumes().open(device);
    if (!r) return r.error();
    return std::unique_ptr<VolumeReader>(new Reader(std::move(*r), &unaligned));
  }
  int unaligned = 0;
};

std::string withoutBuiltAt(const FileIndex& idx) {
  std::string s = test::describe(idx);
  return s.substr(s.find('\n') + 1);
}

struct TreeCase {
  const char* name;
  std::vector<std::string> folders;  // below the mount point; "" is the mount point
  std::vector<std::string> rules;    // "@" stands for the mount point
};

void expectSameAsWalk(const NtfsImage& img, const TreeCase& c) {
  SCOPED_TRACE(c.name);
  std::vector<std::string> folders, rules;
  for (const std::string& f : c.folders) folders.push_back(f.empty() ? img.mountPoint : img.mountPoint + "/" + f);
  for (std::string r : c.rules) {
    if (r[0] == '@') r = img.mountPoint + r.substr(1);
    rules.push_back(r);
  }
  const Exclusions exclusions(PathStyle::posix, rules);
  const FileIndex walked = scanFolders(realFileSystem(), folders, {}, exclusions);
  AlignedOnlyVolumes volumes;
  TableFileSystem fs(realFileSystem(), volumes, folders);
  for (const TableFolder& f : fs.folders()) EXPECT_TRUE(f.fromTable) << f.folder << ": " << f.reason;
  const FileIndex read = scanFolders(fs, folders, {}, exclusions);
  EXPECT_EQ(volumes.unaligned, 0);
  ASSERT_GT(walked.entryCount(), 20u);
  EXPECT_EQ(withoutBuiltAt(read), withoutBuiltAt(walked));
}

const std::vector<TreeCase> kCases = {
    {"the whole volume", {""}, {}},
    {"overlapping folders", {"文档", "", "links/many", "deep/deep"}, {}},
    {"with exclusion rules", {""}, {"*.txt", "@/deep/deep/deep", "many"}},
};

class NtfsImageTest : public ::testing::Test {
 protected:
  void mountOrSkip(const std::string& kind, const std::string& options = "ro,noatime") {
    std::string why;
    img_ = NtfsImage::mount(kind, &why, options);
    if (!img_) GTEST_SKIP() << why;
  }
  std::unique_ptr<NtfsImage> img_;
};

TEST_F(NtfsImageTest, SmallTreeIndexEqualsTheWalk) {
  mountOrSkip("small");
  if (!img_) return;
  for (const TreeCase& c : kCases) expectSameAsWalk(*img_, c);
}

// Every name of the mounted tree is found in the table under the record
// number ntfs-3g gives as its inode number.
TEST_F(NtfsImageTest, RecordNumbersAreTheMountsInodes) {
  mountOrSkip("small");
  if (!img_) return;
  auto volume = realVolumes().open(img_->image);
  ASSERT_TRUE(volume.ok());
  auto table = readVolumeTable(**volume, PathStyle::posix);
  ASSERT_TRUE(table.ok()) << table.error().text;
  const std::string cmd = "find '" + img_->mountPoint + "' -mindepth 1 -printf '%P\\t%i\\n'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[8192];
  int checked = 0;
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    l.pop_back();
    const size_t tab = l.rfind('\t');
    const std::string path = l.substr(0, tab);
    uint32_t record = VolumeTable::kRoot;
    for (size_t i = 0; i <= path.size();) {
      const size_t j = std::min(path.find('/', i), path.size());
      const auto* c = table->find(record, std::string_view(path).substr(i, j - i));
      ASSERT_NE(c, nullptr) << path;
      record = c->record;
      i = j + 1;
    }
    EXPECT_EQ(std::to_string(record), l.substr(tab + 1)) << path;
    ++checked;
  }
  ::pclose(p);
  EXPECT_GT(checked, 1000);
}

// fsntfsinfo lists every name but the DOS ones, the volume's own files and
// named streams ("name:stream") included. Debian 12's decodes surrogate
// pairs wrongly (an emoji comes out as another character; the walk agrees
// with the table), so names beyond the BMP are left out on both sides.
TEST_F(NtfsImageTest, ASecondReaderListsTheSameNames) {
  mountOrSkip("small");
  if (!img_) return;
  FILE* p = ::popen(("fsntfsinfo -H '" + img_->image + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> theirs;
  const std::set<std::string> own = {"$AttrDef", "$BadClus", "$Bitmap", "$Boot",   "$Extend", "$LogFile",
                                     "$MFT",     "$MFTMirr", "$Secure", "$UpCase", "$Volume"};
  char line[8192];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (l.empty() || l[0] != '\\') continue;
    l.pop_back();
    const std::string top = l.substr(1, l.find('\\', 1) - 1);
    if (own.count(top) || l.find(':') != std::string::npos) continue;
    theirs.insert(l);
  }
  if (::pclose(p) != 0 || theirs.empty()) GTEST_SKIP() << "fsntfsinfo is not available";
  auto volume = realVolumes().open(img_->image);
  ASSERT_TRUE(volume.ok());
  auto table = readVolumeTable(**volume, PathStyle::windows);
  ASSERT_TRUE(table.ok()) << table.error().text;
  std::set<std::string> ours;
  std::vector<std::pair<uint32_t, std::string>> todo = {{VolumeTable::kRoot, ""}};
  while (!todo.empty()) {
    auto [record, path] = todo.back();
    todo.pop_back();
    for (const auto& c : table->children(record)) {
      const std::string child = path + "\\" + std::string(table->name(c));
      ours.insert(child);
      if (table->isFolder(c.record)) todo.push_back({c.record, child});
    }
  }
  const auto beyondBmp = [](const std::string& n) {
    return std::any_of(n.begin(), n.end(), [](char c) { return uint8_t(c) >= 0xF0; });
  };
  std::erase_if(ours, beyondBmp);
  std::erase_if(theirs, beyondBmp);
  std::vector<std::string> onlyOurs, onlyTheirs;
  std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(onlyOurs));
  std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(onlyTheirs));
  EXPECT_EQ(onlyOurs, std::vector<std::string>{});
  EXPECT_EQ(onlyTheirs, std::vector<std::string>{});
  EXPECT_GT(ours.size(), 1000u);
}

// ntfs-3g's show_sys_files shows the volume's own files, which the table
// leaves out: such a folder is walked.
TEST_F(NtfsImageTest, AMountShowingOtherNamesIsWalked) {
  mountOrSkip("small", "ro,noatime,show_sys_files");
  if (!img_) return;
  TableFileSystem fs(realFileSystem(), realVolumes(), {img_->mountPoint, img_->mountPoint + "/文档"});
  ASSERT_EQ(fs.folders().size(), 2u);
  EXPECT_FALSE(fs.folders()[0].fromTable);
  EXPECT_NE(fs.folders()[0].reason.find("show_sys_files"), std::string::npos) << fs.folders()[0].reason;
  EXPECT_TRUE(fs.folders()[1].fromTable) << fs.folders()[1].reason;
  const std::vector<std::string> folders = {img_->mountPoint};
  EXPECT_EQ(withoutBuiltAt(scanFolders(fs, folders)), withoutBuiltAt(scanFolders(realFileSystem(), folders)));
}

// 100,000 files in 10,000 folders, written in rounds with large files
// between them, so the table itself is fragmented.
TEST_F(NtfsImageTest, LargeTreeIndexEqualsTheWalk) {
  mountOrSkip("large");
  if (!img_) return;
  auto volume = realVolumes().open(img_->image);
  ASSERT_TRUE(volume.ok());
  auto table = readVolumeTable(**volume, PathStyle::posix);
  ASSERT_TRUE(table.ok()) << table.error().text;
  EXPECT_GT(table->tableRuns(), 1u) << "the table is not fragmented";
  EXPECT_GT(table->nameCount(), 100000u);
  expectSameAsWalk(*img_, kCases[0]);
}

}  // namespace
}  // namespace skimdex
