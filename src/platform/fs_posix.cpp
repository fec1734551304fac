// The file-system backend for Linux.
//
// A listing opens the folder once (never through a link at its last element)
// and reads it with getdents64; each item then costs one fstatat relative to
// the folder's descriptor, so no full path is looked up per item. Names are
// kept as the raw bytes the kernel gives, valid UTF-8 or not.
//
// Pseudo file systems (proc, sysfs, …) are recognised by their statfs magic,
// asked only where an item's device differs from its folder's, that is at a
// mount point. devtmpfs reports the tmpfs magic, so a tmpfs mount point is
// looked up in /proc/self/mountinfo by its device number.
//
// Error texts are the system's messages (strerror).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>
#include <utility>

#include "platform/fs.h"
#include "platform/memory.h"

namespace skimdex {

namespace {

Error sysError(int err) { return Error{std::generic_category().message(err)}; }

// The system would read a path only up to its first NUL byte and act on
// whatever that prefix names, so such a path never reaches it.
constexpr const char* kNulInPath = "path contains a NUL byte";
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// statfs magic numbers (linux/magic.h, spelled out: not every one is there).
constexpr unsigned long kTmpfsMagic = 0x01021994;
constexpr unsigned long kPseudoMagics[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x73636673,  // securityfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x6165676C,  // pstore
    0xcafe4a11,  // bpf
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x958458f6,  // hugetlbfs
    0x42494e4d,  // binfmt_misc
    0x0187,      // autofs
};

// True when the mount with this device number is a devtmpfs.
bool isDevtmpfs(dev_t dev) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string line;
  while (std::getline(in, line)) {
    // "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,..."
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    const size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
    if (c == std::string::npos || line.compare(b + 1, c - b - 1, want) != 0) continue;
    const size_t dash = line.find(" - ");
    return dash != std::string::npos && line.compare(dash + 3, 9, "devtmpfs ") == 0;
  }
  return false;
}

bool isPseudo(const struct statfs& sf, dev_t dev) {
  const auto magic = static_cast<unsigned long>(sf.f_type);
  for (unsigned long m : kPseudoMagics)
    if (magic == m) return true;
  return magic == kTmpfsMagic && isDevtmpfs(dev);
}

ItemInfo classify(const struct stat& st) {
  ItemInfo info;
  if (S_ISLNK(st.st_mode)) {
    info.kind = ItemKind::link;
    info.size = st.st_size;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = ItemKind::folder;
  } else {
    info.kind = ItemKind::file;
    info.size = st.st_size;
  }
  // tv_nsec is never negative, so tv_sec is already the floor.
  info.mod = st.st_mtim.tv_sec;
  return info;
}

// An item that vanished between the listing and its fstatat: its kind from
// the listing record, no details.
ItemInfo fromDirentType(unsigned char type) {
  ItemInfo info;
  info.detailsOk = false;
  info.kind = type == DT_DIR ? ItemKind::folder : type == DT_LNK ? ItemKind::link : ItemKind::file;
  return info;
}

// The writer holds an flock on its file for as long as it lives, through a
// second descriptor of the same open file: closing the first (and seeing its
// error) leaves the lock, so a save still owns its temporary file from the
// close to the rename.
class PosixFile final : public WritableFile {
 public:
  PosixFile(Fd fd, Fd lock) : fd_(std::move(fd)), lock_(std::move(lock)) {}

  Status write(std::string_view bytes) override {
    if (!fd_.ok()) return sysError(EBADF);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return sysError(errno);
      }
      p += n;
      left -= size_t(n);
    }
    return {};
  }

  Status sync() override {
    if (!fd_.ok()) return sysError(EBADF);
    // The size is part of what fdatasync writes; times are not needed.
    while (::fdatasync(fd_.get()) != 0) {
      if (errno != EINTR) return sysError(errno);
    }
    return {};
  }

  Status close() override {
    if (!fd_.ok()) return sysError(EBADF);
    Fd fd = std::move(fd_);
    // No retry on EINTR: on Linux the descriptor is gone either way.
    if (::close(fd.release()) != 0) return sysError(errno);
    return {};
  }

 private:
  Fd fd_, lock_;
};

uint64_t physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return uint64_t(pages) * uint64_t(pageSize);
}

// Reads a regular file to its end. The size it had when opened sizes the
// first block (plus one byte, to see a file that grew); files that report no
// size (/proc) start small and grow as their bytes arrive.
Expected<std::string> readRegular(int fd, size_t sizeHint) {
  const size_t first = sizeHint > 0 ? sizeHint + 1 : 4096;
  std::string out;
  out.reserve(first);
  adviseHugePages(out.data(), first);
  out.resize(first);
  size_t len = 0;
  for (;;) {
    if (len == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError(errno);
    }
    if (n == 0) break;
    len += size_t(n);
  }
  out.resize(len);
  return out;
}

