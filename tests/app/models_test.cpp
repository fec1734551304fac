// The toolkit-free models the shells display: result rows, the folder list of
// the settings dialog, and the Windows launch commands.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_fakes.h"
#include "ui/app/folder_list_model.h"
#include "ui/app/launch_command.h"
#include "ui/app/result_model.h"

namespace skimdex {
namespace {

Result makeResult(std::string name, std::string path, int64_t size, int64_t mod, bool isDir) {
  Result r;
  r.E.Name = std::move(name);
  r.E.Size = size;
  r.E.Mod = mod;
  r.E.IsDir = isDir;
  r.Path = std::move(path);
  return r;
}

class ResultModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useUtc();
    model.setItems({
        makeResult("Report.PDF", "C:\\docs\\Report.PDF", 1280, 1, false),
        makeResult("docs", "C:\\docs", 4096, 1709647679, true),
        makeResult("empty.txt", "C:\\empty.txt", 0, 0, false),
    });
  }
  ResultModel model;
};

TEST_F(ResultModelTest, CellTexts) {
  struct Case {
    const char* name;
    int row, col;
    const char* want;
  };
  const Case cases[] = {
      {"name as stored, not lower-cased", 0, 0, "Report.PDF"},
      {"full path", 0, 1, "C:\\docs\\Report.PDF"},
      {"file size", 0, 2, "1.2 KB"},
      {"Mod 1 is shown", 0, 3, "1970-01-01 00:00"},
      {"folder has no size", 1, 2, ""},
      {"folder date", 1, 3, "2024-03-05 14:07"},
      {"empty file is 0 B", 2, 2, "0 B"},
      {"Mod 0 is blank", 2, 3, ""},
      {"row -1", -1, 0, ""},
      {"row == count", 3, 1, ""},
      {"column 4", 0, 4, ""},
      {"column -1", 0, -1, ""},
  };
  EXPECT_EQ(model.RowCount(), 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model.Value(c.row, c.col), c.want);
  }
}

TEST_F(ResultModelTest, AnEmptyListHasNoRows) {
  model.setItems({});
  EXPECT_EQ(model.RowCount(), 0);
  EXPECT_EQ(model.Value(0, 0), "");
}

// Segments as "[matched]plain" for a compact table.
std::string bracketed(const std::vector<NameSegment>& segments) {
  std::string out;
  for (const NameSegment& s : segments) out += s.matched ? "[" + s.text + "]" : s.text;
  return out;
}

