/*
 * Makes an operand absolute: one that already is gets cleaned, any other is joined to the
 * process's current folder.
 */
#include "cli/paths_arg.h"

#include <filesystem>
#include <system_error>

#include "base/utf8.h"

namespace skimdex::cli {

namespace {

bool isAbsolute(PathStyle style, const std::string& p) {
  if (style == PathStyle::posix) return !p.empty() && p[0] == '/';
  const size_t vol = paths::volumeLength(style, p);
  if (vol > 2) return true;  // a UNC share
  // The separator must follow the drive: "C:\x" is absolute, "C:x" is not.
  return vol == 2 && p.size() > 2 && paths::isSeparator(style, p[2]);
}

std::string currentDir() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return {};
#if defined(_WIN32)
  // wchar_t is 16 bits wide on Windows, so the cast views the same UTF-16 units.
  return utf8::fromUtf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(cwd.native().data()), cwd.native().size()));
#else
  return cwd.native();
#endif
}

}  // namespace

std::string absolutePath(PathStyle style, const std::string& operand) {
  if (isAbsolute(style, operand)) return paths::clean(style, operand);
  return paths::join(style, currentDir(), operand);
}

}  // namespace skimdex::cli