// Opens a regular file for reading, with the refusals `readFile` documents;
// size is its size as opened.
Expected<Fd> openRegular(const std::string& path, uint64_t& size) {
  if (hasNul(path)) return Error{kNulInPath};
  // Without O_NONBLOCK the open of a FIFO waits for a writer, maybe forever.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return sysError(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return sysError(errno);
  if (S_ISDIR(st.st_mode)) return sysError(EISDIR);
  // Devices, FIFOs and sockets may never end (/dev/zero) or block.
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  // A file larger than the machine's memory cannot be held, however it
  // reads; a sparse one would otherwise be read as zeros until memory ran out.
  if (uint64_t(st.st_size) > physicalMemory()) return sysError(EFBIG);
  size = uint64_t(st.st_size);
  return fd;
}

class PosixReader final : public ReadableFile {
 public:
  PosixReader(Fd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  uint64_t size() const override { return size_; }
  Expected<size_t> read(char* buf, size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buf, n);
      if (got >= 0) return size_t(got);
      if (errno != EINTR) return sysError(errno);
    }
  }

 private:
  Fd fd_;
  uint64_t size_;
};

class PosixFolder final : public HeldFolder {
 public:
  explicit PosixFolder(int handle) : fd(handle) {}
  const Fd fd;  // O_PATH: good for openat and fstatat only
};

