/*
 * Fills local calendar fields through localtime_s, checking the range first because narrowing to
 * time_t could change the moment.
 */
#include <limits>

#include "platform/local_time.h"

namespace skimdex {

bool localFields(int64_t t, std::tm& out) {
  if (t < int64_t(std::numeric_limits<std::time_t>::min()) || t > int64_t(std::numeric_limits<std::time_t>::max()))
    return false;
  const std::time_t tt = std::time_t(t);
  return localtime_s(&out, &tt) == 0;
}

}  // namespace skimdex
