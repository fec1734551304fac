// What opening and revealing start, first through a recording seam (the exact
// program and argument bytes), then through the real ports end to end: a
// stand-in "xdg-open" first on PATH writes down the arguments it received,
// and a private D-Bus daemon carries the file manager call, answered by a
// stand-in file manager service or by nobody. Last, the real program's
// refusal to run without a display.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/qt/desktop_launcher.h"

using namespace skimdex;
using skimdex::qt::DesktopLauncher;
using skimdex::qt::DesktopPorts;

namespace {

// An upper limit, not a delay: the waits that use it end as soon as their condition holds, so a
// passing run does not spend it.
constexpr int kWaitMs = 15000;

// Keeps what the launcher asks for instead of doing it. Starts and file manager calls go into
// separate lists, so a test can also prove that one of the two did not happen.
class RecordingPorts : public DesktopPorts {
 public:
  struct Start {
    std::string program;
    std::vector<std::string> args;
    // Compares the program and the arguments in order, so comparing starts with an expected list
    // checks the number of launches, their order and every byte.
    bool operator==(const Start&) const = default;
  };
  void startDetached(const std::string& program, const std::vector<std::string>& args) override {
    starts.push_back({program, args});
  }
  void showItems(const QString& uri, std::function<void()> onFailure) override {
    shown << uri;
    // The failure is reported before showItems returns, so the fallback is already in starts when
    // reveal() comes back and no event loop is needed.
    if (fileManagerFails) onFailure();
  }

  // The portal is left to openWithAsksThePortalOnlyWhereItIs, which uses the private bus.
  bool hasPortal() override { return false; }
  void openUriAsking(const QString&) override {}

  std::vector<Start> starts;
  QStringList shown;
  bool fileManagerFails = false;
};

// Stands in for the desktop portal's OpenURI on the private bus.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

 public:
  QStringList uris;
  QList<QVariantMap> options;

 public slots:
  // Qt derives the D-Bus signature from these types: two strings and a map of variants in, an
  // object path out. A call with other types would not reach the slot.
  QDBusObjectPath OpenURI(const QString&, const QString& uri, const QVariantMap& opts) {
    uris << uri;
    options << opts;
    return QDBusObjectPath("/org/freedesktop/portal/desktop/request/1_1/t");
  }
};

// Stands in for the desktop's file manager on the private bus.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QList<QStringList> calls;

 public slots:
  // The startup id is appended to the URIs, so one list holds a whole call: one item gives {uri,
  // ""} when the id is empty.
  void ShowItems(const QStringList& uris, const QString& startupId) { calls << (QStringList(uris) << startupId); }
};

// Paths that a shell or an option parser would take apart.
const char* const kNastyPath = "/tmp/My Files/it's \"here\" $(touch pwned); rm -rf ~ `id` | & > <.txt";
// A name that is not UTF-8, and the name it shows as: converted through
// UTF-16 on the way out, the first would open the second.
const char* const kBadUtf8Name = "bad\xff\xfeutf8";
// Each of the two bad bytes becomes a U+FFFD of its own, so there are two here, each the bytes EF
// BF BD in UTF-8.
const char* const kDecoyName = "bad\uFFFD\uFFFDutf8";

// The test's own children that have ended without being reaped.
int zombieChildren() {
  int zombies = 0;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile statFile("/proc/" + pid + "/stat");
    // Skips the folders of /proc that are no process, and a process that ended after the listing
    // was made.
    if (!statFile.open(QIODevice::ReadOnly)) continue;
    // "pid (comm) state ppid ...": comm may hold anything but ends at the last ')'.
    const QByteArray line = statFile.readAll();
    // For "812 (a) b) Z 700 ..." the text after the last ") " is "Z 700 ...", so field 0 is the
    // state and field 1 the parent's id.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The size check covers a process that vanished between open and read: an empty line splits
    // into a single empty field.
    if (fields.size() > 1 && fields[0] == "Z" && fields[1].toLongLong() == QCoreApplication::applicationPid())
      ++zombies;
  }
  return zombies;
}

}  // namespace

