// The folder watcher for Linux: inotify, one watch per folder.
//
// The kernel names an event by the watch it arrived on and the item's name;
// the watch's folder path is kept here (wd -> path). A watch follows its
// folder's inode, so when a folder is renamed inside the watched tree the
// paths of its watch and of every watch below it are rewritten; when it is
// moved out (a MOVED_FROM without its MOVED_TO) those watches are removed,
// since the events they would still send could not be named.
//
// A rename arrives as MOVED_FROM and MOVED_TO with one cookie, normally back
// to back; if the MOVED_TO is not in the same read, the reader waits a few
// milliseconds for it before taking the MOVED_FROM as a move out (and a late
// MOVED_TO then counts as a folder moved in: harmless, just more reading).
//
// The reading thread sleeps in poll() on the inotify descriptor and an
// eventfd that the destructor writes to stop it.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/watch.h"

namespace skimdex {
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// How long a MOVED_FROM at the end of a read waits for its MOVED_TO.
constexpr int kPairWaitMillis = 5;

Error sysError(int err) { return Error{std::generic_category().message(err)}; }

std::string join(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p.push_back('/');
  p += name;
  return p;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The file a temporary file of a save stands for ("<file>.tmp",
// "<file>.tmp-<anything>"), or the item itself.
std::string_view savedFile(std::string_view item) {
  const size_t dot = item.rfind(".tmp");
  if (dot == std::string_view::npos) return item;
  const std::string_view rest = item.substr(dot + 4);
  if (rest.empty() || rest.front() == '-') return item.substr(0, dot);
  return item;
}

bool atOrUnder(const std::string& path, const std::string& folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// The limit as the kernel has it now (0 when it cannot be read): it can be
// raised while a program runs.
int64_t maxUserWatches() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  long long limit = 0;
  if (in >> limit && limit > 0) return limit;
  return 0;
}

WatchError refusal(const std::string& path, int err) {
  WatchError e;
  e.folder = path;
  if (err == ENOSPC) {
    e.kind = WatchError::Kind::limitReached;
    e.limit = maxUserWatches();
    e.text = "cannot watch " + path + ": the per-user limit of " +
             (e.limit ? std::to_string(e.limit) + " " : std::string()) +
             "watched folders is reached (/proc/sys/fs/inotify/max_user_watches)";
    return e;
  }
  if (err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM) e.kind = WatchError::Kind::unreadable;
  e.text = "cannot watch " + path + ": " + sysError(err).text;
  return e;
}

class InotifyWatcher final : public FolderWatcher {
 public:
  InotifyWatcher(int fd, int wake, std::function<void(const FolderEvent&)> onEvent, std::vector<std::string> ignored)
      : fd_(fd), wake_(wake), onEvent_(std::move(onEvent)), ignored_(ignored.begin(), ignored.end()) {
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyWatcher() override {
    const uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(fd_);
    ::close(wake_);
  }

  WatchStatus watchFolder(const std::string& path) override {
    const int wd = inotify_add_watch(fd_, path.c_str(), kMask);
    if (wd < 0) return refusal(path, errno);
    std::lock_guard lock(mu_);
    paths_[wd] = path;
    return {};
  }

 private:
  struct Pending {
    uint32_t cookie = 0;
    std::string path;
    bool isDir = false;
  };

  void run() {
    alignas(struct inotify_event) char buf[64 * 1024];
    std::optional<Pending> from;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // With a MOVED_FROM waiting for its pair, wait only briefly.
      const int n = ::poll(fds, 2, from ? kPairWaitMillis : -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      std::vector<FolderEvent> out;
      if (n == 0) {
        movedOut(*from, out);
        from.reset();
      } else {
        const ssize_t len = ::read(fd_, buf, sizeof buf);
        if (len < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return;
        }
        for (ssize_t off = 0; off < len;) {
          const auto* e = reinterpret_cast<const struct inotify_event*>(buf + off);
          off += ssize_t(sizeof(struct inotify_event) + e->len);
          handle(*e, from, out);
        }
      }
      for (const FolderEvent& ev : out) onEvent_(ev);
    }
  }

  void changedWithParent(const std::string& folder, std::vector<FolderEvent>& out) {
    out.push_back({FolderEvent::Kind::changed, folder, {}});
    out.push_back({FolderEvent::Kind::changed, parentOf(folder), {}});
  }

  // A MOVED_FROM without its MOVED_TO: the item left the watched tree.
  void movedOut(const Pending& p, std::vector<FolderEvent>& out) {
    changedWithParent(parentOf(p.path), out);
    if (!p.isDir) return;
    std::lock_guard lock(mu_);
    for (auto it = paths_.begin(); it != paths_.end();) {
      if (atOrUnder(it->second, p.path)) {
        inotify_rm_watch(fd_, it->first);
        it = paths_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void movedWithin(const Pending& p, const std::string& to, std::vector<FolderEvent>& out) {
    changedWithParent(parentOf(p.path), out);
    changedWithParent(parentOf(to), out);
    if (!p.isDir) return;
    {
      std::lock_guard lock(mu_);
      for (auto& [wd, path] : paths_)
        if (atOrUnder(path, p.path)) path = to + path.substr(p.path.size());
    }
    out.push_back({FolderEvent::Kind::moved, p.path, to});
  }

  void handle(const struct inotify_event& e, std::optional<Pending>& from, std::vector<FolderEvent>& out) {
    if (e.mask & IN_Q_OVERFLOW) {
      if (from) movedOut(*from, out), from.reset();
      out.push_back({FolderEvent::Kind::overflow, {}, {}});
      return;
    }
    // Settled first: a move out removes watches whose events then follow.
    if (from && !((e.mask & IN_MOVED_TO) && e.cookie == from->cookie)) {
      movedOut(*from, out);
      from.reset();
    }
    std::string folder;
    {
      std::lock_guard lock(mu_);
      auto it = paths_.find(e.wd);
      if (it == paths_.end()) return;  // removed, or never ours
      folder = it->second;
      if (e.mask & IN_IGNORED) {
        paths_.erase(it);
        return;
      }
    }
    const bool isDir = (e.mask & IN_ISDIR) != 0;
    const std::string_view name = e.len ? std::string_view(e.name) : std::string_view();
    const std::string item = name.empty() ? folder : join(folder, name);

    if (!name.empty() && (ignored_.contains(item) || ignored_.contains(savedFile(item)))) return;

    if (name.empty()) {
      // The watched folder itself: its attributes, or it went away.
      changedWithParent(folder, out);
      return;
    }
    if (e.mask & IN_MOVED_FROM) {
      from = Pending{e.cookie, item, isDir};
      return;
    }
    if (e.mask & IN_MOVED_TO) {
      if (from) {
        const Pending p = std::move(*from);
        from.reset();
        movedWithin(p, item, out);
        return;
      }
      changedWithParent(folder, out);
      if (isDir) out.push_back({FolderEvent::Kind::appeared, item, {}});
      return;
    }
    if (e.mask & (IN_CREATE | IN_DELETE)) {
      changedWithParent(folder, out);
      if (isDir && (e.mask & IN_CREATE)) out.push_back({FolderEvent::Kind::appeared, item, {}});
      return;
    }
    // Written or attributes: the item's details, and a folder's own
    // listing may have become readable or unreadable.
    out.push_back({FolderEvent::Kind::changed, folder, {}});
    if (isDir) out.push_back({FolderEvent::Kind::changed, item, {}});
  }

  const int fd_, wake_;
  std::function<void(const FolderEvent&)> onEvent_;
  const std::set<std::string, std::less<>> ignored_;
  std::mutex mu_;
  std::unordered_map<int, std::string> paths_;  // wd -> folder path
  std::thread thread_;                          // last: it reads the members above
};

}  // namespace

Expected<std::unique_ptr<FolderWatcher>> startFolderWatcher(std::function<void(const FolderEvent&)> onEvent,
                                                            std::vector<std::string> ignoredItems) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Error{"inotify: " + sysError(errno).text};
  const int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
    return Error{"eventfd: " + sysError(err).text};
  }
  return std::unique_ptr<FolderWatcher>(
      std::make_unique<InotifyWatcher>(fd, wake, std::move(onEvent), std::move(ignoredItems)));
}

}  // namespace skimdex
