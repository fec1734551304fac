/*
 * Checks that a ForwardingFileSystem hands calls on unchanged to the file system it wraps. A
 * recording file system stands underneath: it notes an operation and its arguments as one line of
 * text and then fails it, so no real files are needed. A table pairs the line wanted with a call
 * made through the wrapper. Each row gets a fresh log, which must end up holding that one line and
 * nothing else. The path style is a plain value that leaves no line in the log, so it is compared
 * on its own at the end.
 */
#include "platform/forwarding_fs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace skimdex {
namespace {

// Carries no data: the log only compares its address, which is enough to tell whether the same
// folder object came through the wrapper.
struct Folder final : HeldFolder {};

// Notes each call it gets with its arguments, and fails it.
class CallLog final : public FileSystem {
 public:
  std::vector<std::string> calls;

  PathStyle style() const override { return PathStyle::windows; }
  Expected<ItemInfo> stat(const std::string& p) override { return note("stat " + p); }
  Expected<ItemInfo> lstat(const std::string& p) override { return note("lstat " + p); }
  Expected<std::vector<DirItem>> list(const std::string& p) override { return note("list " + p); }
  Expected<std::string> readFile(const std::string& p) override { return note("readFile " + p); }
  Expected<std::unique_ptr<ReadableFile>> openRead(const std::string& p) override { return note("openRead " + p); }
  Expected<std::unique_ptr<WritableFile>> create(const std::string& p) override { return note("create " + p); }
  Status removeUnowned(const std::string& p) override { return note("removeUnowned " + p); }
  Status checkReadWrite(const std::string& p) override { return note("checkReadWrite " + p); }
  Expected<std::string> realPath(const std::string& p) override { return note("realPath " + p); }
  Status rename(const std::string& a, const std::string& b) override { return note("rename " + a + " " + b); }
  Status remove(const std::string& p) override { return note("remove " + p); }
  Status makeDirs(const std::string& p) override { return note("makeDirs " + p); }
  Status makePrivateFolder(const std::string& p) override { return note("makePrivateFolder " + p); }
  Status syncFolder(const std::string& p) override { return note("syncFolder " + p); }
  Expected<std::vector<DirItem>> listAt(const HeldFolder* base, const std::string& rel) override {
    return note(std::string("listAt ") + (base == &held ? "held " : "other ") + rel);
  }
  Expected<std::unique_ptr<HeldFolder>> holdAt(const HeldFolder* base, const std::string& rel) override {
    return note(std::string("holdAt ") + (base == &held ? "held " : "other ") + rel);
  }

  // The base folder that the test passes in. A null base or a different object is logged as
  // "other", and the row then fails.
  Folder held;

 private:
  // Returns a bare Error because Status and every Expected above can be built from one, so a
  // single helper serves all the signatures. The text is copied into the log before it is moved
  // into the Error; the other way round would log a moved-from string.
  Error note(std::string call) {
    calls.push_back(call);
    return Error{std::move(call)};
  }
};

// Each call reaches the wrapped file system's own operation with its
// arguments, never FileSystem's default that would answer it through another
// (openRead by readFile, listAt by list, holdAt by a joined path).
TEST(ForwardingFileSystem, EveryCallReachesTheWrappedOperation) {
  struct Case {
    const char* want;
    std::function<void(FileSystem&, const HeldFolder*)> call;
  };
  // Only the listAt and holdAt rows use the folder argument. The rename row has two different
  // names, so swapped arguments would show up as "rename b a".
  const Case cases[] = {
      {"stat a", [](FileSystem& fs, const HeldFolder*) { (void)fs.stat("a"); }},
      {"lstat a", [](FileSystem& fs, const HeldFolder*) { (void)fs.lstat("a"); }},
      {"list a", [](FileSystem& fs, const HeldFolder*) { (void)fs.list("a"); }},
      {"readFile a", [](FileSystem& fs, const HeldFolder*) { (void)fs.readFile("a"); }},
      {"openRead a", [](FileSystem& fs, const HeldFolder*) { (void)fs.openRead("a"); }},
      {"create a", [](FileSystem& fs, const HeldFolder*) { (void)fs.create("a"); }},
      {"removeUnowned a", [](FileSystem& fs, const HeldFolder*) { (void)fs.removeUnowned("a"); }},
      {"checkReadWrite a", [](FileSystem& fs, const HeldFolder*) { (void)fs.checkReadWrite("a"); }},
      {"realPath a", [](FileSystem& fs, const HeldFolder*) { (void)fs.realPath("a"); }},
      {"rename a b", [](FileSystem& fs, const HeldFolder*) { (void)fs.rename("a", "b"); }},
      {"remove a", [](FileSystem& fs, const HeldFolder*) { (void)fs.remove("a"); }},
      {"makeDirs a", [](FileSystem& fs, const HeldFolder*) { (void)fs.makeDirs("a"); }},
      {"makePrivateFolder a", [](FileSystem& fs, const HeldFolder*) { (void)fs.makePrivateFolder("a"); }},
      {"syncFolder a", [](FileSystem& fs, const HeldFolder*) { (void)fs.syncFolder("a"); }},
      {"listAt held b\\c", [](FileSystem& fs, const HeldFolder* h) { (void)fs.listAt(h, "b\\c"); }},
      {"holdAt held b\\c", [](FileSystem& fs, const HeldFolder* h) { (void)fs.holdAt(h, "b\\c"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    CallLog log;
    ForwardingFileSystem fs(log);
    c.call(fs, &log.held);
    // Comparing the whole list also catches a second call made beside the right one.
    EXPECT_EQ(log.calls, std::vector<std::string>{c.want});
  }
  CallLog log;
  EXPECT_EQ(ForwardingFileSystem(log).style(), PathStyle::windows);
}

}  // namespace
}  // namespace skimdex