// Qt Test runs the private slots in the order declared, between initTestCase and cleanupTestCase.
// The tests on real ports share the process environment and the private bus, so a test that
// registers a service takes it off again at its end.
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
  void openWithAsksThePortalOnlyWhereItIs();

  void programWithoutDisplayExitsWithTwo_data();
  void programWithoutDisplayExitsWithTwo();
  void programStartsAndBuildsTheIndex();

 private:
  // Waits for the stand-in opener's record: its argument bytes, in order.
  QByteArrayList waitForLaunch(const QString& log);
  QString nextLog();

  // Declared before bus_ and so destroyed after it: the daemon is gone before the folder with its
  // socket is removed.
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
  // printf repeats its format for each argument and ends each with a NUL, so spaces and newlines
  // inside one survive. The record is written under a temporary name and then renamed, so
  // waitForLaunch never sees a half-written file.
  opener.write(
      "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$SKIMDEX_LAUNCH_LOG.tmp\" && mv \"$SKIMDEX_LAUNCH_LOG.tmp\" "
      "\"$SKIMDEX_LAUNCH_LOG\"\n");
  // Closed before anything runs it: the text is flushed, and Linux refuses to execute a file that
  // is still open for writing.
  opener.close();
  QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  // The old PATH stays behind the new folder, because the script needs mv and the daemon is looked
  // up there next.
  qputenv("PATH", (bin + ":" + qgetenv("PATH")).toUtf8());

  // A session bus of our own, so the test neither needs nor disturbs the desktop's.
  const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
  // A skip in initTestCase skips all the test functions, those on the recording seam included.
  if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
  // The daemon prints its address on standard output, where it is read below. Without forking it
  // stays our direct child, which cleanupTestCase can stop.
  bus_.start(daemon, {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + tmp_.filePath("bus")});
  QVERIFY(bus_.waitForStarted());
  QVERIFY(QTest::qWaitFor([&] { return bus_.canReadLine() || bus_.waitForReadyRead(100); }, kWaitMs));
  busAddress_ = QString::fromUtf8(bus_.readLine()).trimmed();
  QVERIFY(!busAddress_.isEmpty());
  // Qt connects to the session bus once per process, with the address it finds at the first use,
  // so this must be set before any test uses that connection.
  qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toUtf8());
}

void DesktopLauncherTest::cleanupTestCase() {
  // The daemon was never started if initTestCase failed or skipped earlier.
  if (bus_.state() != QProcess::NotRunning) {
    bus_.terminate();
    bus_.waitForFinished();
  }
}

// The opener inherits the variable when it starts, so call this before open() or reveal(). A path
// of its own for each launch keeps a late record from passing for the next one's.
QString DesktopLauncherTest::nextLog() {
  const QString log = tmp_.filePath(QString("launch-%1").arg(++logs_));
  qputenv("SKIMDEX_LAUNCH_LOG", log.toUtf8());
  return log;
}

// Failures come back as a marker in place of the arguments, so the caller's comparison fails and
// shows the cause. The wait runs the event loop, which lets bus replies arrive meanwhile.
QByteArrayList DesktopLauncherTest::waitForLaunch(const QString& log) {
  if (!QTest::qWaitFor([&] { return QFile::exists(log); }, kWaitMs)) return {"<nothing started>"};
  QFile f(log);
  if (!f.open(QIODevice::ReadOnly)) return {"<unreadable>"};
  // One argument "/tmp/a" is stored as "/tmp/a" and a NUL, which splits into "/tmp/a" and an empty
  // rest. A start without arguments also leaves one NUL, and so reads as a single empty argument.
  QByteArrayList args = f.readAll().split('\0');
  args.removeLast();  // after the last terminator
  return args;
}

