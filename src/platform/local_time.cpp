/*
 * Turns local calendar fields into seconds since 1970, letting mktime work out whether daylight
 * saving applies.
 */
#include "platform/local_time.h"

namespace skimdex {

bool fromLocalFields(std::tm fields, int64_t& out) {
  fields.tm_isdst = -1;
  const std::time_t t = std::mktime(&fields);
  if (t == std::time_t(-1)) return false;
  out = int64_t(t);
  return true;
}

}  // namespace skimdex
