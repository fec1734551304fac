/*
 * Compares JSON string quoting and Base64 encoding with tables of exact expected text.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace skimdex {
namespace {

// A truncated sequence is replaced byte by byte: \xff, \xe6 and \x8a give three replacements, and
// the b after them survives. Input holding a NUL needs an explicit length, since a plain literal
// would stop there.
TEST(JsonString, Escapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control bytes", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"markup characters", "<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"line separators", "a\u2028b\u2029", R"("a\u2028b\u2029")"},
      {"UTF-8 passes through", "报告 Ä", "\"报告 Ä\""},
      {"each bad byte one replacement",
       "a\xff\xe6\x8a"
       "b",
       R"("a\ufffd\ufffd\ufffdb")"},
      {"DEL is printable", "\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::quoted(c.in), c.want);
  }
}

// One leftover byte gives two padding signs and two leftover bytes give one. The last case has
// three bytes, so it needs none.
TEST(JsonBase64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\0", 3), "//4A"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(json::base64(in), want);
  }
}

}  // namespace
}  // namespace skimdex
