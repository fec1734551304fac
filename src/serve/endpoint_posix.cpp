#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "serve/endpoint.h"

namespace skimdex::serve {

namespace {

Error sysError(const std::string& what, int err) { return Error{what + ": " + std::strerror(err)}; }

// Owns one descriptor and closes it when destroyed; -1 means none. Error paths rely on this: an
// early return closes whatever was opened so far.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Expected<std::string> privateFolder(const Environment& env) {
  if (auto run = env.get("XDG_RUNTIME_DIR"); run && (*run)[0] == '/') return *run + "/skimdex";
  if (auto data = dataDirPath(env, PathStyle::posix)) return *data + "/serve";
  return Error{"no private folder for the endpoint: neither XDG_RUNTIME_DIR nor HOME is set"};
}

// The folder's missing parents, private to this user as the folder will be.
Status makeParents(const std::string& dir) {
  for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return sysError("cannot make the folder " + part, errno);
  }
  return {};
}

// The folder held open, once it is known to be a real folder of ours that
// nobody else can enter or list: anything else could let another user put a
// socket of their own where we look for ours. What is done in it afterwards
// goes through the held folder, so it stays the folder that was checked.
Expected<Fd> openPrivate(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0 && errno != ENOTDIR) return sysError("cannot use the folder " + dir, errno);
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0)
    return Error{"the folder " + dir + " is not a private folder of this user"};
  return fd;
}

// The socket's address: its path, or when that is too long for sun_path,
// the same file through the held folder.
Expected<sockaddr_un> socketAddress(const std::string& dir, const Fd& held, const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/" + name;
  if (path.size() >= sizeof addr.sun_path) path = "/proc/self/fd/" + std::to_string(held.get()) + "/" + name;
  if (path.size() >= sizeof addr.sun_path) return Error{"the socket path " + path + " is too long"};
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

Status checkPeer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return sysError("cannot identify the peer", errno);
  if (cred.uid != geteuid()) return Error{"the peer belongs to another user"};
  return {};
}

// Waits for fd to become ready for events; an Error at `until`, or as soon
// as `stopped` (the listener's wake pipe, -1 for none) is readable.
Status waitFor(int fd, short events, int stopped, Deadline until, const char* doing) {
  pollfd p[2] = {{fd, events, 0}, {stopped, POLLIN, 0}};
  for (;;) {
    const auto left = std::chrono::ceil<Millis>(until - std::chrono::steady_clock::now());
    const int n = ::poll(p, 2, int(std::clamp<Millis::rep>(left.count(), 0, 60000)));
    if (n > 0 && p[1].revents) return Error{"the server stops"};
    if (n > 0) return {};
    if (n == 0 && left.count() <= 0) return Error{std::string("not all ") + doing + " in time"};
    if (n < 0 && errno != EINTR) return sysError("waiting for the peer", errno);
  }
}

class SocketConnection : public Connection {
 public:
  SocketConnection(Fd fd, std::shared_ptr<const Fd> stopped) : fd_(std::move(fd)), stopped_(std::move(stopped)) {}

  Status readExact(char* buf, size_t n, Deadline until) override {
    while (n > 0) {
      const ssize_t got = ::recv(fd_.get(), buf, n, 0);
      if (got > 0) {
        buf += got;
        n -= size_t(got);
      } else if (got == 0) {
        return Error{"the peer closed the connection"};
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Status s = waitFor(fd_.get(), POLLIN, stopFd(), until, "received"); !s.ok()) return s;
      } else if (errno != EINTR) {
        return sysError("reading from the peer", errno);
      }
    }
    return {};
  }

  Status writeAll(std::string_view bytes, Deadline until) override {
    while (!bytes.empty()) {
      const ssize_t put = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put >= 0) {
        bytes.remove_prefix(size_t(put));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Status s = waitFor(fd_.get(), POLLOUT, stopFd(), until, "taken"); !s.ok()) return s;
      } else if (errno != EINTR) {
        return sysError("writing to the peer", errno);
      }
    }
    return {};
  }

 private:
  int stopFd() const { return stopped_ ? stopped_->get() : -1; }

  Fd fd_;
  std::shared_ptr<const Fd> stopped_;
};

