// Path rules: cleaning, joining and taking the parent of a path, for Windows
// paths (backslashes, drive letters, UNC shares) and for POSIX paths.
//
// Both rule sets are pure functions over UTF-8/WTF-8 bytes and compile and are
// tested everywhere; a program uses the set of the platform it runs on
// (`PathStyle::native`). Paths are compared byte for byte: no case folding, no
// normalisation, no file-system access.
//
// Windows rules:
//   clean: '/' becomes '\', repeated separators collapse, "." and ".." are
//     resolved lexically ("C:\..\x" is "C:\x"), a final separator is dropped
//     except the one of a root ("C:\", "\\server\share\"). The volume — "C:"
//     or "\\server\share" — is kept as written. An empty path is ".". A
//     relative path never cleans to a volume: "a\..\c:" gives ".\c:".
//   join: the parts with one separator between non-empty parts, then cleaned.
//     After a bare drive no separator is added ("C:" and "a" give "C:a", a
//     path relative to drive C), and a name's leading separators never meet
//     the directory's final one ("\" and "\s\sh" give "\s\sh", not a share).
//   parent: the volume followed by the cleaned part before the last separator:
//     "C:\a" -> "C:\", "C:\a\b" -> "C:\a", "\\s\sh\a" -> "\\s\sh\".
// POSIX rules are the same with '/' only and no volume; "/" is the root.
//
// Threading: pure. Bad input: any bytes are accepted; nothing fails.
#pragma once

#include <string>
#include <string_view>

namespace skimdex {

enum class PathStyle {
  windows,
  posix,
#if defined(_WIN32)
  native = windows,
#else
  native = posix,
#endif
};

namespace paths {

char separator(PathStyle style);
bool isSeparator(PathStyle style, char c);

// Length of the leading volume name ("C:" or "\\server\share"); always 0 for
// POSIX paths.
size_t volumeLength(PathStyle style, std::string_view path);

std::string clean(PathStyle style, std::string_view path);
// True only when clean(style, path) gives the path back: a volume, maybe a
// root separator, then names that are not "." or "..", one separator
// apart (a few clean paths such as "." or "..\a" are not recognised). One
// pass without allocating, so a join whose result is clean already (most
// full paths made for display) skips the cleaning.
bool isClean(PathStyle style, std::string_view path);
std::string join(PathStyle style, std::string_view dir, std::string_view name);
std::string parent(PathStyle style, std::string_view path);

// True when the path is a root: "C:\", "\\server\share\" (or without the
// final separator), "/".
bool isRoot(PathStyle style, std::string_view cleanedPath);

// The last element of a cleaned path ("" for a root).
std::string_view baseName(PathStyle style, std::string_view path);

}  // namespace paths
}  // namespace skimdex
