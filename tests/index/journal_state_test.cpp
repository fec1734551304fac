/*
 * Checks the small text file that keeps journal positions beside the index: the exact bytes
 * written, reading them back, and the errors for damaged text. The format is a header line, the
 * index time, the scope, then one line per volume with journal id, USN and name. The scope is a
 * number computed from the configured folders and exclusion rules, and the last test checks that
 * it differs when they do.
 */
#include "index/journal_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mem_fs.h"

namespace skimdex {
namespace {

// The values test the number formats: id 7 must be padded to 16 hex digits, USN 0 must survive,
// and 123456789012 does not fit in 32 bits.
const JournalState kState = {
    1'700'000'000, 0x0123456789abcdef, {{"C:", 0x01d9ffee00112233, 0}, {"D:", 7, 123'456'789'012}}};

TEST(JournalState, StoredBesideTheIndexAndReadBack) {
  test::MemFs fs(PathStyle::windows);
  fs.addFolder("C:\\data");
  const std::string path = journalStatePath("C:\\data\\index.gob");
  EXPECT_EQ(path, "C:\\data\\index.gob.journal");
  ASSERT_TRUE(storeJournalState(fs, path, kState).ok());
  EXPECT_EQ(fs.content(path),
            "skimdex change journals 1\nbuilt 1700000000\nscope 0123456789abcdef\n"
            "01d9ffee00112233 0 C:\n0000000000000007 123456789012 D:\n");
  auto back = loadJournalState(fs, path);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, kState);

  // This shorter state goes over the first one at the same path, so volume lines left behind would
  // make the comparison fail. No volumes at all is a valid state.
  const JournalState none = {5, 0, {}};
  ASSERT_TRUE(storeJournalState(fs, path, none).ok());
  EXPECT_EQ(loadJournalState(fs, path).value(), none);
  EXPECT_FALSE(loadJournalState(fs, "C:\\data\\missing.journal").ok());
}

TEST(JournalState, RefusesWhatItDidNotWrite) {
  const std::string good = encodeJournalState(kState);
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"empty", "", "cut short"},
      {"another file", "{\"Folders\": []}\n", "line 1: not a change journal state"},
      {"no index time", "skimdex change journals 1\n", "cut short"},
      {"a bad index time", "skimdex change journals 1\nbuilt 12x\n", "line 2: no index time"},
      {"no scope", "skimdex change journals 1\nbuilt 1\n0000000000000001 5 C:\n", "line 3: no scope"},
      {"a short scope", "skimdex change journals 1\nbuilt 1\nscope 12\n", "line 3: no scope"},
      {"a signed index time", "skimdex change journals 1\nbuilt -5\n", "line 2: no index time"},
      {"last line cut", good.substr(0, good.size() - 1), "line 5: cut short"},
      {"short journal id", "skimdex change journals 1\nbuilt 1\nscope 0000000000000000\n1d9 0 C:\n",
       "line 4: not a volume line"},
      {"journal id not hex", "skimdex change journals 1\nbuilt 1\nscope 0000000000000000\n01d9ffee0011223g 0 C:\n",
       "line 4"},
      {"USN past int64",
       "skimdex change journals 1\nbuilt 1\nscope 0000000000000000\n0000000000000001 9223372036854775808 C:\n",
       "line 4"},
      {"no volume", "skimdex change journals 1\nbuilt 1\nscope 0000000000000000\n0000000000000001 5 \n", "line 4"},
      {"a control character in the volume",
       "skimdex change journals 1\nbuilt 1\nscope 0000000000000000\n0000000000000001 5 C:\r\n", "line 4"},
      {"a volume twice", good + "0000000000000009 1 C:\n", "line 6: volume C: named twice"},
      {"too large", good + std::string(kMaxJournalStateBytes, 'x'), "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseJournalState(c.text, "index.gob.journal");
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().text.find(c.error), std::string::npos) << parsed.error().text;
    // Position 0 means the message starts with the file's name, so the user can tell which file is
    // bad.
    EXPECT_EQ(parsed.error().text.rfind("index.gob.journal: ", 0), 0u) << parsed.error().text;
  }
}

TEST(JournalState, ReadingStopsPastTheLimit) {
  test::MemFs fs(PathStyle::posix);
  fs.addFolder("/d");
  // Bare newlines would fail as a bad first line too, so the expected message shows that size is
  // judged before content.
  fs.addFile("/d/big.journal", 0, 0, std::string(10 * kMaxJournalStateBytes, '\n'));
  auto r = loadJournalState(fs, "/d/big.journal");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("larger than"), std::string::npos) << r.error().text;
}

TEST(JournalState, ScopeTellsFoldersAndRulesApart) {
  const auto scope = [](std::vector<std::string> folders, std::vector<std::string> rules) {
    return journalScope(folders, Exclusions(PathStyle::windows, rules));
  };
  const uint64_t base = scope({"C:\\", "D:\\music"}, {"node_modules"});
  EXPECT_EQ(base, scope({"C:\\", "D:\\music"}, {"NODE_MODULES"})) << "patterns match in any case";
  EXPECT_NE(base, scope({"C:\\"}, {"node_modules"}));
  EXPECT_NE(base, scope({"C:\\", "D:\\music"}, {}));
  EXPECT_NE(base, scope({"C:\\", "D:\\music"}, {"D:\\music\\node_modules"}));
  // Both lists join to the same text, C:\ab, so the scope must also depend on where each folder
  // ends.
  EXPECT_NE(scope({"C:\\a", "b"}, {}), scope({"C:\\ab"}, {}));
}

}  // namespace
}  // namespace skimdex
