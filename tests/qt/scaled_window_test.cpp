// The main window's first size on a screen scaled to 200 %: a 1600 x 1000
// screen is 800 x 500 in Qt's logical pixels, less than the window's 800 x
// 560, so the window must open at the screen's size instead of beyond its
// bottom edge. The scale and the screen are fixed before the application
// starts (the offscreen platform's screen from a config file), hence a
// program of its own.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "settings/config.h"
#include "ui/app/main_ui.h"
#include "ui/qt/main_window.h"

using namespace skimdex;

namespace {

class NoLauncher : public Launcher {
 public:
  Status open(const std::string&) override { return {}; }
  Status reveal(const std::string&) override { return {}; }
};

}  // namespace

class ScaledWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void firstSizeFitsTheWorkArea() {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(room.size(), QSize(800, 500));
    QTemporaryDir data;
    qputenv("XDG_CONFIG_HOME", data.filePath("config").toUtf8());
    Host host{realFileSystem(), realEnvironment()};
    NoLauncher launcher;
    Config cfg;
    cfg.Folders = std::vector<std::string>{};
    MainUI ui(cfg, AppServices{host, systemClock(), launcher});
    qt::MainWindow window(ui, [](QWidget*) { return std::string(); });
    // The room inside the frame: Qt learns the frame only once the window
    // is shown, and the window manager keeps the frame on the screen.
    QCOMPARE(window.size(), QSize(800, 500));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(800, 500));
  }
};

int main(int argc, char** argv) {
  // Before the application exists: the platform reads these at its start.
  QTemporaryDir dir;
  const QString config = dir.filePath("screens.json");
  QFile f(config);
  if (!f.open(QIODevice::WriteOnly)) return 2;
  f.write(R"({"screens": [{"name": "scaled", "x": 0, "y": 0, "width": 1600, "height": 1000,
             "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  f.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  ScaledWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "scaled_window_test.moc"
