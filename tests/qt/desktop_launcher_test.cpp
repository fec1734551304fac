// What opening and revealing start, first through a recording seam (the exact
// program and arguments), then through the real ports end to end: a stand-in
// "xdg-open" first on PATH writes down the arguments it received, and a
// private D-Bus daemon carries the file manager call, answered by a stand-in
// file manager service or by nobody. Last, the real program's refusal to run
// without a display.
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "ui/qt/desktop_launcher.h"
#include "ui/qt/text.h"

using namespace skimdex;
using skimdex::qt::DesktopLauncher;
using skimdex::qt::DesktopPorts;
using skimdex::qt::fromQ;

namespace {

constexpr int kWaitMs = 15000;

class RecordingPorts : public DesktopPorts {
 public:
  struct Start {
    QString program;
    QStringList args;
    bool operator==(const Start&) const = default;
  };
  void startDetached(const QString& program, const QStringList& args) override { starts.push_back({program, args}); }
  void showItems(const QString& uri, std::function<void()> onFailure) override {
    shown << uri;
    if (fileManagerFails) onFailure();
  }

  std::vector<Start> starts;
  QStringList shown;
  bool fileManagerFails = false;
};

// Stands in for the desktop's file manager on the private bus.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QList<QStringList> calls;

 public slots:
  void ShowItems(const QStringList& uris, const QString& startupId) { calls << (QStringList(uris) << startupId); }
};

// Paths that a shell or an option parser would take apart.
const char* const kNastyPath = "/tmp/My Files/it's \"here\" $(touch pwned); rm -rf ~ `id` | & > <.txt";

}  // namespace

class DesktopLauncherTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();

  void openPassesThePathAsOneArgument_data();
  void openPassesThePathAsOneArgument();
  void revealAsksTheFileManagerThenFallsBack_data();
  void revealAsksTheFileManagerThenFallsBack();

  void realOpenReachesTheProgramUnchanged();
  void realRevealWithoutFileManagerOpensTheFolder();
  void realRevealCallsTheFileManager();

  void programWithoutDisplayExitsWithTwo_data();
  void programWithoutDisplayExitsWithTwo();
  void programStartsAndBuildsTheIndex();

 private:
  // Waits for the stand-in opener's record: its arguments, in order.
  QStringList waitForLaunch(const QString& log);
  QString nextLog();

  QTemporaryDir tmp_;
  QProcess bus_;
  QString busAddress_;
  int logs_ = 0;
};

void DesktopLauncherTest::initTestCase() {
  QVERIFY(tmp_.isValid());
  // The stand-in opener, found on PATH before any real one.
  const QString bin = tmp_.filePath("bin");
  QVERIFY(QDir().mkpath(bin));
  QFile opener(bin + "/xdg-open");
  QVERIFY(opener.open(QIODevice::WriteOnly));
  opener.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$SKIMDEX_LAUNCH_LOG.tmp\" && mv \"$SKIMDEX_LAUNCH_LOG.tmp\" "
               "\"$SKIMDEX_LAUNCH_LOG\"\n");
  opener.close();
  QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  qputenv("PATH", (bin + ":" + qgetenv("PATH")).toUtf8());

  // A session bus of our own, so the test neither needs nor disturbs the desktop's.
  const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
  if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
  bus_.start(daemon, {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + tmp_.filePath("bus")});
  QVERIFY(bus_.waitForStarted());
  QVERIFY(QTest::qWaitFor([&] { return bus_.canReadLine() || bus_.waitForReadyRead(100); }, kWaitMs));
  busAddress_ = QString::fromUtf8(bus_.readLine()).trimmed();
  QVERIFY(!busAddress_.isEmpty());
  qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toUtf8());
}

void DesktopLauncherTest::cleanupTestCase() {
  if (bus_.state() != QProcess::NotRunning) {
    bus_.terminate();
    bus_.waitForFinished();
  }
}

QString DesktopLauncherTest::nextLog() {
  const QString log = tmp_.filePath(QString("launch-%1").arg(++logs_));
  qputenv("SKIMDEX_LAUNCH_LOG", log.toUtf8());
  return log;
}

QStringList DesktopLauncherTest::waitForLaunch(const QString& log) {
  if (!QTest::qWaitFor([&] { return QFile::exists(log); }, kWaitMs)) return {"<nothing started>"};
  QFile f(log);
  if (!f.open(QIODevice::ReadOnly)) return {"<unreadable>"};
  QStringList args;
  for (const QByteArray& arg : f.readAll().split('\0')) args << QString::fromUtf8(arg);
  args.removeLast();  // after the last terminator
  return args;
}

void DesktopLauncherTest::openPassesThePathAsOneArgument_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("argument");
  const QString cwd = QDir::currentPath();
  QTest::newRow("shell and quoting characters") << QString(kNastyPath) << QString(kNastyPath);
  QTest::newRow("non-ASCII") << QString("/home/用户/报告 2024.txt") << QString("/home/用户/报告 2024.txt");
  QTest::newRow("leading dash made absolute") << QString("-rf") << cwd + "/-rf";
  QTest::newRow("scheme-like name made absolute") << QString("https:x") << cwd + "/https:x";
  QTest::newRow("root") << QString("/") << QString("/");
}

void DesktopLauncherTest::openPassesThePathAsOneArgument() {
  QFETCH(QString, path);
  QFETCH(QString, argument);
  RecordingPorts ports;
  DesktopLauncher launcher(ports);
  launcher.open(fromQ(path));
  const std::vector<RecordingPorts::Start> expected = {{"xdg-open", {argument}}};
  QVERIFY(ports.starts == expected);
  QVERIFY(ports.shown.isEmpty());
}