void DesktopLauncherTest::openPassesThePathAsOneArgument_data() {
  // Byte arrays, not strings: a QString could not carry the names that are not UTF-8.
  QTest::addColumn<QByteArray>("path");
  QTest::addColumn<QByteArray>("argument");
  const QByteArray cwd = QDir::currentPath().toUtf8();
  const QByteArray bad = QByteArray("/tmp/") + kBadUtf8Name;
  QTest::newRow("shell and quoting characters") << QByteArray(kNastyPath) << QByteArray(kNastyPath);
  QTest::newRow("non-ASCII") << QByteArray("/home/用户/报告 2024.txt") << QByteArray("/home/用户/报告 2024.txt");
  QTest::newRow("not UTF-8") << bad << bad;
  QTest::newRow("not UTF-8, made absolute") << QByteArray(kBadUtf8Name) << cwd + "/" + kBadUtf8Name;
  // Passed as it is, the name would be read as an option; with the folder in front it starts with
  // a slash.
  QTest::newRow("leading dash made absolute") << QByteArray("-rf") << cwd + "/-rf";
  // Left relative, this would look like a URL with the scheme https.
  QTest::newRow("scheme-like name made absolute") << QByteArray("https:x") << cwd + "/https:x";
  QTest::newRow("root") << QByteArray("/") << QByteArray("/");
}

void DesktopLauncherTest::openPassesThePathAsOneArgument() {
  QFETCH(QByteArray, path);
  QFETCH(QByteArray, argument);
  RecordingPorts ports;
  DesktopLauncher launcher(ports);
  launcher.open(path.toStdString());
  // Exactly one start with exactly one argument: a path split at its spaces, or a second launch,
  // fails here.
  const std::vector<RecordingPorts::Start> expected = {{"xdg-open", {argument.toStdString()}}};
  QVERIFY(ports.starts == expected);
  QVERIFY(ports.shown.isEmpty());
}

void DesktopLauncherTest::revealAsksTheFileManagerThenFallsBack_data() {
  QTest::addColumn<QByteArray>("path");
  QTest::addColumn<QString>("uri");
  QTest::addColumn<QByteArray>("folder");
  // The slashes stay and the rest is escaped: space to %20, # to %23, % to %25, ? to %3F. A bare #
  // or ? would end the path part of the URI.
  QTest::newRow("reserved URL characters")
      << QByteArray("/tmp/a b/#50%?.txt") << "file:///tmp/a%20b/%2350%25%3F.txt" << QByteArray("/tmp/a b");
  QTest::newRow("non-ASCII") << QByteArray("/home/用户/报告.txt")
                             << "file:///home/%E7%94%A8%E6%88%B7/%E6%8A%A5%E5%91%8A.txt" << QByteArray("/home/用户");
  // The folder has bad bytes too, so the fallback is held to the same exactness as the URI.
  QTest::newRow("not UTF-8") << QByteArray("/tmp/\xff\xfe/") + kBadUtf8Name << "file:///tmp/%FF%FE/bad%FF%FEutf8"
                             << QByteArray("/tmp/\xff\xfe");
  // Must give another URI than the row above: the real U+FFFD characters are escaped as EF BF BD,
  // not as FF and FE.
  QTest::newRow("its decoy")
      << QByteArray("/tmp/") + kDecoyName << "file:///tmp/bad%EF%BF%BD%EF%BF%BDutf8" << QByteArray("/tmp");
  QTest::newRow("double quote") << QByteArray("/tmp/say \"hi\"") << "file:///tmp/say%20%22hi%22" << QByteArray("/tmp");
  // The parent of an item in the root is "/", not an empty string.
  QTest::newRow("item in the root") << QByteArray("/top.txt") << "file:///top.txt" << QByteArray("/");
}

