// skimdex-cli end to end: the real program, run with a private data directory.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct CliRun {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("skimdex-cli-test-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "config");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs skimdex-cli with HOME and XDG_CONFIG_HOME inside the test folder.
  CliRun cli(std::vector<std::string> args, const std::string& input = "") {
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    CliRun r;
    const pid_t pid = start(std::move(args), input, out, err);
    if (pid < 0) return r;
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // Starts skimdex-cli with its output going to files; -1 when it cannot start.
  pid_t start(std::vector<std::string> args, const std::string& input, const fs::path& out, const fs::path& err) {
    const fs::path in = dir_ / "stdin";
    std::ofstream(in, std::ios::binary) << input;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), SKIMDEX_CLI);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs = {"HOME=" + (dir_ / "home").string(),
                                     "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "TZ=UTC",
                                     "PATH=/usr/bin:/bin"};
    envs.insert(envs.end(), extraEnv_.begin(), extraEnv_.end());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    const int failed = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return failed ? -1 : pid;
  }

  std::vector<std::string> extraEnv_;
  fs::path dir_;
};

TEST_F(CliTest, IndexFromListingThenDumpJson) {
  const std::string gob = (dir_ / "i.gob").string();
  CliRun r = cli({"index", "--from-list", "-", "--index", gob},
              "/d\t0\t100\td\n/d/Ä \"q\".txt\t5\t200.7\tf\n/d/l\t0\t300\tl\n");
  ASSERT_EQ(r.status, 0) << r.err;
  r = cli({"dump", "--index", gob, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string prefix =
      "{\"Dirs\":[\"/\",\"/d\"],\"Entries\":["
      "{\"Dir\":0,\"Name\":\"d\",\"Size\":0,\"Mod\":100,\"IsDir\":true},"
      "{\"Dir\":1,\"Name\":\"Ä \\\"q\\\".txt\",\"Size\":5,\"Mod\":200,\"IsDir\":false},"
      "{\"Dir\":1,\"Name\":\"l\",\"Size\":0,\"Mod\":300,\"IsDir\":false}],\"BuiltAt\":";
  EXPECT_EQ(r.out.substr(0, prefix.size()), prefix);
}

TEST_F(CliTest, BadListingWritesNothing) {
  const fs::path gob = dir_ / "i.gob";
  CliRun r = cli({"index", "--from-list", "-", "--index", gob.string()}, "/a\t1\t2\tf\n/b\tbig\t2\tf\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(gob));
}

TEST_F(CliTest, ScanInfoAndDump) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "Sub");
  std::ofstream(tree / "Sub" / "b.txt") << "hello";
  std::ofstream(tree / "a.txt") << "";
  const std::string gob = (dir_ / "s.gob").string();
  CliRun r = cli({"scan", "--index", gob, tree.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("indexed 3 items"), std::string::npos) << r.out;

  r = cli({"dump", "--index", gob});
  ASSERT_EQ(r.status, 0) << r.err;
  // Sub sorts before a.txt (byte order), and its contents follow it at once.
  const auto sub = r.out.find("\tSub\n"), b = r.out.find("\tb.txt\n"), a = r.out.find("\ta.txt\n");
  ASSERT_NE(sub, std::string::npos) << r.out;
  EXPECT_LT(sub, b);
  EXPECT_LT(b, a);

  r = cli({"info", "--index", gob});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("entries:      3"), std::string::npos) << r.out;
}

TEST_F(CliTest, MissingIndexSaysHowToBuildOne) {
  for (const char* cmd : {"dump", "info"}) {
    SCOPED_TRACE(cmd);
    CliRun r = cli({cmd, "--index", (dir_ / "none.gob").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("skimdex-cli scan"), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, FoldersListAddRemoveReset) {
  fs::create_directories(dir_ / "home" / "Documents");
  const std::string docs = (dir_ / "home" / "Documents").string();
  CliRun r = cli({"folders", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"folders\":[\"" + docs + "\"],\"alwaysOnTop\":true}\n");

  r = cli({"folders", "add", "/srv/a & b", "/srv/c"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = cli({"folders", "remove", docs});
  ASSERT_EQ(r.status, 0) << r.err;
  r = cli({"folders"});
  EXPECT_EQ(r.out, "/srv/a & b\n/srv/c\n");
  const std::string file = slurp(dir_ / "config" / "Skimdex" / "config.json");
  EXPECT_EQ(file, "{\n  \"folders\": [\n    \"/srv/a \\u0026 b\",\n    \"/srv/c\"\n  ],\n  \"alwaysOnTop\": true\n}");

  r = cli({"folders", "remove", "/not/there"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not a configured folder"), std::string::npos);

  r = cli({"folders", "reset"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "config" / "Skimdex" / "config.json"),
            "{\n  \"folders\": [],\n  \"alwaysOnTop\": true\n}");
  r = cli({"folders", "list"});
  EXPECT_EQ(r.out, docs + "\n");  // the defaults apply again
}

TEST_F(CliTest, SearchPrintsWhatTheTableShows) {
  const std::string gob = (dir_ / "q.gob").string();
  CliRun r = cli({"index", "--from-list", "-", "--index", gob},
                 "/t\t0\t1\td\n/t/-dash report.txt\t7\t2\tf\n/t/report\t0\t3\td\n/t/报告.txt\t9\t4\tf\n");
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      // Best first: the folder named exactly "report" outscores the longer name.
      {{"report"}, 0, "/t/report\n/t/-dash report.txt\n"},
      {{"--limit", "1", "report"}, 0, "/t/report\n"},
      {{"--type", "files", "report"}, 0, "/t/-dash report.txt\n"},
      {{"--", "-dash"}, 0, "/t/-dash report.txt\n"},
      {{"  报告", "txt "}, 0, "/t/报告.txt\n"},
      {{"zzz"}, 1, ""},
      {{"--json", "报告"}, 0,
       "{\"collected\":1,\"results\":[{\"name\":\"报告.txt\",\"path\":\"/t/报告.txt\",\"size\":9,"
       "\"mod\":4,\"isDir\":false,\"score\":1004}]}\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"search", "--index", gob};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    r = cli(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  r = cli({"search", "--index", (dir_ / "none.gob").string(), "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("skimdex-cli scan"), std::string::npos) << r.err;
}

// The same searches through a running `serve` and from the file print the
// same bytes with the same status. The index file is removed while the
// server runs, so a search that still answers was answered by the server.
TEST_F(CliTest, SearchThroughServeMatchesTheFile) {
  // A short runtime folder: socket paths are limited to about 100 bytes.
  const fs::path run = fs::temp_directory_path() / ("skimdex-rt-" + std::to_string(getpid()));
  fs::remove_all(run);
  fs::create_directories(run);
  extraEnv_ = {"XDG_RUNTIME_DIR=" + run.string()};
  const std::string gob = (dir_ / "q.gob").string();
  CliRun r = cli({"index", "--from-list", "-", "--index", gob},
                 "/t\t0\t1\td\n/t/-dash report.txt\t7\t2\tf\n/t/report\t0\t3\td\n/t/报告.txt\t9\t4\tf\n"
                 "/t/Reports 2024\t0\t5\td\n/t/Reports 2024/rep.ort\t1\t6\tf\n/t/a\\b\t2\t7\tf\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::vector<std::string>> queries = {
      {"report"},
      {"--type", "files", "rep"},
      {"--type", "folders", "re"},
      {"--limit", "2", "re"},
      {"--json", "re"},
      {"--json", "--type", "files", "报告"},
      {"--style", "windows", "a"},
      {"zzz"},
  };
  std::vector<CliRun> fromFile;
  for (const auto& q : queries) {
    std::vector<std::string> args = {"search", "--no-server", "--index", gob};
    args.insert(args.end(), q.begin(), q.end());
    fromFile.push_back(cli(args));
  }

  const fs::path serveErr = dir_ / "serve.err";
  const pid_t server = start({"serve", "--index", gob}, "", dir_ / "serve.out", serveErr);
  ASSERT_GT(server, 0);
  // Whatever fails below, the server does not outlive the test.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{server};
  // It says so once its endpoint takes clients; a server that ended is a failure.
  for (;;) {
    if (slurp(serveErr).find("serving") != std::string::npos) break;
    int st = 0;
    ASSERT_EQ(waitpid(server, &st, WNOHANG), 0) << slurp(serveErr);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fs::remove(gob);

  for (size_t k = 0; k < queries.size(); ++k) {
    std::vector<std::string> args = {"search", "--index", gob};
    args.insert(args.end(), queries[k].begin(), queries[k].end());
    SCOPED_TRACE(args.back());
    r = cli(args);
    EXPECT_EQ(r.status, fromFile[k].status) << r.err;
    EXPECT_EQ(r.out, fromFile[k].out);
    EXPECT_EQ(r.err, "");
  }
  // --no-server reads the file, which is gone now.
  r = cli({"search", "--no-server", "--index", gob, "report"});
  EXPECT_EQ(r.status, 2);

  ASSERT_EQ(kill(server, SIGTERM), 0);
  int st = 0;
  ASSERT_EQ(waitpid(server, &st, 0), server);
  reaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  // Stopped, it no longer answers: the search falls back to the missing file.
  r = cli({"search", "--index", gob, "report"});
  EXPECT_EQ(r.status, 2);
  fs::remove_all(run);
}

TEST_F(CliTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{}, "usage: skimdex-cli COMMAND"},
      {{"frobnicate"}, "unknown command"},
      {{"scan", "--bogus"}, "unknown option --bogus"},
      {{"index"}, "--from-list LISTING is required"},
      {{"index", "--from-list"}, "--from-list needs a value"},
      {{"folders", "add"}, "add needs at least one PATH"},
      {{"folders", "list", "x"}, "list takes no paths"},
      {{"search"}, "QUERY is missing"},
      {{"search", "--type", "docs", "x"}, "--type takes all, files or folders"},
      {{"search", "--limit", "0", "x"}, "--limit takes a whole number above 0"},
      {{"serve", "extra"}, "unexpected operand extra"},
      {{"bench", "--index", "i.gob"}, "--queries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    CliRun r = cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  for (const char* cmd : {"scan", "index", "dump", "info", "folders", "search", "serve", "bench"}) {
    CliRun r = cli({cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_NE(r.out.find(std::string("usage: skimdex-cli ") + cmd), std::string::npos) << cmd;
  }
}

}  // namespace
