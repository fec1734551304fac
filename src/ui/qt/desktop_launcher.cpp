#include "ui/qt/desktop_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/paths.h"

extern char** environ;

namespace skimdex::qt {
namespace {

constexpr const char* kOpener = "xdg-open";
constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";
// A file manager that is started by the call needs a few seconds; after this
// the folder is opened instead.
constexpr int kShowItemsTimeoutMs = 10000;
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kOpenUriInterface = "org.freedesktop.portal.OpenURI";

// Owns the attributes for the length of one spawn.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    // The opened program must not inherit what this process set up for
    // itself: a blocked signal, or SIGPIPE ignored (the D-Bus library does
    // that). A session of its own keeps it alive when the terminal that
    // started Skimdex goes.
    sigset_t none;
    sigset_t pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &pipe) == 0 &&
          posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID) == 0;
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return ok_ ? &attr_ : nullptr; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

class RealDesktopPorts : public DesktopPorts {
 public:
  void startDetached(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const SpawnAttributes attributes;
    pid_t pid = 0;
    // posix_spawnp, not fork: the process holds the index and several
    // threads, and a forked copy of it could only safely exec anyway.
    if (!attributes.get() ||
        posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ) != 0) {
      return;
    }
    // Reaped by a thread that waits for exactly this child: the window's
    // thread never waits, no SIGCHLD handler is needed (which would compete
    // with QProcess and other children for their statuses), and the opener,
    // which usually ends at once, leaves no zombie.
    try {
      std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the child stays a zombie until Skimdex ends.
    }
  }

  void showItems(const QString& uri, std::function<void()> onFailure) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      onFailure();
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerInterface,
                                                       QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [onFailure = std::move(onFailure)](QDBusPendingCallWatcher* done) {
                       if (done->isError()) onFailure();
                       done->deleteLater();
                     });
  }

  bool hasPortal() override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names) return false;
    return names->isServiceRegistered(kPortalService).value() ||
           names->activatableServiceNames().value().contains(kPortalService);
  }

  void openUriAsking(const QString& uri) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kOpenUriInterface,
                                                       QStringLiteral("OpenURI"));
    // No parent window handle: the portal's chooser is then a window of its own.
    call << QString() << uri << QVariantMap{{QStringLiteral("ask"), true}};
    // The reply only says the request exists; the chooser answers later, to nobody.
    bus.call(call, QDBus::NoBlock);
  }
};

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return paths::join(PathStyle::posix, ec ? std::string("/") : cwd.native(), path);
}

}  // namespace

std::string fileUri(const std::string& absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : absolutePath) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

namespace {

QString latin1(const std::string& ascii) { return QString::fromLatin1(ascii.data(), qsizetype(ascii.size())); }

}  // namespace

DesktopPorts& realDesktopPorts() {
  static RealDesktopPorts ports;
  return ports;
}

void DesktopLauncher::open(const std::string& path) { ports_.startDetached(kOpener, {absolute(path)}); }

void DesktopLauncher::reveal(const std::string& path) {
  const std::string full = absolute(path);
  std::string folder = paths::parent(PathStyle::posix, full);
  // The URI is ASCII whatever the path's bytes.
  DesktopPorts& ports = ports_;
  ports_.showItems(latin1(fileUri(full)),
                   [&ports, folder = std::move(folder)] { ports.startDetached(kOpener, {folder}); });
}

void DesktopLauncher::openWith(const std::string& path) { ports_.openUriAsking(latin1(fileUri(absolute(path)))); }

}  // namespace skimdex::qt