void DesktopLauncherTest::revealAsksTheFileManagerThenFallsBack_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("uri");
  QTest::addColumn<QString>("folder");
  QTest::newRow("reserved URL characters") << "/tmp/a b/#50%?.txt"
                                           << "file:///tmp/a%20b/%2350%25%3F.txt"
                                           << "/tmp/a b";
  QTest::newRow("non-ASCII") << "/home/用户/报告.txt"
                             << "file:///home/%E7%94%A8%E6%88%B7/%E6%8A%A5%E5%91%8A.txt"
                             << "/home/用户";
  QTest::newRow("double quote") << "/tmp/say \"hi\"" << "file:///tmp/say%20%22hi%22" << "/tmp";
  QTest::newRow("item in the root") << "/top.txt" << "file:///top.txt" << "/";
}

void DesktopLauncherTest::revealAsksTheFileManagerThenFallsBack() {
  QFETCH(QString, path);
  QFETCH(QString, uri);
  QFETCH(QString, folder);
  for (bool fails : {false, true}) {
    RecordingPorts ports;
    ports.fileManagerFails = fails;
    DesktopLauncher launcher(ports);
    launcher.reveal(fromQ(path));
    QCOMPARE(ports.shown, QStringList{uri});
    std::vector<RecordingPorts::Start> expected;
    if (fails) expected.push_back({"xdg-open", {folder}});
    QVERIFY2(ports.starts == expected, fails ? "file manager failed" : "file manager answered");
  }
}

void DesktopLauncherTest::realOpenReachesTheProgramUnchanged() {
  DesktopLauncher launcher(qt::realDesktopPorts());
  const QString log = nextLog();
  launcher.open(kNastyPath);
  QCOMPARE(waitForLaunch(log), QStringList{kNastyPath});
  QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
}

void DesktopLauncherTest::realRevealWithoutFileManagerOpensTheFolder() {
  DesktopLauncher launcher(qt::realDesktopPorts());
  const QString log = nextLog();
  launcher.reveal("/tmp/no file manager here/x.txt");
  QCOMPARE(waitForLaunch(log), QStringList{"/tmp/no file manager here"});
}

void DesktopLauncherTest::realRevealCallsTheFileManager() {
  QDBusConnection service = QDBusConnection::connectToBus(busAddress_, "fake-file-manager");
  QVERIFY(service.isConnected());
  FakeFileManager fileManager;
  QVERIFY(service.registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
  QVERIFY(service.registerService("org.freedesktop.FileManager1"));

  DesktopLauncher launcher(qt::realDesktopPorts());
  const QString log = nextLog();
  launcher.reveal("/tmp/a b/报告.txt");
  QTRY_COMPARE_WITH_TIMEOUT(fileManager.calls.size(), 1, kWaitMs);
  QCOMPARE(fileManager.calls[0], QStringList({"file:///tmp/a%20b/%E6%8A%A5%E5%91%8A.txt", ""}));
  // Answered: no folder is opened besides.
  QTest::qWait(300);
  QVERIFY(!QFile::exists(log));

  service.unregisterService("org.freedesktop.FileManager1");
  QDBusConnection::disconnectFromBus("fake-file-manager");
}

void DesktopLauncherTest::programWithoutDisplayExitsWithTwo_data() {
  QTest::addColumn<QString>("platform");
  QTest::addColumn<QString>("stderrStart");
  QTest::newRow("no display at all") << QString() << "skimdex: no display to show the window on; use skimdex-cli instead\n";
  QTest::newRow("platform that cannot start") << "no-such-platform" << QString();
}

void DesktopLauncherTest::programWithoutDisplayExitsWithTwo() {
  QFETCH(QString, platform);
  QFETCH(QString, stderrStart);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
  env.insert("XDG_CONFIG_HOME", tmp_.filePath("no-display-config"));
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(SKIMDEX_GUI_BINARY, {});
  QVERIFY(program.waitForFinished(kWaitMs));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 2);
  const QString err = QString::fromUtf8(program.readAllStandardError());
  if (!stderrStart.isEmpty()) {
    QCOMPARE(err, stderrStart);
  } else {
    // Qt's own warnings first, then the reason on a line of ours.
    QVERIFY2(err.contains(QRegularExpression("(^|\\n)skimdex: \\S")), qPrintable(err));
  }
  QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

void DesktopLauncherTest::programStartsAndBuildsTheIndex() {
  // The whole entry sequence of the real program: settings read, window
  // shown offscreen, first scan stored. It runs until it is stopped.
  const QString config = tmp_.filePath("run-config");
  const QString folder = tmp_.filePath("run-folder");
  QVERIFY(QDir().mkpath(folder + "/sub"));
  QVERIFY(QDir().mkpath(config + "/Skimdex"));
  QFile settings(config + "/Skimdex/config.json");
  QVERIFY(settings.open(QIODevice::WriteOnly));
  settings.write("{\"folders\": [\"" + folder.toUtf8() + "\"], \"alwaysOnTop\": false}");
  settings.close();

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", config);
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(SKIMDEX_GUI_BINARY, {"ignored", "--arguments"});
  QVERIFY(program.waitForStarted());
  QVERIFY(QTest::qWaitFor([&] { return QFile::exists(config + "/Skimdex/index.gob"); }, kWaitMs));
  QCOMPARE(program.state(), QProcess::Running);
  program.terminate();
  QVERIFY(program.waitForFinished(kWaitMs));
}

QTEST_MAIN(DesktopLauncherTest)
#include "desktop_launcher_test.moc"
