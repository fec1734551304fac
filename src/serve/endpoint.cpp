/*
 * Derives from an index path the identity and hex key by which server and client meet, and words
 * and recognises the refusal of a second server.
 */
#include "serve/endpoint.h"

#include "base/paths.h"
#include "platform/fs.h"

namespace skimdex::serve {
namespace {

// Both backends refuse a second server in these words, and nothing else
// begins with them.
constexpr std::string_view kAlreadyServes = "another program already serves ";

}  // namespace

std::string indexIdentity(const std::string& indexPath) {
  FileSystem& fs = realFileSystem();
  if (auto file = fs.realPath(indexPath)) return *file;
  const PathStyle style = fs.style();
  if (auto folder = fs.realPath(paths::parent(style, indexPath)))
    return paths::join(style, *folder, paths::baseName(style, indexPath));
  return indexPath;
}

std::string endpointKey(std::string_view identity) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
  for (char c : identity) {
    // Without the cast, a signed char above 0x7f would sign-extend and change the upper bits of
    // the hash too.
    h ^= uint8_t(c);
    h *= 0x100000001b3ull;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Filled from the last digit back, so a small hash keeps its leading zeros: 0x2a ends in "2a"
  // after fourteen of them.
  for (int k = 15; k >= 0; --k, h >>= 4) out[size_t(k)] = kHex[h & 15];
  return out;
}

Error alreadyServed(const std::string& identity) { return Error{std::string(kAlreadyServes) + identity}; }

bool isAlreadyServed(const Error& e) { return e.text.starts_with(kAlreadyServes); }

}  // namespace skimdex::serve
