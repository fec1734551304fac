/*
 * Folds the path's bytes, exactly as spelled, into a fixed-width key of 16 lowercase hex digits.
 */
#include "serve/endpoint.h"

namespace skimdex::serve {

std::string endpointKey(std::string_view indexPath) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
  for (char c : indexPath) {
    // Without the cast, a signed char of 0x80 or above would sign-extend into h's upper bits.
    h ^= uint8_t(c);
    h *= 0x100000001b3ull;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int k = 15; k >= 0; --k, h >>= 4) out[size_t(k)] = kHex[h & 15];
  return out;
}

}  // namespace skimdex::serve