void DesktopLauncherTest::revealAsksTheFileManagerThenFallsBack() {
  QFETCH(QByteArray, path);
  QFETCH(QString, uri);
  QFETCH(QByteArray, folder);
  // Each path is tried both ways: the URI asked for is the same, and only a failure may start the
  // opener, on the containing folder.
  for (bool fails : {false, true}) {
    RecordingPorts ports;
    ports.fileManagerFails = fails;
    DesktopLauncher launcher(ports);
    launcher.reveal(path.toStdString());
    QCOMPARE(ports.shown, QStringList{uri});
    std::vector<RecordingPorts::Start> expected;
    if (fails) expected.push_back({"xdg-open", {folder.toStdString()}});
    QVERIFY2(ports.starts == expected, fails ? "file manager failed" : "file manager answered");
  }
}

void DesktopLauncherTest::realOpenReachesTheProgramUnchanged() {
  // The file beside its decoy, as a user would have them.
  const QByteArray dir = tmp_.filePath("names").toUtf8();
  QVERIFY(QDir().mkpath(QString::fromUtf8(dir)));
  // Made with fopen because QFile takes its names as QString, which would turn the first name into
  // the second.
  for (const char* name : {kBadUtf8Name, kDecoyName}) {
    const std::string file = (dir + "/" + name).toStdString();
    FILE* f = std::fopen(file.c_str(), "w");
    QVERIFY(f);
    std::fclose(f);
  }
  // The first path names no existing file; only the argument that arrives is checked.
  for (const QByteArray& path : {QByteArray(kNastyPath), dir + "/" + kBadUtf8Name}) {
    DesktopLauncher launcher(qt::realDesktopPorts());
    const QString log = nextLog();
    launcher.open(path.toStdString());
    QCOMPARE(waitForLaunch(log), QByteArrayList{path});
  }
  // Had a shell expanded $(touch pwned) in the path, the file would be in the current folder.
  QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
  // The openers have ended; none may be left for good as a zombie.
  QTRY_COMPARE_WITH_TIMEOUT(zombieChildren(), 0, kWaitMs);
  // By their bytes: QTemporaryDir cannot name the file that is not UTF-8.
  for (const char* name : {kBadUtf8Name, kDecoyName}) QCOMPARE(::unlink((dir + "/" + name).constData()), 0);
}

void DesktopLauncherTest::realRevealWithoutFileManagerOpensTheFolder() {
  DesktopLauncher launcher(qt::realDesktopPorts());
  const QString log = nextLog();
  launcher.reveal("/tmp/no file manager here/x.txt");
  QCOMPARE(waitForLaunch(log), QByteArrayList{"/tmp/no file manager here"});
}