TEST(SplitByRanges, CutsAtCodePointsNotBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<MatchRange> ranges;
    std::string want;
  };
  const Case cases[] = {
      {"no ranges", "report.pdf", {}, "report.pdf"},
      {"whole name", "abc", {{0, 3}}, "[abc]"},
      {"gaps between", "report.pdf", {{0, 1}, {2, 3}, {5, 6}}, "[r]e[p]or[t].pdf"},
      {"Han characters are one position each", "季度报告.docx", {{2, 4}}, "季度[报告].docx"},
      {"a four-byte character", "a\U0001F600b", {{1, 2}}, "a[\U0001F600]b"},
      {"a bad byte is one position", "a\xFF" "b", {{2, 3}}, "a\xFF" "[b]"},
      {"ranges past the end are cut short", "ab", {{1, 9}}, "a[b]"},
      {"an empty name", "", {{0, 1}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<NameSegment> got = splitByRanges(c.text, c.ranges);
    EXPECT_EQ(bracketed(got), c.want);
    std::string joined;
    for (const NameSegment& s : got) {
      EXPECT_FALSE(s.text.empty());
      joined += s.text;
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST(ResultModelHighlight, PositionsAreFoundOnlyForTheRowsAskedOnceEach) {
  ResultModel model;
  model.setItems({makeResult("Report.PDF", "/d/Report.PDF", 1, 1, false),
                  makeResult("季度报告.docx", "/d/季度报告.docx", 1, 1, false),
                  makeResult("my report", "/d/my report", 1, 1, true)},
                 "rep");
  EXPECT_EQ(model.rangesComputed(), 0) << "nothing is placed before a row is drawn";
  EXPECT_EQ(bracketed(model.nameSegments(2)), "my [rep]ort");
  EXPECT_EQ(bracketed(model.nameSegments(2)), "my [rep]ort");
  EXPECT_EQ(bracketed(model.nameSegments(0)), "[Rep]ort.PDF") << "the name as stored, matched lower-cased";
  EXPECT_EQ(model.rangesComputed(), 2);
  EXPECT_TRUE(model.nameSegments(3).empty());
  EXPECT_TRUE(model.nameSegments(-1).empty());

  // A new result set forgets the old positions.
  model.setItems({makeResult("季度报告.docx", "/d/季度报告.docx", 1, 1, false)}, "报告");
  EXPECT_EQ(model.rangesComputed(), 0);
  EXPECT_EQ(bracketed(model.nameSegments(0)), "季度[报告].docx");
  model.setItems({makeResult("a", "/a", 1, 1, false)});
  EXPECT_EQ(bracketed(model.nameSegments(0)), "a") << "an empty query";
}

// Each script step: 'a'dd <text>, 'r'oot, 'x' remove <index>.
struct FolderCase {
  const char* name;
  PathStyle style;
  std::vector<std::string> start;
  std::vector<std::pair<char, std::string>> steps;
  std::vector<bool> changed;  // what each step reports
  std::vector<std::string> want;
};

TEST(FolderSettings, Edits) {
  const FolderCase cases[] = {
      {"adding the same folder twice keeps both", PathStyle::windows, {}, {{'a', "D:\\x"}, {'a', "D:\\x"}},
       {true, true}, {"D:\\x", "D:\\x"}},
      {"the drive root twice", PathStyle::windows, {"D:\\x"}, {{'r', ""}, {'r', ""}}, {true, true},
       {"D:\\x", "C:\\", "C:\\"}},
      {"the root under POSIX rules", PathStyle::posix, {}, {{'r', ""}}, {true}, {"/"}},
      {"an empty picker result adds nothing", PathStyle::windows, {"a"}, {{'a', ""}}, {false}, {"a"}},
      {"remove without selection does nothing", PathStyle::windows, {"a", "b"}, {{'x', "-1"}}, {false},
       {"a", "b"}},
      {"remove past the end does nothing", PathStyle::windows, {"a", "b"}, {{'x', "2"}}, {false}, {"a", "b"}},
      {"remove moves the rest up", PathStyle::windows, {"a", "b", "c"}, {{'x', "0"}, {'x', "1"}},
       {true, true}, {"b"}},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    FolderSettings s(c.start, c.style);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& [op, arg] = c.steps[i];
      bool changed = false;
      if (op == 'a') changed = s.add(arg);
      if (op == 'r') changed = s.addDriveRoot();
      if (op == 'x') changed = s.removeAt(std::stoi(arg));
      EXPECT_EQ(changed, c.changed[i]) << "step " << i;
    }
    EXPECT_EQ(s.items(), c.want);
    EXPECT_EQ(s.count(), int(c.want.size()));
    EXPECT_FALSE(s.confirmed());
  }
}

TEST(FolderSettings, ItemOutsideTheListIsEmpty) {
  FolderSettings s({"a"}, PathStyle::windows);
  EXPECT_EQ(s.item(0), "a");
  EXPECT_EQ(s.item(-1), "");
  EXPECT_EQ(s.item(1), "");
}

TEST(FolderSettings, RuleEdits) {
  // The validator refuses any rule holding '/', as a stand-in for a real one.
  const FolderSettings::RuleValidator validate = [](std::string_view rule) -> std::optional<std::string> {
    if (rule.find('/') != std::string_view::npos) return "bad: " + std::string(rule);
    return std::nullopt;
  };
  struct Case {
    const char* name;
    std::vector<std::string> start;
    std::vector<std::pair<char, std::string>> steps;  // 'a' addRule(text), 'x' removeRuleAt(index)
    std::vector<bool> changed;
    std::vector<std::string> want;
    std::string error;  // ruleError() after the last step
  };
  const Case cases[] = {
      {"added in order, trimmed", {"*.tmp"}, {{'a', "  node_modules "}, {'a', "缓存?"}}, {true, true},
       {"*.tmp", "node_modules", "缓存?"}, ""},
      {"blank text adds nothing and says nothing", {}, {{'a', " \t "}, {'a', ""}}, {false, false}, {}, ""},
      {"a refused rule is not added and says why", {"a"}, {{'a', " x/y "}}, {false}, {"a"}, "bad: x/y"},
      {"the next edit clears the reason", {"a"}, {{'a', "x/y"}, {'x', "-1"}}, {false, false}, {"a"}, ""},
      {"a good rule after a refused one", {}, {{'a', "x/y"}, {'a', "ok"}}, {false, true}, {"ok"}, ""},
      {"remove outside the list does nothing", {"a", "b"}, {{'x', "-1"}, {'x', "2"}}, {false, false},
       {"a", "b"}, ""},
      {"remove moves the rest up", {"a", "b", "c"}, {{'x', "1"}, {'x', "0"}}, {true, true}, {"c"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderSettings s({"C:\\"}, false, c.start, validate, PathStyle::windows);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& [op, arg] = c.steps[i];
      const bool changed = op == 'a' ? s.addRule(arg) : s.removeRuleAt(std::stoi(arg));
      EXPECT_EQ(changed, c.changed[i]) << "step " << i;
    }
    EXPECT_EQ(s.rules(), c.want);
    EXPECT_EQ(s.ruleCount(), int(c.want.size()));
    EXPECT_EQ(s.rule(s.ruleCount()), "");
    EXPECT_EQ(s.ruleError(), c.error);
    // The folder list is a separate list.
    EXPECT_EQ(s.items(), std::vector<std::string>{"C:\\"});
  }
}

TEST(LaunchCommand, CommandLines) {
  struct Case {
    const char* name;
    LaunchCommand cmd;
    const char* want;
  };
  const Case cases[] = {
      {"open, plain path", windowsOpenCommand("C:\\a.txt"), "rundll32 url.dll,FileProtocolHandler C:\\a.txt"},
      {"open, path with a space", windowsOpenCommand("C:\\My Files\\a.txt"),
       "rundll32 url.dll,FileProtocolHandler \"C:\\My Files\\a.txt\""},
      {"reveal, plain path", windowsRevealCommand("C:\\a.txt"), "explorer /select,C:\\a.txt"},
      {"reveal quotes the whole argument", windowsRevealCommand("C:\\My Files\\a b.txt"),
       "explorer \"/select,C:\\My Files\\a b.txt\""},
      {"a tab quotes too", windowsRevealCommand("C:\\a\tb"), "explorer \"/select,C:\\a\tb\""},
      {"root with a space doubles the final backslashes", windowsOpenCommand("C:\\My Files\\"),
       "rundll32 url.dll,FileProtocolHandler \"C:\\My Files\\\\\""},
      {"a root without a space stays as it is", windowsOpenCommand("C:\\"),
       "rundll32 url.dll,FileProtocolHandler C:\\"},
      {"empty argument", LaunchCommand{"p", {""}}, "p \"\""},
      {"quote escaped, backslashes before it doubled", LaunchCommand{"p", {"a\\\\\"b"}}, "p a\\\\\\\\\\\"b"},
      {"quote and space", LaunchCommand{"p", {"say \"hi\""}}, "p \"say \\\"hi\\\"\""},
      {"backslashes not before a quote stay single", LaunchCommand{"p", {"a\\b c"}}, "p \"a\\b c\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windowsCommandLine(c.cmd), c.want);
  }
}

}  // namespace
}  // namespace skimdex