// Opens the folder at `rel` below `base` (the working folder when null), not
// following a link at its last element; -1 with errno on failure. A path
// longer than the system takes in one call is opened a piece at a time, each
// piece ending at a separator, through O_PATH descriptors.
int openAt(const HeldFolder* base, const std::string& rel, int flags) {
  int at = base ? static_cast<const PosixFolder*>(base)->fd.get() : AT_FDCWD;
  const char* p = rel.c_str();
  size_t left = rel.size();
  Fd step;
  while (left >= PATH_MAX) {
    // The last separator within the first PATH_MAX - 1 bytes; a single name
    // that long is more than any file system takes.
    const char* cut = static_cast<const char*>(::memrchr(p, '/', PATH_MAX - 1));
    if (!cut || cut == p) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const std::string piece(p, size_t(cut - p));
    Fd next(::openat(at, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next.ok()) return -1;
    step = std::move(next);
    at = step.get();
    left -= size_t(cut + 1 - p);
    p = cut + 1;
  }
  return ::openat(at, p, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

class PosixFileSystem final : public FileSystem {
 public:
  PathStyle style() const override { return PathStyle::posix; }

  Expected<ItemInfo> stat(const std::string& path) override { return examine(path, true); }
  Expected<ItemInfo> lstat(const std::string& path) override { return examine(path, false); }

  Expected<std::vector<DirItem>> list(const std::string& path) override { return listAt(nullptr, path); }

  Expected<std::vector<DirItem>> listAt(const HeldFolder* base, const std::string& rel) override {
    if (hasNul(rel)) return Error{kNulInPath};
    Fd dir(openAt(base, rel, O_RDONLY));
    if (!dir.ok()) return sysError(errno);
    struct stat self;
    if (::fstat(dir.get(), &self) != 0) return sysError(errno);

    std::vector<DirItem> items;
    alignas(struct dirent64) char buf[32 * 1024];
    for (;;) {
      const ssize_t n = ::getdents64(dir.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return sysError(errno);
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
        off += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat st;
        ItemInfo info;
        if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          info = classify(st);
          if (info.kind == ItemKind::folder && st.st_dev != self.st_dev)
            info.enter = !pseudoAt(dir.get(), name, st.st_dev);
        } else {
          info = fromDirentType(d->d_type);
        }
        items.push_back(DirItem{std::string(name), info});
      }
    }
    return items;
  }

  Expected<std::unique_ptr<HeldFolder>> holdAt(const HeldFolder* base, const std::string& rel) override {
    if (hasNul(rel)) return Error{kNulInPath};
    const int fd = openAt(base, rel, O_PATH);
    if (fd < 0) return sysError(errno);
    return std::unique_ptr<HeldFolder>(std::make_unique<PosixFolder>(fd));
  }

  Expected<std::string> readFile(const std::string& path) override {
    uint64_t size = 0;
    auto fd = openRegular(path, size);
    if (!fd) return fd.error();
    try {
      return readRegular(fd->get(), size_t(size));
    } catch (const std::bad_alloc&) {
      return sysError(ENOMEM);
    }
  }

  Expected<std::unique_ptr<ReadableFile>> openRead(const std::string& path) override {
    uint64_t size = 0;
    auto fd = openRegular(path, size);
    if (!fd) return fd.error();
    // The reader goes front to back once: let the kernel read ahead further
    // and drop what was read (the page cache keeps it for the next reader).
    (void)::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<ReadableFile>(std::make_unique<PosixReader>(std::move(*fd), size));
  }

  Expected<std::unique_ptr<WritableFile>> create(const std::string& path) override {
    if (hasNul(path)) return Error{kNulInPath};
    // Between the open and the lock a cleanup (`removeUnowned`) may take the
    // new file; it unlinks only under the lock, so a file still linked once
    // the lock is ours stays ours, and one already taken frees its name.
    for (int attempt = 0;; ++attempt) {
      // O_EXCL fails on anything at the path, a symbolic link included.
      Fd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600));
      if (!fd.ok()) return sysError(errno);
      Fd lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
      if (!lock.ok()) return sysError(errno);
      while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return sysError(errno);
      }
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return sysError(errno);
      if (st.st_nlink > 0)
        return std::unique_ptr<WritableFile>(std::make_unique<PosixFile>(std::move(fd), std::move(lock)));
      if (attempt == 3) return sysError(EEXIST);
    }
  }

  Status removeUnowned(const std::string& path) override {
    if (hasNul(path)) return Error{kNulInPath};
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) return sysError(errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Error{"in use"} : sysError(errno);
    // Only the file that was locked is removed, not one renamed into its
    // place meanwhile.
    struct stat held, now;
    if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &now) != 0) return sysError(errno);
    if (held.st_dev != now.st_dev || held.st_ino != now.st_ino) return Error{"in use"};
    if (::unlink(path.c_str()) != 0) return sysError(errno);
    return {};
  }

  Status checkReadWrite(const std::string& path) override {
    // Opening for update asks the kernel itself, so ACLs, read-only mounts
    // and immutable files answer as they would for a write in place.
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    if (hasNul(path)) return Error{kNulInPath};
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return sysError(errno);
    return {};
  }

  Expected<std::string> realPath(const std::string& path) override {
    if (hasNul(path)) return Error{kNulInPath};
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return sysError(errno);
    std::string out(resolved);
    std::free(resolved);
    return out;
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (hasNul(from) || hasNul(to)) return Error{kNulInPath};
    if (::rename(from.c_str(), to.c_str()) != 0) return sysError(errno);
    return {};
  }

  Status remove(const std::string& path) override {
    if (hasNul(path)) return Error{kNulInPath};
    if (::unlink(path.c_str()) != 0) return sysError(errno);
    return {};
  }

  Status makeDirs(const std::string& path) override {
    if (hasNul(path)) return Error{kNulInPath};
    std::string p = paths::clean(PathStyle::posix, path);
    // Climb to the innermost folder that exists (or can be made), then make
    // the rest on the way down.
    std::vector<size_t> ends;  // prefix lengths still to create, innermost first
    size_t end = p.size();
    for (;;) {
      const std::string prefix = p.substr(0, end);
      if (::mkdir(prefix.c_str(), 0755) == 0) break;
      const int err = errno;
      if (err == EEXIST) {
        struct stat st;
        if (::stat(prefix.c_str(), &st) != 0) return sysError(errno);
        if (!S_ISDIR(st.st_mode)) return sysError(ends.empty() ? EEXIST : ENOTDIR);
        break;
      }
      if (err != ENOENT) return sysError(err);
      const size_t slash = p.rfind('/', end - 1);
      if (slash == std::string::npos || slash == 0) return sysError(err);
      ends.push_back(end);
      end = slash;
    }
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
      if (::mkdir(p.substr(0, *it).c_str(), 0755) != 0 && errno != EEXIST) return sysError(errno);
    }
    return {};
  }

  Status makePrivateFolder(const std::string& path) override {
    if (hasNul(path)) return Error{kNulInPath};
    const std::string p = paths::clean(PathStyle::posix, path);
    const std::string parent = paths::parent(PathStyle::posix, p);
    if (parent != p) {
      if (Status st = makeDirs(parent); !st.ok()) return st;
    }
    // Made private from the start, so that no other user can open it in
    // between and list it later through that handle.
    if (::mkdir(p.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return sysError(errno);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return sysError(errno);
    if (!S_ISDIR(st.st_mode)) return sysError(EEXIST);
    if ((st.st_mode & 077) != 0 && ::chmod(p.c_str(), st.st_mode & 0700) != 0) return sysError(errno);
    return {};
  }

  Status syncFolder(const std::string& path) override {
    if (hasNul(path)) return Error{kNulInPath};
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) return sysError(errno);
    while (::fsync(fd.get()) != 0) {
      if (errno != EINTR) return sysError(errno);
    }
    return {};
  }

 private:
  // Examines one path; a folder's file system is always asked, since a
  // single lookup has no parent to compare devices with.
  static Expected<ItemInfo> examine(const std::string& path, bool follow) {
    if (hasNul(path)) return Error{kNulInPath};
    struct stat st;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return sysError(errno);
    ItemInfo info = classify(st);
    if (info.kind == ItemKind::folder) {
      struct statfs sf;
      if (::statfs(path.c_str(), &sf) == 0) info.enter = !isPseudo(sf, st.st_dev);
    }
    return info;
  }

  static bool pseudoAt(int dirfd, const char* name, dev_t dev) {
    Fd fd(::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct statfs sf;
    if (!fd.ok() || ::fstatfs(fd.get(), &sf) != 0) return false;
    return isPseudo(sf, dev);
  }
};

}  // namespace

FileSystem& realFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace skimdex