void DesktopLauncherTest::realRevealCallsTheFileManager() {
  QDBusConnection service = QDBusConnection::connectToBus(busAddress_, "fake-file-manager");
  QVERIFY(service.isConnected());
  FakeFileManager fileManager;
  // The object is registered before the name is claimed: whoever sees the name can already be
  // answered.
  QVERIFY(service.registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
  QVERIFY(service.registerService("org.freedesktop.FileManager1"));

  DesktopLauncher launcher(qt::realDesktopPorts());
  // No launch is expected, but a wrong one would write here, where the check below looks for it.
  const QString log = nextLog();
  launcher.reveal("/tmp/a b/报告.txt");
  launcher.reveal(std::string("/tmp/") + kBadUtf8Name);
  QTRY_COMPARE_WITH_TIMEOUT(fileManager.calls.size(), 2, kWaitMs);
  QCOMPARE(fileManager.calls[0], QStringList({"file:///tmp/a%20b/%E6%8A%A5%E5%91%8A.txt", ""}));
  QCOMPARE(fileManager.calls[1], QStringList({"file:///tmp/bad%FF%FEutf8", ""}));
  // Answered: no folder is opened besides.
  QTest::qWait(300);
  QVERIFY(!QFile::exists(log));

  // Leaves the bus without a file manager for the tests that follow.
  service.unregisterService("org.freedesktop.FileManager1");
  QDBusConnection::disconnectFromBus("fake-file-manager");
}

void DesktopLauncherTest::openWithAsksThePortalOnlyWhereItIs() {
  DesktopLauncher launcher(qt::realDesktopPorts());
  // The same launcher is asked again once the portal has appeared, so an answer remembered from
  // this call would fail the second check.
  QVERIFY2(!launcher.canOpenWith(), "the private bus has no portal yet");

  QDBusConnection service = QDBusConnection::connectToBus(busAddress_, "fake-portal");
  QVERIFY(service.isConnected());
  FakePortal portal;
  QVERIFY(service.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
  QVERIFY(service.registerService("org.freedesktop.portal.Desktop"));
  QVERIFY(launcher.canOpenWith());
  launcher.openWith(std::string("/tmp/\xff\xfe/") + kBadUtf8Name);
  launcher.openWith("/tmp/a b/报告.txt");
  QTRY_COMPARE_WITH_TIMEOUT(portal.uris.size(), 2, kWaitMs);
  QCOMPARE(portal.uris, QStringList({"file:///tmp/%FF%FE/bad%FF%FEutf8", "file:///tmp/a%20b/%E6%8A%A5%E5%91%8A.txt"}));
  // Each request must carry the "ask" option as true, the part of the call that the URIs do not
  // show.
  for (const QVariantMap& opts : portal.options) QCOMPARE(opts.value("ask"), QVariant(true));

  service.unregisterService("org.freedesktop.portal.Desktop");
  QDBusConnection::disconnectFromBus("fake-portal");
}

void DesktopLauncherTest::programWithoutDisplayExitsWithTwo_data() {
  QTest::addColumn<QString>("platform");
  QTest::addColumn<QString>("stderrStart");
  QTest::newRow("no display at all")
      << QString() << "skimdex: no display to show the window on; use skimdex-cli instead\n";
  // An empty expected text means that the wording is left open and only a line of the program's
  // own is required.
  QTest::newRow("platform that cannot start") << "no-such-platform" << QString();
}

void DesktopLauncherTest::programWithoutDisplayExitsWithTwo() {
  QFETCH(QString, platform);
  QFETCH(QString, stderrStart);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Removed so that the machine's own display or platform choice cannot let the program start.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
  // Keeps the program away from the user's real settings.
  env.insert("XDG_CONFIG_HOME", tmp_.filePath("no-display-config"));
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(SKIMDEX_GUI_BINARY, {});
  QVERIFY(program.waitForFinished(kWaitMs));
  // Checked before the code, which means nothing after a crash.
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 2);
  const QString err = QString::fromUtf8(program.readAllStandardError());
  if (!stderrStart.isEmpty()) {
    // The whole of standard error must match, not just its start.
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
  // The folder goes into the JSON unescaped, which works as long as the temporary path has no
  // quote or backslash.
  settings.write("{\"folders\": [\"" + folder.toUtf8() + "\"], \"alwaysOnTop\": false}");
  settings.close();

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", config);
  QProcess program;
  program.setProcessEnvironment(env);
  // Arguments the program does not know must not keep it from starting.
  program.start(SKIMDEX_GUI_BINARY, {"ignored", "--arguments"});
  QVERIFY(program.waitForStarted());
  // The index file is the sign that settings, window and first scan have all been passed; it is
  // also the only result looked at.
  QVERIFY(QTest::qWaitFor([&] { return QFile::exists(config + "/Skimdex/index.gob"); }, kWaitMs));
  // Storing the index must not end the program.
  QCOMPARE(program.state(), QProcess::Running);
  program.terminate();
  // Only that it ends in time is checked, not its exit code.
  QVERIFY(program.waitForFinished(kWaitMs));
}

// Creates the application object before the slots run; the waits and the bus calls depend on its
// event loop.
QTEST_MAIN(DesktopLauncherTest)
#include "desktop_launcher_test.moc"
