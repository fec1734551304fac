#include "base/paths.h"

namespace skimdex::paths {

char separator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

bool isSeparator(PathStyle style, char c) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

size_t volumeLength(PathStyle style, std::string_view p) {
  if (style != PathStyle::windows || p.size() < 2) return 0;
  const char c = p[0];
  if (p[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 2;
  auto sep = [&](size_t i) { return isSeparator(style, p[i]); };
  // UNC: two separators, a server name, one separator, a share name.
  const size_t n = p.size();
  if (n >= 5 && sep(0) && sep(1) && !sep(2) && p[2] != '.') {
    for (size_t i = 3; i < n - 1; ++i) {
      if (!sep(i)) continue;
      ++i;
      if (sep(i) || p[i] == '.') return 0;
      while (i < n && !sep(i)) ++i;
      return i;
    }
  }
  return 0;
}

namespace {

std::string withSeparators(PathStyle style, std::string s) {
  if (style == PathStyle::windows)
    for (char& c : s)
      if (c == '/') c = '\\';
  return s;
}

}  // namespace

std::string clean(PathStyle style, std::string_view original) {
  const char sepc = separator(style);
  const size_t volLen = volumeLength(style, original);
  const std::string_view vol = original.substr(0, volLen);
  const std::string_view p = original.substr(volLen);
  if (p.empty()) {
    // "\\server\share" stays as it is; "C:" becomes "C:." (the current
    // directory of drive C); "" becomes ".".
    if (volLen > 2) return withSeparators(style, std::string(original));
    return withSeparators(style, std::string(original) + ".");
  }
  auto sep = [&](size_t i) { return isSeparator(style, p[i]); };
  const size_t n = p.size();
  const bool rooted = sep(0);
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back(sepc);
    r = dotdot = 1;
  }
  while (r < n) {
    if (sep(r)) {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || sep(r + 1))) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || sep(r + 2))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != sepc) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sepc);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sepc);
      for (; r < n && !sep(r); ++r) out.push_back(p[r]);
    }
  }
  if (out.empty()) out.push_back('.');
  // "a\..\c:" must not clean to "c:", which names drive C's current
  // directory: a volume is never made from a relative path.
  if (volLen == 0 && volumeLength(style, out) != 0) out.insert(0, ".\\");
  return withSeparators(style, std::string(vol) + out);
}

bool isClean(PathStyle style, std::string_view path) {
  if (style == PathStyle::windows && path.find('/') != std::string_view::npos) return false;
  const size_t volLen = volumeLength(style, path);
  const std::string_view rest = path.substr(volLen);
  // A bare share stays as it is; a bare drive or nothing gains a ".".
  if (rest.empty()) return volLen > 2;
  size_t i = isSeparator(style, rest[0]) ? 1 : 0;
  if (i == rest.size()) return true;  // a root
  for (;;) {
    const size_t start = i;
    while (i < rest.size() && !isSeparator(style, rest[i])) ++i;
    const std::string_view name = rest.substr(start, i - start);
    // Empty: a repeated or final separator.
    if (name.empty() || name == "." || name == "..") return false;
    if (i == rest.size()) return true;
    ++i;
  }
}

std::string join(PathStyle style, std::string_view dir, std::string_view name) {
  if (dir.empty()) return name.empty() ? std::string() : clean(style, name);
  if (name.empty()) return clean(style, dir);
  std::string s;
  s.reserve(dir.size() + 1 + name.size());  // one allocation, not a copy and a regrowth
  s = dir;
  if (isSeparator(style, s.back())) {
    // "\" and "\server\share" are no share "\\server\share": joining
    // never turns the name's separators into a volume.
    while (!name.empty() && isSeparator(style, name.front())) name.remove_prefix(1);
  } else if (!(s.size() == 2 && volumeLength(style, s) == 2)) {
    // "C:" and "a.txt" stay relative to drive C's current directory: "C:a.txt".
    s.push_back(separator(style));
  }
  s += name;
  if (isClean(style, s)) return s;
  return clean(style, s);
}

std::string parent(PathStyle style, std::string_view path) {
  const size_t volLen = volumeLength(style, path);
  size_t i = path.size();
  while (i > volLen && !isSeparator(style, path[i - 1])) --i;
  // Cleaned together with its volume, so that the part after the volume is
  // never read as a volume of its own ("a:a:\x" is in "a:a:", not "a:a:\").
  if (i > volLen) return clean(style, path.substr(0, i));
  // No separator after the volume: "C:a" is in "C:.", "a" in ".", a share in itself.
  if (volLen > 2) return clean(style, path.substr(0, volLen));
  return clean(style, std::string(path.substr(0, volLen)) + ".");
}

bool isRoot(PathStyle style, std::string_view p) {
  const size_t volLen = volumeLength(style, p);
  const std::string_view rest = p.substr(volLen);
  if (style == PathStyle::windows && volLen > 2) return rest.empty() || rest == "\\" || rest == "/";
  return rest.size() == 1 && isSeparator(style, rest[0]);
}

std::string_view baseName(PathStyle style, std::string_view p) {
  const size_t volLen = volumeLength(style, p);
  size_t end = p.size();
  while (end > volLen && isSeparator(style, p[end - 1])) --end;
  size_t start = end;
  while (start > volLen && !isSeparator(style, p[start - 1])) --start;
  return p.substr(start, end - start);
}

}  // namespace skimdex::paths
