/*
 * Checks the text that sizes, counts and times are turned into, against fixed strings and, for
 * sizes from 1 KB up to 64 KB, against integer arithmetic. The size and count tables share one row
 * type and need no set-up. The date tests go through a fixture that changes the time zone, so a
 * test picks its zone before it formats; the table of instants is then read in UTC and in a zone
 * on either side of it.
 */
#include "search/format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "support/time_zone.h"

namespace skimdex {
namespace {

struct IntCase {
  const char* name;
  int64_t value;
  const char* want;
};

TEST(FormatSize, Table) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // The unit is chosen from the integer before rounding, so 1048575 stays in KB and prints 1024.0
  // rather than 1.0 MB. Ties go to the even digit: 1280 is 1.25 KB and gives 1.2, 1792 is 1.75 KB
  // and gives 1.8. 2^60 - 1 has no exact double and becomes 2^60, hence 1024.0 PB.
  const IntCase cases[] = {
      {"zero", 0, "0 B"},
      {"one byte", 1, "1 B"},
      {"largest in bytes", 1023, "1023 B"},
      {"negative stays bytes", -5, "-5 B"},
      {"one KB", 1024, "1.0 KB"},
      {"rounds down below a half", 1075, "1.0 KB"},
      {"exact tie goes to even 2", 1280, "1.2 KB"},
      {"one and a half", 1536, "1.5 KB"},
      {"exact tie goes to even 8", 1792, "1.8 KB"},
      {"rounds up to a whole", 10239, "10.0 KB"},
      {"unit from the shift, not the rounding", 1048575, "1024.0 KB"},
      {"one MB", 1048576, "1.0 MB"},
      {"five million", 5000000, "4.8 MB"},
      {"just below a GB", 1073741823, "1024.0 MB"},
      {"one GB", 1073741824, "1.0 GB"},
      {"one TB", int64_t(1) << 40, "1.0 TB"},
      {"one PB", int64_t(1) << 50, "1.0 PB"},
      {"one EB", int64_t(1) << 60, "1.0 EB"},
      {"double rounding lifts past the shift", (int64_t(1) << 60) - 1, "1024.0 PB"},
      {"largest value", kMax, "8.0 EB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatSize(c.value), c.want);
  }
}

// Every value of the KB range rounds to the nearest tenth, ties to the even
// digit: checked against the exact rational value rather than the C library.
TEST(FormatSize, NearestTenthAcrossTheKilobyteRange) {
  for (int64_t n = 1024; n < 64 * 1024; ++n) {
    // n / 1024 in tenths is 10n / 1024; round half to even by integers.
    const int64_t num = 10 * n;
    int64_t tenths = num / 1024;
    const int64_t rem = num % 1024;
    // For n = 1792, 17920 / 1024 is 17 with 512 left over: a tie on an odd digit, so 18 and "1.8
    // KB". For 1280 the tie falls on 12, which is even and stays.
    if (rem > 512 || (rem == 512 && (tenths & 1))) ++tenths;
    const std::string want = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " KB";
    // ASSERT rather than EXPECT, so broken rounding stops at the first bad n instead of reporting
    // thousands.
    ASSERT_EQ(formatSize(n), want) << n;
  }
}

TEST(FormatCount, Table) {
  // The row for -100 catches a sign counted as a digit, which would put a separator right after
  // it.
  const IntCase cases[] = {
      {"zero", 0, "0"},
      {"one digit", 7, "7"},
      {"three digits", 999, "999"},
      {"first separator", 1000, "1,000"},
      {"five digits", 12345, "12,345"},
      {"six digits", 123456, "123,456"},
      {"seven digits", 1234567, "1,234,567"},
      {"the collection cap", 20000, "20,000"},
      {"largest", std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
      {"negative keeps its sign outside the groups", -1234, "-1,234"},
      {"negative of three digits", -100, "-100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatCount(c.value), c.want);
  }
}

// Sets TZ for the test and restores it afterwards.
class FormatDate : public ::testing::Test {
 protected:
  void useZone(const char* tz) { zone_.use(tz); }

 private:
  // Google Test builds a new fixture for each test, so a zone set in one does not reach the next.
  test::ScopedTimeZone zone_;
};

struct DateCase {
  const char* name;
  int64_t t;
  const char* utc;
  const char* east;  // UTC+05:30
  const char* west;  // UTC-08:00
};

const int64_t kMin = std::numeric_limits<int64_t>::min();
const int64_t kMax = std::numeric_limits<int64_t>::max();

// Time 0 has no row because formatTableDate leaves it blank. The years of the largest and smallest
// times do not fit a 32-bit int, the usual type of tm_year, so they cannot come out of a plain
// struct tm.
const DateCase kDates[] = {
    {"first second", 1, "1970-01-01 00:00", "1970-01-01 05:30", "1969-12-31 16:00"},
    {"a second before 1970", -1, "1969-12-31 23:59", "1970-01-01 05:29", "1969-12-31 15:59"},
    {"seconds are cut, not rounded", 1709647679, "2024-03-05 14:07", "2024-03-05 19:37", "2024-03-05 06:07"},
    {"leap day eve", 951782340, "2000-02-28 23:59", "2000-02-29 05:29", "2000-02-28 15:59"},
    {"year one", -62135596800, "0001-01-01 00:00", "0001-01-01 05:30", "0000-12-31 16:00"},
    {"last minute of 9999", 253402300799, "9999-12-31 23:59", "10000-01-01 05:29", "9999-12-31 15:59"},
    {"largest time", kMax, "292277026596-12-04 15:30", "292277026596-12-04 21:00", "292277026596-12-04 07:30"},
    {"smallest time", kMin, "-292277022657-01-27 08:29", "-292277022657-01-27 13:59", "-292277022657-01-27 00:29"},
};

TEST_F(FormatDate, TableDateInThreeZones) {
  // POSIX zone strings count hours west of Greenwich as positive, so "XST-05:30" is ahead of UTC
  // and "YST+08" behind it. The member pointer picks the column that belongs to the zone.
  const std::pair<const char*, const char * DateCase::*> zones[] = {
      {"UTC0", &DateCase::utc}, {"XST-05:30", &DateCase::east}, {"YST+08", &DateCase::west}};
  for (const auto& [tz, field] : zones) {
    useZone(tz);
    for (const auto& c : kDates) {
      SCOPED_TRACE(std::string(tz) + ": " + c.name);
      EXPECT_EQ(formatTableDate(c.t), c.*field);
    }
  }
}

TEST_F(FormatDate, ZeroIsBlankInEveryZone) {
  for (const char* tz : {"UTC0", "XST-05:30", "YST+08"}) {
    useZone(tz);
    EXPECT_EQ(formatTableDate(0), "") << tz;
  }
}

TEST_F(FormatDate, SummaryTimeIsMonthDayHourMinute) {
  useZone("UTC0");
  EXPECT_EQ(formatSummaryTime(1709629620), "03-05 09:07");  // 2024-03-05 09:07:00
  EXPECT_EQ(formatSummaryTime(0), "01-01 00:00");
  useZone("XST-05:30");
  EXPECT_EQ(formatSummaryTime(1709629620), "03-05 14:37");
  // One second before 1970 is 05:29:59 here; the seconds are cut, so the minute stays 29.
  EXPECT_EQ(formatSummaryTime(-1), "01-01 05:29");
}

}  // namespace
}  // namespace skimdex
