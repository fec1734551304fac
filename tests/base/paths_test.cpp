/*
 * Runs the path functions on strings, each call naming Windows or POSIX rules. Tables first pin
 * single inputs to exact results; two broader tests then check that the functions agree with each
 * other, one over every short string and one by splitting a path and joining it again. Clean form
 * is the common ground: parent's results, and join's for a clean folder and a plain name, must
 * already be in it, and isClean may say yes only where clean would change nothing. The tests share
 * no state, so their order does not matter.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skimdex {
namespace {

// The style is an argument rather than taken from the host, so both sets of rules are tested on
// every platform.
constexpr PathStyle W = PathStyle::windows;
constexpr PathStyle P = PathStyle::posix;

// One row for a function that takes a style and a path; the cleaning and parent tests share it.
struct OneArg {
  const char* name;
  PathStyle style;
  std::string in;
  std::string want;
};

// Each dot-dot removes the element before it, stops at a root, and is kept when a relative path
// has nothing left to remove. In a\..\..\b\.. the first cancels a, the second stays, and the last
// cancels b, leaving "..". Cleaning must also not change what kind of path it is: a\..\c: would
// shrink to c:, a drive, so the result is .\c: instead.
TEST(PathsTest, Clean) {
  const std::vector<OneArg> cases = {
      // Drive paths.
      {"final separator dropped", W, R"(C:\Data\)", R"(C:\Data)"},
      {"slashes become backslashes", W, "C:/Data", R"(C:\Data)"},
      {"drive root keeps its separator", W, R"(C:\)", R"(C:\)"},
      {"drive root written with a slash", W, "C:/", R"(C:\)"},
      {"bare drive is its current directory", W, "C:", "C:."},
      {"drive letter kept as written", W, R"(c:\x)", R"(c:\x)"},
      {"dot-dot stops at the drive root", W, R"(C:\a\..\..)", R"(C:\)"},
      {"dot-dot from the root", W, R"(C:\..\x)", R"(C:\x)"},
      {"dot, repeated and final separators", W, R"(C:\a\.\b\\\c\)", R"(C:\a\b\c)"},
      {"mixed separators", W, R"(C:\a/b\/c)", R"(C:\a\b\c)"},
      {"drive-relative dot-dot is kept", W, R"(C:a\..\..)", "C:.."},
      {"dot-dot removes one element", W, R"(C:\a\b\..)", R"(C:\a)"},
      {"non-ASCII elements", W, "C:\\数据\\", "C:\\数据"},
      // Shares.
      {"share root keeps its separator", W, R"(\\server\share\)", R"(\\server\share\)"},
      {"share without separator stays", W, R"(\\server\share)", R"(\\server\share)"},
      {"share with slashes", W, "//server/share/x", R"(\\server\share\x)"},
      {"share root with slashes", W, "//server/share/", R"(\\server\share\)"},
      {"dot-dot stops at the share root", W, R"(\\server\share\a\..\..)", R"(\\server\share\)"},
      {"repeated separator after the share", W, R"(\\server\share\\a)", R"(\\server\share\a)"},
      {"no share after a doubled separator", W, R"(\\server\\share)", R"(\server\share)"},
      {"server without share is no volume", W, R"(\\server)", R"(\server)"},
      // Rooted and relative paths without a volume.
      {"rooted", W, R"(\a\)", R"(\a)"},
      {"root", W, R"(\)", R"(\)"},
      {"dot-dot at the root", W, R"(\..)", R"(\)"},
      {"relative", W, "a/b/", R"(a\b)"},
      {"relative repeated separators", W, R"(a\\b)", R"(a\b)"},
      {"dot", W, ".", "."},
      {"leading dot", W, R"(.\x)", "x"},
      {"dots only", W, R"(./x/.)", "x"},
      {"to nothing", W, R"(a\..)", "."},
      {"above the start", W, R"(a\..\..)", ".."},
      {"leading dot-dots kept", W, R"(..\..\a)", R"(..\..\a)"},
      {"dot-dot after dot-dot", W, R"(a\..\..\b\..)", ".."},
      {"empty", W, "", "."},
      {"three dots is a name", W, R"(...\x)", R"(...\x)"},
      {"names starting with dots", W, R"(.a\..b)", R"(.a\..b)"},
      {"relative never becomes a drive", W, R"(a\..\c:)", R"(.\c:)"},
      {"relative never becomes a drive-relative path", W, R"(a\..\c:x\y)", R"(.\c:x\y)"},
      {"colon later in a name", W, R"(ab:c\.)", "ab:c"},
      // POSIX.
      {"posix root", P, "/", "/"},
      {"posix doubled root", P, "//", "/"},
      {"posix repeated separators", P, "///a//b/", "/a/b"},
      {"posix dot-dot stops at the root", P, "/a/../..", "/"},
      {"posix dot-dot at the root", P, "/..", "/"},
      {"posix above the start", P, "a/../..", ".."},
      {"posix leading dot", P, "./x", "x"},
      {"posix trailing slashes", P, "x//", "x"},
      {"posix mixed", P, "../a/./b/..", "../a"},
      {"posix empty", P, "", "."},
      {"posix backslash is a name byte", P, R"(a\b)", R"(a\b)"},
      {"posix has no drives", P, "C:/x/", "C:/x"},
      {"posix keeps a colon element", P, "a/../c:", "c:"},
  };
  for (const OneArg& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paths::clean(c.style, c.in), c.want);
  }
}

TEST(PathsTest, Parent) {
  const std::vector<OneArg> cases = {
      {"under a drive root", W, R"(C:\a)", R"(C:\)"},
      {"deeper", W, R"(C:\a\b)", R"(C:\a)"},
      {"of a drive root", W, R"(C:\)", R"(C:\)"},
      {"with slashes", W, "C:/a/b", R"(C:\a)"},
      {"under a share root", W, R"(\\server\share\a)", R"(\\server\share\)"},
      {"deeper in a share", W, R"(\\server\share\a\b)", R"(\\server\share\a)"},
      {"of a share", W, R"(\\server\share)", R"(\\server\share)"},
      {"of a share root", W, R"(\\server\share\)", R"(\\server\share\)"},
      {"share with slashes", W, "//server/share/a", R"(\\server\share\)"},
      {"final separator: the folder itself", W, R"(C:\a\b\)", R"(C:\a\b)"},
      {"relative name", W, "a", "."},
      {"drive-relative name", W, "C:a", "C:."},
      {"rooted name", W, R"(\a)", R"(\)"},
      {"uncleaned input", W, R"(C:\a\.\b\\c)", R"(C:\a\b)"},
      {"posix under the root", P, "/a", "/"},
      {"posix deeper", P, "/a/b", "/a"},
      {"posix root", P, "/", "/"},
      {"posix relative", P, "a", "."},
      {"posix relative deeper", P, "a/b", "a"},
  };
  for (const OneArg& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paths::parent(c.style, c.in), c.want);
  }
}

struct JoinCase {
  const char* name;
  PathStyle style;
  std::string dir, item, want;
};

// The joined path is cleaned, so a dot-dot in the name can climb out of the folder: C:\a with ..\b
// gives C:\b. A bare drive gets no separator, because C:\a would name the drive's root instead of
// its current directory. Two empty parts give an empty string, although cleaning an empty string
// gives a dot. A root joined to a rooted name must not begin with two separators, which would read
// as a share.
TEST(PathsTest, Join) {
  const std::vector<JoinCase> cases = {
      {"after a drive root, no doubled separator", W, R"(C:\)", "a.txt", R"(C:\a.txt)"},
      {"deeper", W, R"(C:\Users\me\Documents)", "a.txt", R"(C:\Users\me\Documents\a.txt)"},
      {"after a share root", W, R"(\\server\share\)", "a.txt", R"(\\server\share\a.txt)"},
      {"after a share without separator", W, R"(\\server\share)", "a.txt", R"(\\server\share\a.txt)"},
      {"non-ASCII name", W, R"(C:\a)", "数据.txt", "C:\\a\\数据.txt"},
      {"relative parts", W, "a", "b", R"(a\b)"},
      {"name with dot-dot", W, R"(C:\a)", R"(..\b)", R"(C:\b)"},
      {"bare drive stays drive-relative", W, "C:", "a", "C:a"},
      {"no share made from a root and a rooted name", W, R"(\)", R"(\server\share)", R"(\server\share)"},
      {"no share made with slashes either", W, "/", "//server/share", R"(\server\share)"},
      {"empty dir", W, "", "a/b", R"(a\b)"},
      {"empty name", W, R"(C:\a\)", "", R"(C:\a)"},
      {"both empty", W, "", "", ""},
      {"posix after the root", P, "/", "a.txt", "/a.txt"},
      {"posix deeper", P, "/home/me", "a", "/home/me/a"},
      {"posix rooted name", P, "/", "/x", "/x"},
      {"posix name with dot-dot", P, "a", "..", "."},
      {"posix colon is a name byte", P, "a:", "b", "a:/b"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paths::join(c.style, c.dir, c.item), c.want);
  }
}

// The paths a join makes for display are recognised as clean, so they skip
// the cleaning; anything cleaning would change is not (that no such path is
// taken for clean is checked over all short paths below).
TEST(PathsTest, IsCleanKnowsTheUsualFullPaths) {
  struct Case {
    PathStyle style;
    const char* path;
    bool clean;
  };
  // "C:" and the empty string are not clean because cleaning rewrites them to "C:." and ".".
  const Case cases[] = {
      {W, R"(C:\Users\me\a.txt)", true},
      {W, R"(C:\)", true},
      {W, R"(\\server\share)", true},
      {W, R"(\\server\share\a)", true},
      {W, "C:a", true},
      {W, "C:\\数据\\文件.txt", true},
      {P, "/", true},
      {P, "/home/me/a", true},
      {P, "a", true},
      {W, R"(C:\a/b)", false},
      {W, "C:", false},
      {W, R"(C:\a\)", false},
      {P, "", false},
      {P, "/a//b", false},
      {P, "/a/", false},
      {P, "/a/./b", false},
      {P, "/a/../b", false},
      {P, "//a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(paths::isClean(c.style, c.path), c.clean);
  }
}

TEST(PathsTest, IsRootAndBaseName) {
  struct Case {
    const char* name;
    PathStyle style;
    std::string path;
    bool root;
    std::string base;
  };
  const std::vector<Case> cases = {
      {"drive root", W, R"(C:\)", true, ""},
      {"drive root with a slash", W, "C:/", true, ""},
      {"bare drive", W, "C:", false, ""},
      {"drive-relative", W, "C:a", false, "a"},
      {"under a drive", W, R"(C:\a\b)", false, "b"},
      {"share root", W, R"(\\server\share\)", true, ""},
      {"share", W, R"(\\server\share)", true, ""},
      {"under a share", W, R"(\\server\share\x)", false, "x"},
      {"final separator", W, R"(a\b\)", false, "b"},
      {"slashes", W, "C:/a/b", false, "b"},
      {"relative", W, "a", false, "a"},
      {"empty", W, "", false, ""},
      {"posix root", P, "/", true, ""},
      {"posix deeper", P, "/a/b", false, "b"},
      {"posix relative", P, "a", false, "a"},
      {"posix has no drive root", P, R"(C:\)", false, R"(C:\)"},
      {"posix backslash is a name byte", P, R"(/a\b)", false, R"(a\b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paths::isRoot(c.style, c.path), c.root);
    EXPECT_EQ(paths::baseName(c.style, c.path), c.base);
  }
}

// Every short path over the bytes that matter to the rules: cleaning is
// idempotent, never adds or removes a volume, and parent() and join() hand
// back clean paths.
TEST(PathsTest, RulesHoldForAllShortPaths) {
  // Five bytes up to length six make 19531 strings for each style. Another byte or a greater
  // length multiplies that.
  const std::string alphabet = "a:\\/.";  // "a" doubles as a drive letter
  const int maxLen = 6;                   // long enough for "\\a\a\." and ".\a:\a"
  for (PathStyle style : {W, P}) {
    SCOPED_TRACE(style == W ? "windows" : "posix");
    // Holds all strings of the current length, starting with the empty one, so empty input is
    // covered too.
    std::vector<std::string> level = {""};
    for (int len = 0; len <= maxLen; ++len) {
      std::vector<std::string> next;
      for (const std::string& s : level) {
        const std::string c = paths::clean(style, s);
        ASSERT_EQ(paths::clean(style, c), c) << "input " << s;
        // Checked one way only. A clean path that isClean does not recognise merely costs a
        // cleaning, but an unclean one taken for clean would skip it and stay wrong.
        if (paths::isClean(style, s)) {
          ASSERT_EQ(c, s) << "taken for clean";
        }
        // Dropping the leading dot of .\a: would leave a:, raising the volume length from 0 to 2;
        // this catches such a change of meaning.
        ASSERT_EQ(paths::volumeLength(style, c), paths::volumeLength(style, s)) << "input " << s;
        // Under POSIX rules the slash is the separator itself, so the check applies to Windows
        // alone.
        if (style == W) {
          ASSERT_EQ(c.find('/'), std::string::npos) << "input " << s;
        }
        const std::string p = paths::parent(style, s);
        ASSERT_EQ(paths::clean(style, p), p) << "input " << s;
        // The folder passed is the cleaned one, so the volume comparison below concerns joining
        // only. The name x has no separator, dot or colon and cannot bring a volume of its own.
        const std::string j = paths::join(style, c, "x");
        ASSERT_EQ(paths::clean(style, j), j) << "input " << s;
        ASSERT_EQ(paths::volumeLength(style, j), paths::volumeLength(style, c)) << "input " << s;
        // Strings built in the last round would never be tested, and there would be 78125 of them.
        if (len < maxLen)
          for (char ch : alphabet) next.push_back(s + ch);
      }
      level = std::move(next);
    }
  }
}

// Splitting a clean path below a root and joining the parts again gives the
// path back; this is how full paths are rebuilt from the index.
TEST(PathsTest, JoinOfParentAndBaseNameGivesThePathBack) {
  // Each path is already clean and lies below a root, as the round trip requires: an unclean path
  // would come back cleaned, not as it was written.
  const std::vector<std::pair<PathStyle, std::string>> cases = {
      {W, R"(C:\a)"},
      {W, R"(C:\a\b\c.txt)"},
      {W, R"(\\server\share\a)"},
      {W, R"(\\server\share\a\b)"},
      {W, "C:\\数据\\文件.txt"},
      {P, "/a"},
      {P, "/a/b/c.txt"},
  };
  for (const auto& [style, path] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(paths::join(style, paths::parent(style, path), paths::baseName(style, path)), path);
  }
}

}  // namespace
}  // namespace skimdex
