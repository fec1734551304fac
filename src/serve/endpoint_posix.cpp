/*
 * Serves and reaches an index over a Unix stream socket. Both sides derive the folder and the
 * socket path the same way and check the folder before using anything in it. Listening goes lock,
 * left-over removal, bind, listen, and each step relies on the one before. A descriptor passes the
 * peer check before it is wrapped in a connection, whose non-blocking reads and writes fall back
 * to poll when the socket has nothing to give or take. A pipe polled beside the listening socket
 * carries the stop signal.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::string privateFolder(const Environment& env) {
  // An empty or relative value falls through to /tmp, where the effective user id keeps the
  // folders of different users apart.
  if (auto run = env.get("XDG_RUNTIME_DIR"); run && (*run)[0] == '/') return *run + "/skimdex";
  return "/tmp/skimdex-" + std::to_string(geteuid());
}

// A real folder of ours that nobody else can enter or list: anything else
// could let another user put a socket of their own where we look for ours.
Status checkPrivate(const std::string& dir) {
  struct stat st;
  // lstat looks at a symbolic link itself instead of following it, so a link to a proper folder
  // fails the S_ISDIR test. Mode 0700 & 077 is 0 and passes; 0750 & 077 is 050 and is refused.
  if (lstat(dir.c_str(), &st) != 0) return sysError("cannot use the folder " + dir, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return Error{"the folder " + dir + " is not a private folder of this user"};
  return std::nullopt;
}

Expected<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating NUL must fit too, hence >=: with the 108 bytes Linux has for sun_path, a path
  // of 107 bytes is the longest accepted.
  if (path.size() >= sizeof addr.sun_path) return Error{"the socket path " + path + " is too long"};
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

Status checkPeer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return sysError("cannot identify the peer", errno);
  if (cred.uid != geteuid()) return Error{"the peer belongs to another user"};
  return std::nullopt;
}

// Waits for fd to become ready for events; false after `stall` without.
Status waitFor(int fd, short events, Millis stall, const char* doing) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, int(stall.count()));
    // poll also reports POLLERR and POLLHUP here without being asked; the caller's next recv or
    // send then finds the error or the end itself.
    if (n > 0) return std::nullopt;
    if (n == 0) return Error{std::string("nothing ") + doing + " for " + std::to_string(stall.count()) + " ms"};
    if (errno != EINTR) return sysError("waiting for the peer", errno);
  }
}

class SocketConnection : public Connection {
 public:
  explicit SocketConnection(Fd fd) : fd_(std::move(fd)) {}

  Status readExact(char* buf, size_t n, Millis stall) override {
    while (n > 0) {
      const ssize_t got = ::recv(fd_.get(), buf, n, 0);
      if (got > 0) {
        buf += got;
        n -= size_t(got);
      } else if (got == 0) {
        return Error{"the peer closed the connection"};
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Status s = waitFor(fd_.get(), POLLIN, stall, "received")) return s;
      } else if (errno != EINTR) {
        return sysError("reading from the peer", errno);
      }
    }
    return std::nullopt;
  }

  Status writeAll(std::string_view bytes, Millis stall) override {
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which ends
      // the process by default; with it, send fails with EPIPE.
      const ssize_t put = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put >= 0) {
        bytes.remove_prefix(size_t(put));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Status s = waitFor(fd_.get(), POLLOUT, stall, "taken")) return s;
      } else if (errno != EINTR) {
        return sysError("writing to the peer", errno);
      }
    }
    return std::nullopt;
  }

 private:
  Fd fd_;
};

class SocketListener : public Listener {
 public:
  SocketListener(Fd lock, Fd sock, Fd wakeRead, Fd wakeWrite, std::string path)
      : lock_(std::move(lock)), sock_(std::move(sock)), wakeRead_(std::move(wakeRead)),
        wakeWrite_(std::move(wakeWrite)), path_(std::move(path)) {}

  // The socket file goes while the lock is still held, so that no new
  // server's socket is removed by mistake.
  ~SocketListener() override {
    ::unlink(path_.c_str());
    sock_.reset();
    lock_.reset();
  }

  Expected<std::unique_ptr<Connection>> accept() override {
    for (;;) {
      pollfd p[2] = {{sock_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return sysError("waiting for clients", errno);
      }
      // Checked before the socket, so a stop wins over clients already queued. The byte is never
      // read, which keeps the pipe readable and makes later calls return here too.
      if (p[1].revents) return std::unique_ptr<Connection>();
      Fd fd(::accept4(sock_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (fd.get() < 0) {
        // The client may be gone between poll and accept4; as the listening socket is
        // non-blocking, that gives an error to retry instead of a wait that stop could not end.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        return sysError("accepting a client", errno);
      }
      if (checkPeer(fd.get())) continue;
      return std::unique_ptr<Connection>(new SocketConnection(std::move(fd)));
    }
  }

  void stop() override {
    const char b = 1;
    while (::write(wakeWrite_.get(), &b, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  Fd lock_, sock_, wakeRead_, wakeWrite_;
  std::string path_;
};

}  // namespace

Expected<std::unique_ptr<Listener>> listenFor(const Environment& env, const std::string& indexPath) {
  const std::string dir = privateFolder(env);
  // A folder that already exists is no error here; checkPrivate decides whether it may be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sysError("cannot make the folder " + dir, errno);
  if (Status s = checkPrivate(dir)) return *s;
  const std::string base = dir + "/" + endpointKey(indexPath);
  const std::string path = base + ".sock";
  auto addr = socketAddress(path);
  if (!addr) return addr.error();

  // The lock file is never deleted: if it were, one server could hold a lock on the removed file
  // while another locks a new file of the same name. The kernel drops the lock when the descriptor
  // closes, even after a crash.
  Fd lock(::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return sysError("cannot open the lock file " + base + ".lock", errno);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Error{"another program already serves " + indexPath};
    return sysError("cannot lock " + base + ".lock", errno);
  }
  // Holding the lock, any socket file there is a left-over.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysError("cannot remove the old socket " + path, errno);

  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return sysError("cannot make a socket", errno);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return sysError("cannot bind the socket " + path, errno);
  if (::listen(sock.get(), SOMAXCONN) != 0) {
    // unlink may change errno, so it is saved first.
    const int err = errno;
    ::unlink(path.c_str());
    return sysError("cannot listen on " + path, err);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return sysError("cannot make a pipe", err);
  }
  return std::unique_ptr<Listener>(
      new SocketListener(std::move(lock), std::move(sock), Fd(wake[0]), Fd(wake[1]), path));
}

Expected<std::unique_ptr<Connection>> connectTo(const Environment& env, const std::string& indexPath) {
  const std::string dir = privateFolder(env);
  if (Status s = checkPrivate(dir)) return *s;
  const std::string path = dir + "/" + endpointKey(indexPath) + ".sock";
  auto addr = socketAddress(path);
  if (!addr) return addr.error();
  // Non-blocking: a server that stopped taking clients refuses at once
  // instead of holding the caller.
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return sysError("cannot make a socket", errno);
  // Fails with ENOENT when there is no socket file and with ECONNREFUSED when one is left over
  // without a listener.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return sysError("cannot connect to " + path, errno);
  if (Status s = checkPeer(fd.get())) return *s;
  return std::unique_ptr<Connection>(new SocketConnection(std::move(fd)));
}

}  // namespace skimdex::serve
