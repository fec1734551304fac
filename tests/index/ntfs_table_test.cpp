// The file table reader on small volumes built byte by byte: which names it
// keeps, hard links and extension records, hostile references, damaged
// records, a fragmented table, and that every read it makes is aligned.
#include "index/ntfs_table.h"

#include <gtest/gtest.h>

#include "index/ntfs_resolver.h"
#include "support/ntfs_volume.h"

namespace skimdex {
namespace {

using test::NtfsBuilder;
using test::StrictVolume;

// Every name below `folder`, depth first, as "path/" for folders.
void describe(const VolumeTable& t, uint32_t folder, const std::string& prefix, std::string& out, int depth = 0) {
  // ASSERT_LT can be used only in a function returning void, so the text is collected in out. On
  // failure it leaves this level only, and the callers go on with their next child.
  ASSERT_LT(depth, 64) << "a loop";
  for (const auto& c : t.children(folder)) {
    const std::string path = prefix + std::string(t.name(c));
    out += path + (t.isFolder(c.record) ? "/" : "") + "\n";
    // A link to a folder gets its "/" but is not entered, as its target may lie above it.
    if (t.isFolder(c.record) && !t.isLink(c.record)) describe(t, c.record, path + "/", out, depth + 1);
  }
}

// Checks alignment for each test that reads through here. The volume reader is gone once this
// returns, so the tests use the table without it.
Expected<VolumeTable> read(NtfsBuilder& b, PathStyle style = PathStyle::posix, uint32_t alignment = 512) {
  StrictVolume v(b.image(), alignment);
  auto t = readVolumeTable(v, style);
  EXPECT_EQ(v.unaligned, 0);
  return t;
}

TEST(NtfsTable, KeepsTheNamesAListingShows) {
  NtfsBuilder b;
  b.root();
  b.record(9, 9, 1, {NtfsBuilder::stdInfo(1), NtfsBuilder::name(5, 5, "$Secure")});  // the volume's own
  b.folder(16, 5, "docs");
  // One record with three names: the long name and the hard link in docs are kept, the DOS name
  // (name space 2) is dropped.
  b.record(17, 1, 1,
           {NtfsBuilder::stdInfo(1700000000), NtfsBuilder::name(5, 5, "Report.txt"),
            NtfsBuilder::name(5, 5, "REPORT~1.TXT", 2), NtfsBuilder::name(16, 1, "link to report"),
            NtfsBuilder::data("12345")});
  b.file(18, 16, "b");
  b.file(19, 16, "B");
  b.file(20, 16, "a");
  b.file(21, 16, "stale", "");  // its parent reference has an old sequence number
  // Folder 16 has sequence 1, but the reference says 7, so it means an earlier use of that record
  // and the name must not show up in docs.
  b.record(21, 1, 1, {NtfsBuilder::stdInfo(1), NtfsBuilder::name(16, 7, "stale")});
  b.record(22, 1, 0, {NtfsBuilder::stdInfo(1), NtfsBuilder::name(5, 5, "deleted")});  // not in use
  // Record 17 is a file, so nothing can be listed below it.
  b.file(23, 17, "under a file");
  // A '/' inside a name would read as two path parts under the POSIX style.
  b.record(24, 1, 1, {NtfsBuilder::stdInfo(1), NtfsBuilder::name(5, 5, "bad/name")});
  auto t = read(b);
  ASSERT_TRUE(t.ok()) << t.error().text;
  std::string got;
  describe(*t, VolumeTable::kRoot, "", got);
  // Children come in byte order, so capitals go first: "Report.txt" before "docs", and "B" before
  // "a" and "b".
  EXPECT_EQ(got,
            "Report.txt\n"
            "docs/\n"
            "docs/B\n"
            "docs/a\n"
            "docs/b\n"
            "docs/link to report\n");
  const auto* report = t->find(VolumeTable::kRoot, "Report.txt");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(t->info(report->record).size, 5);
  EXPECT_EQ(t->info(report->record).mod, 1700000000);
  // Stale, deleted and unusable names are left out without counting as damage.
  EXPECT_EQ(t->damaged(), 0u);
}

TEST(NtfsTable, ExtensionRecordsBelongToTheirBase) {
  NtfsBuilder b;
  b.root();
  b.record(16, 2, 1, {NtfsBuilder::stdInfo(1700000000), NtfsBuilder::name(5, 5, "many"), NtfsBuilder::data("ab")});
  // The last two arguments name the base record, 16 with sequence 2. They match, so both names
  // belong to record 16.
  b.record(17, 1, 1, {NtfsBuilder::name(5, 5, "many 2"), NtfsBuilder::name(5, 5, "many 3")}, 16, 2);
  b.record(18, 1, 1, {NtfsBuilder::name(5, 5, "orphan")}, 16, 1);  // names an older use of record 16
  auto t = read(b);
  ASSERT_TRUE(t.ok()) << t.error().text;
  std::string got;
  describe(*t, VolumeTable::kRoot, "", got);
  EXPECT_EQ(got, "many\nmany 2\nmany 3\n");
  // The name comes from the extension record, yet it leads to the base record, whose data "ab"
  // gives the size 2.
  EXPECT_EQ(t->info(t->find(VolumeTable::kRoot, "many 3")->record).size, 2);
}

// Parent references that form loops: one out of reach of the root, one that
// a folder's second name would close below itself.
TEST(NtfsTable, LoopsInParentReferencesEndAndFolderPathsResolve) {
  NtfsBuilder b;
  b.root();
  // Records 16 and 17 are each other's parent, so neither can be reached from the root.
  b.folder(16, 17, "x");
  b.folder(17, 16, "y");
  // Flags 3 mark a folder in use. Its second name lies in record 19, which is itself inside this
  // folder, so following it would give top/inner/again/inner and so on; the listing must stop at
  // top/inner.
  b.record(18, 1, 3, {NtfsBuilder::stdInfo(1), NtfsBuilder::name(5, 5, "top"), NtfsBuilder::name(19, 1, "again")});
  b.folder(19, 18, "inner");
  b.folder(20, 20, "self");
  auto t = read(b);
  ASSERT_TRUE(t.ok()) << t.error().text;
  std::string got;
  describe(*t, VolumeTable::kRoot, "", got);
  EXPECT_EQ(got, "top/\ntop/inner/\n");
  EXPECT_EQ(t->folderPath({19, 1}, '/'), "top/inner");
  EXPECT_EQ(t->folderPath({5, 5}, '/'), "");
  EXPECT_EQ(t->folderPath({19, 2}, '/'), std::nullopt) << "a reference to an older use of the record";
  EXPECT_EQ(t->folderPath({16, 1}, '/'), std::nullopt) << "not reachable from the root";
  EXPECT_EQ(t->folderPath({20, 1}, '/'), std::nullopt);
  EXPECT_EQ(t->folderPath({1000, 1}, '/'), std::nullopt);
}

TEST(NtfsTable, LinksDependOnTheSystemsListing) {
  NtfsBuilder b;
  b.root();
  b.record(16, 1, 1,
           {NtfsBuilder::stdInfo(1, 0x400), NtfsBuilder::name(5, 5, "symlink"), NtfsBuilder::data(""),
            NtfsBuilder::reparse(ntfs::kTagSymlink)});
  b.record(17, 1, 3,
           {NtfsBuilder::stdInfo(1, 0x400), NtfsBuilder::name(5, 5, "junction"),
            NtfsBuilder::reparse(ntfs::kTagMountPoint)});
  b.record(18, 1, 3,
           {NtfsBuilder::stdInfo(1, 0x400), NtfsBuilder::name(5, 5, "cloud folder"), NtfsBuilder::reparse(0x9000001A)});
  b.record(19, 1, 1,
           {NtfsBuilder::stdInfo(1, 0x4), NtfsBuilder::name(5, 5, "interix link"), NtfsBuilder::data("IntxLNK\1")});
  // In the POSIX rows askMount is true, even for the file whose kind stays file; in the Windows
  // rows it is false. The cloud folder changes its kind too: a folder on Windows, a link on POSIX.
  struct Case {
    PathStyle style;
    const char* name;
    ItemKind kind;
    bool askMount;
  } cases[] = {
      {PathStyle::windows, "symlink", ItemKind::link, false},
      {PathStyle::windows, "junction", ItemKind::link, false},
      {PathStyle::windows, "cloud folder", ItemKind::folder, false},
      {PathStyle::windows, "interix link", ItemKind::file, false},
      {PathStyle::posix, "symlink", ItemKind::link, true},
      {PathStyle::posix, "cloud folder", ItemKind::link, true},
      {PathStyle::posix, "interix link", ItemKind::file, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.style == PathStyle::windows ? " on Windows" : " on POSIX"));
    auto t = read(b, c.style);
    ASSERT_TRUE(t.ok()) << t.error().text;
    const auto* child = t->find(VolumeTable::kRoot, c.name);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(t->info(child->record).kind, c.kind);
    EXPECT_EQ(t->askMount(child->record), c.askMount);
  }
}

TEST(NtfsTable, ReadsAFragmentedTableWithLargeSectors) {
  // The table's 64 records of 1024 bytes fill 16 clusters in two pieces of 32 records, so record
  // 16 lies in the first piece and record 60 in the second.
  NtfsBuilder b(64, true);
  b.root();
  b.folder(16, 5, "first half");
  b.file(60, 16, "second half");
  // An alignment of 4096 is larger than a record, so a record cannot be read alone: each read has
  // to take in at least four.
  auto t = read(b, PathStyle::posix, 4096);
  ASSERT_TRUE(t.ok()) << t.error().text;
  std::string got;
  describe(*t, VolumeTable::kRoot, "", got);
  EXPECT_EQ(got, "first half/\nfirst half/second half\n");
}

// A table in so many pieces that its own record lists them in an attribute
// list: the second half's runs lie in an extension record.
TEST(NtfsTable, FollowsTheTablesAttributeListToItsOtherRuns) {
  NtfsBuilder b(64, true);  // 16 clusters: 8 at cluster 4, 8 at cluster 100
  std::string entry(32, '\0');
  NtfsBuilder::put(entry, 0, 0x80, 4);
  NtfsBuilder::put(entry, 4, 32, 2);
  NtfsBuilder::put(entry, 8, 8, 8);                // from cluster 8 of the table on
  // A file reference holds the record number in its low 48 bits and the sequence number in the top
  // 16.
  NtfsBuilder::put(entry, 16, 3 | 1ull << 48, 8);  // in record 3
  // The record's own run covers 8 clusters, 32 KiB of the 64 KiB it declares, so the rest has to
  // be found through the list.
  b.record(0, 1, 1,
           {NtfsBuilder::stdInfo(0, 6), NtfsBuilder::resident(0x20, entry), NtfsBuilder::name(5, 5, "$MFT"),
            NtfsBuilder::nonResident(0x80, NtfsBuilder::run(8, 4), 64 * 1024)});
  // The final 8 is the first cluster of the table that this part covers, right where the first run
  // ends. Record 3 itself lies in the first half, so it can be read before the second half is
  // known.
  b.record(3, 1, 1, {NtfsBuilder::nonResident(0x80, NtfsBuilder::run(8, 100), 64 * 1024, 8)}, 0, 1);
  b.root();
  b.folder(16, 5, "first half");
  b.file(60, 16, "second half");
  auto t = read(b);
  ASSERT_TRUE(t.ok()) << t.error().text;
  EXPECT_EQ(t->tableRuns(), 2u);
  std::string got;
  describe(*t, VolumeTable::kRoot, "", got);
  EXPECT_EQ(got, "first half/\nfirst half/second half\n");

  b.record(3, 1, 0, {});  // the extension record gone: the table ends early
  // Half a table is an error and not a shorter table; otherwise the files in the missing half
  // would vanish silently.
  EXPECT_FALSE(read(b).ok());
}

TEST(NtfsTable, DamagedRecordsAreCountedAndTheRestRead) {
  NtfsBuilder b;
  b.root();
  b.file(16, 5, "kept");
  b.file(17, 5, "torn");
  // Flips a bit in the last byte of the record, part of the second stride's check value, so the
  // fixups refuse this record alone.
  b.image()[b.recordOffset(17) + 1023] ^= 1;
  auto t = read(b);
  ASSERT_TRUE(t.ok()) << t.error().text;
  EXPECT_EQ(t->damaged(), 1u);
  EXPECT_NE(t->firstDamage().find("record 17"), std::string::npos) << t->firstDamage();
  EXPECT_NE(t->find(VolumeTable::kRoot, "kept"), nullptr);
}

TEST(NtfsTable, RefusesAVolumeWhoseTableCannotBeFound) {
  // Unlike a single damaged record, these faults leave the table itself unusable, so the read
  // fails. The sizes show it: a run at cluster 1000 of a 256-cluster volume, a table of 1 MiB with
  // runs for 32 KiB, and an image that ends two records into the table.
  struct Case {
    const char* name;
    void (*spoil)(NtfsBuilder&);
  } cases[] = {
      {"no boot sector", [](NtfsBuilder& b) { b.image()[3] = 'X'; }},
      {"the table's own record torn", [](NtfsBuilder& b) { b.image()[b.recordOffset(0) + 511] ^= 1; }},
      {"the table's runlist past the volume",
       [](NtfsBuilder& b) {
         b.record(0, 1, 1, {NtfsBuilder::nonResident(0x80, NtfsBuilder::run(8, 1000), 32 * 1024)});
       }},
      {"the table longer than its runs",
       [](NtfsBuilder& b) { b.record(0, 1, 1, {NtfsBuilder::nonResident(0x80, NtfsBuilder::run(8, 4), 1 << 20)}); }},
      {"the volume cut short", [](NtfsBuilder& b) { b.image().resize(4 * 4096 + 2048); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NtfsBuilder b;
    b.root();
    c.spoil(b);
    EXPECT_FALSE(read(b).ok());
  }
}

// The change journal's resolver: a drive's folder references to paths below
// its root, as the table read found them.
TEST(NtfsTable, ResolvesFolderReferencesOfADrive) {
  NtfsBuilder b;
  b.root();
  b.folder(16, 5, "Users");
  b.folder(17, 16, "文档", 3);
  test::FakeVolumes volumes("C:", b.image(), "\\\\.\\C:");
  auto resolver = tableFolderResolver(volumes, "C:");
  ASSERT_TRUE(resolver.ok()) << resolver.error().text;
  // 3 in the top 16 bits is the sequence number the folder was made with, 17 below it the record
  // number.
  EXPECT_EQ((*resolver)->folderPath(17 | 3ull << 48), "C:\\Users\\文档");
  // The root keeps its backslash, because "C:" alone means the current folder of that drive on
  // Windows.
  EXPECT_EQ((*resolver)->folderPath(5 | 5ull << 48), "C:\\");
  EXPECT_EQ((*resolver)->folderPath(17 | 2ull << 48), std::nullopt) << "an older use of the record";
  // The fake volumes hold only C:, so asking for another drive must give an error and not an empty
  // resolver.
  EXPECT_FALSE(tableFolderResolver(volumes, "D:").ok());
}

}  // namespace
}  // namespace skimdex
