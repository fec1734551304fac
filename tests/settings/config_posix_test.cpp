// The settings on the real Linux file system: the data folder and the file
// are for this user alone, also when an older build made them readable.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "settings/config.h"
#include "support/fixture_tree.h"

namespace skimdex {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ConfigPosix, DataFolderAndSettingsAreForThisUserAlone) {
  struct Case {
    const char* name;
    bool olderBuildFiles;  // a 0755 folder with a 0644 settings file in it
  };
  for (const Case c : {Case{"fresh", false}, Case{"made readable by an older build", true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    FakeEnvironment env;
    env.set("XDG_CONFIG_HOME", tmp.path());
    const Host host{realFileSystem(), env};
    const std::string dir = tmp / "Skimdex", file = dir + "/config.json";
    if (c.olderBuildFiles) {
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
      std::ofstream(file) << "{}";
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    EXPECT_EQ(appDir(host), dir);
    EXPECT_EQ(modeOf(dir), 0700u);
    ASSERT_TRUE(saveConfig(host, Config{}).ok());
    EXPECT_EQ(modeOf(file), 0600u);
  }
}

}  // namespace
}  // namespace skimdex
