/*
 * Runs JournalCatchUp against scripted change journals and checks which folders it marks for
 * reading again, or which error it returns. A test adds records to a volume, then passes
 * changesSince the recorded positions (volume, journal id, USN) and the configured folders. Parent
 * references become paths through a resolver that the fake makes and counts, which shows when a
 * file table was needed. Volumes and counters belong to the fixture, so records must be in place
 * before changesSince runs.
 */
#include "index/journal_catch_up.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_journal.h"

namespace skimdex {
namespace {

using namespace usn_reason;
using test::FakeVolume;
using test::fileRef;

class JournalCatchUpTest : public ::testing::Test, public test::FakeJournals {
 public:
  JournalCatchUpTest() {
    volumes = {{"C:", {}}, {"D:", {}}};
    folders = {{fileRef(5), "C:\\"},
               {fileRef(6), "C:\\docs"},
               {fileRef(7), "C:\\new"},
               {fileRef(8), "D:\\"},
               {fileRef(9), "D:\\music"}};
  }
  std::vector<std::string> marks(const ChangeSet& c) {
    std::vector<std::string> out;
    for (const std::string& f : c.marked()) out.push_back((c.mustReadTree(f) ? "+" : "") + f);
    return out;
  }
};

TEST_F(JournalCatchUpTest, ReadsEachVolumeFromItsRecordedPositionToItsEnd) {
  FakeVolume& c = volumes["C:"];
  c.add(fileRef(5), kDataExtend);  // before the recorded position: already in the index
  const int64_t recordedC = c.next();
  for (int i = 0; i < 3; ++i) c.add(fileRef(6), kDataExtend | kClose);
  c.add(fileRef(5), kFileCreate, true, fileRef(7));
  volumes["D:"].add(fileRef(9), kFileDelete);

  JournalCatchUp j = catchUp();
  const std::vector<std::string> roots = {"C:\\", "d:\\music"};
  const std::vector<JournalPosition> recorded = {{"C:", 0xabc, recordedC}, {"D:", 0xabc, 1000}};
  auto changes = j.changesSince(recorded, roots);
  ASSERT_TRUE(changes.ok()) << changes.error().text;
  EXPECT_EQ(marks(*changes), (std::vector<std::string>{"C:\\", "C:\\docs", "+C:\\new", "d:\\music"}));
  EXPECT_EQ(c.reads, 2) << "four records, two a page";
  EXPECT_EQ(resolversMade, 2);

  // Read again from where they stand now: nothing to do, no file table read.
  const std::vector<JournalPosition> now = j.positions(roots);
  EXPECT_EQ(now, (std::vector<JournalPosition>{{"C:", 0xabc, c.next()}, {"D:", 0xabc, volumes["D:"].next()}}));
  auto none = j.changesSince(now, roots);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(resolversMade, 2);
}

TEST_F(JournalCatchUpTest, FailsWhenTheChangesCannotAllBeKnown) {
  struct Case {
    const char* name;
    std::function<void(JournalCatchUpTest&)> arrange;
    std::vector<std::string> roots;
    const char* error;
  };
  // Cases start from five records at USN 1000 under id 0xabc, which fit the recorded position. The
  // two spoiled pages rely on the layout: eight bytes of next USN, then the records. Zeroing bytes
  // 8 and 9 gives the first record length 0. Writing e8 03 at the start makes the next USN 0x03e8,
  // 1000 again, and a reader that accepted it would ask for the same page forever.
  const std::vector<Case> cases = {
      {"journal made again", [](auto& t) { t.volumes["C:"].id = 0xdef; }, {"C:\\"}, "was made again"},
      {"journal wrapped past the position", [](auto& t) { t.volumes["C:"].first = 1100; }, {"C:\\"}, "no longer holds"},
      {"position from an older journal",
       [](auto& t) { t.volumes["C:"].lowestValid = 1050; },
       {"C:\\"},
       "no longer holds"},
      {"position past the journal's end",
       [](auto& t) {
         t.volumes["C:"].records.clear();
         t.volumes["C:"].first = 500;
       },
       {"C:\\"},
       "ends before the recorded position"},
      {"journal deleted or not supported",
       [](auto& t) { t.volumes["C:"].openFails = true; },
       {"C:\\"},
       "not supported"},
      {"a volume without a position", [](auto&) {}, {"C:\\", "E:\\x"}, "no change journal position recorded for E:"},
      {"a network share", [](auto&) {}, {"C:\\", "\\\\server\\share\\x"}, "no volume with a change journal"},
      {"a page that lies",
       [](auto& t) { t.volumes["C:"].spoil = [](std::vector<uint8_t>& b) { b[8] = 0, b[9] = 0; }; },
       {"C:\\"},
       "C:: change journal record at byte 8: length 0"},
      {"a page that does not move on",
       [](auto& t) { t.volumes["C:"].spoil = [](std::vector<uint8_t>& b) { b[0] = 0xe8, b[1] = 0x03; }; },
       {"C:\\"},
       "stopped at 1000 before its end"},
      {"no file table", [](auto& t) { t.resolverFails = true; }, {"C:\\"}, "cannot read the file table of C:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one fixture, so this drops what the last one changed. Records go in before
    // arrange, which lets a case clear them.
    volumes = {{"C:", {}}};
    resolverFails = false;
    for (int i = 0; i < 5; ++i) volumes["C:"].add(fileRef(6), kDataExtend);
    c.arrange(*this);
    auto got = catchUp().changesSince({{"C:", 0xabc, 1000}}, c.roots);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().text.find(c.error), std::string::npos) << got.error().text;
  }
}

TEST_F(JournalCatchUpTest, PathsTakeTheConfiguredFoldersSpelling) {
  volumes["C:"].add(fileRef(6), kDataExtend);
  volumes["C:"].add(fileRef(7), kDataExtend);
  // C:\docs matches c:\DOCS in any case and takes that spelling. C:\ne begins C:\new as text but
  // is not a folder above it, so that mark is left alone.
  auto changes = catchUp().changesSince({{"C:", 0xabc, 1000}}, {"c:\\DOCS", "C:\\ne"});
  ASSERT_TRUE(changes.ok()) << changes.error().text;
  EXPECT_EQ(marks(*changes), (std::vector<std::string>{"C:\\new", "c:\\DOCS"}))
      << "a folder that only starts like a configured one keeps its own";
}

TEST_F(JournalCatchUpTest, PositionsLeaveOutVolumesWithoutAJournal) {
  volumes["D:"].openFails = true;
  JournalCatchUp j = catchUp();
  // Both C: folders give one position, 1000 for the empty journal. The volume that won't open, the
  // share and the unknown E: are dropped without failing the call.
  EXPECT_EQ(j.positions({"c:\\a", "C:\\b", "D:\\", "\\\\s\\sh\\x", "E:\\"}),
            (std::vector<JournalPosition>{{"C:", 0xabc, 1000}}));
  EXPECT_EQ(j.volumeOf("c:\\a"), "C:");
  EXPECT_EQ(j.volumeOf("\\\\s\\sh\\x"), "");
  EXPECT_EQ(JournalCatchUp({}, {}, PathStyle::posix).volumeOf("/mnt/c"), "");
}

}  // namespace
}  // namespace skimdex
