#include "index/journal_catch_up.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/usn_page.h"

namespace skimdex {
namespace {

using namespace usn_reason;
using test::fileRef;

// A volume's journal: records 100 USNs apart from `first`, handed out
// `perPage` at a time.
struct FakeVolume {
  uint64_t id = 0xabc;
  int64_t first = 1000;
  int64_t lowestValid = 0;
  std::vector<UsnRecord> records;
  size_t perPage = 2;
  std::function<void(std::vector<uint8_t>&)> spoil;  // breaks every page
  bool openFails = false;
  int reads = 0;

  int64_t next() const { return first + 100 * int64_t(records.size()); }
  void add(uint64_t parent, uint32_t reason, bool dir = false, uint64_t file = fileRef(900)) {
    UsnRecord r;
    r.usn = next();
    r.file = file;
    r.parent = parent;
    r.reason = reason;
    r.attributes = dir ? kUsnAttributeDirectory : 0;
    r.name = "n";
    records.push_back(r);
  }
};

class FakeJournal : public UsnJournal {
 public:
  explicit FakeJournal(FakeVolume& v) : v_(v) {}
  Expected<UsnJournalData> query() override { return UsnJournalData{v_.id, v_.first, v_.next(), v_.lowestValid}; }
  Expected<size_t> read(int64_t start, uint64_t id, std::span<uint8_t> out) override {
    ++v_.reads;
    if (id != v_.id) return Error{"The journal entry has been deleted from the journal."};
    size_t i = size_t((start - v_.first) / 100), end = std::min(i + v_.perPage, v_.records.size());
    test::UsnPageWriter w(end < v_.records.size() ? v_.records[end].usn : v_.next());
    for (; i < end; ++i) w.add(v_.records[i]);
    if (v_.spoil) v_.spoil(w.bytes());
    const size_t n = std::min(w.bytes().size(), out.size());
    std::copy_n(w.bytes().begin(), n, out.begin());
    return n;
  }

 private:
  FakeVolume& v_;
};

class MapResolver : public FolderResolver {
 public:
  explicit MapResolver(std::map<uint64_t, std::string> m) : m_(std::move(m)) {}
  std::optional<std::string> folderPath(uint64_t ref) override {
    auto it = m_.find(ref);
    return it == m_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  std::map<uint64_t, std::string> m_;
};

class JournalCatchUpTest : public ::testing::Test {
 public:
  JournalCatchUp catchUp() {
    return JournalCatchUp(
        [this](const std::string& v) -> Expected<std::unique_ptr<UsnJournal>> {
          auto it = volumes.find(v);
          if (it == volumes.end() || it->second.openFails) return Error{"The request is not supported."};
          return std::unique_ptr<UsnJournal>(new FakeJournal(it->second));
        },
        [this](const std::string& v) -> Expected<std::unique_ptr<FolderResolver>> {
          ++resolversMade;
          if (resolverFails) return Error{"cannot read the file table of " + v};
          return std::unique_ptr<FolderResolver>(new MapResolver(folders));
        },
        PathStyle::windows);
  }

  std::vector<std::string> marks(const ChangeSet& c) {
    std::vector<std::string> out;
    for (const std::string& f : c.marked()) out.push_back((c.mustReadTree(f) ? "+" : "") + f);
    return out;
  }

  std::map<std::string, FakeVolume> volumes = {{"C:", {}}, {"D:", {}}};
  std::map<uint64_t, std::string> folders = {{fileRef(5), "C:\\"},
                                             {fileRef(6), "C:\\docs"},
                                             {fileRef(7), "C:\\new"},
                                             {fileRef(8), "D:\\"},
                                             {fileRef(9), "D:\\music"}};
  int resolversMade = 0;
  bool resolverFails = false;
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
  EXPECT_EQ(marks(*changes), (std::vector<std::string>{"C:\\", "C:\\docs", "+C:\\new", "D:\\music"}));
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
    volumes = {{"C:", {}}};
    resolverFails = false;
    for (int i = 0; i < 5; ++i) volumes["C:"].add(fileRef(6), kDataExtend);
    c.arrange(*this);
    auto got = catchUp().changesSince({{"C:", 0xabc, 1000}}, c.roots);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().text.find(c.error), std::string::npos) << got.error().text;
  }
}

TEST_F(JournalCatchUpTest, PositionsLeaveOutVolumesWithoutAJournal) {
  volumes["D:"].openFails = true;
  JournalCatchUp j = catchUp();
  EXPECT_EQ(j.positions({"c:\\a", "C:\\b", "D:\\", "\\\\s\\sh\\x", "E:\\"}),
            (std::vector<JournalPosition>{{"C:", 0xabc, 1000}}));
  EXPECT_EQ(j.volumeOf("c:\\a"), "C:");
  EXPECT_EQ(j.volumeOf("\\\\s\\sh\\x"), "");
  EXPECT_EQ(JournalCatchUp({}, {}, PathStyle::posix).volumeOf("/mnt/c"), "");
}

}  // namespace
}  // namespace skimdex
