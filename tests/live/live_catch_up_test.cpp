// The live service's start-up from change journals: a store records where
// they stood, the next start reads only what they name since, and anything
// that makes that unknowable reads everything as before. The journals are
// fakes (support/fake_journal.h); the folders a fake records are changed on
// the in-memory file system by hand, so a folder that only a full read
// would see again (`kSub`'s unseen file) tells which way the start went.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/journal_state.h"
#include "index/scanner.h"
#include "live/live_service.h"
#include "support/fake_clock.h"
#include "support/fake_journal.h"
#include "support/index_records.h"
#include "support/mem_fs.h"
#include "support/watch_hub.h"

namespace skimdex {
namespace {

using namespace usn_reason;
using test::eventually;
using test::fileRef;

constexpr int64_t kTime = 1709629650;
const std::string kDocs = "C:\\docs";
const std::string kSub = "C:\\docs\\sub";
const std::string kMade = "C:\\docs\\made";
// Outside kDocs, so storing the index and its positions does not touch the folder being indexed.
const std::string kIndex = "C:\\data\\index.gob";
const uint64_t kDocsRef = fileRef(60), kSubRef = fileRef(61), kMadeRef = fileRef(62);

class LiveCatchUpTest : public ::testing::Test {
 public:
  LiveCatchUpTest() : fs(PathStyle::windows) {
    fs.addFolder(kSub, kTime);
    fs.addFolder("C:\\data", kTime);
    fs.addFile(kDocs + "\\alpha.txt", 10, kTime);
    fs.addFile(kDocs + "\\beta.txt", 20, kTime);
    journals.volumes = {{"C:", {}}};
    // kMade is known here before it exists on the file system; changesWhileAway() creates it.
    journals.folders = {{kDocsRef, kDocs}, {kSubRef, kSub}, {kMadeRef, kMade}};
    // These records name kSub but come before the stored position. A start that read the journal
    // from its beginning would read kSub and find the unseen file.
    for (int i = 0; i < 3; ++i) volume().add(kSubRef, kDataExtend);  // older history
  }
  ~LiveCatchUpTest() override {
    // The clock moves only by the test's hand, so sleeping threads are released before waitIdle()
    // waits for them.
    clock.finish();
    if (service) service->waitIdle();
  }

  test::FakeVolume& volume() { return journals.volumes["C:"]; }
  void make(std::vector<std::string> rules = {}) {
    // make_unique runs before the assignment drops the old service. Without this reset two
    // services would briefly share the index file and the watch hub.
    service.reset();
    service = std::make_unique<LiveService>(LiveServices{fs, clock, kIndex, {}, hub.factory(), {}, true, &catchUp},
                                            events);
    service->setFolders({kDocs}, Exclusions(PathStyle::windows, rules));
  }
  // A first run: a full scan, stored with where the journal stood.
  void firstRun() {
    make();
    service->rescan({}, [](const LiveService::RescanResult& r) { ASSERT_TRUE(r.saved.ok()); });
    // Ends the first run, so that what the test changes next happens with no service watching.
    service.reset();
  }
  // While nothing ran: files come and go, each named by the journal, and
  // one file appears that only a full read finds.
  void changesWhileAway() {
    fs.addFile(kDocs + "\\new.txt", 5, kTime);
    volume().add(kDocsRef, kFileCreate | kClose);
    ASSERT_TRUE(fs.remove(kDocs + "\\beta.txt").ok());
    volume().add(kDocsRef, kFileDelete | kClose);
    // The journal names only the new folder, not inner.txt, so the file is found only if kMade
    // itself is read.
    fs.addFile(kMade + "\\inner.txt", 5, kTime);
    volume().add(kDocsRef, kFileCreate, true, kMadeRef);
    // Deliberately has no journal record: its presence in the index means kSub was read.
    fs.addFile(kSub + "\\unseen.txt", 5, kTime);
  }
  // The next start as the programs make it: the stored index, then a refresh.
  void start(std::vector<std::string> rules = {}) {
    make(std::move(rules));
    auto stored = loadSnapshot(fs, kIndex);
    ASSERT_TRUE(stored.ok());
    // The stored index goes in first, because refresh() builds on it when the journal can tell
    // what changed.
    ASSERT_TRUE(service->installStored(*stored));
    ASSERT_TRUE(service->refresh());
  }
  void settleBatch() {
    // Waits until the batch is asleep for its full settle time. Advancing the clock earlier would
    // leave the batch sleeping past the advance.
    ASSERT_TRUE(eventually([&] { return clock.untilFirstWake() == ChangeQueue::kSettleMillis; }));
    clock.advance(ChangeQueue::kSettleMillis);
    // Counts from the start of the test, so this helper fits only the first batch.
    ASSERT_TRUE(eventually([&] { return events.batches == 1; }));
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const test::Rec& r : test::records(service->snapshot()->flatten(), PathStyle::windows)) out.push_back(r.path);
    return out;
  }
  JournalState storedState() { return loadJournalState(fs, kIndex + ".journal").value(); }

  struct Events : LiveEvents {
    void batchApplied(const LiveIndex::Batch&) override { ++batches; }
    // Atomic because the service's threads add to it while the test polls it.
    std::atomic<int> batches{0};
  };

