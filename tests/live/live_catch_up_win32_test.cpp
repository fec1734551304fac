// The start-up catch-up over the system's own volume controls: where the
// volume gives no journal (Wine refuses every volume control; Windows
// refuses a volume handle without administrator rights), positions left by
// an elevated run are of no use, and the start reads everything.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "index/index_file.h"
#include "index/journal_state.h"
#include "live/live_service.h"
#include "platform/usn_journal.h"
#include "support/fixture_tree.h"

namespace skimdex {
namespace {

bool indexed(const LiveService& live, const std::string& path) {
  const auto snap = live.snapshot();
  for (size_t i = 0; snap && i < snap->entryCount(); ++i)
    if (snap->fullPath(i) == path) return true;
  return false;
}

TEST(LiveCatchUpWin32, WithoutAJournalTheStartReadsEverything) {
  test::TempDir dir(test::TempDir::kKeptUnderWine);
  const std::string root = dir / "root", index = dir / "index.gob";
  ASSERT_TRUE(realFileSystem().makeDirs(root).ok());
  std::ofstream(test::u8path(root + "\\before.txt")) << "x";
  JournalCatchUp catchUp(openUsnJournal, [](const std::string& v) -> Expected<std::unique_ptr<FolderResolver>> {
    return Error{"no file table for " + v};
  });
  const std::string volume = catchUp.volumeOf(root);
  ASSERT_FALSE(volume.empty()) << root;
  {
    auto journal = openUsnJournal(volume);
    if (journal && (*journal)->query().ok()) GTEST_SKIP() << volume << " has a change journal this process may read";
  }
  EXPECT_TRUE(catchUp.positions({root}).empty());
  EXPECT_FALSE(catchUp.changesSince({{volume, 1, 0}}, {root}).ok());

  StoppableClock clock;
  LiveEvents events;
  const LiveServices services{realFileSystem(), clock, index, {}, startFolderWatcher, {}, true, &catchUp};
  {
    LiveService first(services, events);
    first.setFolders({root}, {});
    first.rescan({}, [](const LiveService::RescanResult& r) { EXPECT_TRUE(r.saved.ok()); });
  }
  // What an elevated run on a volume with a journal would have left.
  const int64_t builtAt = loadIndex(realFileSystem(), index)->BuiltAt;
  ASSERT_TRUE(storeJournalState(realFileSystem(), journalStatePath(index),
                                {builtAt, journalScope({root}, {}), {{volume, 1, 0}}})
                  .ok());
  std::ofstream(test::u8path(root + "\\after.txt")) << "x";

  LiveService second(services, events);
  second.setFolders({root}, {});
  auto stored = loadSnapshot(realFileSystem(), index);
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(second.installStored(*stored));
  EXPECT_FALSE(indexed(second, root + "\\after.txt"));
  ASSERT_TRUE(second.refresh());
  EXPECT_TRUE(indexed(second, root + "\\after.txt")) << "the refresh read everything";
  clock.stop();
}

}  // namespace
}  // namespace skimdex
