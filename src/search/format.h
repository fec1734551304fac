// Display forms of numbers, sizes and times, as the result table, the status
// line and the command-line program print them.
//
//   formatCount(1234567)    "1,234,567"   comma before every group of three
//   formatSize(1023)        "1023 B"      bytes below 1024 as a whole number
//   formatSize(1280)        "1.2 KB"      one decimal, nearest digit, ties to even
//   formatSize(1048575)     "1024.0 KB"   the unit comes from the whole-number
//                                         shift, not from the rounded value
//   formatTableDate(t)      "2024-03-05 14:07"  local time; "" for 0
//   formatSummaryTime(t)    "03-05 14:07"       local time
//
// Times are whole seconds since 1970-01-01 00:00:00 UTC and are shown in the
// machine's local time zone (TZ where the C library honours it). Every int64
// value is printed: times before 1970 like any other (also where the C
// library refuses them, as the Windows one does), years past 9999 with more
// digits. A negative count keeps its sign ("-1,234"); a negative size prints
// as bytes ("-5 B").
//
// Threading: pure functions; the local-time conversions are the re-entrant
// ones, so any thread may call them at any time (but not while another
// thread changes TZ).
#pragma once

#include <cstdint>
#include <string>

namespace skimdex {

std::string formatCount(int64_t n);
std::string formatSize(int64_t n);
std::string formatTableDate(int64_t mod);
std::string formatSummaryTime(int64_t t);

}  // namespace skimdex
