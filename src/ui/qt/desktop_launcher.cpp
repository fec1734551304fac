#include "ui/qt/desktop_launcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QProcess>
#include <QUrl>

#include "base/paths.h"
#include "ui/qt/text.h"

namespace skimdex::qt {
namespace {

constexpr const char* kOpener = "xdg-open";
constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";
// A file manager that is started by the call needs a few seconds; after this
// the folder is opened instead.
constexpr int kShowItemsTimeoutMs = 10000;

class RealDesktopPorts : public DesktopPorts {
 public:
  void startDetached(const QString& program, const QStringList& args) override {
    QProcess::startDetached(program, args);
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
};

QString absolute(const std::string& path) {
  const QString p = toQ(path);
  return QDir::isAbsolutePath(p) ? p : QDir::current().absoluteFilePath(p);
}

}  // namespace

DesktopPorts& realDesktopPorts() {
  static RealDesktopPorts ports;
  return ports;
}

void DesktopLauncher::open(const std::string& path) { ports_.startDetached(kOpener, {absolute(path)}); }

void DesktopLauncher::reveal(const std::string& path) {
  const QString full = absolute(path);
  const QString folder = toQ(paths::parent(PathStyle::posix, fromQ(full)));
  const QString uri = QUrl::fromLocalFile(full).toString(QUrl::FullyEncoded);
  DesktopPorts& ports = ports_;
  ports_.showItems(uri, [&ports, folder] { ports.startDetached(kOpener, {folder}); });
}

}  // namespace skimdex::qt
