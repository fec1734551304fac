// The local time zone's calendar: a moment's local fields and back, as the C
// library sees the zone (TZ where it honours it).
//
// `localFields` fills a std::tm for a time in seconds since 1970 (false when
// the C library refuses it: outside time_t, or before 1970 on Windows).
// `fromLocalFields` is mktime: the fields may be out of range (day 0, month
// 13) and are normalised, a time that falls twice or not at all around a
// change of offset is taken as the C library takes it; false when refused.
//
// Threading: the re-entrant conversions; any thread may call them, but not
// while another thread changes TZ.
#pragma once

#include <cstdint>
#include <ctime>

namespace skimdex {

bool localFields(int64_t t, std::tm& out);
bool fromLocalFields(std::tm fields, int64_t& out);

}  // namespace skimdex
