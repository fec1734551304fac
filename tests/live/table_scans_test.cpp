// Full scans of the live service read folders on NTFS volumes from their
// file tables, with and without a watcher, and say so once; batches read
// the disk. A hand-made volume "mounted" at /vol of the in-memory file
// system, which holds the folder's top level only.
#include "live/table_scans.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/live_service.h"
#include "support/fake_clock.h"
#include "support/index_records.h"
#include "support/mem_fs.h"
#include "support/ntfs_volume.h"
#include "support/watch_hub.h"

namespace skimdex {
namespace {

using test::NtfsBuilder;

class TableEvents : public LiveEvents {
 public:
  void readFromTables(const std::vector<std::string>& folders) override {
    std::lock_guard lk(mu_);
    said.push_back(folders);
  }
  std::mutex mu_;
  std::vector<std::vector<std::string>> said;
};

TEST(TableScans, FullScansReadTheTableAndSayItOnce) {
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "watched" : "not watched");
    NtfsBuilder b;
    b.root();
    b.folder(16, 5, "docs");
    b.folder(17, 16, "sub");
    b.file(18, 17, "only in the table.txt", "1234");
    test::MemFs fs(PathStyle::posix);
    fs.addFolder("/vol/docs/sub");
    fs.addFolder("/home/u/.config/Skimdex");
    test::FakeVolumes volumes("/vol", b.image());
    test::FakeClock clock;
    test::WatchHub hub;
    TableEvents events;
    {
      LiveServices services{
          fs, clock, "/home/u/.config/Skimdex/index.gob", {}, watched ? hub.factory() : WatcherFactory{}};
      services.volumes = &volumes;
      LiveService live(std::move(services), events);
      live.setFolders({"/vol/docs"}, {});
      for (int i = 0; i < 2; ++i) live.rescan({}, [](const LiveService::RescanResult&) {});
      std::vector<std::string> paths;
      for (const test::Rec& r : test::records(live.snapshot()->flatten(), PathStyle::posix)) paths.push_back(r.path);
      EXPECT_EQ(paths, (std::vector<std::string>{"/vol/docs/sub", "/vol/docs/sub/only in the table.txt"}));
      clock.finish();
      live.waitIdle();
      EXPECT_EQ(live.tableFolderPath("disk", {17, 1}), "/vol/docs/sub");
    }
    EXPECT_EQ(volumes.opened, 2) << "each full scan reads the table afresh";
    EXPECT_EQ(events.said, (std::vector<std::vector<std::string>>{{"/vol/docs"}}));
  }
}

}  // namespace
}  // namespace skimdex
