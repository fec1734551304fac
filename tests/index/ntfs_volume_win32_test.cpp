// The Windows build's file table read through a real volume handle: under
// Wine, drive N: is the small NTFS test image (tools/wine-ntfs-drive.sh; n:
// its ntfs-3g mount, n:: the image that \\.\N: reads). The index equals the
// walk of N: where that walk shows what Windows would: Wine follows the
// mount's symbolic links (ntfs-3g shows reparse points and the links it
// wrote as such) and cannot reach paths past its limit, so the links and
// the deep chain are left out of both by rules; they are then checked in
// the table alone.
#include <windows.h>

#include <gtest/gtest.h>

#include "index/ntfs_table_fs.h"
#include "index/scanner.h"
#include "support/index_text.h"
#include "support/wine.h"

namespace skimdex {
namespace {

bool haveDriveN() { return GetDriveTypeW(L"N:\\") != DRIVE_NO_ROOT_DIR; }

std::string withoutBuiltAt(const FileIndex& idx) {
  std::string s = test::describe(idx);
  return s.substr(s.find('\n') + 1);
}

TEST(NtfsVolume, TheTableOfDriveNEqualsItsWalk) {
  if (!haveDriveN()) GTEST_SKIP() << "no drive N: (tools/wine-ntfs-drive.sh sets it up under Wine)";
  bool notNtfs = true;
  auto mount = realVolumes().locate("N:\\", &notNtfs);
  ASSERT_TRUE(mount.ok()) << mount.error().text;
  EXPECT_EQ(mount->device, "\\\\.\\N:");
  EXPECT_EQ(mount->mountPoint, "N:\\");

  const std::vector<std::string> folders = {"N:\\"};
  const Exclusions rules(PathStyle::windows,
                         {"sym-file", "sym-dir", "junction", "absolute", "relative", "dedup-like", "deep"});
  TableFileSystem fs(realFileSystem(), realVolumes(), folders);
  ASSERT_EQ(fs.folders().size(), 1u);
  ASSERT_TRUE(fs.folders()[0].fromTable) << fs.folders()[0].reason;
  const FileIndex read = scanFolders(fs, folders, {}, rules);
  EXPECT_GT(read.entryCount(), 300u);
  EXPECT_EQ(withoutBuiltAt(read), withoutBuiltAt(scanFolders(realFileSystem(), folders, {}, rules)));

  // The deep chain, 1001 folders down, and where the links lie.
  const FileIndex whole = scanFolders(fs, folders);
  size_t deep = 0;
  for (size_t i = 0; i < whole.entryCount(); ++i) deep += whole.Entries()[i].Name == "deep";
  EXPECT_EQ(deep, 1001u);
  auto links = fs.list("N:\\links");
  ASSERT_TRUE(links.ok());
  for (const DirItem& item : *links) {
    if (item.name == "junction" || item.name == "absolute" || item.name == "relative") {
      EXPECT_EQ(item.info.kind, ItemKind::link) << item.name;
    } else if (item.name == "dedup-like" || item.name == "sym-file" || item.name == "sym-dir") {
      EXPECT_EQ(item.info.kind, ItemKind::file) << item.name << ": an unknown tag, an Interix link";
    }
  }
}

// A folder whose volume cannot be read is walked. Under Wine, C: says it
// is NTFS and the process elevated, and then refuses the volume's reads.
TEST(NtfsVolume, AFolderWhoseVolumeRefusesIsWalked) {
  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  TableFileSystem fs(realFileSystem(), realVolumes(), {temp});
  ASSERT_EQ(fs.folders().size(), 1u);
  if (fs.folders()[0].fromTable) GTEST_SKIP() << "the temporary folder lies on a readable NTFS volume";
  if (test::runningUnderWine()) {
    EXPECT_NE(fs.folders()[0].reason, "");
  }
  EXPECT_EQ(withoutBuiltAt(scanFolders(fs, {temp})), withoutBuiltAt(scanFolders(realFileSystem(), {temp})));
}

}  // namespace
}  // namespace skimdex
