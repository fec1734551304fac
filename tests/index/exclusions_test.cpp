/*
 * Checks exclusion rules from their text up to a running index. Rule strings are parsed first,
 * then asked about single items and configured folders, then given to a scan of an in-memory tree,
 * and at last to a live index that is fed change hints. The live tests take a fresh scan under the
 * same rules as the right answer, so they rest on the scan tests before them. Rules are set on the
 * live index ahead of the batch that must obey them.
 */
#include "index/exclusions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "index/live_index.h"
#include "index/scanner.h"
#include "support/fake_watcher.h"
#include "support/index_records.h"
#include "support/mem_fs.h"

namespace skimdex {
namespace {

using test::FakeWatcher;
using test::MemFs;
using test::records;

constexpr auto win = PathStyle::windows;
constexpr auto posix = PathStyle::posix;

// ---------------------------------------------------------------------------
// Rules

TEST(ExclusionRuleTest, ParsedOrRefused) {
  using Kind = ExclusionRule::Kind;
  // For a refused rule the kind is not compared, so its value in those rows carries no meaning.
  struct Case {
    PathStyle style;
    std::string rule;
    bool ok;
    Kind kind;
    std::string text;  // the parsed text, or part of the error
  };
  // Patterns come back in lower case, while folder rules keep their case and are only tidied.
  // "/home/me/./a/../build" drops the ".", lets ".." cancel "a" and gives "/home/me/build"; a
  // trailing separator goes too, except where the path is the root itself.
  const std::vector<Case> cases = {
      {posix, "node_modules", true, Kind::pattern, "node_modules"},
      {posix, "Node_Modules", true, Kind::pattern, "node_modules"},
      {posix, "*.TMP", true, Kind::pattern, "*.tmp"},
      {posix, "ÄRCHIV?", true, Kind::pattern, "ärchiv?"},
      {posix, "/home/me/build/", true, Kind::folder, "/home/me/build"},
      {posix, "/home/me/./a/../build", true, Kind::folder, "/home/me/build"},
      {posix, "/", true, Kind::folder, "/"},
      {win, "C:/Users/me/build", true, Kind::folder, R"(C:\Users\me\build)"},
      {win, R"(\\server\share\x\)", true, Kind::folder, R"(\\server\share\x)"},
      {win, "a\\b", false, Kind::folder, "absolute"},
      {win, "C:build\\x", false, Kind::folder, "absolute"},
      {win, "\\build", false, Kind::folder, "absolute"},
      {posix, "build/out", false, Kind::folder, "absolute"},
      // A backslash is a name character on POSIX, a separator on Windows.
      {posix, "a\\b", true, Kind::pattern, "a\\b"},
      {posix, "/home/*/node_modules", false, Kind::folder, "* and ?"},
      {win, R"(C:\a?)", false, Kind::folder, "* and ?"},
      {posix, "", false, Kind::pattern, "empty"},
      {posix, "  \t", false, Kind::pattern, "empty"},
      {posix, ".", false, Kind::pattern, "not the name"},
      {win, "..", false, Kind::pattern, "not the name"},
      {posix, std::string("a\0b", 3), false, Kind::pattern, "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    auto got = parseExclusionRule(c.style, c.rule);
    // This has to stop the case on a mismatch, because the lines below read the value or the error
    // according to c.ok, and only one of them is there.
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? got->text : got.error().text);
    if (c.ok) {
      EXPECT_EQ(got->kind, c.kind);
      EXPECT_EQ(got->text, c.text);
    } else {
      EXPECT_NE(got.error().text.find(c.text), std::string::npos) << got.error().text;
      // The quoted text is built as a std::string, so the rule with a NUL inside is searched for
      // with its full three bytes and not cut at the NUL.
      EXPECT_NE(got.error().text.find("\"" + c.rule + "\""), std::string::npos) << "the rule is quoted";
    }
  }
}

TEST(ExclusionsTest, ItemsMatchedByNameOrPath) {
  struct Case {
    PathStyle style;
    std::vector<std::string> rules;
    std::string folder, name;
    bool excluded;
  };
  // Names and patterns are compared in lower case and the whole name must match. "a*b*c" takes
  // "aXbYbZc", whose last c ends the name, but not "aXbYc_", where "_" is left over. Lower-casing
  // is not full case folding: "STRASSE" becomes "strasse", which still differs from "straße".
  const std::vector<Case> cases = {
      {posix, {}, "/a", "node_modules", false},
      {posix, {"node_modules"}, "/a/b", "node_modules", true},
      {posix, {"node_modules"}, "/a/b", "NODE_MODULES", true},
      {posix, {"node_modules"}, "/a/b", "node_modules2", false},
      {posix, {"node_modules"}, "/a/b", "my_node_modules", false},
      {posix, {".git"}, "/a", ".git", true},
      {posix, {".git"}, "/a", ".github", false},
      {posix, {"*.tmp"}, "/a", "x.TMP", true},
      {posix, {"*.tmp"}, "/a", ".tmp", true},
      {posix, {"*.tmp"}, "/a", "x.tmp.bak", false},
      {posix, {"~*"}, "/a", "~$report.docx", true},
      {posix, {"*cache*"}, "/a", "PipCache-1", true},
      {posix, {"a*b*c"}, "/a", "aXbYbZc", true},
      {posix, {"a*b*c"}, "/a", "aXbYc_", false},
      {posix, {"build?"}, "/a", "build1", true},
      {posix, {"build?"}, "/a", "build", false},
      {posix, {"build?"}, "/a", "build12", false},
      // ? is one character, not one byte.
      {posix, {"??.txt"}, "/a", "文档.txt", true},
      {posix, {"?.txt"}, "/a", "文档.txt", false},
      {posix, {"文档*"}, "/a", "文档2024", true},
      {posix, {"Straße"}, "/a", "STRASSE", false},
      {posix, {"ÉTÉ"}, "/a", "été", true},
      {posix, {"*"}, "/a", "anything", true},
      // Each compiled shape against its edges: "*x", "x*", "*x*" and the rest.
      {posix, {"*cache*"}, "/a", "cache", true},
      {posix, {"*cache*"}, "/a", "cach", false},
      {posix, {"tmp*"}, "/a", "TMP", true},
      {posix, {"tmp*"}, "/a", "atmp", false},
      {posix, {"*.*"}, "/a", "a.b", true},
      {posix, {"*.*"}, "/a", "ab", false},
      {posix, {"**"}, "/a", "x", true},
      // Folder rules exclude the item at exactly that path.
      {posix, {"/home/me/build"}, "/home/me", "build", true},
      {posix, {"/home/me/build"}, "/home/me", "Build", false},
      {posix, {"/home/me/build"}, "/home/other", "build", false},
      {posix, {"/home/me/build"}, "/home/me/build", "x", false},  // below: never listed, see the scan
      {posix, {"/x"}, "/", "x", true},
      {win, {R"(C:\Users\me\Build)"}, R"(C:\Users\me)", "build", true},
      {win, {R"(c:\users\ME\build)"}, R"(C:\Users\me)", "BUILD", true},
      {win, {R"(C:\x)"}, R"(C:\)", "x", true},
      {win, {R"(\\srv\share\x)"}, R"(\\srv\share\)", "X", true},
      {win, {R"(C:\Users\me\build)"}, R"(D:\Users\me)", "build", false},
      // Invalid rules exclude nothing; the valid ones beside them still work.
      {posix, {"", "rel/path", "keep"}, "/a", "keep", true},
      {posix, {"", "rel/path", "keep"}, "/a", "path", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " | " + c.name);
    // No list for refused rules is passed here, so the bad ones are dropped without a report. That
    // is why "rel/path" does not exclude an item named "path".
    const Exclusions ex(c.style, c.rules);
    EXPECT_EQ(ex.excludes(c.folder, c.name), c.excluded);
  }
}

TEST(ExclusionsTest, ConfiguredFolderUnderAFolderRule) {
  struct Case {
    PathStyle style;
    std::string rule, root;
    bool excluded;
  };
  // A configured folder is covered when it is the rule's folder or lies below it, and the match
  // must end at a separator: "/home/me/build2" starts with the same bytes as "/home/me/build" but
  // is a different folder. A rule on a root covers what is below it, although the root's text
  // already ends in a separator.
  const std::vector<Case> cases = {
      {posix, "/home/me/build", "/home/me/build", true},
      {posix, "/home/me/build", "/home/me/build/out/", true},
      {posix, "/home/me/build", "/home/me/build2", false},
      {posix, "/home/me/build", "/home/me", false},
      {posix, "/", "/home", true},
      // Name patterns never apply to the folder the user named.
      {posix, "build", "/home/me/build", false},
      {win, R"(C:\Build)", R"(c:\build\x)", true},
      {win, R"(C:\)", R"(C:\Users)", true},
      {win, R"(C:\Build)", R"(C:\Builder)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule + " | " + c.root);
    EXPECT_EQ(Exclusions(c.style, {c.rule}).excludesRoot(c.root), c.excluded);
  }
}

TEST(ExclusionsTest, RefusedRulesAreReportedAndRepeatsKeptOnce) {
  std::vector<Error> refused;
  // Six rules go in: "" and "b/c" are refused in that order, "A" repeats "a" once lower-cased, and
  // "/x/" repeats "/x" once its trailing slash is gone, which leaves two.
  const Exclusions ex(posix, {"a", "", "A", "/x/", "/x", "b/c"}, &refused);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_NE(refused[0].text.find("empty"), std::string::npos);
  EXPECT_NE(refused[1].text.find("\"b/c\""), std::string::npos);
  EXPECT_EQ(ex.rules().size(), 2u) << "a and A are one rule, as are /x/ and /x";
  // Equality looks at the rules as parsed, not as typed, and at the path style as well, so the
  // same two strings under Windows rules compare unequal.
  EXPECT_EQ(ex, Exclusions(posix, {"a", "/x"}));
  EXPECT_FALSE(ex == Exclusions(win, {"a", "/x"}));
}

// ---------------------------------------------------------------------------
// Scanning with rules

std::vector<std::string> scannedPaths(MemFs& fs, const std::vector<std::string>& roots, const Exclusions& ex) {
  std::vector<std::string> out;
  // The order of the records is kept and the test compares whole vectors, so the expected lists
  // below must be written in that order, with "app/Build" ahead of "app/node_modules".
  for (const auto& r : records(scanFolders(fs, roots, {}, ex), fs.style())) out.push_back(r.path);
  return out;
}

TEST(ExclusionScanTest, ExcludedItemsAreNeitherRecordedNorListed) {
  struct Case {
    const char* name;
    PathStyle style;
    std::vector<std::string> rules;
    // Configured folders are relative like the expected paths, and an empty string stands for the
    // top of the tree.
    std::vector<std::string> roots;
    std::vector<std::string> want;  // recorded paths, relative, with '/'
  };
  // The tree: app/{node_modules/{lib/x.js}, src/{a.tmp, main.c, .git/HEAD}, Build/out.o}, notes.txt
  const std::vector<Case> cases = {
      {"no rules",
       posix,
       {},
       {""},
       {"app", "app/Build", "app/Build/out.o", "app/node_modules", "app/node_modules/lib", "app/node_modules/lib/x.js",
        "app/src", "app/src/.git", "app/src/.git/HEAD", "app/src/a.tmp", "app/src/main.c", "notes.txt"}},
      {"names and a pattern at any depth",
       posix,
       {"node_modules", ".GIT", "*.tmp"},
       {""},
       {"app", "app/Build", "app/Build/out.o", "app/src", "app/src/main.c", "notes.txt"}},
      {"a folder rule takes the subtree",
       posix,
       {"/r/app/Build"},
       {""},
       {"app", "app/node_modules", "app/node_modules/lib", "app/node_modules/lib/x.js", "app/src", "app/src/.git",
        "app/src/.git/HEAD", "app/src/a.tmp", "app/src/main.c", "notes.txt"}},
      {"a folder rule compares bytes on POSIX", posix, {"/r/app/build"}, {"app/Build"}, {"app/Build/out.o"}},
      {"a configured folder under a folder rule gives nothing", posix, {"/r/app"}, {"app/src", ""}, {"notes.txt"}},
      {"patterns do not apply to a configured folder",
       posix,
       {"src", "*.c"},
       {"app/src"},
       {"app/src/.git", "app/src/.git/HEAD", "app/src/a.tmp"}},
      {"windows: a folder rule in another case",
       win,
       {R"(c:\R\APP\build)", "NODE_MODULES"},
       {""},
       {"app", "app/src", "app/src/.git", "app/src/.git/HEAD", "app/src/a.tmp", "app/src/main.c", "notes.txt"}},
      {"windows: a rule on the volume root", win, {R"(C:\)"}, {"", "app"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file system for each case keeps the recorded list calls to this case's scan alone.
    MemFs fs(c.style);
    const std::string r = c.style == win ? R"(C:\R)" : "/r";
    // Makes an absolute path in the case's style: "app/src" becomes "/r/app/src" or
    // "C:\R\app\src". An empty path gives the top folder itself, without a separator added at its
    // end.
    auto p = [&](std::string rel) {
      if (c.style == win) std::replace(rel.begin(), rel.end(), '/', '\\');
      return rel.empty() ? r : paths::join(c.style, r, rel);
    };
    // Only files are added; the folders that the first case expects, such as "app/src/.git", come
    // from the paths of the files in them.
    for (const char* f : {"app/node_modules/lib/x.js", "app/src/a.tmp", "app/src/main.c", "app/src/.git/HEAD",
                          "app/Build/out.o", "notes.txt"})
      fs.addFile(p(f), 1, 1'700'000'000);
    std::vector<std::string> roots;
    for (const auto& root : c.roots) roots.push_back(p(root));
    const Exclusions ex(c.style, c.rules);
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(p(w));
    EXPECT_EQ(scannedPaths(fs, roots, ex), want);
    // What is excluded was never listed, so never watched either.
    const std::vector<std::string> listed = fs.listCalls();
    for (const std::string& folder : listed) {
      // Asking about the listed folder as if it were configured also finds folder rules that cover
      // one of its ancestors, which excludes() would miss, as it looks at the item alone.
      EXPECT_FALSE(ex.excludesRoot(folder)) << folder;
      // Configured folders are exempt from this check, since patterns do not apply to them: with
      // the rule "src" and the folder "app/src" configured, listing "app/src" is right although
      // its name matches.
      EXPECT_FALSE(ex.excludes(paths::parent(c.style, folder), paths::baseName(c.style, folder)) &&
                   std::find(roots.begin(), roots.end(), folder) == roots.end())
          << folder;
    }
  }
}

// ---------------------------------------------------------------------------
// The live index with rules

struct RuleTree {
  // A small work tree in which the three rules() each hide something: the node_modules subtree,
  // scratch.tmp and the out folder with app.bin. What stays is app, main.c, docs and readme.md.
  // The folders start with one old time, so the later time set by touched() is a real change.
  explicit RuleTree(PathStyle s) : style(s), fs(s), root(s == win ? R"(C:\Work)" : "/home/me/work") {
    fs.addFile(p("app/main.c"), 10, 1'700'000'001);
    fs.addFile(p("app/node_modules/lib/index.js"), 20, 1'700'000'002);
    fs.addFile(p("app/out/app.bin"), 30, 1'700'000'003);
    fs.addFile(p("app/scratch.tmp"), 40, 1'700'000'004);
    fs.addFile(p("docs/readme.md"), 50, 1'700'000'005);
    for (const char* f : {"app", "app/node_modules", "app/node_modules/lib", "app/out", "docs"})
      fs.addFolder(p(f), 1'700'000'100);
  }
  std::string p(std::string rel) const {
    if (style == win) std::replace(rel.begin(), rel.end(), '/', '\\');
    return rel.empty() ? root : paths::join(style, root, rel);
  }
  // The hints for a change of names in folder `rel` (its time changed too).
  void touched(ChangeSet& c, const std::string& rel) {
    // The parent is marked as well because the folder's own entry, with its new time, is part of
    // the parent's listing. For an empty `rel` that parent lies outside the configured folder, so
    // the index must cope with such a hint.
    fs.addFolder(p(rel), 1'800'000'000);
    c.changed(p(rel));
    c.changed(paths::parent(style, p(rel)));
  }
  void rename(ChangeSet& c, const std::string& from, const std::string& to, bool folder) {
    // A failed assertion leaves only this helper, not the calling test; the change then goes on
    // without hints for this rename.
    ASSERT_TRUE(fs.rename(p(from), p(to)).ok());
    // Both the folder that lost the name and the one that gained it are touched. Renaming "docs"
    // to "app/out" touches the top folder and "app"; a rename within one folder touches it twice,
    // which must do no harm.
    for (const std::string& rel : {from, to}) {
      const size_t slash = rel.rfind('/');
      touched(c, slash == std::string::npos ? "" : rel.substr(0, slash));
    }
    // Only a folder has a subtree that moves along; a renamed file is described by the marks on
    // its parent folders alone.
    if (folder) c.moved(p(from), p(to));
  }
  // The out folder is given as an absolute path, which makes it a folder rule; the other two have
  // no separator and are name patterns.
  Exclusions rules() const { return Exclusions(style, {"node_modules", "*.tmp", p("app/out")}); }

  PathStyle style;
  MemFs fs;
  std::string root;
};

TEST(ExclusionLiveTest, LiveIndexEqualsAFreshScanWithTheRules) {
  struct Case {
    const char* name;
    std::function<void(RuleTree&, ChangeSet&)> change;
  };
  const std::vector<Case> cases = {
      {"file added inside an excluded folder",
       [](RuleTree& t, ChangeSet& c) {
         // The hints name a folder that the index holds no record of, as it sits below an excluded
         // one. They must not pull it in.
         t.fs.addFile(t.p("app/node_modules/lib/new.js"), 1, 1'800'000'000);
         t.touched(c, "app/node_modules/lib");
       }},
      {"file added inside a folder rule's folder",
       [](RuleTree& t, ChangeSet& c) {
         t.fs.addFile(t.p("app/out/new.o"), 1, 1'800'000'000);
         t.touched(c, "app/out");
       }},
      {"excluded file created beside kept ones",
       [](RuleTree& t, ChangeSet& c) {
         // The upper-case ending shows that the pattern is applied without regard to case in the
         // live path too: draft.md must appear and draft.TMP must not.
         t.fs.addFile(t.p("docs/draft.TMP"), 1, 1'800'000'000);
         t.fs.addFile(t.p("docs/draft.md"), 1, 1'800'000'000);
         t.touched(c, "docs");
       }},
      {"kept folder renamed to an excluded name",
       [](RuleTree& t, ChangeSet& c) { t.rename(c, "docs", "node_modules", true); }},
      {"excluded folder renamed to a kept name",
       [](RuleTree& t, ChangeSet& c) { t.rename(c, "app/node_modules", "app/vendor", true); }},
      {"folder rule's folder renamed away and back in",
       [](RuleTree& t, ChangeSet& c) {
         // After the first step app.bin has a kept path, app/out2, but the index has no record of
         // it to carry over, so it must be read anew. The second step puts docs where the folder
         // rule applies, so readme.md must disappear.
         t.rename(c, "app/out", "app/out2", true);
         t.rename(c, "docs", "app/out", true);
       }},
      {"new tree holding excluded names",
       [](RuleTree& t, ChangeSet& c) {
         // The new folder and keep.txt must come in, while a.tmp and the node_modules subtree
         // beside them stay out, so the rules have to be applied at every level of a tree read for
         // the first time.
         t.fs.addFile(t.p("new/node_modules/x/y.js"), 1, 1'800'000'000);
         t.fs.addFile(t.p("new/a.tmp"), 1, 1'800'000'000);
         t.fs.addFile(t.p("new/keep.txt"), 1, 1'800'000'000);
         t.touched(c, "");
         c.appeared(t.p("new"));
       }},
      {"excluded file renamed to a kept name",
       [](RuleTree& t, ChangeSet& c) { t.rename(c, "app/scratch.tmp", "app/scratch.txt", false); }},
  };
  for (PathStyle style : {posix, win}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (style == win ? " (windows)" : " (posix)"));
      RuleTree t(style);
      const Exclusions rules = t.rules();
      FakeWatcher watcher;
      LiveIndex live(t.fs, {t.root}, &watcher);
      // Set before the first batch, so that the initial walk already leaves out the excluded
      // folders and puts no watch on them.
      live.setExclusions(rules);
      live.apply(ChangeSet::everything(style));
      ChangeSet changes(style);
      c.change(t, changes);
      const LiveIndex::Batch b = live.apply(changes);
      // A full walk would give the right records whatever the hints said, so the comparison below
      // tests the handling of hints only while this holds.
      EXPECT_FALSE(b.fullWalk) << "the per-folder path serves it";
      const FileIndex fresh = scanFolders(t.fs, {t.root}, {}, rules);
      EXPECT_EQ(records(live.index(), style), records(fresh, style));
      for (const std::string& w : watcher.watched()) {
        EXPECT_FALSE(rules.excludes(paths::parent(style, w), paths::baseName(style, w))) << "watched: " << w;
        // The check above sees just the watched folder's own name and path. "app/node_modules/lib"
        // would pass it, since "lib" matches no rule, so the whole path is searched here.
        EXPECT_EQ(w.find("node_modules"), std::string::npos) << "watched below an excluded folder: " << w;
      }
    }
  }
}

// A removed rule brings back what it hid, which no recorded listing holds;
// an added one takes items away. Either way the next batch equals a scan.
TEST(ExclusionLiveTest, ChangedRulesAreAppliedByTheNextBatch) {
  for (PathStyle style : {posix, win}) {
    SCOPED_TRACE(style == win ? "windows" : "posix");
    RuleTree t(style);
    LiveIndex live(t.fs, {t.root}, nullptr);
    live.setExclusions(t.rules());
    live.apply(ChangeSet::everything(style));
    // The steps first lift the rules, which must bring back all that was hidden, then hide "app"
    // by a pattern typed in capitals, leaving only docs and its file, then return to the first
    // rules and set them a second time unchanged.
    const std::vector<Exclusions> steps = {Exclusions(), Exclusions(style, {"APP"}), t.rules(), t.rules()};
    for (const Exclusions& rules : steps) {
      live.setExclusions(rules);
      // The batch carries no hints and the files have not changed, so a difference in the index
      // can come only from the rules set just before.
      live.apply(ChangeSet(style));  // an empty batch
      EXPECT_EQ(records(live.index(), style), records(scanFolders(t.fs, {t.root}, {}, rules), style));
    }
  }
}

// A configured folder under a folder rule records nothing, and changes in
// it keep it so.
TEST(ExclusionLiveTest, ExcludedConfiguredFolderStaysEmpty) {
  for (PathStyle style : {posix, win}) {
    SCOPED_TRACE(style == win ? "windows" : "posix");
    RuleTree t(style);
    // The rule names the folder above the configured one, so the configured folder is excluded as
    // something below the rule's folder and not by an exact match.
    const Exclusions rules(style, {paths::parent(style, t.root)});
    LiveIndex live(t.fs, {t.root}, nullptr);
    live.setExclusions(rules);
    live.apply(ChangeSet::everything(style));
    ChangeSet changes(style);
    t.fs.addFile(t.p("docs/new.md"), 1, 1'800'000'000);
    // Together the two calls mark docs, the configured folder and its parent, so hints arrive
    // below, at and above the excluded folder, and none of them may bring in an entry.
    t.touched(changes, "docs");
    t.touched(changes, "");
    live.apply(changes);
    EXPECT_EQ(live.index().entryCount(), 0u);
  }
}

}  // namespace
}  // namespace skimdex
