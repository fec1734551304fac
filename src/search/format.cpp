#include "search/format.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace skimdex {

std::string formatCount(int64_t n) {
  const std::string digits = std::to_string(n);
  const size_t sign = (n < 0) ? 1 : 0;
  std::string out(digits, 0, sign);
  for (size_t i = sign; i < digits.size(); ++i) {
    if (i > sign && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string formatSize(int64_t n) {
  char buf[40];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
    return buf;
  }
  int64_t v = n >> 10;
  int k = 0;
  while (v >= 1024) {
    v >>= 10;
    ++k;
  }
  // The quotient double(n) / 1024^(k+1) is a power-of-two scaling, so it is
  // exactly m * 2^shift with m the 53-bit significand of double(n). Rounding
  // ten times it to an integer here, half to even, gives the digit printf's
  // "%.1f" gives on a correct C library, without relying on one (Windows C
  // libraries have differed on exact ties).
  int exp = 0;
  const double frac = std::frexp(double(n), &exp);
  const uint64_t m = uint64_t(std::ldexp(frac, 53));
  const int shift = exp - 53 - 10 * (k + 1);
  const uint64_t num = 10 * m;  // < 2^57
  uint64_t tenths;
  if (shift >= 0) {
    tenths = num << shift;  // the quotient is below 1025, so this stays small
  } else {
    const int t = -shift;  // at most 53: the quotient is at least 1
    tenths = num >> t;
    const uint64_t rem = num & ((uint64_t(1) << t) - 1);
    const uint64_t half = uint64_t(1) << (t - 1);
    if (rem > half || (rem == half && (tenths & 1))) ++tenths;
  }
  std::snprintf(buf, sizeof buf, "%llu.%llu %cB", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10), "KMGTPE"[k]);
  return buf;
}

namespace {

struct LocalTime {
  int64_t year;
  int mon, mday, hour, min;
};

bool platformLocal(int64_t t, std::tm& out) {
  if (t < int64_t(std::numeric_limits<std::time_t>::min()) || t > int64_t(std::numeric_limits<std::time_t>::max()))
    return false;
  const std::time_t tt = std::time_t(t);
#if defined(_WIN32)
  return localtime_s(&out, &tt) == 0;
#else
  return localtime_r(&tt, &out) != nullptr;
#endif
}

bool platformUtc(int64_t t, std::tm& out) {
  const std::time_t tt = std::time_t(t);
#if defined(_WIN32)
  return gmtime_s(&out, &tt) == 0;
#else
  return gmtime_r(&tt, &out) != nullptr;
#endif
}

// The Gregorian calendar repeats exactly every 400 years (146097 days, a
// whole number of weeks), so a time the C library refuses (before 1970 on
// Windows, or beyond the range of its year field) is converted as the same
// moment of a cycle it accepts, and the year moved back.
constexpr int64_t kCycleSeconds = int64_t(146097) * 86400;
// Start the accepted window a year after the epoch, so that no local time in
// it falls before 1970 in any zone.
constexpr int64_t kWindowStart = int64_t(366) * 86400;

LocalTime toLocal(int64_t t) {
  std::tm tm{};
  int64_t yearShift = 0;
  if (!platformLocal(t, tm)) {
    int64_t cycles = t / kCycleSeconds;
    int64_t rest = t % kCycleSeconds;
    if (rest < 0) {
      rest += kCycleSeconds;
      --cycles;
    }
    if (rest < kWindowStart) {
      rest += kCycleSeconds;
      --cycles;
    }
    yearShift = cycles * 400;
    if (!platformLocal(rest, tm)) platformUtc(rest, tm);
  }
  return LocalTime{int64_t(tm.tm_year) + 1900 + yearShift, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

}  // namespace

std::string formatTableDate(int64_t mod) {
  if (mod == 0) return std::string();
  const LocalTime lt = toLocal(mod);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(lt.year), lt.mon, lt.mday,
                lt.hour, lt.min);
  return buf;
}

std::string formatSummaryTime(int64_t t) {
  const LocalTime lt = toLocal(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d", lt.mon, lt.mday, lt.hour, lt.min);
  return buf;
}

}  // namespace skimdex
