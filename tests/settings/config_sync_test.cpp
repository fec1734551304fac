/*
 * Checks how settings shared by several programs are merged, saved and read again. The merge takes
 * three records, the common start, this side's and the other side's, and the first table feeds it
 * directly. The fixture then runs the same rule through a settings file in memory: a SharedConfig
 * starts from the record it is given, and direct writes to the file play the other program. The
 * last table feeds a series of stat results to one change check, whose answers depend on the calls
 * before.
 */
#include "settings/config_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mem_fs.h"

namespace skimdex {
namespace {

using List = std::vector<std::string>;

Config make(List folders, bool onTop = true, bool pinyin = false, List exclusions = {}) {
  Config c;
  c.Folders = std::move(folders);
  c.AlwaysOnTop = onTop;
  c.Pinyin = pinyin;
  c.Exclusions = std::move(exclusions);
  return c;
}

Config withMatching(Config c, bool variants, bool fold) {
  c.Variants = variants;
  c.Fold = fold;
  return c;
}

Config withOthers(Config c, std::vector<std::pair<std::string, std::string>> others) {
  c.Others = std::move(others);
  return c;
}

// The inputs are named from the side of the program that saves: mine is its own record, theirs is
// what the file holds by now, and base is what both started from.
struct MergeCase {
  const char* name;
  Config base, mine, theirs, expected;
};

TEST(ConfigMerge, EachSideKeepsWhatItChanged) {
  const Config base = make({"/a", "/c"}, true, false, {"node_modules"});
  // Lists merge by item. With base /a, /c, mine /c, /b and theirs /a, /c, /x, this side removed /a
  // and added /b, so /a leaves their list and /b goes at its end: /c, /x, /b. A switch takes mine
  // when mine differs from base, and theirs otherwise.
  const std::vector<MergeCase> cases = {
      {"nothing changed", base, base, base, base},
      {"a folder added outside survives a toggle here", base, make({"/a", "/c"}, false, false, {"node_modules"}),
       make({"/a", "/c", "/x"}, true, false, {"node_modules"}),
       make({"/a", "/c", "/x"}, false, false, {"node_modules"})},
      {"a rule added outside survives a folder change here", base, make({"/a"}, true, false, {"node_modules"}),
       make({"/a", "/c"}, true, false, {"node_modules", "*.tmp"}),
       make({"/a"}, true, false, {"node_modules", "*.tmp"})},
      {"both changed the folders: their order, less what was removed here, then what was added here", base,
       make({"/c", "/b"}), make({"/a", "/c", "/x"}), make({"/c", "/x", "/b"})},
      {"an item both removed or both added is there at most once", base, make({"/c", "/b"}, true, false, {}),
       make({"/b", "/c", "/y"}, true, false, {}), make({"/b", "/c", "/y"}, true, false, {})},
      {"a reorder here with nothing changed outside stays", base, make({"/c", "/a"}, true, false, {"node_modules"}),
       base, make({"/c", "/a"}, true, false, {"node_modules"})},
      {"the same switch changed on both sides: this side's", base, make({"/a", "/c"}, false, true, {"node_modules"}),
       make({"/a", "/c"}, true, false, {"node_modules"}), make({"/a", "/c"}, false, true, {"node_modules"})},
      {"pinyin from outside, always-on-top from here", base, make({"/a", "/c"}, false, false, {"node_modules"}),
       make({"/a", "/c"}, true, true, {"node_modules"}), make({"/a", "/c"}, false, true, {"node_modules"})},
      {"the window's place from here, the key from outside", base,
       [&] {
         Config c = base;
         c.Window = WindowPlace{1, 2, 3, 4};
         return c;
       }(),
       [&] {
         Config c = base;
         c.Hotkey = "Alt+F2";
         return c;
       }(),
       [&] {
         Config c = base;
         c.Window = WindowPlace{1, 2, 3, 4};
         c.Hotkey = "Alt+F2";
         return c;
       }()},
      {"a sort chosen here survives a folder added outside", base,
       [&] {
         Config c = base;
         c.Sort = "date";
         return c;
       }(),
       make({"/a", "/c", "/x"}, true, false, {"node_modules"}),
       [&] {
         Config c = make({"/a", "/c", "/x"}, true, false, {"node_modules"});
         c.Sort = "date";
         return c;
       }()},
      {"variants from outside, fold from here", base, withMatching(base, false, true), withMatching(base, true, false),
       withMatching(base, true, true)},
      {"fold turned off outside while variants turned on here", withMatching(base, false, true),
       withMatching(base, true, true), withMatching(base, false, false), withMatching(base, true, false)},
      {"another build's member written outside is kept", base, make({"/a", "/c"}, false, false, {"node_modules"}),
       withOthers(base, {{"theme", "\"dark\""}}),
       withOthers(make({"/a", "/c"}, false, false, {"node_modules"}), {{"theme", "\"dark\""}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mergeConfig(c.base, c.mine, c.theirs), c.expected);
  }
}

// Two programs over one settings file, each with what it loaded at its start.
class SharedConfigTest : public ::testing::Test {
 protected:
  static constexpr const char* kPath = "/home/me/.config/Skimdex/config.json";

  // Desktop is the only default folder that exists here, so a list that falls back to the defaults
  // comes out as /home/me/Desktop alone.
  SharedConfigTest() {
    fs_.addFolder("/home/me/Desktop");
    fs_.addFolder("/a");
    write(make({"/a"}));
  }

  // A failed ASSERT_TRUE returns only from this helper; the test is marked as failed but goes on.
  void write(const Config& c) { ASSERT_TRUE(saveConfig(host_, c).ok()); }
  Config stored() { return loadConfig(host_); }

  test::MemFs fs_{PathStyle::posix};
  FakeEnvironment env_{{{"HOME", "/home/me"}}};
  // Built from the two members above. Members are initialised in the order they are declared, so
  // it has to come after them.
  Host host_{fs_, env_};
};

TEST_F(SharedConfigTest, SaveKeepsWhatAnotherProgramWroteSinceTheLoad) {
  Config app = loadConfig(host_);
  SharedConfig shared(host_, app);
  write(make({"/a", "/x"}));  // skimdex-cli folders add /x
  app.AlwaysOnTop = false;
  const SharedConfig::Saved saved = shared.save(app);
  ASSERT_TRUE(saved.status.ok());
  EXPECT_EQ(saved.cfg, make({"/a", "/x"}, false));
  EXPECT_EQ(stored(), saved.cfg);

  // Two instances started from the same file undo neither's change.
  Config aCfg = loadConfig(host_), bCfg = aCfg;
  // Both start from the same record, so when b saves, /y is in the file but not in b's start or
  // its current record. It counts as added outside and stays, and b's one difference, Pinyin, is
  // laid over it.
  SharedConfig a(host_, aCfg), b(host_, bCfg);
  aCfg.Folders->push_back("/y");
  ASSERT_TRUE(a.save(aCfg).status.ok());
  bCfg.Pinyin = true;
  ASSERT_TRUE(b.save(bCfg).status.ok());
  EXPECT_EQ(stored(), make({"/a", "/x", "/y"}, false, true));
}

TEST_F(SharedConfigTest, AFileThatCannotBeReadIsNotTakenForTheDefaults) {
  const Config app = loadConfig(host_);
  SharedConfig shared(host_, app);
  for (const char* text : {"", "{\"folders\": [\"/a\"], \"alw"}) {
    SCOPED_TRACE(text);
    fs_.addFile(kPath, int64_t(std::string(text).size()), 0, text);
    EXPECT_EQ(shared.refresh(app), app);
  }
  fs_.remove(kPath);
  // With no file there is nothing to take over, so the running program's record stands, and the
  // next save writes it whole.
  EXPECT_EQ(shared.refresh(app), app);
  Config mine = app;
  mine.AlwaysOnTop = false;
  EXPECT_EQ(shared.save(mine).cfg, mine);
  EXPECT_EQ(stored(), mine);
}

TEST_F(SharedConfigTest, AFailedSaveTriesThisProgramsChangeAgainNextTime) {
  Config app = loadConfig(host_);
  SharedConfig shared(host_, app);
  app.AlwaysOnTop = false;
  fs_.setAccess(kPath, true, false);
  EXPECT_FALSE(shared.save(app).status.ok());
  fs_.setAccess(kPath, true, true);
  // This outside write still has always-on-top on. Had the failed save moved the starting point to
  // app, the retry would see no change on this side and the file's value would win.
  write(make({"/a", "/x"}));
  const SharedConfig::Saved saved = shared.save(app);
  ASSERT_TRUE(saved.status.ok());
  EXPECT_EQ(stored(), make({"/a", "/x"}, false));
}

// An empty or absent list in the file stands for the default folders at a
// start; a running program keeps a list it emptied itself.
TEST_F(SharedConfigTest, AnEmptiedListMeansTheDefaultsOnlyWhenEmptiedElsewhere) {
  Config app = loadConfig(host_);
  SharedConfig shared(host_, app);
  app.Folders = List{};
  app = shared.save(app).cfg;
  EXPECT_EQ(app.Folders, List{});
  EXPECT_EQ(shared.refresh(app).Folders, List{});

  write(make({"/a"}));
  app = shared.refresh(app);
  EXPECT_EQ(app.Folders, List{"/a"});
  for (const char* text :
       {R"({"folders": []})", R"({"alwaysOnTop": true})"}) {  // skimdex-cli folders reset, a hand edit
    SCOPED_TRACE(text);
    fs_.addFile(kPath, int64_t(std::string(text).size()), 0, text);
    EXPECT_EQ(shared.refresh(app).Folders, List{"/home/me/Desktop"});
    // Puts /a back, so that the second text also starts from a list other than the defaults.
    write(make({"/a"}));
    app = shared.refresh(app);
  }
}

struct CheckCase {
  const char* name;
  std::vector<std::optional<ItemInfo>> stats;  // none: the stat failed
  std::vector<bool> expected;
};

ItemInfo info(int64_t size, int64_t mod) {
  ItemInfo i;
  i.size = size;
  i.mod = mod;
  return i;
}

// A new or different stat gives true, the next equal one gives true once more, and only the one
// after that gives false. Size 10 turning to 11 therefore reads true, true, false. A failed stat
// counts as a state of its own and follows the same pattern.
TEST(ConfigChangeCheck, TellsWhenTheFileIsWorthReading) {
  const std::vector<CheckCase> cases = {
      {"first call, then a steady file", {info(10, 5), info(10, 5), info(10, 5)}, {true, true, false}},
      {"size change",
       {info(10, 5), info(10, 5), info(10, 5), info(11, 5), info(11, 5), info(11, 5)},
       {true, true, false, true, true, false}},
      {"time change",
       {info(10, 5), info(10, 5), info(10, 5), info(10, 6), info(10, 6), info(10, 6)},
       {true, true, false, true, true, false}},
      {"gone and back",
       {info(10, 5), info(10, 5), std::nullopt, std::nullopt, std::nullopt, info(10, 5)},
       {true, true, true, true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check keeps state between calls, so each series gets a fresh one.
    ConfigChangeCheck check;
    for (size_t i = 0; i < c.stats.size(); ++i) {
      const Expected<ItemInfo> st = c.stats[i] ? Expected<ItemInfo>(*c.stats[i]) : Expected<ItemInfo>(Error{"gone"});
      EXPECT_EQ(check.changed(st), c.expected[i]) << "call " << i;
    }
  }
}

}  // namespace
}  // namespace skimdex