  test::MemFs fs;
  test::FakeClock clock;
  test::WatchHub hub;
  test::FakeJournals journals;
  // Initialized from journals, so it has to be declared after it.
  JournalCatchUp catchUp = journals.catchUp();
  Events events;
  std::unique_ptr<LiveService> service;  // last: goes first
};

TEST_F(LiveCatchUpTest, AStartReadsOnlyWhatTheJournalNamesSinceTheStore) {
  firstRun();
  // 1300 is where the journal stood after the three older records of the constructor.
  EXPECT_EQ(storedState().volumes, (std::vector<JournalPosition>{{"C:", 0xabc, 1300}}));
  changesWhileAway();
  start();
  // kMade is missing because the stored index does not know it yet; the batch that reads it has
  // not settled.
  EXPECT_EQ(hub.fake.watched(), (std::set<std::string>{kDocs, kSub})) << "every recorded folder, read or not";
  EXPECT_THAT(hub.ignored, ::testing::Contains(kIndex + ".journal")) << "its positions are the program's own file";
  settleBatch();
  // beta.txt is gone and both new files are there, but kSub is listed without unseen.txt: its
  // folder was not read.
  EXPECT_EQ(paths(),
            (std::vector<std::string>{kDocs + "\\alpha.txt", kMade, kMade + "\\inner.txt", kDocs + "\\new.txt", kSub}));
  EXPECT_EQ(journals.resolversMade, 1);

  ASSERT_TRUE(service->storeIfChanged().ok());
  // The position moves on with the store, so the next start does not go through the same records
  // again.
  EXPECT_EQ(storedState().volumes, (std::vector<JournalPosition>{{"C:", 0xabc, volume().next()}}));
  EXPECT_EQ(storedState().indexBuiltAt, loadIndex(fs, kIndex)->BuiltAt) << "a batch keeps the scan's time";
}

TEST_F(LiveCatchUpTest, NothingNamedNothingRead) {
  firstRun();
  fs.addFile(kSub + "\\unseen.txt", 5, kTime);
  const auto subListings = [&] {
    const std::vector<std::string> calls = fs.listCalls();
    return std::count(calls.begin(), calls.end(), kSub);
  };
  // The first run's scan has already listed kSub, so only the difference counts.
  const auto before = subListings();
  start();
  EXPECT_EQ(subListings(), before) << "no folder read";
  EXPECT_EQ(journals.resolversMade, 0) << "no file table read";
  EXPECT_TRUE(eventually([&] { return clock.sleepers() == 0; })) << "no batch due";
  EXPECT_EQ(paths(), (std::vector<std::string>{kDocs + "\\alpha.txt", kDocs + "\\beta.txt", kSub}));
}

struct FallbackCase {
  const char* name;
  // Runs after the changes and before the start. It gets the fixture itself, whose members are
  // public so that the cases can reach them.
  std::function<void(LiveCatchUpTest&)> meanwhile;
  std::vector<std::string> rulesAtStart;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class LiveCatchUpFallback : public LiveCatchUpTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(LiveCatchUpFallback, WhatTheJournalCannotTellIsReadInFull) {
  firstRun();
  changesWhileAway();
  GetParam().meanwhile(*this);
  start(GetParam().rulesAtStart);
  // The same changes as in the journal-led start, plus unseen.txt, which no journal record names.
  EXPECT_EQ(paths(), (std::vector<std::string>{kDocs + "\\alpha.txt", kMade, kMade + "\\inner.txt", kDocs + "\\new.txt",
                                               kSub, kSub + "\\unseen.txt"}));
  // A full read replaces the index during refresh(), so nothing arrives as a batch.
  EXPECT_EQ(events.batches, 0);
  ASSERT_TRUE(service->storeIfChanged().ok());
  // The deleted journal still cannot be opened at this store, so it leaves no position. The name
  // is compared as a std::string because == on two char pointers would compare addresses.
  EXPECT_EQ(storedState().volumes.size(), GetParam().name == std::string("JournalDeleted") ? 0u : 1u)
      << "the full read stores where the journal stands now";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveCatchUpFallback,
    ::testing::ValuesIn(std::vector<FallbackCase>{
        {"JournalMadeAgain", [](auto& x) { x.volume().id = 0xdef; }, {}},
        {"JournalWrappedPastThePosition", [](auto& x) { x.volume().first = 2000; }, {}},
        {"JournalDeleted", [](auto& x) { x.volume().openFails = true; }, {}},
        {"NoFileTable", [](auto& x) { x.journals.resolverFails = true; }, {}},
        {"PositionsLost", [](auto& x) { ASSERT_TRUE(x.fs.remove(kIndex + ".journal").ok()); }, {}},
        {"PositionsSpoilt", [](auto& x) { x.fs.addFile(kIndex + ".journal", 4, kTime, "junk"); }, {}},
        {"IndexWrittenByAnotherScan",
         [](auto& x) {
           FileIndex other = scanFolders(x.fs, {kDocs});
           // The stored positions carry the first scan's time, which no longer matches this index.
           other.BuiltAt += 1;
           ASSERT_TRUE(saveIndex(x.fs, other, kIndex).ok());
         },
         {}},
        {"RulesChangedWhileAway", [](auto&) {}, {"*.md"}},
    }),
    [](const ::testing::TestParamInfo<FallbackCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace skimdex
