// The toolkit-free models the shells display: result rows, the folder list of
// the settings dialog, and the Windows launch commands.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_fakes.h"
#include "base/utf8.h"
#include "ui/app/folder_list_model.h"
#include "ui/app/result_model.h"
#include "ui/app/row_actions.h"

namespace skimdex {
namespace {

// Fills only the name, size, time, folder flag and path; other fields keep the defaults of Result.
// The name is not derived from the path, so a caller has to pass two that agree.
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
    // The expected date texts below are UTC. Without this, they would shift with the time zone of
    // the machine running the tests.
    test::useUtc();
    // Each row has a trap. 1280 bytes is 1.25 KB and shows as 1.2 KB. The folder carries a size of
    // 4096, so its blank size cell must come from the folder flag and not from a zero. The last
    // row has zero for both size and time, which are shown differently.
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
  // Columns run 0 name, 1 path, 2 size, 3 date. The time 1709647679 is 14:07:59, so the minute is
  // cut and not rounded up. A row or column outside the table, on either side, gives an empty
  // text.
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
  // Replaces the three rows from SetUp, so this also shows that setItems discards the earlier
  // list.
  model.setItems({});
  EXPECT_EQ(model.RowCount(), 0);
  EXPECT_EQ(model.Value(0, 0), "");
}

// Segments as "[matched]plain" for a compact table.
std::string bracketed(const std::vector<NameSegment>& segments) {
  std::string out;
  // Two matched neighbours would print as "[a][b]", so a run split in two fails a comparison. An
  // empty plain segment leaves no trace here, which is why the tests on splitting check for it
  // separately.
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
      {"a bad byte is one position",
       "a\xFF"
       "b",
       {{2, 3}},
       "a\xFF"
       "[b]"},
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

// A name wider than its cell keeps as many whole code points as fit and ends
// in the ellipsis. Widths here: a code point is 1 unit plain and 2 bold, so
// the cut can fall inside a bold run, between runs, or within a Han run.
TEST(ElideSegments, KeepsWholeCodePointsAndEndsInTheEllipsis) {
  const auto width = [](std::string_view text, bool matched) {
    return int(utf8::countCodePoints(text)) * (matched ? 2 : 1);
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<MatchRange> ranges;
    int available;
    std::string want;
  };
  const Case cases[] = {
      {"a name that fits is untouched", "report", {{0, 3}}, 9, "[rep]ort"},
      {"cut in the plain tail", "report.pdf", {{0, 3}}, 10, "[rep]ort\u2026"},
      {"cut in a bold run", "my report", {{3, 9}}, 8, "my [re]\u2026"},
      {"cut between runs", "report", {{0, 3}}, 7, "[rep]\u2026"},
      {"Han characters are never split", "季度报告.docx", {{2, 4}}, 4, "季度\u2026"},
      {"a bad byte counts as one code point",
       "a\xFF"
       "bcd",
       {{3, 4}},
       3,
       "a\xFF\u2026"},
      {"no room keeps only the ellipsis", "report", {{0, 3}}, 0, "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const auto counted = [&](std::string_view text, bool matched) {
      ++calls;
      return width(text, matched);
    };
    const FittedName got = elideSegments(splitByRanges(c.text, c.ranges), c.available, "\u2026", counted);
    EXPECT_EQ(bracketed(got.segments), c.want);
    EXPECT_EQ(got.elided, c.want != bracketed(splitByRanges(c.text, c.ranges)));
    // The widths handed back are the runs' own: the shells place runs by them.
    ASSERT_EQ(got.widths.size(), got.segments.size());
    int used = 0;
    for (size_t i = 0; i < got.segments.size(); ++i) {
      EXPECT_EQ(got.widths[i], width(got.segments[i].text, got.segments[i].matched)) << i;
      used += got.widths[i];
    }
    if (c.available > 0) {
      EXPECT_LE(used, c.available);
    }
    // Each run once, the ellipsis, a binary search in the cut run and the
    // run that ends in the ellipsis: far from measuring everything again.
    EXPECT_LE(calls, int(splitByRanges(c.text, c.ranges).size()) + 2 + 4 + 1);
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
  // The second request for row 2 must be answered from the stored positions; the count of 2 below
  // covers rows 2 and 0 only.
  EXPECT_EQ(bracketed(model.nameSegments(2)), "my [rep]ort");
  EXPECT_EQ(bracketed(model.nameSegments(0)), "[Rep]ort.PDF") << "the name as stored, matched lower-cased";
  EXPECT_EQ(model.rangesComputed(), 2);
  EXPECT_TRUE(model.nameSegments(3).empty());
  EXPECT_TRUE(model.nameSegments(-1).empty());

  // A new result set forgets the old positions.
  model.setItems({makeResult("季度报告.docx", "/d/季度报告.docx", 1, 1, false)}, "报告");
  // The counter starts again with each setItems. Row 0 was already placed for the old query, so
  // reusing its positions would show up in the next check.
  EXPECT_EQ(model.rangesComputed(), 0);
  EXPECT_EQ(bracketed(model.nameSegments(0)), "季度[报告].docx");
  // With the query left out, the name comes back as one plain segment.
  model.setItems({makeResult("a", "/a", 1, 1, false)});
  EXPECT_EQ(bracketed(model.nameSegments(0)), "a") << "an empty query";
}

// Each script step: 'a'dd <text>, 'r'oot, 'x' remove <index>.
struct FolderCase {
  const char* name;
  PathStyle style;
  std::vector<std::string> start;
  // The text is the folder for 'a', a decimal index for 'x', and ignored for 'r'. The changed list
  // needs one entry per step, since it is read with the same index.
  std::vector<std::pair<char, std::string>> steps;
  std::vector<bool> changed;  // what each step reports
  std::vector<std::string> want;
};

TEST(FolderSettings, Edits) {
  const FolderCase cases[] = {
      {"adding the same folder twice keeps both",
       PathStyle::windows,
       {},
       {{'a', "D:\\x"}, {'a', "D:\\x"}},
       {true, true},
       {"D:\\x", "D:\\x"}},
      {"the drive root twice",
       PathStyle::windows,
       {"D:\\x"},
       {{'r', ""}, {'r', ""}},
       {true, true},
       {"D:\\x", "C:\\", "C:\\"}},
      {"the root under POSIX rules", PathStyle::posix, {}, {{'r', ""}}, {true}, {"/"}},
      {"an empty picker result adds nothing", PathStyle::windows, {"a"}, {{'a', ""}}, {false}, {"a"}},
      {"remove without selection does nothing", PathStyle::windows, {"a", "b"}, {{'x', "-1"}}, {false}, {"a", "b"}},
      {"remove past the end does nothing", PathStyle::windows, {"a", "b"}, {{'x', "2"}}, {false}, {"a", "b"}},
      {"remove moves the rest up", PathStyle::windows, {"a", "b", "c"}, {{'x', "0"}, {'x', "1"}}, {true, true}, {"b"}},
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

// What the rule list box shows beside the controller's own checks
// (main_ui_test): rows in order, nothing outside them.
TEST(FolderSettings, ExclusionRowsForTheListBox) {
  FolderSettings s({"/a"}, PathStyle::posix, {"*.tmp"});
  EXPECT_TRUE(s.addExclusion("缓存").ok());
  EXPECT_FALSE(s.addExclusion("docs/old").ok()) << "a folder rule must be absolute";
  ASSERT_EQ(s.exclusionCount(), 2);
  EXPECT_EQ(s.exclusion(0), "*.tmp");
  EXPECT_EQ(s.exclusion(1), "缓存");
  EXPECT_EQ(s.exclusion(2), "");
  EXPECT_EQ(s.exclusion(-1), "");
  EXPECT_TRUE(s.removeExclusionAt(0));
  EXPECT_EQ(s.exclusion(0), "缓存");
  EXPECT_EQ(s.items(), std::vector<std::string>{"/a"}) << "the folder list is a list of its own";
}

// The dialog shows why a rule is refused in the window's language, one
// reason per kind of fault, the rule quoted as typed.
TEST(FolderSettings, RefusedRulesSayWhyInChinese) {
  struct Case {
    const char* name;
    PathStyle style;
    std::string rule;
    std::string text;
  };
  const Case cases[] = {
      {"blank", PathStyle::posix, "  ", "无法添加“  ”：规则不能为空。"},
      {"NUL byte", PathStyle::posix, std::string("a\0b", 3),
       std::string("无法添加“a") + '\0' + "b”：规则中不能含有空字符。"},
      {"relative folder", PathStyle::windows, "C:x\\y", "无法添加“C:x\\y”：文件夹须写完整的绝对路径。"},
      {"wildcard in a folder", PathStyle::posix, "/a/*",
       "无法添加“/a/*”：* 和 ? 只能用在名称中，不能用在文件夹路径里。"},
      {"dot name", PathStyle::posix, "..", "无法添加“..”：“.”和“..”不是任何项目的名称。"},
      {"repeat in another case", PathStyle::windows, "NODE_modules", "无法添加“NODE_modules”：这条规则已在列表中。"},
      {"repeat of a folder", PathStyle::windows, "c:\\build\\", "无法添加“c:\\build\\”：这条规则已在列表中。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderSettings s({}, c.style, {"node_modules", "C:\\Build"});
    const Status refused = s.addExclusion(c.rule);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text, c.text);
    EXPECT_EQ(s.exclusionCount(), 2) << "nothing added";
  }
}

// The icon cache is keyed by this: a wrong key shows one type's icon for
// another, or asks the system once per row instead of once per type.
TEST(IconKindTest, FoldersShareOneKindAndFilesGoByTheirExtension) {
  struct Case {
    const char* name;
    bool isDir;
    IconKind kind;
  };
  const Case cases[] = {
      {"report.pdf", false, {false, "pdf"}},
      {"季度报告.PDF", false, {false, "pdf"}},
      {"archive.tar.GZ", false, {false, "gz"}},
      {"Makefile", false, {false, ""}},
      {".bashrc", false, {false, ""}},
      {"trailing.", false, {false, ""}},
      {"photos.d", true, {true, ""}},
      {"Ärger.ÄPFEL", false, {false, "Äpfel"}},  // only ASCII letters fold: no locale in a key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedEntry e;
    e.Name = c.name;
    e.IsDir = c.isDir;
    EXPECT_EQ(iconKind(e), c.kind);
  }
}

TEST(PathLinesTest, OneALineInThePlatformsLineEnds) {
  const std::vector<std::string> paths = {"C:\\a b\\x.txt", "D:\\y"};
  EXPECT_EQ(pathLines(paths, PathStyle::windows), "C:\\a b\\x.txt\r\nD:\\y");
  EXPECT_EQ(pathLines(paths, PathStyle::posix), "C:\\a b\\x.txt\nD:\\y");
  EXPECT_EQ(pathLines(std::span(paths).first(1), PathStyle::windows), "C:\\a b\\x.txt");
}

}  // namespace
}  // namespace skimdex
