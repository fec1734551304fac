// The Unix socket's folder: made private when missing, refused when it is
// not a private folder of this user (another user could plant a socket).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "serve/client.h"
#include "serve/server.h"

namespace skimdex::serve {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty runtime folder and a one-file index to serve. XDG_RUNTIME_DIR is set in
// the fake environment only, and server and client both take the socket's place from it:
// run_/skimdex. SetUp does not create that folder, so each test decides what stands there.
class EndpointFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at once out of each other's folder.
    run_ = fs::temp_directory_path() / ("skimdex-endpoint-" + std::to_string(getpid()));
    fs::remove_all(run_);
    fs::create_directories(run_);
    env_.set("XDG_RUNTIME_DIR", run_.string());
    FileIndex idx;
    idx.addEntry(idx.addDir("/d"), "a", 1, 1, false);
    snap_ = IndexSnapshot::make(std::move(idx));
  }
  void TearDown() override { fs::remove_all(run_); }

  const std::string kIndex = "/data/index.gob";
  fs::path run_;
  FakeEnvironment env_;
  std::shared_ptr<const IndexSnapshot> snap_;
};

TEST_F(EndpointFolder, MustBePrivate) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& folder);
  };
  const Case cases[] = {
      {"readable by others", [](const fs::path& f) {
         // The chmod that follows sets the exact mode; what create_directory gives depends on the
         // umask.
         fs::create_directory(f);
         ::chmod(f.c_str(), 0755);
       }},
      {"symbolic link to a private folder", [](const fs::path& f) {
         fs::create_directory(f.string() + "-real");
         ::chmod((f.string() + "-real").c_str(), 0700);
         fs::create_directory_symlink(f.string() + "-real", f);
       }},
      {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = run_ / "skimdex";
    fs::remove_all(folder);
    // Removing the folder's path takes away only the link itself, so the linked folder needs its
    // own removal before the next case.
    fs::remove_all(folder.string() + "-real");
    c.make(folder);
    auto server = QueryServer::start(env_, kIndex, [this] { return snap_; });
    ASSERT_FALSE(server);
    EXPECT_NE(server.error().text.find(folder.string()), std::string::npos) << server.error().text;
    EXPECT_FALSE(searchServed(env_, {kIndex, "a", TypeFilter::all, PathStyle::posix}));
  }
}

TEST_F(EndpointFolder, MadePrivateWhenMissing) {
  auto server = QueryServer::start(env_, kIndex, [this] { return snap_; });
  ASSERT_TRUE(server) << server.error().text;
  struct stat st;
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check, where stat
  // would let it pass.
  ASSERT_EQ(::lstat((run_ / "skimdex").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(searchServed(env_, {kIndex, "a", TypeFilter::all, PathStyle::posix}));
}

// A socket file left behind by a server that ended without cleaning up
// (the desktop apps end with quick_exit) does not keep the next one out.
TEST_F(EndpointFolder, LeftOverSocketIsReplaced) {
  const fs::path folder = run_ / "skimdex";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  // A plain file stands in for the dead server's socket, under the name the next server will want:
  // the key of the index path plus ".sock". Nothing listens there, so the first search fails, and
  // start must still succeed.
  std::ofstream(folder / (endpointKey(kIndex) + ".sock")) << "stale";
  EXPECT_FALSE(searchServed(env_, {kIndex, "a", TypeFilter::all, PathStyle::posix}));
  auto server = QueryServer::start(env_, kIndex, [this] { return snap_; });
  ASSERT_TRUE(server) << server.error().text;
  EXPECT_TRUE(searchServed(env_, {kIndex, "a", TypeFilter::all, PathStyle::posix}));
}

}  // namespace
}  // namespace skimdex::serve
