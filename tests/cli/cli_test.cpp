// skimdex-cli end to end: the real program, run with a private data directory.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "base/json.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "index/index_file.h"
#include "support/ntfs_image.h"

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

// The stored index without its build time, for comparing two files.
std::string withoutBuildTime(const std::string& file) {
  auto idx = skimdex::decodeIndex(file);
  if (!idx) return "undecodable: " + idx.error().text;
  idx->BuiltAt = 0;
  auto bytes = skimdex::encodeIndex(*idx);
  return bytes ? *bytes : "unencodable";
}

class CliTest : public ::testing::Test {
 protected:
  static constexpr unsigned short kTerminalRows = 24, kTerminalColumns = 52;

  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("skimdex-cli-test-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "config");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A run begun by start(); `pid` is -1 when it could not start.
  struct Running {
    pid_t pid = -1;
    std::string tag;
    int terminal = -1;  // the pseudo-terminal's master side, for onTerminal runs
  };

  // Runs skimdex-cli with HOME and XDG_CONFIG_HOME inside the test folder;
  // with `onTerminal` its standard output is a pseudo-terminal (in raw mode,
  // so the bytes come back as written) of kTerminalColumns.
  CliRun cli(std::vector<std::string> args, const std::string& input = "", bool onTerminal = false) {
    return finish(start(std::move(args), input, "", onTerminal));
  }

  // Starts skimdex-cli without waiting for it. Runs at the same time need
  // their own `tag`, which names their output files.
  Running start(std::vector<std::string> args, const std::string& input = "", const std::string& tag = "",
                bool onTerminal = false) {
    Running run{-1, tag};
    const fs::path in = dir_ / (tag + "stdin"), out = dir_ / (tag + "stdout"), err = dir_ / (tag + "stderr");
    std::ofstream(in, std::ios::binary) << input;
    int master = -1, slave = -1;
    if (onTerminal) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
      termios raw;
      if (slave < 0 || tcgetattr(slave, &raw) != 0) return run;
      cfmakeraw(&raw);
      tcsetattr(slave, TCSANOW, &raw);
      const winsize size{kTerminalRows, kTerminalColumns, 0, 0};
      ioctl(slave, TIOCSWINSZ, &size);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    if (onTerminal) posix_spawn_file_actions_adddup2(&fa, slave, 1);
    else posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), SKIMDEX_CLI);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs = {"HOME=" + (dir_ / "home").string(),
                                     "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "TZ=UTC", "PATH=/usr/bin:/bin"};
    envs.insert(envs.end(), extraEnv_.begin(), extraEnv_.end());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&run.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) run.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Only the child writes to the terminal; once it ends, reads of the master
    // side see everything it wrote and then the end.
    if (slave >= 0) close(slave);
    run.terminal = master;
    return run;
  }

  // Waits for a run begun by start() and collects its output.
  CliRun finish(const Running& run) {
    CliRun r;
    if (run.pid < 0) {
      if (run.terminal >= 0) close(run.terminal);
      return r;
    }
    int st = 0;
    waitpid(run.pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (run.terminal >= 0) {
      char buf[4096];
      for (ssize_t n; (n = read(run.terminal, buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
      close(run.terminal);
    } else {
      r.out = slurp(dir_ / (run.tag + "stdout"));
    }
    r.err = slurp(dir_ / (run.tag + "stderr"));
    return r;
  }

  // True when the index file `live` holds what a scan of `tree` into `fresh`
  // writes, build time aside. `fresh` must lie outside the tree, or the scan
  // would change what a watch of the tree sees.
  bool sameAsAFreshScan(const fs::path& live, const fs::path& fresh, const fs::path& tree) {
    if (cli({"scan", "--index", fresh.string(), tree.string()}).status != 0) return false;
    return withoutBuildTime(slurp(live)) == withoutBuildTime(slurp(fresh));
  }

  // Polls `done` until it holds or a minute passes; a watch needs a while on
  // a busy machine, and the deadline only bounds a failing run.
  template <class Done>
  static bool waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  }

  // A private runtime folder for the endpoints of servers the test starts,
  // short enough for a socket path (about 100 bytes), removed at the end.
  void useRuntimeDir(const std::string& tag) {
    runtimeDir_ = fs::temp_directory_path() / ("skimdex-rt-" + tag + std::to_string(getpid()));
    fs::remove_all(runtimeDir_);
    fs::create_directories(runtimeDir_);
    extraEnv_ = {"XDG_RUNTIME_DIR=" + runtimeDir_.string()};
  }
  struct RuntimeDirRemover {
    fs::path& p;
    ~RuntimeDirRemover() {
      if (!p.empty()) fs::remove_all(p);
    }
  };

  // Kills a started program that the test did not finish itself.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  };

  std::vector<std::string> extraEnv_;
  fs::path dir_, runtimeDir_;
  RuntimeDirRemover removeRuntimeDir_{runtimeDir_};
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

  r = cli({"folders", "add", "/srv/a & b", "/srv/c", "/srv/c"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = cli({"folders", "add", "/srv/a & b"});  // a repeat is already there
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
  EXPECT_EQ(slurp(dir_ / "config" / "Skimdex" / "config.json"), "{\n  \"folders\": [],\n  \"alwaysOnTop\": true\n}");
  r = cli({"folders", "list"});
  EXPECT_EQ(r.out, docs + "\n");  // the defaults apply again
}

// The rules as folders exclude stores them: a path made absolute, a repeat
// (in any spelling) kept once, the settings file gaining "exclusions" only
// while there are rules.
TEST_F(CliTest, FoldersExcludeAddListRemove) {
  const std::string file = (dir_ / "config" / "Skimdex" / "config.json").string();
  const std::string build = (fs::current_path() / "build").string();
  ASSERT_EQ(cli({"folders", "add", "/srv/a"}).status, 0);
  ASSERT_EQ(cli({"folders", "remove", (dir_ / "home").string()}).status, 0);  // the default folder
  const std::string plain = slurp(file);

  CliRun r = cli({"folders", "exclude", "add", "node_modules", "*.TMP", "./build", "Node_Modules", build + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "node_modules\n*.TMP\n" + build + "\n");
  EXPECT_EQ(slurp(file),
            "{\n  \"folders\": [\n    \"/srv/a\"\n  ],\n  \"alwaysOnTop\": true,\n"
            "  \"exclusions\": [\n    \"node_modules\",\n    \"*.TMP\",\n    \"" +
                build + "\"\n  ]\n}");
  r = cli({"folders", "exclude"});
  EXPECT_EQ(r.out, "node_modules\n*.TMP\n" + build + "\n");
  r = cli({"folders", "exclude", "list", "--json"});
  EXPECT_EQ(r.out, "{\"exclusions\":[\"node_modules\",\"*.TMP\",\"" + build + "\"]}\n");
  r = cli({"folders", "list", "--json"});
  EXPECT_EQ(r.out, "{\"folders\":[\"/srv/a\"],\"alwaysOnTop\":true,\"exclusions\":[\"node_modules\",\"*.TMP\",\"" +
                       build + "\"]}\n");
  r = cli({"folders"});
  EXPECT_EQ(r.out, "/srv/a\n") << "the folder list shows folders only";

  struct Refused {
    std::vector<std::string> args;
    const char* says;
  };
  const Refused refused[] = {
      {{"folders", "exclude", "add", "ok", ""}, "empty"},
      {{"folders", "exclude", "add", "/srv/*/cache"}, "* and ?"},
      {{"folders", "exclude", "remove", "*.txt"}, "not an exclusion rule: *.txt"},
  };
  const std::string before = slurp(file);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.says);
    r = cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(slurp(file), before) << "nothing is saved";
  }

  // Removed as stored, in another spelling, or by the path as given to add.
  r = cli({"folders", "exclude", "remove", "NODE_MODULES", "*.TMP", "./build"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(file), plain) << "no rules: the file as before";
}

// scan applies the stored rules and, for one run, those of --exclude.
TEST_F(CliTest, ScanHonoursStoredRulesAndExcludeOptions) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "app" / "node_modules" / "lib");
  fs::create_directories(tree / "app" / "out");
  std::ofstream(tree / "app" / "node_modules" / "lib" / "x.js") << "x";
  std::ofstream(tree / "app" / "out" / "app.bin") << "b";
  std::ofstream(tree / "app" / "main.c") << "m";
  std::ofstream(tree / "app" / "scratch.TMP") << "t";
  const std::string gob = (dir_ / "s.gob").string();
  auto names = [&] {
    const CliRun d = cli({"dump", "--index", gob});
    std::string out;
    std::istringstream lines(d.out);
    bool entries = false;  // after the entries' header line
    for (std::string line; std::getline(lines, line);) {
      if (entries) out += line.substr(line.rfind('\t') + 1) + " ";
      entries = entries || line.starts_with("# Dir");
    }
    return out;
  };
  ASSERT_EQ(cli({"folders", "exclude", "add", "NODE_MODULES"}).status, 0);

  CliRun r = cli(
      {"scan", "--index", gob, "--exclude", "*.tmp", "--exclude=" + (tree / "app" / "out").string(), tree.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("indexed 2 items"), std::string::npos) << r.out;
  EXPECT_EQ(names(), "app main.c ");

  r = cli({"scan", "--index", gob, tree.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names(), "app main.c out app.bin scratch.TMP ") << "--exclude was for one run";

  // A bad --exclude is a usage error before anything is scanned.
  r = cli({"scan", "--index", gob, "--exclude", "..", tree.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--exclude: exclusion rule \"..\""), std::string::npos) << r.err;
  EXPECT_EQ(names(), "app main.c out app.bin scratch.TMP ");
}

// A folder on a mounted NTFS image is read from its file table, which scan
// says on stderr, into the index --walk gives.
TEST_F(CliTest, ScanReadsAnNtfsFolderFromItsFileTable) {
  std::string why;
  const auto img = skimdex::test::NtfsImage::mount("small", &why);
  if (!img) GTEST_SKIP() << why;
  const std::string table = (dir_ / "table.gob").string(), walked = (dir_ / "walked.gob").string();
  const std::string folder = img->mountPoint + "/文档";
  CliRun r = cli({"scan", "--index", table, folder, (dir_ / "home").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("scan: " + folder + ": read from the file table of " + img->image + " ("), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("/home"), std::string::npos) << "nothing to say of a folder elsewhere: " << r.err;
  r = cli({"scan", "--walk", "--index", walked, folder, (dir_ / "home").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("file table"), std::string::npos) << r.err;
  EXPECT_EQ(withoutBuildTime(slurp(table)), withoutBuildTime(slurp(walked)));
}

// A rule in the settings file that does not parse (a hand edit) is said and
// left out; the other rules still apply.
TEST_F(CliTest, ScanSaysAndSkipsABadStoredRule) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "skip");
  std::ofstream(tree / "keep.txt") << "k";
  fs::create_directories(dir_ / "config" / "Skimdex");
  std::ofstream(dir_ / "config" / "Skimdex" / "config.json")
      << R"({"folders": [], "exclusions": ["rel/path", "skip"]})";
  const CliRun r = cli({"scan", "--index", (dir_ / "s.gob").string(), tree.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("skimdex-cli scan: ignoring the stored exclusion rule \"rel/path\""), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("indexed 1 items"), std::string::npos) << r.out;
}

TEST_F(CliTest, SearchPrintsWhatTheTableShows) {
  const std::string gob = (dir_ / "q.gob").string();
  CliRun r = cli({"index", "--from-list", "-", "--index", gob},
                 "/t\t0\t1\td\n/t/-dash report.txt\t7\t2\tf\n/t/report\t0\t3\td\n/t/报告.txt\t9\t4\tf\n"
                 "/t/Café.md\t3\t5\tf\n/t/ＡＢＣ１２\t4\t6\tf\n");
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
      {{"--json", "报告"},
       0,
       "{\"collected\":1,\"results\":[{\"name\":\"报告.txt\",\"path\":\"/t/报告.txt\",\"size\":9,"
       "\"mod\":4,\"isDir\":false,\"score\":1004,\"matches\":[[0,2]]}]}\n"},
      {{"--json", "rpt"},
       0,
       "{\"collected\":2,\"results\":[{\"name\":\"report\",\"path\":\"/t/report\",\"size\":0,\"mod\":3,"
       "\"isDir\":true,\"score\":128,\"matches\":[[0,1],[2,3],[5,6]]},{\"name\":\"-dash report.txt\",\"path\":"
       "\"/t/-dash report.txt\",\"size\":7,\"mod\":2,\"isDir\":false,\"score\":128,\"matches\":[[6,7],[8,9],"
       "[11,12]]}]}\n"},
      // Pinyin matching: off unless asked for (the settings file is absent).
      {{"bg"}, 1, ""},
      {{"--pinyin", "off", "bg"}, 1, ""},
      {{"--pinyin", "on", "--json", "bg txt"},
       0,
       "{\"collected\":1,\"results\":[{\"name\":\"报告.txt\",\"path\":\"/t/报告.txt\",\"size\":9,"
       "\"mod\":4,\"isDir\":false,\"score\":2.787610619469026,\"matches\":[[0,2],[3,6]]}]}\n"},
      // The query language: filters alone score 0 and rank the shorter name first.
      {{"ext:txt"}, 0, "/t/报告.txt\n/t/-dash report.txt\n"},
      {{"report", "!txt"}, 0, "/t/report\n"},
      {{"size:>8", "|", "folder:"}, 0, "/t\n/t/report\n/t/报告.txt\n"},
      {{"t/rep"}, 0, "/t/report\n/t/-dash report.txt\n"},
      {{"--json", "*.TXT"},
       0,
       "{\"collected\":2,\"results\":[{\"name\":\"报告.txt\",\"path\":\"/t/报告.txt\",\"size\":9,\"mod\":4,"
       "\"isDir\":false,\"score\":0,\"matches\":[[2,6]]},{\"name\":\"-dash report.txt\",\"path\":"
       "\"/t/-dash report.txt\",\"size\":7,\"mod\":2,\"isDir\":false,\"score\":0,\"matches\":[[12,16]]}]}\n"},
      // Sorted, every match in the column's order; '-' sorts before letters.
      {{"--sort", "name", "t"}, 0, "/t/-dash report.txt\n/t/report\n/t\n/t/报告.txt\n"},
      {{"-s", "path", "t"}, 0, "/t\n/t/-dash report.txt\n/t/report\n/t/报告.txt\n"},
      {{"-s", "size", "t"}, 0, "/t/报告.txt\n/t/-dash report.txt\n/t\n/t/report\n"},
      {{"-s", "size", "--reverse", "-t", "f", "t"}, 0, "/t/-dash report.txt\n/t/报告.txt\n"},
      // No query with a sort: the whole index, here the two changed last.
      {{"-s", "date", "-l", "2"}, 0, "/t/ＡＢＣ１２\n/t/Café.md\n"},
      {{"-j", "-s", "date", "-l", "1"},
       0,
       "{\"collected\":6,\"results\":[{\"name\":\"ＡＢＣ１２\",\"path\":\"/t/ＡＢＣ１２\",\"size\":4,"
       "\"mod\":6,\"isDir\":false,\"score\":0,\"matches\":[]}]}\n"},
      {{"-t", "d", "t"}, 0, "/t\n/t/report\n"},
      // Every match: in index order, or the sort's.
      {{"--all", "t"}, 0, "/t\n/t/-dash report.txt\n/t/report\n/t/报告.txt\n"},
      {{"--all", "-s", "date", "--reverse", "-0", "t"},
       0,
       std::string("/t\0/t/-dash report.txt\0/t/report\0/t/报告.txt\0", 47)},
      {{"--all", "-j", "zzz"}, 1, "{\"collected\":0,\"results\":[]}\n"},
      // The language sorted: filters alone, in the sort's order; every match.
      {{"-s", "date", "--reverse", "ext:txt"}, 0, "/t/-dash report.txt\n/t/报告.txt\n"},
      {{"--all", "-s", "name", "folder:"}, 0, "/t/report\n/t\n"},
      // Variants and folding: likewise off unless asked for; the matches are
      // the original name's characters.
      {{"報告"}, 1, ""},
      {{"--variants", "off", "報告"}, 1, ""},
      {{"--variants", "on", "--json", "報告"},
       0,
       "{\"collected\":1,\"results\":[{\"name\":\"报告.txt\",\"path\":\"/t/报告.txt\",\"size\":9,"
       "\"mod\":4,\"isDir\":false,\"score\":1.001996007984032,\"matches\":[[0,2]]}]}\n"},
      {{"--fold", "on", "--json", "afe"},
       0,
       "{\"collected\":1,\"results\":[{\"name\":\"Café.md\",\"path\":\"/t/Café.md\",\"size\":3,"
       "\"mod\":5,\"isDir\":false,\"score\":1.0079681274900398,\"matches\":[[1,4]]}]}\n"},
      {{"--fold", "on", "abc12"}, 0, "/t/ＡＢＣ１２\n"},
      {{"--variants", "on", "abc12"}, 1, ""},
      // Folding inside the language: an alternative scores and highlights
      // as the keyword alone does, the column filters still hold, sorted too.
      {{"--fold", "on", "--json", "afe|zzz"},
       0,
       "{\"collected\":1,\"results\":[{\"name\":\"Café.md\",\"path\":\"/t/Café.md\",\"size\":3,"
       "\"mod\":5,\"isDir\":false,\"score\":1.0079681274900398,\"matches\":[[1,4]]}]}\n"},
      {{"--fold", "on", "afe", "size:<4"}, 0, "/t/Café.md\n"},
      {{"--fold", "on", "afe", "size:>3"}, 1, ""},
      {{"--fold", "on", "-s", "date", "afe|abc12"}, 0, "/t/ＡＢＣ１２\n/t/Café.md\n"},
      {{"--variants", "on", "--all", "報告", "!zzz"}, 0, "/t/报告.txt\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"search", "--index", gob};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    r = cli(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // A malformed query: exit 2, the reason on stderr, nothing printed.
  const std::pair<std::vector<std::string>, std::string> malformed[] = {
      {{"report", "\"x"}, "skimdex-cli search: the quote is not closed (at character 8)\n"},
      {{"note:x"},
       "skimdex-cli search: unknown filter note: (quote the keyword to search for it as it is) (at character 1)\n"},
      {{"--json", "size:big"}, "skimdex-cli search: bad filter value size:big (at character 1)\n"},
      {{"-s", "date", "\"x"}, "skimdex-cli search: the quote is not closed (at character 1)\n"},
      {{"--all", "size:big"}, "skimdex-cli search: bad filter value size:big (at character 1)\n"},
  };
  for (const auto& [words, err] : malformed) {
    std::vector<std::string> args = {"search", "--index", gob};
    args.insert(args.end(), words.begin(), words.end());
    SCOPED_TRACE(args.back());
    r = cli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  r = cli({"search", "--index", (dir_ / "none.gob").string(), "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("skimdex-cli scan"), std::string::npos) << r.err;
  // The stored setting turns it on; --pinyin off overrides it for one call.
  fs::create_directories(dir_ / "config" / "Skimdex");
  std::ofstream(dir_ / "config" / "Skimdex" / "config.json") << R"({"folders": [], "pinyin": true})";
  r = cli({"search", "--index", gob, "bg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "/t/报告.txt\n");
  r = cli({"search", "--index", gob, "--pinyin", "off", "bg"});
  EXPECT_EQ(r.status, 1) << r.err;
  // So do the stored variants and fold settings, and their options.
  std::ofstream(dir_ / "config" / "Skimdex" / "config.json") << R"({"folders": [], "variants": true, "fold": true})";
  EXPECT_EQ(cli({"search", "--index", gob, "報告"}).out, "/t/报告.txt\n");
  EXPECT_EQ(cli({"search", "--index", gob, "cafe"}).out, "/t/Café.md\n");
  EXPECT_EQ(cli({"search", "--index", gob, "--variants", "off", "報告"}).status, 1);
  EXPECT_EQ(cli({"search", "--index", gob, "--fold", "off", "cafe"}).status, 1);
}

// Names may hold any byte but '/' and NUL: a folder "foo\n" holding
// "etc/passwd" must not pass for /etc/passwd, an escape sequence must not
// reach a terminal, and JSON must keep bytes that are not UTF-8.
TEST_F(CliTest, HostileNamesStayRecoverable) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "foo\n" / "etc");
  std::ofstream(tree / "foo\n" / "etc" / "passwd") << "";
  std::ofstream(tree / "red\x1b[31m\tpasswd") << "";
  std::ofstream(tree / "bad\xff passwd") << "";
  const std::string gob = (dir_ / "h.gob").string();
  CliRun r = cli({"scan", "--index", gob, tree.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string t = tree.string();
  const std::string lf = t + "/foo\n/etc/passwd", esc = t + "/red\x1b[31m\tpasswd", bad = t + "/bad\xff passwd";
  auto has = [](const std::string& out, const std::string& piece) { return out.find(piece) != std::string::npos; };

  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool onTerminal;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {"a pipe gets the raw bytes",
       {"search", "--index", gob, "passwd"},
       false,
       {lf + "\n", esc + "\n", bad + "\n"},
       {std::string(1, '\0')}},
      {"-0 ends each path with a NUL",
       {"search", "--index", gob, "-0", "passwd"},
       false,
       {lf + '\0', esc + '\0', bad + '\0'},
       {"\n/etc/passwd\n"}},
      {"--print0 is -0", {"search", "--index", gob, "--print0", "passwd"}, false, {lf + '\0'}, {}},
      {"a terminal sees escapes",
       {"search", "--index", gob, "passwd"},
       true,
       {t + "/foo\\n/etc/passwd\n", t + "/red\\x1b[31m\\tpasswd\n", t + "/bad\\xff passwd\n"},
       {"\x1b", "\xff"}},
      {"-0 on a terminal stays raw", {"search", "--index", gob, "-0", "passwd"}, true, {lf + '\0'}, {}},
      {"dump to a terminal",
       {"dump", "--index", gob},
       true,
       {"\t" + t + "/foo\\n\n", "\tred\\x1b[31m\\tpasswd\n", "\tbad\\xff passwd\n"},
       {"\x1b", "\xff"}},
      {"dump -0 ends records with NULs",
       {"dump", "--index", gob, "-0"},
       false,
       {std::string("Entries\t5\0", 10), "\tfoo\n" + std::string(1, '\0'),
        "\tred\x1b[31m\tpasswd" + std::string(1, '\0')},
       {"\n#"}},
      {"search --json adds the raw bytes only where needed",
       {"search", "--index", gob, "--json", "passwd"},
       false,
       {"\"path\":\"" + t + "/bad\\ufffd passwd\",\"pathBytes\":\"" + skimdex::json::base64(bad) + "\""},
       {"\"path\":\"" + t + "/foo\\n/etc/passwd\",\"pathBytes\""}},
      {"dump --json likewise",
       {"dump", "--index", gob, "--json"},
       false,
       {"\"Name\":\"bad\\ufffd passwd\",\"NameBytes\":\"YmFk/yBwYXNzd2Q=\""},
       {"DirsBytes", "\"Name\":\"passwd\",\"NameBytes\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r = cli(c.args, "", c.onTerminal);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& p : c.present) EXPECT_TRUE(has(r.out, p)) << "missing " << p << " in " << r.out;
    for (const auto& p : c.absent) EXPECT_FALSE(has(r.out, p)) << "unexpected " << p << " in " << r.out;
  }
}

TEST_F(CliTest, ScanWithNoReadableFolderKeepsTheIndex) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree);
  std::ofstream(tree / "keep.txt") << "";
  const std::string gob = (dir_ / "k.gob").string();
  ASSERT_EQ(cli({"scan", "--index", gob, tree.string()}).status, 0);
  const std::string before = slurp(gob);
  fs::create_directories(dir_ / "config" / "Skimdex");
  std::ofstream(dir_ / "config" / "Skimdex" / "config.json") << R"({"folders": ["/no/such/a", "/no/such/b"]})";

  const fs::path locked = dir_ / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::none);
  struct Restore {
    fs::path p;
    ~Restore() { fs::permissions(p, fs::perms::owner_all); }
  } restore{locked};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string why;
  };
  const std::string typo = (dir_ / "typo").string(), file = (tree / "keep.txt").string();
  std::vector<Case> cases = {
      {"a mistyped folder", {"scan", "--index", gob, typo}, typo + ": No such file or directory"},
      {"a file is not a folder", {"scan", "--index", gob, file}, file + ": not a folder"},
      {"configured folders all gone", {"scan", "--index", gob}, "/no/such/a: No such file or directory"},
  };
  // Root reads every folder whatever its mode.
  if (geteuid() != 0)
    cases.push_back({"a folder that cannot be read",
                     {"scan", "--index", gob, locked.string()},
                     locked.string() + ": Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliRun r = cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "skimdex-cli scan: none of the folders can be read (" + c.why + "); the index is unchanged\n");
    EXPECT_EQ(slurp(gob), before);
  }
  // One existing folder among missing ones is enough.
  EXPECT_EQ(cli({"scan", "--index", gob, (dir_ / "typo").string(), tree.string()}).status, 0);
}

// The same searches through a running `serve` and from the file print the
// same bytes with the same status. The index file is removed while the
// server runs, so a search that still answers was answered by the server.
TEST_F(CliTest, SearchThroughServeMatchesTheFile) {
  useRuntimeDir("");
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
      {"--json", "--pinyin", "on", "bg"},
      {"--pinyin", "off", "bg"},
      {"--json", "--variants", "on", "報告"},
      {"--json", "--fold", "on", "--variants", "on", "ｒｅｐ 報"},
      {"--style", "windows", "a"},
      {"zzz"},
      // The query language, and its errors, answered alike.
      {"ext:ort|txt", "!dash"},
      {"--json", "*.ort"},
      {"Reports 2024/"},
      {"--type", "files", "parent:/t"},
      {"dm:1970", "depth:<3"},
      {"re", "\"unclosed"},
      {"size:big"},
      {"--sort", "name", "re"},
      {"-s", "path", "--reverse", "-t", "f", "r"},
      {"-j", "-s", "size", "-l", "3", "e"},
      {"-s", "date"},
      {"-l", "5000", "-s", "name"},
      // Every match fits one answer here, so the server gives it.
      {"--all", "re"},
      {"--all", "-j", "-s", "size", "e"},
      {"-s", "date", "ext:ort|txt", "!dash"},
      {"--all", "folder:"},
      {"--all", "-s", "size", "re", "\"unclosed"},
      {"--fold", "on", "-s", "date", "afe|abc12"},
      {"--json", "--variants", "on", "--all", "報|zzz"},
  };
  std::vector<CliRun> fromFile;
  for (const auto& q : queries) {
    std::vector<std::string> args = {"search", "--no-server", "--index", gob};
    args.insert(args.end(), q.begin(), q.end());
    fromFile.push_back(cli(args));
  }

  const Running served = start({"serve", "--index", gob}, "", "serve-");
  const pid_t server = served.pid;
  const fs::path serveErr = dir_ / "serve-stderr";
  ASSERT_GT(server, 0);
  // Whatever fails below, the server does not outlive the test.
  Reaper reaper{server};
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
    EXPECT_EQ(r.err, fromFile[k].err);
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
}

TEST_F(CliTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{}, "Usage: skimdex-cli COMMAND"},
      {{"frobnicate"}, "unknown command 'frobnicate'; see skimdex-cli --help\n"},
      {{"--frobnicate"}, "unknown option '--frobnicate'; see skimdex-cli --help\n"},
      {{"scan", "--bogus"}, "unknown option --bogus"},
      {{"index"}, "--from-list LISTING is required"},
      {{"index", "--from-list"}, "--from-list needs a value"},
      {{"folders", "add"}, "add needs at least one PATH"},
      {{"folders", "list", "x"}, "list takes no paths"},
      {{"folders", "exclude", "add"}, "exclude add needs at least one RULE"},
      {{"folders", "exclude", "remove"}, "exclude remove needs at least one RULE"},
      {{"folders", "exclude", "list", "x"}, "exclude list takes no rules"},
      {{"folders", "exclude", "frob"}, "unknown action exclude frob"},
      {{"folders", "exclude", "add", "--json", "x"}, "--json goes with list"},
      {{"scan", "--exclude"}, "--exclude needs a value"},
      {{"search"}, "QUERY is missing"},
      {{"search", "--type", "docs", "x"}, "--type takes all, files or folders"},
      {{"search", "--limit", "0", "x"}, "--limit takes a whole number from 1 to 100000"},
      {{"search", "-l", "100001", "x"}, "--limit takes a whole number from 1 to 100000"},
      {{"search", "--sort", "mtime", "x"}, "--sort takes name, path, size or date"},
      {{"search", "--reverse", "x"}, "--reverse goes with --sort"},
      {{"search", "--all", "--limit", "5", "x"}, "--all and --limit do not go together"},
      {{"search", "--json", "-0", "x"}, "--json and -0 do not go together"},
      {{"search", "--pinyin", "yes", "x"}, "--pinyin takes on or off"},
      {{"search", "--variants", "1", "x"}, "--variants takes on or off"},
      {{"search", "--fold", "", "x"}, "--fold takes on or off"},
      {{"dump", "--print0", "--json"}, "--json and -0 do not go together"},
      {{"serve", "extra"}, "unexpected operand extra"},
      {{"bench", "--index", "i.gob"}, "--queries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    CliRun r = cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  for (const char* cmd : {"scan", "index", "dump", "info", "folders", "search", "serve", "bench", "watch"}) {
    CliRun r = cli({cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_NE(r.out.find(std::string("Usage: skimdex-cli ") + cmd), std::string::npos) << cmd;
  }
}

// watch keeps the stored file equal to what a scan would store now, and
// stops cleanly on SIGTERM after saving once more.
TEST_F(CliTest, WatchKeepsTheIndexFileCurrent) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "Old" / "deep");
  std::ofstream(tree / "Old" / "deep" / "x.txt") << "x";
  std::ofstream(tree / "gone.txt") << "bye";
  const fs::path live = dir_ / "live.gob", fresh = dir_ / "fresh.gob";
  const Running watch = start({"watch", "--index", live.string(), tree.string()}, "", "watch-");
  ASSERT_GT(watch.pid, 0);
  ASSERT_TRUE(waitFor([&] { return slurp(dir_ / "watch-stderr").find("watching 1 folder") != std::string::npos; }))
      << slurp(dir_ / "watch-stderr");

  fs::create_directories(tree / "New" / "a" / "b");
  std::ofstream(tree / "New" / "a" / "b" / "made.txt") << "fast";
  fs::rename(tree / "Old", tree / "Renamed");
  std::ofstream(tree / "Renamed" / "deep" / "x.txt", std::ios::app) << "longer";
  fs::remove(tree / "gone.txt");

  // The stored file catches up within seconds; compare with a scan's file.
  EXPECT_TRUE(waitFor([&] { return sameAsAFreshScan(live, fresh, tree); })) << slurp(dir_ / "watch-stderr");

  ASSERT_EQ(kill(watch.pid, SIGTERM), 0);
  const CliRun r = finish(watch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" entries, now 7\n"), std::string::npos) << r.err;
  ASSERT_EQ(cli({"scan", "--index", fresh.string(), tree.string()}).status, 0);
  EXPECT_EQ(withoutBuildTime(slurp(live)), withoutBuildTime(slurp(fresh)));
}

// watch with its index file inside the watched folder: its own saves are
// no change, so while nothing else changes it writes nothing; a real change
// is saved once and reported in ASCII.
TEST_F(CliTest, WatchOfTheFolderHoldingItsIndexWritesNothingWhileIdle) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "sub");
  std::ofstream(tree / "a.txt") << "a";
  const fs::path live = tree / "i.gob";
  const Running watch = start({"watch", "--index", live.string(), tree.string()}, "", "watch-");
  ASSERT_GT(watch.pid, 0);
  ASSERT_TRUE(waitFor([&] { return slurp(dir_ / "watch-stderr").find("watching 1 folder") != std::string::npos; }))
      << slurp(dir_ / "watch-stderr");
  const auto inode = [&] {
    struct stat st {};
    return ::stat(live.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const ino_t first = inode();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // idle: each save would replace the file
  EXPECT_EQ(inode(), first) << "saved while nothing changed";

  std::ofstream(tree / "sub" / "b.txt") << "b";
  EXPECT_TRUE(waitFor([&] { return inode() != first; })) << slurp(dir_ / "watch-stderr");
  ASSERT_EQ(kill(watch.pid, SIGTERM), 0);
  const CliRun r = finish(watch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\\n\\+[0-9]+ -[0-9]+ ~[0-9]+ entries, now 3\\n"))) << r.err;
}

// watch applies the stored rules to its refresh and to every batch.
TEST_F(CliTest, WatchHonoursTheStoredRules) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "node_modules" / "lib");
  std::ofstream(tree / "node_modules" / "lib" / "x.js") << "x";
  std::ofstream(tree / "keep.txt") << "k";
  ASSERT_EQ(cli({"folders", "exclude", "add", "node_modules", "*.tmp"}).status, 0);
  const fs::path live = dir_ / "live.gob", fresh = dir_ / "fresh.gob";
  const Running watch = start({"watch", "--index", live.string(), tree.string()}, "", "watch-");
  ASSERT_GT(watch.pid, 0);
  ASSERT_TRUE(waitFor([&] { return slurp(dir_ / "watch-stderr").find("watching 1 folder") != std::string::npos; }))
      << slurp(dir_ / "watch-stderr");
  EXPECT_NE(slurp(dir_ / "watch-stderr").find(", 1 entries,"), std::string::npos) << slurp(dir_ / "watch-stderr");

  std::ofstream(tree / "node_modules" / "lib" / "y.js") << "y";
  fs::create_directories(tree / "new" / "node_modules");
  std::ofstream(tree / "new" / "node_modules" / "z.js") << "z";
  std::ofstream(tree / "new" / "draft.TMP") << "d";
  std::ofstream(tree / "new" / "kept.txt") << "k";
  EXPECT_TRUE(waitFor([&] { return sameAsAFreshScan(live, fresh, tree); })) << slurp(dir_ / "watch-stderr");
  ASSERT_EQ(kill(watch.pid, SIGTERM), 0);
  const CliRun r = finish(watch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" entries, now 3\n"), std::string::npos) << r.err;
}

TEST_F(CliTest, WatchFailsAtOnceOnAnUnwritableIndexPath) {
  fs::create_directories(dir_ / "tree");
  const CliRun r = cli({"watch", "--index", (dir_ / "missing" / "i.gob").string(), (dir_ / "tree").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing/i.gob.tmp"), std::string::npos) << r.err;
}

}  // namespace

// watch serves what it holds: a stored index at once, then the refresh's
// result and each batch's. The stored file is removed as soon as watch says
// it serves it, so until the refresh saves a new one, only watch's own
// memory can answer a search for a name that only the stored index has. A
// refresh may win that race on a fast machine; the search then finds
// nothing, but it never fails for want of an index.
TEST_F(CliTest, WatchServesTheStoredIndexAtOnceThenKeepsServingTheCurrentOne) {
  useRuntimeDir("w");
  const fs::path tree = dir_ / "tree";
  // Enough folders that the refresh takes a while after start-up.
  for (int d = 0; d < 200; ++d) {
    const fs::path sub = tree / "bulk" / ("d" + std::to_string(d));
    fs::create_directories(sub);
    for (int f = 0; f < 10; ++f) std::ofstream(sub / ("report-" + std::to_string(f) + ".txt")) << "r";
  }
  std::ofstream(tree / "report on disk.txt") << "disk";

  struct Case {
    const char* name;
    const char* stored;  // "": no file; "listing": a stored index of other names; else the file's bytes
    const char* says;    // on stderr before the refresh
  };
  const Case cases[] = {
      {"stored", "listing", "serving the stored index (3 entries) while a scan refreshes it\n"},
      {"absent", "", ""},
      {"corrupt", "not an index", "skimdex-cli watch: cannot read the stored index ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::string(c.name) + "-";
    const fs::path live = dir_ / (tag + "live.gob"), fresh = dir_ / (tag + "fresh.gob");
    const fs::path watchErr = dir_ / (tag + "watch-stderr");
    std::string storedAnswer;
    if (std::string(c.stored) == "listing") {
      const std::string t = tree.string();
      CliRun r = cli({"index", "--from-list", "-", "--index", live.string()},
                     t + "\t0\t1\td\n" + t + "/stored report.txt\t7\t2\tf\n" + t + "/bulk\t0\t3\td\n");
      ASSERT_EQ(r.status, 0) << r.err;
      r = cli({"search", "--no-server", "--index", live.string(), "stored report"});
      ASSERT_EQ(r.status, 0) << r.err;
      storedAnswer = r.out;
    } else if (*c.stored) {
      std::ofstream(live, std::ios::binary) << c.stored;
    }

    const Running watch = start({"watch", "--index", live.string(), tree.string()}, "", tag + "watch-");
    ASSERT_GT(watch.pid, 0);
    Reaper reaper{watch.pid};

    if (!storedAnswer.empty()) {
      ASSERT_TRUE(waitFor([&] { return slurp(watchErr).find("serving") != std::string::npos; })) << slurp(watchErr);
      fs::remove(live);
      const CliRun r = cli({"search", "--index", live.string(), "stored report"});
      if (r.status == 0) EXPECT_EQ(r.out, storedAnswer);
      else EXPECT_EQ(r.status, 1) << "answered neither from the stored index nor from the refresh: " << r.err;
    }
    ASSERT_TRUE(waitFor([&] { return slurp(watchErr).find("watching 1 folder") != std::string::npos; }))
        << slurp(watchErr);
    EXPECT_EQ(slurp(watchErr).rfind(c.says, 0), 0u) << slurp(watchErr);

    // A change is served as soon as its batch is applied, and saved a second later
    // (which also restores a file removed after the refresh saved it).
    std::ofstream(tree / "bulk" / (tag + "late report.txt")) << "late";
    EXPECT_TRUE(waitFor([&] { return cli({"search", "--index", live.string(), tag + "late"}).status == 0; }));
    ASSERT_TRUE(waitFor([&] { return sameAsAFreshScan(live, fresh, tree); })) << slurp(watchErr);
    // The same answers from watch's memory as from the file it saved.
    const std::vector<std::vector<std::string>> queries = {
        {"report"}, {"stored report"}, {"--type", "folders", "d1"}, {"--json", "--limit", "5", "report 7"}};
    for (const auto& q : queries) {
      SCOPED_TRACE(q.back());
      std::vector<std::string> served = {"search", "--index", live.string()}, read = served;
      read.push_back("--no-server");
      served.insert(served.end(), q.begin(), q.end());
      read.insert(read.end(), q.begin(), q.end());
      const CliRun s = cli(served), f = cli(read);
      EXPECT_EQ(s.status, f.status) << s.err;
      EXPECT_EQ(s.out, f.out);
    }

    // The endpoint is the file's lock: a second watch of it stops at once.
    const CliRun second = cli({"watch", "--index", live.string(), tree.string()});
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("another program already serves"), std::string::npos) << second.err;

    ASSERT_EQ(kill(watch.pid, SIGTERM), 0);
    const CliRun r = finish(watch);
    reaper.pid = -1;
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The commands --help lists; a new command joins the help and completion
// checks below by being listed here.
const std::vector<std::string> kCommands = {"bench", "dump",   "folders", "index", "info",
                                            "scan",  "search", "serve",   "watch"};

// The options section of a help text: each option's spellings and whether it
// takes a value ("--index FILE", "-0, --print0").
struct HelpOption {
  std::vector<std::string> names;
  bool takesValue = false;
};
std::vector<HelpOption> helpOptions(const std::string& help) {
  std::vector<HelpOption> out;
  std::istringstream in(help.substr(help.find("\nOptions:\n") + 10));
  for (std::string line; std::getline(in, line) && !line.empty();) {
    std::istringstream words(line.substr(0, line.find("  ", 2)));
    HelpOption o;
    for (std::string w; words >> w;) {
      if (w[0] != '-') o.takesValue = true;
      else o.names.push_back(w.back() == ',' ? w.substr(0, w.size() - 1) : w);
    }
    if (!o.names.empty()) out.push_back(o);
  }
  return out;
}

// Columns a line takes, a CJK character counting two.
size_t columnsOf(const std::string& line) {
  size_t n = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if ((b & 0xC0) == 0x80) continue;
    n += b >= 0xE1 ? 2 : 1;
  }
  return n;
}

TEST_F(CliTest, ProgramHelpListsEveryCommandAndTheVersion) {
  const CliRun help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  std::vector<std::string> listed;
  std::istringstream in(help.out.substr(help.out.find("\nCommands:\n") + 11));
  for (std::string line; std::getline(in, line) && !line.empty();)
    listed.push_back(line.substr(2, line.find(' ', 2) - 2));
  EXPECT_EQ(listed, kCommands);
  for (const char* flag : {"--version", "-V"}) {
    const CliRun r = cli({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, "skimdex-cli " SKIMDEX_VERSION "\n") << flag;
  }
}

// Each command's help has a usage line, its options one a line and examples,
// and names exactly the options the command reads: every one listed is
// accepted, and a command reading one its help leaves out fails every run.
TEST_F(CliTest, EachCommandsHelpListsTheOptionsItReads) {
  for (const std::string& cmd : kCommands) {
    SCOPED_TRACE(cmd);
    const CliRun help = cli({cmd, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.find("Usage: skimdex-cli " + cmd + " "), help.out.find("\nUsage: ") + 1);
    const auto examples = help.out.find("\nExamples:\n");
    ASSERT_NE(examples, std::string::npos);
    size_t exampleLines = 0;
    for (size_t at = examples; (at = help.out.find("\n    ", at + 1)) != std::string::npos;) ++exampleLines;
    EXPECT_GE(exampleLines, 2u);
    const std::vector<HelpOption> options = helpOptions(help.out);
    ASSERT_FALSE(options.empty());
    EXPECT_EQ(options.back().names, (std::vector<std::string>{"-h", "--help"}));
    for (const HelpOption& o : options) {
      for (const std::string& name : o.names) {
        std::vector<std::string> args = {cmd, name};
        if (o.takesValue) args.push_back("x");
        args.push_back("--help");
        const CliRun r = cli(args);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
      }
    }
  }
}

TEST_F(CliTest, HelpIsWrappedToTheWidth) {
  struct Case {
    const char* name;
    std::string columns;  // COLUMNS, or "" for none
    bool onTerminal;
    size_t width;
  };
  const Case cases[] = {
      {"COLUMNS", "64", false, 64},
      {"a narrow COLUMNS is raised to the floor", "12", false, 40},
      {"no terminal and no COLUMNS", "", false, 80},
      {"the terminal's width", "", true, kTerminalColumns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    extraEnv_.clear();
    if (!c.columns.empty()) extraEnv_.push_back("COLUMNS=" + c.columns);
    size_t widest = 0;
    for (const std::string& cmd : kCommands) {
      const CliRun r = cli({cmd, "--help"}, "", c.onTerminal);
      ASSERT_EQ(r.status, 0);
      std::istringstream in(r.out.substr(0, r.out.find("\nExamples:\n")));  // command lines stay whole
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_LE(columnsOf(line), c.width) << cmd << ": " << line;
        widest = std::max(widest, columnsOf(line));
      }
    }
    EXPECT_GT(widest, c.width - 8) << "the lines should fill the width";
  }
}

// The completion scripts come from the same table: each offers every command
// and option, and is one its shell reads. Where the shell is installed, bash
// and fish also complete a few command lines as a person would.
TEST_F(CliTest, CompletionsOfferEveryCommandAndOption) {
  std::vector<std::string> spellings;
  for (const std::string& cmd : kCommands)
    for (const HelpOption& o : helpOptions(cli({cmd, "--help"}).out))
      spellings.insert(spellings.end(), o.names.begin(), o.names.end());
  auto shellHas = [](const std::string& shell) {
    return fs::exists("/usr/bin/" + shell) || fs::exists("/bin/" + shell);
  };
  auto run = [&](const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      if (pclose(p) != 0) out += "\n(failed)";
    }
    return out;
  };
  struct Case {
    std::string shell, check;                                    // check: reads the script at FILE without running it
    std::vector<std::pair<std::string, std::string>> completes;  // a line typed, what it offers
  };
  // bash: the words before the cursor, and the word being typed (last).
  const std::string bashDriver =
      "bash -c 'source FILE; COMP_WORDS=($LINE); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _skimdex_cli; "
      "printf \"%s \" \"${COMPREPLY[@]}\"'";
  const Case cases[] = {
      {"bash",
       "bash -n FILE",
       {{"skimdex-cli se", "search serve "},
        {"skimdex-cli search --ty", "--type "},
        {"skimdex-cli search --type \"\"", "all files folders "},
        {"skimdex-cli bench --pinyin --c", "--cold "},
        {"skimdex-cli folders \"\"", "list add remove reset exclude "}}},
      {"zsh", "zsh -n FILE", {}},
      {"fish",
       "fish --no-execute FILE",
       {{"skimdex-cli se", "search serve "},
        {"skimdex-cli search --type ", "all files folders "},
        {"skimdex-cli dump -", "-0 -h --help --index --json --print0 "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell);
    const CliRun script = cli({"completions", c.shell});
    ASSERT_EQ(script.status, 0) << script.err;
    for (const std::string& cmd : kCommands) EXPECT_NE(script.out.find(cmd), std::string::npos) << cmd;
    for (const std::string& s : spellings) {
      const std::string bare = s.substr(s.find_first_not_of('-'));
      EXPECT_NE(script.out.find(c.shell == "fish" ? " " + bare + " " : s), std::string::npos) << s;
    }
    if (!shellHas(c.shell)) continue;
    const std::string file = (dir_ / ("completion." + c.shell)).string();
    std::ofstream(file) << script.out;
    auto replaced = [&](std::string text, const std::string& line) {
      text.replace(text.find("FILE"), 4, file);
      if (auto at = text.find("$LINE"); at != std::string::npos) text.replace(at, 5, line);
      return text;
    };
    EXPECT_EQ(run(replaced(c.check, "") + " 2>&1"), "");
    for (const auto& [line, offers] : c.completes) {
      SCOPED_TRACE(line);
      std::string got;
      if (c.shell == "bash") {
        got = run(replaced(bashDriver, line));
      } else {
        std::istringstream words(run("fish -c 'source " + file + "; complete -C \"" + line + "\"'"));
        for (std::string w; std::getline(words, w);) got += w.substr(0, w.find('\t')) + " ";
      }
      EXPECT_EQ(got, offers);
    }
  }
}

namespace {

// A scan of a file that a running program keeps would be saved over by that
// program (the app, watch) or never served (serve): it is refused, the file
// left as the program keeps it, until the program has stopped.
TEST_F(CliTest, ScanRefusesAnIndexARunningProgramKeeps) {
  useRuntimeDir("s");
  const fs::path tree = dir_ / "tree", other = dir_ / "other";
  fs::create_directories(tree);
  fs::create_directories(other);
  std::ofstream(tree / "kept.txt") << "k";
  std::ofstream(other / "elsewhere.txt") << "e";
  const std::string live = (dir_ / "live.gob").string();

  const Running watch = start({"watch", "--index", live, tree.string()}, "", "watch-");
  ASSERT_GT(watch.pid, 0);
  Reaper reaper{watch.pid};
  const fs::path watchErr = dir_ / "watch-stderr";
  ASSERT_TRUE(waitFor([&] { return slurp(watchErr).find("watching 1 folder") != std::string::npos; }))
      << slurp(watchErr);

  CliRun r = cli({"scan", "--index", live, other.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("skimdex-cli scan: " + live + " is kept by a running program", 0), 0u) << r.err;
  EXPECT_EQ(cli({"search", "--no-server", "--index", live, "elsewhere"}).status, 1) << "the file is not rewritten";
  EXPECT_EQ(cli({"search", "--no-server", "--index", live, "kept"}).status, 0);

  ASSERT_EQ(kill(watch.pid, SIGTERM), 0);
  EXPECT_EQ(finish(watch).status, 0);
  reaper.pid = -1;
  r = cli({"scan", "--index", live, other.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cli({"search", "--no-server", "--index", live, "elsewhere"}).status, 0);
}

}  // namespace
