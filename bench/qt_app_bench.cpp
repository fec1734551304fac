// Times the Linux desktop app the way a user meets it: the real main window
// over the real controller, reading the index and settings from the data
// directory the environment names (XDG_CONFIG_HOME), on whatever Qt platform
// the environment selects (xcb under Xvfb paints for real).
//
// usage: qt_app_bench [QUERY...]
// Prints, in milliseconds from the start of main: the first paint of the
// window, the index installed (the bare summary on the status line); then for
// each query, from setting the query box's text to the painted results (the
// controller's 120 ms debounce included), and the peak resident memory.
// A query that finds nothing counts once its "not found" text is painted.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "settings/config.h"
#include "ui/app/main_ui.h"
#include "ui/app/texts.h"
#include "ui/qt/main_window.h"

using namespace skimdex;

namespace {

// Launches nothing: a benchmark must not start programs.
class NoLauncher : public Launcher {
 public:
  void open(const std::string&) override {}
  void reveal(const std::string&) override {}
};

// Records when the window first paints.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(const QElapsedTimer& clock) : clock_(clock) {}
  qint64 firstPaint = -1;
  qint64 lastPaint = -1;

 protected:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() == QEvent::Paint) {
      lastPaint = clock_.elapsed();
      if (firstPaint < 0) firstPaint = lastPaint;
    }
    return QObject::eventFilter(obj, ev);
  }

 private:
  const QElapsedTimer& clock_;
};

bool startsWith(const QString& text, std::string_view prefix) {
  return text.startsWith(QString::fromUtf8(prefix.data(), qsizetype(prefix.size())));
}

// Runs the event loop until done() holds or the timeout passes.
bool waitFor(QApplication& app, const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  static Host host{realFileSystem(), realEnvironment()};
  static NoLauncher launcher;
  auto* ui = new MainUI(loadConfig(host), AppServices{host, systemClock(), launcher});
  ui->start();

  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  qt::MainWindow window(*ui);
  PaintWatch paints(clock);
  for (QWidget* w : window.findChildren<QWidget*>()) w->installEventFilter(&paints);
  window.installEventFilter(&paints);

  QString status;
  qint64 statusAt = -1;
  QObject::connect(&window, &qt::MainWindow::statusShown, [&](const QString& text) {
    status = text;
    statusAt = clock.elapsed();
  });
  window.show();

  if (!waitFor(
          app, [&] { return paints.firstPaint >= 0; }, 10000)) {
    std::fputs("qt_app_bench: the window never painted\n", stderr);
    return 2;
  }
  std::printf("first paint      %7lld ms\n", static_cast<long long>(paints.firstPaint));
  if (!waitFor(
          app, [&] { return startsWith(status, texts::kSummaryIndexed); }, 60000)) {
    std::fprintf(stderr, "qt_app_bench: no index installed; status: %s\n", status.toUtf8().constData());
    return 2;
  }
  std::printf("index installed  %7lld ms  (%s)\n", static_cast<long long>(statusAt), status.toUtf8().constData());

  auto* edit = window.findChild<QLineEdit*>();
  for (int k = 1; k < argc; ++k) {
    const QString query = QString::fromUtf8(argv[k]);
    // Let the previous results settle first.
    waitFor(
        app, [] { return false; }, 300);
    const qint64 t0 = clock.elapsed();
    statusAt = -1;
    edit->setText(query);
    const bool shown = waitFor(
        app,
        [&] {
          return statusAt >= 0 && (startsWith(status, texts::kFound) || startsWith(status, texts::kNotFound)) &&
                 paints.lastPaint >= statusAt;
        },
        10000);
    if (!shown) {
      std::fprintf(stderr, "qt_app_bench: no results for %s\n", argv[k]);
      return 2;
    }
    std::printf("query %-12s %5lld ms to painted results (debounce 120 ms included): %s\n", argv[k],
                static_cast<long long>(paints.lastPaint - t0), status.toUtf8().constData());
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak memory      %7ld MiB\n", ru.ru_maxrss / 1024);
  std::fflush(nullptr);
  std::quick_exit(0);
}
