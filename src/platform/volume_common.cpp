/*
 * Finds the NTFS mount that shows a folder, working on the text of a mountinfo table alone. Each
 * line is split into fields and unescaped into a mount; the one the folder is seen through is
 * picked, then refused if its type, its options or a mount below the folder rule it out. `notNtfs`
 * stays true through the first refusals and is cleared once the type fits. The aligned memory that
 * volume reads fill is allocated here too.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/volume.h"

namespace skimdex {
namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash with fewer than three characters after it is copied as it stands. `\040` gives 0
    // * 64 + 4 * 8 + 0 = 32, a space.
    if (s[i] == '\\' && s.size() - i >= 4) {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Runs of spaces yield no empty fields. The views point into `line`, whose text must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    const size_t j = std::min(line.find(' ', i), line.size());
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// `path` is `dir` or lies below it.
bool within(std::string_view path, std::string_view dir) {
  if (dir == "/") return true;
  // The character after the prefix must be a slash, or "/mnt/cd" would count as lying below
  // "/mnt/c". The root is handled before this because it already ends in its slash.
  return path.substr(0, dir.size()) == dir && (path.size() == dir.size() || path[dir.size()] == '/');
}

struct Mount {
  std::string root, point, type, source, options;
};

// Options of the kernel driver that change names or sizes as a listing
// shows them.
std::string changingOption(std::string_view options) {
  size_t i = 0;
  while (i <= options.size()) {
    const size_t j = std::min(options.find(',', i), options.size());
    const std::string_view o = options.substr(i, j - i);
    const std::string_view key = o.substr(0, o.find('='));
    const std::string_view value = o.find('=') == o.npos ? "" : o.substr(o.find('=') + 1);
    if (key == "showmeta" || key == "show_sys_files" || key == "hide_hid_files" || key == "nohidden" ||
        key == "streams_interface" || key == "efs_raw" || key == "case_sensitive" || key == "nocase")
      return std::string(o);
    // "iocharset=utf8" passes; a bare "iocharset" has an empty value and is refused.
    if ((key == "iocharset" || key == "nls") && value != "utf8" && value != "utf-8") return std::string(o);
    i = j + 1;
  }
  return {};
}

}  // namespace

Expected<NtfsMount> ntfsMountIn(std::string_view mountinfo, std::string_view folder, bool* notNtfs) {
  if (notNtfs) *notNtfs = true;
  std::vector<Mount> mounts;
  size_t i = 0;
  while (i < mountinfo.size()) {
    const size_t j = std::min(mountinfo.find('\n', i), mountinfo.size());
    const std::vector<std::string_view> f = fields(mountinfo.substr(i, j - i));
    i = j + 1;
    // Six fixed fields come first, then a varying number of optional ones up to a lone "-"; type,
    // source and the file system's options follow it. Lines too short to hold type and source are
    // skipped.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 2 >= f.size()) continue;
    // The mount's own options (field 5) and the file system's are joined with a comma, so one scan
    // by `changingOption` covers both.
    Mount m{unescape(f[3]), unescape(f[4]), std::string(f[dash + 1]), unescape(f[dash + 2]),
            std::string(f[5]) + "," + std::string(dash + 3 < f.size() ? f[dash + 3] : "")};
    mounts.push_back(std::move(m));
  }
  // The last mount at the longest mount point above the folder is the one
  // it is seen through.
  const Mount* best = nullptr;
  // `best` points into `mounts`, which must not grow or be reordered from here on. With `>=`, a
  // later mount at the same point replaces the earlier one it hides.
  for (const Mount& m : mounts)
    if (within(folder, m.point) && (!best || m.point.size() >= best->point.size())) best = &m;
  if (!best) return Error{"no mount holds it"};
  const bool ntfs = best->type == "fuseblk" || best->type == "fuse" || best->type == "ntfs3" || best->type == "ntfs";
  if (!ntfs) return Error{"not on an NTFS volume (" + best->type + ")"};
  if (notNtfs) *notNtfs = false;
  if (const std::string o = changingOption(best->options); !o.empty())
    return Error{"its mount option " + o + " changes the names or sizes a listing shows"};
  for (const Mount& m : mounts)
    if (&m != best && m.point.size() > folder.size() && within(m.point, folder))
      return Error{"another file system is mounted inside it, at " + m.point};
  return NtfsMount{best->source, best->point, best->root};
}

AlignedBuffer::AlignedBuffer(size_t size, size_t alignment) : size_(size) {
  // The extra `alignment` bytes leave room to move the start up. With alignment 4096 and an
  // address 16 past a multiple, the shift is 4080; the outer modulo makes it 0 when the address
  // already fits. `alignment` must not be zero.
  raw_ = static_cast<char*>(std::malloc(size + alignment));
  if (!raw_) throw std::bad_alloc();
  p_ = raw_ + (alignment - reinterpret_cast<uintptr_t>(raw_) % alignment) % alignment;
}

// The address malloc returned is freed, not the shifted `p_`.
AlignedBuffer::~AlignedBuffer() { std::free(raw_); }

}  // namespace skimdex
