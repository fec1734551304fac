// The text helpers at the Windows API boundary: names must survive the trip
// to the system and back unchanged, and an error's text must read as one line.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32_text.h"

namespace skimdex {
namespace {

TEST(Win32Text, NamesRoundTripThroughUtf16) {
  struct Case {
    const char* name;
    std::string wtf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"ascii", "C:\\a b.txt", L"C:\\a b.txt"},
      {"chinese", "报告 2024", L"\x62a5\x544a 2024"},
      {"outside the BMP", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      // Windows allows names that are not valid UTF-16; they must still name
      // the same file after the round trip.
      {"unpaired high surrogate", "x\xED\xA0\x80y", L"x\xD800y"},
      {"unpaired low surrogate", "\xED\xBF\xBF", L"\xDFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(widen(c.wtf8), c.utf16);
    EXPECT_EQ(narrow(c.utf16), c.wtf8);
  }
  // A byte that begins no sequence reaches the system as U+FFFD, not as a
  // shortened or merged name.
  EXPECT_EQ(widen("a\xFF"
                  "b"),
            L"a\xFFFD"
            L"b");
}

TEST(Win32Text, SystemMessageIsOneLineOrNamesTheCode) {
  const std::string known = systemMessage(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(known.empty());
  EXPECT_EQ(known.find_first_of("\r\n"), std::string::npos) << known;
  EXPECT_NE(known.back(), ' ');
  EXPECT_NE(known, "system error 2");
  // Codes with the customer bit set are never the system's own.
  EXPECT_EQ(systemMessage(0x20000001), "system error 536870913");
}

}  // namespace
}  // namespace skimdex
