/*
 * Checks the settings record from its text form to the file on disk. The first tables compare
 * encoded text byte for byte and parse it back; the next feed the parser accepted and rejected
 * JSON. Then come the data folder's location and the default folder list, both worked out from a
 * fake environment and an in-memory file system. The last group loads and saves whole files,
 * injects faults, and looks at what is left behind: the old file, temporaries, open handles and
 * the copy set aside as .bad. Loading builds on the parser and the default folders, so a failure
 * in an early table often explains one further down.
 */
#include "settings/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "support/mem_fs.h"

namespace skimdex {
namespace {

using Folders = std::optional<std::vector<std::string>>;

// Items are C strings and end at their first NUL, so a case with a NUL inside a folder name builds
// its vector with an explicit length instead.
std::vector<std::string> list(std::initializer_list<const char*> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

// The folder list has three states that the tests keep apart: absent (nullopt), present but empty,
// and filled. Absent is written as null and empty as [], and loading a file replaces both with the
// default folders.
Config makeConfig(Folders folders, bool onTop = true) {
  Config c;
  c.Folders = std::move(folders);
  c.AlwaysOnTop = onTop;
  return c;
}

// Makes a failed comparison readable. An absent list prints as "absent" and an empty one as "[]",
// since the two are different records. Variants and Fold show up only when on.
std::string describe(const Config& c) {
  std::string s = "Folders=";
  if (!c.Folders) {
    s += "absent";
  } else {
    s += "[";
    for (const auto& f : *c.Folders) s += "\"" + f + "\" ";
    s += "]";
  }
  s += c.AlwaysOnTop ? " AlwaysOnTop=true" : " AlwaysOnTop=false";
  s += c.Pinyin ? " Pinyin=true" : " Pinyin=false";
  s += " Sort=\"" + c.Sort + "\"";
  s += c.Variants ? " Variants=true" : "";
  s += c.Fold ? " Fold=true" : "";
  s += " Exclusions=[";
  for (const auto& e : c.Exclusions) s += "\"" + e + "\" ";
  s += "] Others=[";
  // The value is raw JSON text and is printed without added quotes; a string member brings its
  // own.
  for (const auto& [name, value] : c.Others) s += "\"" + name + "\": " + value + " ";
  return s + "]";
}

// The record with members another build wrote.
Config withOthers(Config c, std::vector<std::pair<std::string, std::string>> others) {
  // Each value is JSON text as it stood in the file, so a number is "3" and a string would carry
  // its quotes. The record is taken by value, which leaves a shared one such as defaults
  // unchanged.
  c.Others = std::move(others);
  return c;
}

// The record with the optional members set.
Config withOptional(Config c, bool pinyin, std::vector<std::string> exclusions, std::string sort = "") {
  c.Pinyin = pinyin;
  c.Exclusions = std::move(exclusions);
  c.Sort = std::move(sort);
  return c;
}

// ---------------------------------------------------------------------------
// Written form

TEST(ConfigEncode, TwoFoldersAreSevenLinesWithDoubledBackslashes) {
  // Escaping happens twice here: one backslash in the path is two in the file and four in this
  // literal. The text ends at the closing brace, with no line feed after it.
  const std::string expected =
      "{\n"
      "  \"folders\": [\n"
      "    \"C:\\\\Users\\\\me\\\\Desktop\",\n"
      "    \"C:\\\\Users\\\\me\\\\Documents\"\n"
      "  ],\n"
      "  \"alwaysOnTop\": true\n"
      "}";
  EXPECT_EQ(encodeConfig(makeConfig(std::vector<std::string>{R"(C:\Users\me\Desktop)", R"(C:\Users\me\Documents)"})),
            expected);
}

TEST(ConfigEncode, EmptyListIsEmptyArrayAndAbsentListIsNull) {
  // An empty list stays on one line as [], while a filled one puts each item on a line of its own.
  EXPECT_EQ(encodeConfig(makeConfig(std::vector<std::string>{}, false)),
            "{\n  \"folders\": [],\n  \"alwaysOnTop\": false\n}");
  EXPECT_EQ(encodeConfig(makeConfig(std::nullopt, true)), "{\n  \"folders\": null,\n  \"alwaysOnTop\": true\n}");
}

// The two matching switches sit after "pinyin", each only when on, and read
// back; like the other optional members, a wrong type is ignored.
TEST(ConfigEncode, VariantsAndFoldOnlyWhenOn) {
  // Stops right after the value, before any comma or line feed, so each tail decides how the
  // object goes on: ",\n" for another member or "\n}" for the end.
  const std::string head = "{\n  \"folders\": [\n    \"/a\"\n  ],\n  \"alwaysOnTop\": true";
  struct Case {
    const char* name;
    bool pinyin, variants, fold;
    std::string tail;
  };
  const Case cases[] = {
      {"variants alone", false, true, false, ",\n  \"variants\": true\n}"},
      {"fold alone", false, false, true, ",\n  \"fold\": true\n}"},
      {"all three in order", true, true, true, ",\n  \"pinyin\": true,\n  \"variants\": true,\n  \"fold\": true\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = makeConfig(list({"/a"}));
    cfg.Pinyin = c.pinyin;
    cfg.Variants = c.variants;
    cfg.Fold = c.fold;
    const std::string text = encodeConfig(cfg);
    EXPECT_EQ(text, head + c.tail);
    auto back = parseConfig(text);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(*back, cfg) << describe(*back);
  }
  // "VARIANTS" is matched without regard to case. Both "fold" members have the wrong type, a
  // string and then a number, so neither takes effect and the switch keeps its default, off.
  auto read = parseConfig(R"({"folders": ["/a"], "VARIANTS": true, "fold": "yes", "fold": 1})");
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_TRUE(read->Variants);
  EXPECT_FALSE(read->Fold);
}

TEST(ConfigEncode, OptionalMembersFollowAlwaysOnTopOnlyWhenSet) {
  const std::string head = "{\n  \"folders\": [\n    \"/a\"\n  ],\n  \"alwaysOnTop\": false";
  struct Case {
    const char* name;
    bool pinyin;
    std::vector<std::string> exclusions;
    std::string tail;  // after "alwaysOnTop": false
    // Has a default so that the cases without a sort can leave it out; it stands last because
    // aggregate values are given in order.
    std::string sort = "";
  };
  // The order in the text is fixed: pinyin, exclusions, sort. A member at its default is not
  // written at all, so a record that uses none of them has just the two members folders and
  // alwaysOnTop.
  const std::vector<Case> cases = {
      {"defaults write the old form", false, {}, "\n}"},
      {"pinyin alone", true, {}, ",\n  \"pinyin\": true\n}"},
      {"exclusions alone", false, {"node_modules"}, ",\n  \"exclusions\": [\n    \"node_modules\"\n  ]\n}"},
      {"both, pinyin first",
       true,
       {"*.tmp", "C:\\x"},
       ",\n  \"pinyin\": true,\n  \"exclusions\": [\n    \"*.tmp\",\n    \"C:\\\\x\"\n  ]\n}"},
      {"escaped like folders", false, {"a\"<b>"}, ",\n  \"exclusions\": [\n    \"a\\\"\\u003cb\\u003e\"\n  ]\n}"},
      {"a sort, after the others",
       true,
       {"x"},
       ",\n  \"pinyin\": true,\n  \"exclusions\": [\n    \"x\"\n  ],\n  \"sort\": \"date reversed\"\n}",
       "date reversed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Config cfg = withOptional(makeConfig(list({"/a"}), false), c.pinyin, c.exclusions, c.sort);
    const std::string text = encodeConfig(cfg);
    EXPECT_EQ(text, head + c.tail);
    auto back = parseConfig(text);
    ASSERT_TRUE(back.ok()) << back.error().text;
    // Reading back gives the defaults for whatever was not written, so equality shows that leaving
    // a member out loses nothing.
    EXPECT_EQ(*back, cfg) << describe(*back);
  }
}

// The window's place and the global key: written after the other optional
// members, only when set; read back whole or, when malformed, not at all.
TEST(ConfigEncode, WindowAndHotkeyAreWrittenOnlyWhenSet) {
  const std::string head = "{\n  \"folders\": [],\n  \"alwaysOnTop\": true";
  struct Case {
    const char* name;
    std::optional<WindowPlace> window;
    // Absent and empty differ: nullopt writes no member at all, while an empty string is written
    // as "hotkey": "" and reads back as a present, empty value.
    std::optional<std::string> hotkey;
    std::string tail;
  };
  // A place is four whole numbers on one line, unlike the folder list with its line for each item.
  // The first two may be negative, as in -1200, 40, 900, 640.
  const std::vector<Case> cases = {
      {"neither: the old form", std::nullopt, std::nullopt, "\n}"},
      {"the place", WindowPlace{-1200, 40, 900, 640}, std::nullopt, ",\n  \"window\": [-1200, 40, 900, 640]\n}"},
      {"a key", std::nullopt, "Ctrl+Shift+F", ",\n  \"hotkey\": \"Ctrl+Shift+F\"\n}"},
      {"no key at all", std::nullopt, "", ",\n  \"hotkey\": \"\"\n}"},
      {"both, the place first", WindowPlace{0, 0, 1, 1}, "Win+F1",
       ",\n  \"window\": [0, 0, 1, 1],\n  \"hotkey\": \"Win+F1\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = makeConfig(list({}));
    cfg.Window = c.window;
    cfg.Hotkey = c.hotkey;
    const std::string text = encodeConfig(cfg);
    EXPECT_EQ(text, head + c.tail);
    auto back = parseConfig(text);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(*back, cfg);
  }
}

// A place counts only as exactly four plain integers with a positive width and height and a
// position within bounds. The form matters as well as the value: 1e2 is a hundred but is refused
// for its exponent. A value that does not fit leaves the member as it was, so after [1, 2, 3, 4] a
// later null changes nothing, and a hotkey "A" outlives a later 5.
TEST(ConfigParse, AMalformedWindowOrHotkeyIsIgnored) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<WindowPlace> window;
    std::optional<std::string> hotkey;
  };
  const std::vector<Case> cases = {
      {"well formed", R"({"window": [10, 20, 800, 560], "hotkey": "Alt+F2"})", WindowPlace{10, 20, 800, 560}, "Alt+F2"},
      {"names fold", R"({"WINDOW": [1, 2, 3, 4], "HotKey": "Alt+F2"})", WindowPlace{1, 2, 3, 4}, "Alt+F2"},
      {"three numbers", R"({"window": [10, 20, 800]})", std::nullopt, std::nullopt},
      {"five numbers", R"({"window": [10, 20, 800, 560, 1]})", std::nullopt, std::nullopt},
      {"a fraction", R"({"window": [10.5, 20, 800, 560]})", std::nullopt, std::nullopt},
      {"an exponent", R"({"window": [1e2, 20, 800, 560]})", std::nullopt, std::nullopt},
      {"a string inside", R"({"window": ["10", 20, 800, 560]})", std::nullopt, std::nullopt},
      {"no size", R"({"window": [10, 20, 0, 560]})", std::nullopt, std::nullopt},
      {"a negative size", R"({"window": [10, 20, 800, -5]})", std::nullopt, std::nullopt},
      {"far off any desktop", R"({"window": [10, 2000000, 800, 560]})", std::nullopt, std::nullopt},
      {"beyond 64 bits", R"({"window": [99999999999999999999, 20, 800, 560]})", std::nullopt, std::nullopt},
      {"an object", R"({"window": {"x": 1}, "hotkey": ["Alt+F2"]})", std::nullopt, std::nullopt},
      {"null keeps an earlier value", R"({"window": [1, 2, 3, 4], "window": null, "hotkey": "A", "hotkey": 5})",
       WindowPlace{1, 2, 3, 4}, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseConfig(c.text);
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got->Window, c.window);
    EXPECT_EQ(got->Hotkey, c.hotkey);
    // Window and hotkey are known names, so a value that was ignored must not turn up among the
    // members kept for another build, or the next save would write it out again.
    EXPECT_TRUE(got->Others.empty());
  }
  // Only a wrong value is forgiven. The comma before the closing bracket breaks the JSON itself,
  // and that fails the whole read.
  EXPECT_FALSE(parseConfig(R"({"window": [1, 2, 3,]})").ok()) << "a syntax error is still one";
}

struct EscapeCase {
  const char* name;
  std::string folder;
  std::string written;  // between the quotes
};

TEST(ConfigEncode, StringsAreEscapedAndReadBack) {
  const std::vector<EscapeCase> cases = {
      {"quote and backslash", R"(a"b\c)", R"(a\"b\\c)"},
      {"short escapes", "\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {"other control bytes", std::string("\x00\x01\x1f", 3), R"(\u0000\u0001\u001f)"},
      {"vertical tab in lowercase hex", "\x0b", R"(\u000b)"},
      {"html characters", "Tom & Jerry <1>", R"(Tom \u0026 Jerry \u003c1\u003e)"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      {"chinese stays raw", "D:\\文档", "D:\\\\文档"},
      {"delete and emoji stay raw", "\x7f\xF0\x9F\x98\x80", "\x7f\xF0\x9F\x98\x80"},
      {"stray byte",
       "a\xff"
       "b",
       R"(a\ufffdb)"},
      {"truncated sequence gives one per byte", "\xe4\xb8", R"(\ufffd\ufffd)"},
      {"encoded surrogate is three bad bytes", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"overlong slash", "\xc0\xaf", R"(\ufffd\ufffd)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Config cfg = makeConfig(std::vector<std::string>{c.folder}, false);
    const std::string text = encodeConfig(cfg);
    EXPECT_EQ(text, "{\n  \"folders\": [\n    \"" + c.written + "\"\n  ],\n  \"alwaysOnTop\": false\n}");
    // Reading gives back the text, with bad bytes replaced.
    auto back = parseConfig(text);
    ASSERT_TRUE(back.ok()) << back.error().text;
    // The original bytes cannot come back once they were replaced, so the comparison is with the
    // sanitized folder. For ED A0 80 that is three U+FFFD characters.
    EXPECT_EQ(*back, makeConfig(std::vector<std::string>{utf8::sanitize(c.folder)}, false));
  }
}

// ---------------------------------------------------------------------------
// Reading

struct AcceptCase {
  const char* name;
  std::string text;
  // The whole record is compared, so a case also shows that members it does not mention kept their
  // defaults.
  Config expected;
};

// Repeated members build on each other. After ["a", "b"], the array [null, "x", null] gives "a",
// "x" and "": the first null keeps the earlier element, "x" replaces "b", and the last null has
// nothing before it. A null in place of the list drops the old elements, so a following [null]
// gives one empty string.
TEST(ConfigParse, AcceptedTexts) {
  // A record as constructed: no folder list, always-on-top on, the optional members unset and
  // nothing from another build.
  const Config defaults;
  const std::vector<AcceptCase> cases = {
      {"written form", encodeConfig(makeConfig(list({"C:\\a", "D:\\"}), false)),
       makeConfig(list({"C:\\a", "D:\\"}), false)},
      {"compact", R"({"folders":["a"],"alwaysOnTop":false})", makeConfig(list({"a"}), false)},
      {"white space everywhere", " \t\r\n{ \"folders\" \n: [ \"a\" , \"b\" ] ,\r\n\"alwaysOnTop\"\t:\tfalse } \n",
       makeConfig(list({"a", "b"}), false)},
      {"empty object keeps defaults", "{}", defaults},
      {"top-level null sets nothing", " null ", defaults},
      {"members in either order", R"({"alwaysOnTop": false, "folders": ["x"]})", makeConfig(list({"x"}), false)},
      {"empty array is a present empty list", R"({"folders": []})", makeConfig(list({}))},
      {"null folders is absent", R"({"folders": null, "alwaysOnTop": false})", makeConfig(std::nullopt, false)},
      {"null alwaysOnTop leaves it on", R"({"alwaysOnTop": null})", defaults},
      {"null element is an empty string", R"({"folders": ["a", null]})", makeConfig(list({"a", ""}))},
      {"capitalised names", R"({"Folders": ["a"], "ALWAYSONTOP": false})", makeConfig(list({"a"}), false)},
      {"mixed case names", R"({"fOlDeRs": ["a"], "AlwaysOnTop": false})", makeConfig(list({"a"}), false)},
      {"escaped name", R"({"fold\u0065rs": ["a"]})", makeConfig(list({"a"}))},
      {"long s folds to s (escaped)", R"({"folder\u017f": ["a"], "alway\u017fOnTop": false})",
       makeConfig(list({"a"}), false)},
      {"long s folds to s (raw)", "{\"folderſ\": [\"a\"]}", makeConfig(list({"a"}))},
      {"sharp s does not fold to s", "{\"folderß\": [\"a\"]}", withOthers(defaults, {{"folderß", R"(["a"])"}})},
      {"name with a bad byte matches nothing", "{\"folders\xff\": [\"a\"]}",
       withOthers(defaults, {{"folders\uFFFD", R"(["a"])"}})},
      {"extra members kept as written whatever they hold",
       R"({"version": 3, "x": {"deep": [1, {"a": null}, [], {}], "s": "t"}, "folders": ["a"], "y": -0.5e-3})",
       withOthers(makeConfig(list({"a"})),
                  {{"version", "3"}, {"x", R"({"deep": [1, {"a": null}, [], {}], "s": "t"})"}, {"y", "-0.5e-3"}})},
      {"numbers of every form in an unknown member", R"({"n": [0, -0, 12, 1.5, 1E5, 2e+10, 3e-2, -0.0e0]})",
       withOthers(defaults, {{"n", "[0, -0, 12, 1.5, 1E5, 2e+10, 3e-2, -0.0e0]"}})},
      {"later alwaysOnTop wins", R"({"alwaysOnTop": false, "alwaysOnTop": true})", defaults},
      {"null after false keeps false", R"({"alwaysOnTop": false, "AlwaysOnTop": null})",
       makeConfig(std::nullopt, false)},
      {"later folders replace earlier", R"({"folders": ["a", "b"], "folders": ["c"]})", makeConfig(list({"c"}))},
      {"null in a later array keeps the earlier element", R"({"folders": ["a", "b"], "Folders": [null, "x", null]})",
       makeConfig(list({"a", "x", ""}))},
      {"later null folders makes the list absent", R"({"folders": ["a"], "folders": null})", defaults},
      {"null element after a null list is empty", R"({"folders": ["a"], "folders": null, "folders": [null]})",
       makeConfig(list({""}))},
      {"every short escape", R"({"folders": ["\"\\\/\b\f\n\r\t"]})", makeConfig(list({"\"\\/\b\f\n\r\t"}))},
      {"unicode escapes in either case", R"({"folders": ["\u00e9\u00C9\u6587"]})", makeConfig(list({"éÉ文"}))},
      {"nul escape", R"({"folders": ["a\u0000b"]})", makeConfig(std::vector<std::string>{std::string("a\0b", 3)})},
      {"surrogate pair", R"({"folders": ["\uD83D\uDE00"]})", makeConfig(list({"\xF0\x9F\x98\x80"}))},
      {"lone high surrogate", R"({"folders": ["a\ud800b"]})",
       makeConfig(list({"a\uFFFD"
                        "b"}))},
      {"lone low surrogate", R"({"folders": ["\udc00"]})", makeConfig(list({"\uFFFD"}))},
      {"high surrogate before a plain escape", R"({"folders": ["\ud800\u0041"]})",
       makeConfig(list({"\uFFFD"
                        "A"}))},
      {"two highs then a low", R"({"folders": ["\ud800\ud800\udc00"]})", makeConfig(list({"\uFFFD\xF0\x90\x80\x80"}))},
      {"bad bytes in a string", "{\"folders\": [\"a\xff\xe4\xb8\"]}", makeConfig(list({"a\uFFFD\uFFFD\uFFFD"}))},
      {"raw non-ascii and separators", "{\"folders\": [\"文档\u2028\"]}", makeConfig(list({"文档\u2028"}))},
      {"deep nesting in an unknown member", "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
       withOthers(defaults, {{"x", std::string(100000, '[') + std::string(100000, ']')}})},
      // The optional members: read when well-typed, otherwise as if absent.
      {"pinyin and exclusions", R"({"folders": ["a"], "pinyin": true, "exclusions": ["node_modules", "*.tmp"]})",
       withOptional(makeConfig(list({"a"})), true, list({"node_modules", "*.tmp"}))},
      {"optional names fold like the others", R"({"PINYIN": true, "Exclu\u017fions": ["x"]})",
       withOptional(defaults, true, list({"x"}))},
      {"empty exclusions", R"({"exclusions": []})", defaults},
      {"later exclusions replace earlier", R"({"exclusions": ["a", "b"], "exclusions": ["c"]})",
       withOptional(defaults, false, list({"c"}))},
      {"null pinyin leaves it", R"({"pinyin": true, "pinyin": null})", withOptional(defaults, true, {})},
      {"pinyin as a string is ignored", R"({"folders": ["a"], "pinyin": "true", "alwaysOnTop": false})",
       makeConfig(list({"a"}), false)},
      {"pinyin as a number keeps an earlier value", R"({"pinyin": true, "pinyin": 0})",
       withOptional(defaults, true, {})},
      {"exclusions as a string is ignored", R"({"folders": ["a"], "exclusions": "node_modules"})",
       makeConfig(list({"a"}))},
      {"exclusions null keeps an earlier list", R"({"exclusions": ["x"], "exclusions": null})",
       withOptional(defaults, false, list({"x"}))},
      {"one bad element ignores the whole list", R"({"exclusions": ["x"], "exclusions": ["y", 1, "z"]})",
       withOptional(defaults, false, list({"x"}))},
      {"null element ignores the whole list", R"({"exclusions": ["y", null]})", defaults},
      {"nested arrays are skipped whole", R"({"exclusions": [["a"], {"b": [1]}], "alwaysOnTop": false})",
       makeConfig(std::nullopt, false)},
      {"a sort", R"({"sort": "size"})", withOptional(defaults, false, {}, "size")},
      {"a sort not a string is ignored", R"({"sort": "name", "sort": ["date"]})",
       withOptional(defaults, false, {}, "name")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseConfig(c.text);
    ASSERT_TRUE(got.ok()) << got.error().text;
    // Members under names that are not known are compared too, in the order of the file and with
    // their inner spacing kept.
    EXPECT_EQ(*got, c.expected) << describe(*got);
  }
}

struct RejectCase {
  const char* name;
  std::string text;
  std::string errorHas;  // part of the error text: its kind or the fault's position
};

// Offsets count bytes from zero. In {"alwaysOnTop": 0} the name fills 2 to 12, the colon is 14 and
// the 0 is 16, so the error names 16. For a bad escape it is the backslash: 17 in {"exclusions":
// ["\q"]}. A wrong type does not end the parse: the first one is remembered, and a syntax error
// found later takes its place.
TEST(ConfigParse, RejectedTexts) {
  const std::vector<RejectCase> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
      {"empty", "", "malformed"},
      {"white space only", " \n\t\r ", "malformed"},
      {"trailing text", "{} x", "offset 3"},
      {"two objects", "{}{}", "offset 2"},
      {"alwaysOnTop as the string false", R"({"folders": ["C:\\x"], "alwaysOnTop": "false"})", "wrong type"},
      {"alwaysOnTop as a number", R"({"alwaysOnTop": 0})", "offset 16"},
      {"the first of two mismatches is reported", R"({"alwaysOnTop": 0, "folders": 1})", "offset 16"},
      {"folders as a string", R"({"folders": "C:\\x"})", "wrong type"},
      {"folders as an object", R"({"folders": {"a": "b"}})", "wrong type"},
      {"folder element a number", R"({"folders": ["a", 1]})", "offset 18"},
      {"folder element an array", R"({"folders": [["a"]]})", "wrong type"},
      {"folder element a boolean", R"({"folders": [true]})", "wrong type"},
      {"top-level array", R"(["a"])", "wrong type"},
      {"top-level string", R"("a")", "wrong type"},
      {"top-level true", "true", "wrong type"},
      {"top-level number", "1", "wrong type"},
      {"syntax error after a type mismatch is malformed", R"({"alwaysOnTop": "x",})", "malformed"},
      {"unterminated object", R"({"folders": ["a"])", "malformed"},
      {"unterminated string", R"({"folders": ["a)", "malformed"},
      {"raw line feed in a string", "{\"folders\": [\"a\nb\"]}", "offset 15"},
      {"unknown escape", R"({"folders": ["\x41"]})", "offset 14"},
      {"short unicode escape", R"({"folders": ["\u12"]})", "malformed"},
      {"bad hex digit", R"({"folders": ["\u12g4"]})", "malformed"},
      {"bad escape after a high surrogate", R"({"folders": ["\ud800\u12g4"]})", "malformed"},
      {"trailing comma in object", R"({"folders": [],})", "malformed"},
      {"trailing comma in array", R"({"folders": ["a",]})", "malformed"},
      {"trailing comma in ignored array", R"({"x": [1,]})", "malformed"},
      {"missing colon", R"({"folders" []})", "malformed"},
      {"missing comma", R"({"folders": [] "alwaysOnTop": true})", "malformed"},
      {"single quotes", "{'folders': []}", "malformed"},
      {"unquoted name", "{folders: []}", "malformed"},
      {"leading zero", R"({"x": 01})", "malformed"},
      {"bare minus", R"({"x": -})", "malformed"},
      {"missing fraction digits", R"({"x": 1.})", "malformed"},
      {"missing exponent digits", R"({"x": 1e+})", "malformed"},
      {"leading plus", R"({"x": +1})", "malformed"},
      {"leading dot", R"({"x": .5})", "malformed"},
      {"NaN", R"({"x": NaN})", "malformed"},
      {"capitalised literal", R"({"alwaysOnTop": True})", "malformed"},
      {"truncated literal", R"({"alwaysOnTop": tru})", "malformed"},
      {"truncated null at the end", "nul", "malformed"},
      {"comment", "{} // note", "malformed"},
      {"bad byte outside a string", "{\xff}", "malformed"},
      {"nested object without a name", R"({"x": {1: 2}})", "malformed"},
      {"deep unclosed arrays", std::string(100000, '['), "malformed"},
      {"deep unclosed objects",
       "{\"x\":" +
           [] {
             // Opens fifty thousand objects and closes none. The deep cases matter because a
             // parser that called itself for each level could run out of stack before it had an
             // error to report.
             std::string s;
             for (int i = 0; i < 50000; ++i) s += "{\"a\":";
             return s;
           }(),
       "malformed"},
      {"deep arrays at top level are the wrong type", std::string(50000, '[') + std::string(50000, ']'), "wrong type"},
      // A wrong type in an optional member is forgiven; bad syntax is not.
      {"unterminated exclusions", R"({"exclusions": ["a")", "malformed"},
      {"trailing comma in exclusions", R"({"exclusions": ["a",]})", "malformed"},
      {"bad literal in pinyin", R"({"pinyin": yes})", "malformed"},
      {"bad escape in an exclusion", R"({"exclusions": ["\q"]})", "offset 17"},
      {"a forgiven member does not hide a bad folders", R"({"pinyin": 1, "folders": 2})", "offset 25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseConfig(c.text);
    ASSERT_FALSE(got.ok()) << describe(*got);
    // Only part of the text is compared, so the wording around the kind or the offset may change
    // without breaking these cases.
    EXPECT_NE(got.error().text.find(c.errorHas), std::string::npos) << got.error().text;
  }
}

// ---------------------------------------------------------------------------
// Locations

struct DirCase {
  const char* name;
  PathStyle style;
  // The complete environment of the case. A variable that is not listed is unset, which the cases
  // keep apart from one that is set but empty.
  std::map<std::string, std::string> env;
  std::string expected;
};

TEST(ConfigLocation, DataDirectoryFallbacks) {
  const auto win = PathStyle::windows;
  const auto posix = PathStyle::posix;
  // Windows tries AppData, then USERPROFILE; POSIX tries XDG_CONFIG_HOME, then .config under HOME.
  // An empty value counts as unset, and XDG_CONFIG_HOME must be absolute: "cfg" is passed over for
  // /home/me/.config/Skimdex. When nothing is left the folder is the bare relative name Skimdex. A
  // separator at the end of AppData is not doubled.
  const std::vector<DirCase> cases = {
      {"AppData",
       win,
       {{"AppData", R"(C:\Users\me\AppData\Roaming)"}, {"USERPROFILE", R"(C:\Users\me)"}},
       R"(C:\Users\me\AppData\Roaming\Skimdex)"},
      {"names match without case", win, {{"APPDATA", R"(C:\Roaming)"}}, R"(C:\Roaming\Skimdex)"},
      {"empty AppData falls back to the profile",
       win,
       {{"AppData", ""}, {"USERPROFILE", R"(C:\Users\me)"}},
       R"(C:\Users\me\Skimdex)"},
      {"AppData with a final separator", win, {{"AppData", R"(C:\Roaming\)"}}, R"(C:\Roaming\Skimdex)"},
      {"nothing set gives a relative folder", win, {{"AppData", ""}, {"USERPROFILE", ""}}, "Skimdex"},
      {"XDG_CONFIG_HOME", posix, {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/me"}}, "/x/cfg/Skimdex"},
      {"relative XDG_CONFIG_HOME is ignored",
       posix,
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/me"}},
       "/home/me/.config/Skimdex"},
      {"empty XDG_CONFIG_HOME", posix, {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/me"}}, "/home/me/.config/Skimdex"},
      {"POSIX ignores the Windows variables", posix, {{"AppData", "/a"}, {"USERPROFILE", "/u"}}, "Skimdex"},
      {"relative XDG_CONFIG_HOME and no home", posix, {{"XDG_CONFIG_HOME", "cfg"}}, "Skimdex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemFs fs(c.style);
    // Only the drive's root exists beforehand; the folders below it are for appDir to create.
    if (c.style == win) fs.addFolder(R"(C:\)");
    FakeEnvironment env(c.env);
    const Host host{fs, env};
    // Asking for the path is what creates the folder, so this call has to come before the check
    // that it exists.
    EXPECT_EQ(appDir(host), c.expected);
    EXPECT_TRUE(fs.exists(c.expected)) << "the folder is created";
    const char sep = c.style == win ? '\\' : '/';
    // Neither file is created by these calls; both functions only join a name to the data folder
    // with the separator of the path style.
    EXPECT_EQ(configPath(host), c.expected + sep + "config.json");
    EXPECT_EQ(indexPath(host), c.expected + sep + "index.gob");
  }
}

TEST(ConfigLocation, FolderIsCreatedAgainAtEveryPathRequest) {
  test::MemFs fs(PathStyle::windows);
  fs.addFolder(R"(C:\)");
  FakeEnvironment env;
  env.set("AppData", R"(C:\Roaming)");
  const Host host{fs, env};
  // With folder creation failing, the path still comes back unchanged, and the only trace of the
  // failure is that the folder is not there.
  fs.failMakeDirs(true);
  EXPECT_EQ(configPath(host), R"(C:\Roaming\Skimdex\config.json)");
  ASSERT_FALSE(fs.exists(R"(C:\Roaming\Skimdex)"));
  // Nothing is remembered from the failed attempt.
  fs.failMakeDirs(false);
  // A different function asks this time, which shows that the folder is created by whichever path
  // request comes first after the fault is gone.
  EXPECT_EQ(indexPath(host), R"(C:\Roaming\Skimdex\index.gob)");
  EXPECT_TRUE(fs.exists(R"(C:\Roaming\Skimdex)"));
}

TEST(ConfigLocation, FolderThatCannotBeCreatedStillGivesThePath) {
  test::MemFs fs(PathStyle::windows);
  fs.failMakeDirs();
  FakeEnvironment env;
  env.set("AppData", R"(C:\Roaming)");
  const Host host{fs, env};
  // The caller gets no sign of the failure from appDir; it shows up only when something is written
  // there.
  EXPECT_EQ(appDir(host), R"(C:\Roaming\Skimdex)");
  EXPECT_FALSE(fs.exists(R"(C:\Roaming\Skimdex)"));
  // Settings then fall back to defaults and saving does nothing.
  EXPECT_EQ(loadConfig(host), makeConfig(std::nullopt));
  // The save reports the failure in its status; the check after it confirms that no file came into
  // being.
  EXPECT_FALSE(saveConfig(host, makeConfig(list({"a"}))).ok());
  EXPECT_FALSE(fs.exists(R"(C:\Roaming\Skimdex\config.json)"));
}

struct DefaultsCase {
  const char* name;
  PathStyle style;
  std::map<std::string, std::string> env;
  // Fills the file system before the call. What it leaves out matters as much, since only folders
  // that exist make it into the list.
  std::function<void(test::MemFs&)> build;
  Folders expected;
};

TEST(ConfigDefaults, DefaultFolders) {
  const auto win = PathStyle::windows;
  const std::map<std::string, std::string> me = {{"USERPROFILE", R"(C:\Users\me)"}};
  const std::vector<DefaultsCase> cases = {
      {"Desktop and Downloads only, Desktop first", win, me,
       [](test::MemFs& fs) {
         // Added before Desktop on purpose of the check: the result follows the fixed order, not
         // the order in which folders were created.
         fs.addFolder(R"(C:\Users\me\Downloads)");
         fs.addFolder(R"(C:\Users\me\Desktop)");
       },
       list({R"(C:\Users\me\Desktop)", R"(C:\Users\me\Downloads)"})},
      {"all three in order", win, me,
       [](test::MemFs& fs) {
         fs.addFolder(R"(C:\Users\me\Downloads)");
         fs.addFolder(R"(C:\Users\me\Documents)");
         fs.addFolder(R"(C:\Users\me\Desktop)");
       },
       list({R"(C:\Users\me\Desktop)", R"(C:\Users\me\Documents)", R"(C:\Users\me\Downloads)"})},
      {"a file named Desktop is not a folder", win, me,
       [](test::MemFs& fs) {
         fs.addFile(R"(C:\Users\me\Desktop)");
         fs.addFolder(R"(C:\Users\me\Documents)");
       },
       list({R"(C:\Users\me\Documents)"})},
      {"links to folders are followed", win, me,
       [](test::MemFs& fs) {
         fs.addFolder(R"(D:\Docs)");
         // The list keeps the link's own path and not D:\Docs; the link is followed only to see
         // that it leads to a folder.
         fs.addLink(R"(C:\Users\me\Documents)", R"(D:\Docs)");
       },
       list({R"(C:\Users\me\Documents)"})},
      {"names are joined literally, not looked up", win, me,
       [](test::MemFs& fs) {
         // Neither folder is home plus one of the three names: one lies a level deeper and the
         // other only begins like Desktop. So nothing is found, and the home directory is the
         // result.
         fs.addFolder(R"(C:\Users\me\OneDrive\Documents)");
         fs.addFolder(R"(C:\Users\me\desktop_old)");
       },
       list({R"(C:\Users\me)"})},
      {"none found gives the home directory as given",
       win,
       {{"USERPROFILE", R"(C:\Users\me\.\)"}},
       [](test::MemFs& fs) { fs.addFolder(R"(C:\Users\me)"); },
       list({R"(C:\Users\me\.\)"})},
      {"no home: relative names in the working directory",
       win,
       {},
       [](test::MemFs& fs) {
         fs.addFolder("Downloads");
         fs.addFolder("Desktop");
       },
       list({"Desktop", "Downloads"})},
      {"no home and nothing found is absent", win, {{"USERPROFILE", ""}}, [](test::MemFs&) {}, std::nullopt},
      {"POSIX home",
       PathStyle::posix,
       {{"HOME", "/home/me"}, {"USERPROFILE", "/nope"}},
       [](test::MemFs& fs) { fs.addFolder("/home/me/Documents"); },
       list({"/home/me/Documents"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemFs fs(c.style);
    c.build(fs);
    FakeEnvironment env(c.env);
    EXPECT_EQ(defaultFolders(Host{fs, env}), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Loading and saving

class ConfigFile : public ::testing::Test {
 protected:
  static constexpr const char* kPath = R"(C:\Users\me\AppData\Roaming\Skimdex\config.json)";
  static constexpr const char* kDir = R"(C:\Users\me\AppData\Roaming\Skimdex)";

  // Documents is left out, so the default list has exactly the two folders in defaults_.
  ConfigFile() {
    fs_.addFolder(R"(C:\Users\me\Desktop)");
    fs_.addFolder(R"(C:\Users\me\Downloads)");
  }

  // The reported size matches the content here. Tests of the size limit call addFile themselves,
  // to report a size the content does not have.
  void putFile(const std::string& content) { fs_.addFile(kPath, static_cast<int64_t>(content.size()), 0, content); }

  // In the order loadConfig returns them, Desktop before Downloads; the comparisons depend on it.
  const std::vector<std::string> defaults_ = {R"(C:\Users\me\Desktop)", R"(C:\Users\me\Downloads)"};
  test::MemFs fs_{PathStyle::windows};
  FakeEnvironment env_{{{"AppData", R"(C:\Users\me\AppData\Roaming)"}, {"USERPROFILE", R"(C:\Users\me)"}}};
  // Declared after the file system and the environment it is built from, as members are
  // initialised in declaration order.
  Host host_{fs_, env_};
};

TEST_F(ConfigFile, MissingFileGivesDefaultsAndIsNotCreated) {
  EXPECT_EQ(loadConfig(host_), makeConfig(defaults_, true));
  EXPECT_FALSE(fs_.exists(kPath));
  // The folder's listing is checked as well, so a temporary file left by the load would be
  // noticed.
  EXPECT_TRUE(fs_.childNames(kDir).empty());
}

// Something exists at the path but cannot be read as a file; that gives the defaults, the same as
// no file at all.
TEST_F(ConfigFile, PathThatIsAFolderGivesDefaults) {
  fs_.addFolder(kPath);
  EXPECT_EQ(loadConfig(host_), makeConfig(defaults_, true));
}

// The limit is 256 MiB, or 268,435,456 bytes, and it is inclusive: a file of exactly that size is
// read and one byte more is not. The first text is really about 17 MiB long, padded with spaces
// before the closing brace. The other two are short texts with a made-up size, so the test needs
// no such amount of memory.
TEST_F(ConfigFile, OnlyFilesOverTheLimitAreNotReadIntoMemory) {
  const std::string valid = R"({"folders": ["D:\\x"], "alwaysOnTop": false})";
  // A long list well past any real one still loads.
  putFile(R"({"folders": ["D:\\x"], "alwaysOnTop": false)" + std::string(17 << 20, ' ') + "}");
  EXPECT_EQ(loadConfig(host_), makeConfig(list({"D:\\x"}), false));
  // The file system reports a size over 256 MiB, so nothing is read.
  fs_.addFile(kPath, (int64_t(256) << 20) + 1, 0, valid);
  // The text itself is valid, so the defaults can only come from the reported size.
  EXPECT_EQ(loadConfig(host_), makeConfig(defaults_, true));
  fs_.addFile(kPath, int64_t(256) << 20, 0, valid);
  EXPECT_EQ(loadConfig(host_), makeConfig(list({"D:\\x"}), false));
}

struct LoadCase {
  const char* name;
  std::string content;
  Config expected;  // with `defaults` standing for the default folder list
};

// A read is all or nothing for folders and alwaysOnTop: if either has the wrong type, the good one
// is dropped too and both take their defaults. An empty or null list is no error; only the list is
// replaced, and the stored switch stays. A bad optional member costs just itself.
TEST_F(ConfigFile, LoadTakesWhatTheFileHoldsOrDefaults) {
  const std::vector<LoadCase> cases = {
      {"stored list and setting", R"({"folders": ["D:\\x"], "alwaysOnTop": false})",
       makeConfig(list({"D:\\x"}), false)},
      {"empty list is replaced, setting kept", R"({"folders": [], "alwaysOnTop": false})",
       makeConfig(defaults_, false)},
      {"null list is replaced", R"({"folders": null, "alwaysOnTop": false})", makeConfig(defaults_, false)},
      {"capitalised names", R"({"Folders": ["D:\\x"], "AlwaysOnTop": false})", makeConfig(list({"D:\\x"}), false)},
      {"a string setting fails the whole read", R"({"folders": ["D:\\x"], "alwaysOnTop": "false"})",
       makeConfig(defaults_, true)},
      {"a good member before a bad one does not survive", R"({"alwaysOnTop": false, "folders": 3})",
       makeConfig(defaults_, true)},
      {"byte-order mark", "\xEF\xBB\xBF{\"folders\": [\"D:\\\\x\"], \"alwaysOnTop\": false}",
       makeConfig(defaults_, true)},
      {"empty file", "", makeConfig(defaults_, true)},
      {"white space only", "\n  \n", makeConfig(defaults_, true)},
      {"top-level null", "null", makeConfig(defaults_, true)},
      {"truncated write", R"({"folders": ["D:\\x"], "alwaysOn)", makeConfig(defaults_, true)},
      {"a bad optional member keeps the folders", R"({"folders": ["D:\\x"], "exclusions": 5, "pinyin": "on"})",
       makeConfig(list({"D:\\x"}), true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putFile(c.content);
    // Loads twice, once to compare and once for the message; this is harmless because loading does
    // not change the file, which the next check confirms.
    EXPECT_EQ(loadConfig(host_), c.expected) << describe(loadConfig(host_));
    EXPECT_EQ(fs_.content(kPath), c.content) << "loading never writes";
    EXPECT_EQ(fs_.childNames(kDir), std::vector<std::string>{"config.json"}) << "no temporary file is left";
  }
}

TEST_F(ConfigFile, SaveWritesTheEncodedFormAndLoadsBack) {
  const Config cfg = makeConfig(list({R"(D:\照片 & 视频)", R"(\\server\share\)"}), false);
  saveConfig(host_, cfg);
  EXPECT_EQ(fs_.content(kPath), encodeConfig(cfg));
  EXPECT_EQ(fs_.childNames(kDir), std::vector<std::string>{"config.json"}) << "no temporary file is left";
  // A handle still open would mean that a step of the save did not close its file.
  EXPECT_EQ(fs_.openFileCount(), 0u);
  EXPECT_EQ(loadConfig(host_), cfg);

  // A member the saved record does not hold is gone; an empty list stays empty.
  putFile(R"({"version": 2, "folders": ["a"], "alwaysOnTop": true})");
  // A plain save writes the given record and merges nothing from the file, so "version"
  // disappears. To keep such a member it has to be in the record, where a load puts it.
  saveConfig(host_, makeConfig(list({})));
  EXPECT_EQ(fs_.content(kPath), "{\n  \"folders\": [],\n  \"alwaysOnTop\": true\n}");
}

// A file an older build wrote loads into the same record and, saved back
// unchanged, keeps its bytes; a newer file keeps its new members, known or
// not, through a load and save.
TEST_F(ConfigFile, FilesOfEitherBuildSurviveALoadAndSave) {
  // The texts have exactly the layout the encoder writes, since the comparison is by bytes. The
  // value of "theme" sits on one line because the value of a name that is not known is kept as
  // written, not laid out again.
  const std::vector<std::string> files = {
      "{\n  \"folders\": [\n    \"D:\\\\x\"\n  ],\n  \"alwaysOnTop\": false\n}",
      "{\n  \"folders\": [],\n  \"alwaysOnTop\": true\n}",
      "{\n  \"folders\": [\n    \"D:\\\\x\"\n  ],\n  \"alwaysOnTop\": true,\n  \"pinyin\": true,\n"
      "  \"exclusions\": [\n    \"node_modules\",\n    \"D:\\\\x\\\\build\"\n  ]\n}",
      "{\n  \"folders\": [],\n  \"alwaysOnTop\": true,\n  \"theme\": {\"dark\": [1, null]},\n  \"é\\u003c\": \"x\"\n}",
  };
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    putFile(text);
    Config cfg = loadConfig(host_);
    // Loading has put the default folders in place of the empty list. Without this line the save
    // would write those two folders, and the bytes could not match.
    if (cfg.Folders == defaults_) cfg.Folders = std::vector<std::string>{};  // as stored, not as defaulted
    ASSERT_TRUE(saveConfig(host_, cfg).ok());
    EXPECT_EQ(fs_.content(kPath), text);
  }
}

// The drive is there but Fresh, Roaming and Skimdex are not, so the save has to create all three
// levels before it can write.
TEST_F(ConfigFile, SaveCreatesTheDataDirectory) {
  fs_.addFolder(R"(E:\)");
  FakeEnvironment env;
  env.set("AppData", R"(E:\Fresh\Roaming)");
  saveConfig(Host{fs_, env}, makeConfig(std::nullopt));
  EXPECT_EQ(fs_.content(R"(E:\Fresh\Roaming\Skimdex\config.json)"),
            "{\n  \"folders\": null,\n  \"alwaysOnTop\": true\n}");
}

struct FaultCase {
  const char* name;
  std::function<void(test::MemFs&)> inject;
};

// The new text goes to a temporary file beside the old one, which is replaced by a rename at the
// end. A fault at any step before that must leave the old bytes whole, remove the temporary and
// close the handles. The error names the step and the path it failed on.
TEST_F(ConfigFile, FailedSaveLeavesTheOldFileAndNoTemporary) {
  const std::string old = encodeConfig(makeConfig(list({"C:\\old"}), true));
  const std::string file = R"(C:\Roaming\Skimdex\config.json)";
  struct Case {
    const char* name;
    std::function<void(test::MemFs&)> inject;
    std::string error;  // with the temporary file's unique suffix masked
  };
  // Temporary names carry a unique suffix, which the mask turns into "*". When the temporary
  // cannot be created, the message names it as plain .tmp, so that case expects no mask.
  const std::vector<Case> cases = {
      {"rename fails", [](test::MemFs& fs) { fs.failRename(); },
       "rename " + file + ".tmp-* " + file +
           ": The process cannot access the file because it is being used by another process."},
      {"disk fills midway", [](test::MemFs& fs) { fs.failWritesAfter(10); },
       "write " + file + ".tmp-*: There is not enough space on the disk."},
      {"disk already full", [](test::MemFs& fs) { fs.failWritesAfter(0); },
       "write " + file + ".tmp-*: There is not enough space on the disk."},
      {"create fails", [](test::MemFs& fs) { fs.failCreate(); }, "open " + file + ".tmp: Access is denied."},
      // A rename needs only the folder's permission; the file's own must
      // still be asked, as a write in place would.
      {"file neither readable nor writable", [&](test::MemFs& fs) { fs.setAccess(file, false, false); },
       "open " + file + ": Access is denied."},
      {"file read-only", [&](test::MemFs& fs) { fs.setAccess(file, true, false); },
       "open " + file + ": Access is denied."},
      {"file write-only", [&](test::MemFs& fs) { fs.setAccess(file, false, true); },
       "open " + file + ": Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file system for each case, so that a fault injected for one does not reach the next.
    test::MemFs fs(PathStyle::windows);
    FakeEnvironment env;
    env.set("AppData", R"(C:\Roaming)");
    const Host host{fs, env};
    fs.addFile(file, int64_t(old.size()), 0, old);
    // The fault comes after the old file is in place, so it meets only the save and not the setup.
    c.inject(fs);
    const Status st = saveConfig(host, makeConfig(list({"C:\\new"}), false));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(test::maskTempNames(st.error().text), c.error);
    // Three of the cases took rights away from the file. They are given back first, so that the
    // checks below look at the content and not at the access.
    fs.setAccess(file, true, true);
    EXPECT_EQ(fs.content(file), old);
    // The name of the old file must be the only one left; a temporary or a .bad copy would show up
    // here. The old settings are valid, so there is no reason to set them aside.
    EXPECT_EQ(fs.childNames(R"(C:\Roaming\Skimdex)"), std::vector<std::string>{"config.json"});
    EXPECT_EQ(fs.openFileCount(), 0u);
  }
}

// A settings file kept elsewhere and linked in (a dotfile manager's) is
// replaced where it lives; the link stays a link.
TEST_F(ConfigFile, LinkedFileIsReplacedWhereItLives) {
  const std::string real = R"(D:\dotfiles\skimdex.json)";
  fs_.addFile(real, 0, 0, encodeConfig(makeConfig(list({"C:\\old"}), true)));
  fs_.addLink(kPath, real);
  const Config cfg = makeConfig(list({"C:\\new"}), false);
  ASSERT_TRUE(saveConfig(host_, cfg).ok());
  // Uses lstat because it describes the link itself; a stat that follows links would report the
  // file behind it.
  EXPECT_EQ(fs_.lstat(kPath)->kind, ItemKind::link);
  EXPECT_EQ(fs_.content(real), encodeConfig(cfg));
  EXPECT_EQ(loadConfig(host_), cfg);
  // Both folders are listed, the link's and the target's, since a forgotten temporary could lie in
  // either.
  EXPECT_EQ(fs_.childNames(R"(D:\dotfiles)"), std::vector<std::string>{"skimdex.json"});
  EXPECT_EQ(fs_.childNames(R"(C:\Users\me\AppData\Roaming\Skimdex)"), std::vector<std::string>{"config.json"});

  // A link that leads nowhere is left as it is: there is no file to replace.
  fs_.remove(real);
  // The save stops while it resolves the link, before anything is written. It neither creates the
  // missing target nor puts a regular file in the link's place.
  const Status st = saveConfig(host_, cfg);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, "resolve " + std::string(kPath) + ": The system cannot find the file specified.");
  EXPECT_EQ(fs_.lstat(kPath)->kind, ItemKind::link);
  EXPECT_TRUE(fs_.childNames(R"(D:\dotfiles)").empty());
}

// Unreadable settings are set aside only once their replacement is on the
// disk, so a power cut in between leaves one of the two complete files.
TEST_F(ConfigFile, BadSettingsAreSetAsideOnlyOnceTheNewFileIsFlushed) {
  putFile("");
  ASSERT_TRUE(saveConfig(host_, makeConfig(list({"C:\\new"}), true)).ok());
  std::vector<std::string> steps;
  // The journal lists the file system's operations in the order they were made; masking the
  // temporary's suffix makes the lines comparable.
  for (const std::string& line : fs_.journal()) steps.push_back(test::maskTempNames(line));
  const std::string f = kPath;
  // The order is the point of the test. The new text is synced and closed before the first rename,
  // so the old file leaves its name only when a complete one is ready to take it. The folder is
  // synced last, because a rename changes the folder's entries and not the file's content.
  EXPECT_EQ(steps, (std::vector<std::string>{"create " + f + ".tmp-*", "write " + f + ".tmp-*", "sync " + f + ".tmp-*",
                                             "close " + f + ".tmp-*", "rename " + f + " " + f + ".bad",
                                             "rename " + f + ".tmp-* " + f, "sync folder " + std::string(kDir)}));
}

// Settings that could not be read are replaced, as always; what the user
// wrote is kept beside them, one generation deep.
TEST_F(ConfigFile, UnreadableSettingsAreKeptAsBad) {
  // The name is fixed, so a newly kept file overwrites the one before it.
  const std::string bad = std::string(kPath) + ".bad";
  struct Case {
    const char* name;
    std::string content;
    int64_t size;  // as the file system reports it; 0: the content's
    bool kept;
  };
  // The truncated case keeps the first 30 bytes, which end right after mine, inside the first
  // string. The case over the size limit holds valid text and counts as unreadable only for its
  // reported size. A bad optional member does not make a file unreadable, so there the .bad file
  // is left alone.
  const std::vector<Case> cases = {
      // What a power cut can leave of a file that was being written.
      {"empty", "", 0, true},
      {"truncated", encodeConfig(makeConfig(list({"D:\\mine", "D:\\yours"}), true)).substr(0, 30), 0, true},
      {"only white space", "\n\n", 0, true},
      {"malformed", R"({"folders": ["D:\\mine"],)", 0, true},
      {"of the wrong type", R"({"folders": "D:\\mine"})", 0, true},
      {"over the size limit", R"({"folders": ["D:\\mine"]})", (int64_t(256) << 20) + 1, true},
      {"valid", R"({"folders": ["D:\\mine"]})", 0, false},
      {"valid but for an optional member", R"({"folders": ["D:\\mine"], "exclusions": [1]})", 0, false},
  };
  const Config cfg = makeConfig(list({"C:\\new"}), true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier .bad file is planted each time, so the check can tell a save that replaced it
    // from one that did not touch it.
    fs_.addFile(bad, 0, 0, "an older generation");
    fs_.addFile(kPath, c.size, 0, c.content);
    ASSERT_TRUE(saveConfig(host_, cfg).ok());
    EXPECT_EQ(fs_.content(kPath), encodeConfig(cfg));
    // For a kept case the bytes are those of the file just replaced, whatever they were; otherwise
    // the planted text must still be there.
    EXPECT_EQ(fs_.content(bad), c.kept ? c.content : "an older generation");
    EXPECT_EQ(fs_.childNames(R"(C:\Users\me\AppData\Roaming\Skimdex)"),
              (std::vector<std::string>{"config.json", "config.json.bad"}));
  }
}

}  // namespace
}  // namespace skimdex
