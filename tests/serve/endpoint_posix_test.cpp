// The Unix socket's folder: made private when missing, refused when it is
// not a private folder of this user (another user could plant a socket),
// never in a shared place another user can take first, reachable however
// long its path; and an index reached through links is the same index.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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
      {"readable by others",
       [](const fs::path& f) {
         fs::create_directory(f);
         ::chmod(f.c_str(), 0755);
       }},
      {"symbolic link to a private folder",
       [](const fs::path& f) {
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

// Without XDG_RUNTIME_DIR the socket lives in the user's data directory,
// which no other user can occupy, and a data directory too deep for a
// socket address still works.
TEST_F(EndpointFolder, PlacedInAPrivateFolderOfTheUser) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string folder;  // where the socket is expected, below run_
  };
  const std::string deep = "/" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(60, 'f');
  const Case cases[] = {
      {"runtime folder", {{"XDG_RUNTIME_DIR", "/run"}, {"HOME", "/home"}}, "/run/skimdex"},
      {"configuration folder", {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home"}}, "/cfg/Skimdex/serve"},
      {"home folder", {{"HOME", "/home"}}, "/home/.config/Skimdex/serve"},
      {"too deep for a socket address", {{"XDG_CONFIG_HOME", deep}}, deep + "/Skimdex/serve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    for (const auto& [name, value] : c.vars) env.set(name, run_.string() + value);
    const fs::path folder = run_.string() + c.folder;
    {
      auto server = QueryServer::start(env, kIndex, [this] { return snap_; });
      ASSERT_TRUE(server) << server.error().text;
      struct stat st;
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_TRUE(fs::is_socket(folder / (endpointKey(kIndex) + ".sock")));
      auto got = searchServed(env, {kIndex, "a", TypeFilter::all, PathStyle::posix});
      EXPECT_TRUE(got) << got.error().text;
      EXPECT_FALSE(QueryServer::start(env, kIndex, [this] { return snap_; }));
    }
    EXPECT_FALSE(fs::exists(folder / (endpointKey(kIndex) + ".sock")));
  }
  // Nowhere private to go: no server, and clients say so.
  const FakeEnvironment none;
  auto server = QueryServer::start(none, kIndex, [this] { return snap_; });
  ASSERT_FALSE(server);
  EXPECT_NE(server.error().text.find("XDG_RUNTIME_DIR"), std::string::npos) << server.error().text;
  EXPECT_FALSE(isAlreadyServed(server.error())) << "no other program keeps the index";
  EXPECT_FALSE(searchServed(none, {kIndex, "a", TypeFilter::all, PathStyle::posix}));
}

// The endpoint belongs to the index file, however a path reaches it: a
// server started through a linked folder (or a link to the file) is found
// through the real path and the reverse, and a second server for the same
// file is refused whichever path it is given.
TEST_F(EndpointFolder, OneServerPerIndexFileThroughLinks) {
  struct Case {
    const char* name;
    const char* served;  // below run_
    const char* asked;
    bool fileExists;
  };
  const Case cases[] = {
      {"served through a linked folder", "via/index.gob", "data/index.gob", false},
      {"asked through a linked folder", "data/index.gob", "via/index.gob", false},
      {"served through a link to the file", "data/alias.gob", "via/index.gob", true},
      {"asked through a link to the file", "via/index.gob", "data/alias.gob", true},
  };
  fs::create_directory(run_ / "data");
  fs::create_directory_symlink(run_ / "data", run_ / "via");
  fs::create_symlink(run_ / "data" / "index.gob", run_ / "data" / "alias.gob");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(run_ / "data" / "index.gob");
    if (c.fileExists) std::ofstream(run_ / "data" / "index.gob") << "x";
    const std::string served = (run_ / c.served).string(), asked = (run_ / c.asked).string();
    auto server = QueryServer::start(env_, served, [this] { return snap_; });
    ASSERT_TRUE(server) << server.error().text;
    auto got = searchServed(env_, {asked, "a", TypeFilter::all, PathStyle::posix});
    EXPECT_TRUE(got) << got.error().text;
    auto second = QueryServer::start(env_, asked, [this] { return snap_; });
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().text.find("already serves"), std::string::npos) << second.error().text;
  }
}

}  // namespace
}  // namespace skimdex::serve