class SocketListener : public Listener {
 public:
  SocketListener(Fd folder, Fd lock, Fd sock, Fd wakeRead, Fd wakeWrite, std::string name)
      : folder_(std::move(folder)),
        lock_(std::move(lock)),
        sock_(std::move(sock)),
        wakeRead_(std::make_shared<const Fd>(std::move(wakeRead))),
        wakeWrite_(std::move(wakeWrite)),
        name_(std::move(name)) {}

  // The socket file goes while the lock is still held, so that no new
  // server's socket is removed by mistake.
  ~SocketListener() override {
    ::unlinkat(folder_.get(), name_.c_str(), 0);
    sock_.reset();
    lock_.reset();
  }

  Expected<std::unique_ptr<Connection>> accept() override {
    for (;;) {
      pollfd p[2] = {{sock_.get(), POLLIN, 0}, {wakeRead_->get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return sysError("waiting for clients", errno);
      }
      if (p[1].revents) return std::unique_ptr<Connection>();
      Fd fd(::accept4(sock_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (fd.get() < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        return sysError("accepting a client", errno);
      }
      if (!checkPeer(fd.get()).ok()) continue;
      return std::unique_ptr<Connection>(new SocketConnection(std::move(fd), wakeRead_));
    }
  }

  // The pipe is never read: once written it stays readable, for the accept
  // waiting now and for every wait after.
  void stop() override {
    const char b = 1;
    while (::write(wakeWrite_.get(), &b, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  Fd folder_, lock_, sock_;
  std::shared_ptr<const Fd> wakeRead_;
  Fd wakeWrite_;
  std::string name_;
};

}  // namespace

Expected<std::unique_ptr<Listener>> listenFor(const Environment& env, const std::string& identity) {
  const auto dir = privateFolder(env);
  if (!dir) return dir.error();
  if (Status s = makeParents(*dir); !s.ok()) return s.error();
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return sysError("cannot make the folder " + *dir, errno);
  auto folder = openPrivate(*dir);
  if (!folder) return folder.error();
  const std::string key = endpointKey(identity), name = key + ".sock";
  auto addr = socketAddress(*dir, *folder, name);
  if (!addr) return addr.error();

  const std::string lockPath = *dir + "/" + key + ".lock";
  Fd lock(::openat(folder->get(), (key + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return sysError("cannot open the lock file " + lockPath, errno);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return alreadyServed(identity);
    return sysError("cannot lock " + lockPath, errno);
  }
  // Holding the lock, any socket file there is a left-over.
  const std::string path = *dir + "/" + name;
  if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT)
    return sysError("cannot remove the old socket " + path, errno);

  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return sysError("cannot make a socket", errno);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return sysError("cannot bind the socket " + path, errno);
  int wake[2];
  if (::listen(sock.get(), SOMAXCONN) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    const int err = errno;
    ::unlinkat(folder->get(), name.c_str(), 0);
    return sysError("cannot listen on " + path, err);
  }
  return std::unique_ptr<Listener>(
      new SocketListener(std::move(*folder), std::move(lock), std::move(sock), Fd(wake[0]), Fd(wake[1]), name));
}

Expected<std::unique_ptr<Connection>> connectTo(const Environment& env, const std::string& identity) {
  const auto dir = privateFolder(env);
  if (!dir) return dir.error();
  auto folder = openPrivate(*dir);
  if (!folder) return folder.error();
  const std::string name = endpointKey(identity) + ".sock";
  auto addr = socketAddress(*dir, *folder, name);
  if (!addr) return addr.error();
  // Non-blocking: a server that stopped taking clients refuses at once
  // instead of holding the caller.
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return sysError("cannot make a socket", errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return sysError("cannot connect to " + *dir + "/" + name, errno);
  if (Status s = checkPeer(fd.get()); !s.ok()) return s.error();
  return std::unique_ptr<Connection>(new SocketConnection(std::move(fd), nullptr));
}

}  // namespace skimdex::serve
