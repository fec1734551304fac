// Drives the real main window and folder dialog over a real controller, a
// real file system and a temporary data directory, on Qt's offscreen
// platform. Only the launcher (what would start) and the folder picker are
// stand-ins. Every test starts from a fresh data directory, so each one walks
// through the first-use scan of the same small folder tree.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/app_fakes.h"
#include "platform/clock.h"
#include "serve/endpoint.h"
#include "settings/config.h"
#include "support/window_fixture.h"
#include "ui/app/main_ui.h"
#include "ui/app/texts.h"
#include "ui/qt/folder_dialog.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_translations.h"
#include "ui/qt/query_edit.h"
#include "ui/qt/result_table.h"
#include "ui/qt/result_table_model.h"
#include "ui/qt/text.h"
#include "ui/qt/window_instance.h"

using namespace skimdex;
using skimdex::qt::fromQ;
using skimdex::qt::toQ;

namespace {

// A scan, a debounce and a repaint take well under a second; the margin is
// for loaded machines and sanitizer builds.
constexpr int kWaitMs = 15000;

QString q(std::string_view s) { return toQ(s); }

struct Launched {
  bool reveal;
  std::string path;
  bool operator==(const Launched&) const = default;
};

class RecordingLauncher : public Launcher {
 public:
  Status open(const std::string& path) override { return record({false, path}); }
  Status reveal(const std::string& path) override { return record({true, path}); }
  std::vector<Launched> calls;
  bool fails = false;

 private:
  Status record(Launched call) {
    calls.push_back(std::move(call));
    if (fails) return Error{"cannot start"};
    return {};
  }
};

void writeFile(const QString& path, qsizetype size) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(size, 'x'));
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The controller, the window and the stand-ins of one run of the program.
struct App {
  RecordingLauncher launcher;
  std::unique_ptr<MainUI> ui;
  std::unique_ptr<qt::MainWindow> window;
  std::unique_ptr<QSignalSpy> statuses;
  std::vector<std::string> picks;  // answers of the folder picker, in order

  explicit App(const Host& host, Clock& clock = systemClock()) {
    ui = std::make_unique<MainUI>(loadConfig(host), AppServices{host, clock, launcher});
    ui->start();
    window = std::make_unique<qt::MainWindow>(*ui, [this](QWidget*) {
      if (picks.empty()) return std::string();
      std::string next = picks.front();
      picks.erase(picks.begin());
      return next;
    });
    statuses = std::make_unique<QSignalSpy>(window.get(), &qt::MainWindow::statusShown);
    window->show();
  }
  ~App() {
    window.reset();  // detaches: nothing posted runs any more
    ui.reset();      // waits for the controller's threads
  }

  template <typename T>
  T* find(const char* name) const {
    return window->findChild<T*>(name);
  }
  qt::QueryEdit* query() const { return find<qt::QueryEdit>("queryEdit"); }
  QComboBox* filter() const { return find<QComboBox>("typeFilter"); }
  qt::ResultTable* table() const { return find<qt::ResultTable>("resultTable"); }
  QLabel* status() const { return find<QLabel>("statusLabel"); }
  QPushButton* button(const char* name) const { return find<QPushButton>(name); }
  int rows() const { return table()->model()->rowCount(); }
  QString cell(int row, int col) const { return table()->model()->index(row, col).data().toString(); }

  QStringList statusTexts() const {
    QStringList out;
    for (const QList<QVariant>& args : *statuses) out << args.at(0).toString();
    return out;
  }
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void firstRunScansAndShowsResults();
  void typingAsciiAndChineseSearches();
  void typeFilterStartsBlankAndNarrowsKinds();
  void headerClicksSortReverseAndRestoreRelevance();
  void returnOpensFirstResultOncePerPress();
  void commandsActOnTheSelectedRowOnly();
  void tableActivationOpensRow();
  void copyPutsPathOnClipboardAndStatus();
  void keysFollowTheSharedTable();
  void copyTakesEverySelectedRow();
  void rowMenuOffersTheOwnItemsForTheClickedRow();
  void dragDataHoldsTheSelectedFilesByteExact();
  void nameCellsShowTheTypeIcon();
  void alwaysOnTopFollowsTheBox_data();
  void alwaysOnTopFollowsTheBox();
  void folderDialogEditsAndCancels();
  void folderDialogConfirmSavesAndRescans();
  void folderDialogSecondSectionTabOrderCancelAndSave();
  void folderDialogMatchingSwitchesSearchAtOnce();
  void matchedNameRunsAreDrawnForShownRowsOnly();
  void tableModelPassesModelTester();
  void truncatedCellsShowTips();
  void cueTextOnlyWithoutFocus();
  void queryBoxWaitsForTheStartUpStepForFocus();
  void layoutAndScreenshot();
  void aFailedLaunchIsSaidInTheStatusLine();
  void aSecondStartRaisesOrTogglesTheFirstWindowAndEnds();
  void storedPlaceIsUsedAndTheNewOneStored();
  void qtDialogsSpeakChinese();

 private:
  void saveSettings(const QStringList& folders, bool alwaysOnTop);
  // Writes the settings, starts the program and waits for the bare summary
  // after the first scan.
  std::unique_ptr<App> start(const QStringList& folders, bool alwaysOnTop = false);
  void typeQuery(App& app, const QString& text);
  // Runs fn inside the folder dialog's modal loop, then makes sure the
  // dialog is closed whatever fn did, so a failed check cannot hang the test.
  void withDialog(App& app, const std::function<void(qt::FolderDialog*)>& fn);

  QTemporaryDir root_;
  std::unique_ptr<test::TempWindowTree> windowTree_;
  QString tree_;  // the folder the first scan walks
  QString more_;  // a second folder the dialog adds
  const int treeEntries_ = test::kWindowTreeEntries;
  std::unique_ptr<QTemporaryDir> data_;
  std::unique_ptr<Host> host_;
};

void MainWindowTest::initTestCase() {
  QVERIFY(root_.isValid());
  windowTree_ = std::make_unique<test::TempWindowTree>();
  tree_ = toQ(windowTree_->root());
  more_ = root_.filePath("more");
  writeFile(more_ + "/extra report.txt", 10);
  writeFile(more_ + "/sub/extra2.txt", 10);
}

void MainWindowTest::init() {
  data_ = std::make_unique<QTemporaryDir>();
  QVERIFY(data_->isValid());
  // The real environment, pointed at a throwaway data directory.
  qputenv("XDG_CONFIG_HOME", data_->filePath("config").toUtf8());
  qputenv("HOME", data_->filePath("home").toUtf8());
  // The window's own endpoint (one window per data directory) lives here.
  qputenv("XDG_RUNTIME_DIR", data_->filePath("run").toUtf8());
  host_ = std::make_unique<Host>(Host{realFileSystem(), realEnvironment()});
  QGuiApplication::clipboard()->setText("before");
}

void MainWindowTest::cleanup() { host_.reset(); }

void MainWindowTest::saveSettings(const QStringList& folders, bool alwaysOnTop) {
  Config cfg;
  cfg.Folders = std::vector<std::string>{};
  for (const QString& f : folders) cfg.Folders->push_back(fromQ(f));
  cfg.AlwaysOnTop = alwaysOnTop;
  saveConfig(*host_, cfg);
}

std::unique_ptr<App> MainWindowTest::start(const QStringList& folders, bool alwaysOnTop) {
  saveSettings(folders, alwaysOnTop);
  auto app = std::make_unique<App>(*host_);
  // The last text after the first scan is the bare summary of the re-run empty query.
  const auto ready = [&] {
    const QStringList texts = app->statusTexts();
    return !texts.isEmpty() && texts.last().startsWith(q(texts::kSummaryIndexed)) &&
           texts.filter(q(texts::kScanDone)).size() == 1;
  };
  if (!QTest::qWaitFor(ready, kWaitMs)) {
    qWarning() << "status texts so far:" << app->statusTexts();
    return nullptr;
  }
  return app;
}

void MainWindowTest::typeQuery(App& app, const QString& text) {
  app.query()->clear();
  // QTest types Latin-1 only; other characters arrive the way an input
  // method delivers them, as a committed string.
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(app.query(), c.toLatin1());
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(QString(c));
      QApplication::sendEvent(app.query(), &commit);
    }
  }
}

void MainWindowTest::withDialog(App& app, const std::function<void(qt::FolderDialog*)>& fn) {
  bool ran = false;
  QTimer::singleShot(0, this, [&] {
    auto* dialog = qobject_cast<qt::FolderDialog*>(QApplication::activeModalWidget());
    ran = true;
    if (dialog) fn(dialog);
    if (dialog && dialog->isVisible()) dialog->reject();
  });
  QTest::mouseClick(app.button("foldersButton"), Qt::LeftButton);
  QVERIFY(ran);
  QVERIFY(!QApplication::activeModalWidget());
}

// ---------------------------------------------------------------------------

void MainWindowTest::firstRunScansAndShowsResults() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  const QString summaryStart = q(texts::kSummaryIndexed) + QString::number(treeEntries_) +
                               q(texts::kSummaryItemsLastScan);
  const QStringList texts = app->statusTexts();
  // First use, scanning, the final progress report (the first one is never
  // held back), completion, then the bare summary.
  QVERIFY2(texts.size() == 5, qPrintable(texts.join(" | ")));
  QCOMPARE(texts[0], q(texts::kFirstUse));
  QCOMPARE(texts[1], q(texts::kScanStarted));
  QCOMPARE(texts[2], q(texts::kScanProgress) + QString::number(treeEntries_) + q(texts::kScanProgressEnd));
  QVERIFY2(texts[3].startsWith(q(texts::kScanDone) + summaryStart), qPrintable(texts[3]));
  QVERIFY2(texts[4].startsWith(summaryStart), qPrintable(texts[4]));
  QCOMPARE(texts[3], q(texts::kScanDone) + texts[4]);
  QCOMPARE(app->status()->text(), texts[4]);
  QVERIFY(app->button("rescanButton")->isEnabled());
  QVERIFY(QFile::exists(toQ(indexPath(*host_))));

  // The queries the Windows window is held to as well.
  const auto sortedNames = [&] {
    std::vector<std::string> names;
    for (int r = 0; r < app->rows(); ++r) names.push_back(fromQ(app->cell(r, 0)));
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const test::WindowQueryCase& c : test::windowQueryCases()) {
    const char* trace = c.query.c_str();
    typeQuery(*app, q(c.query));
    QTRY_VERIFY2_WITH_TIMEOUT(sortedNames() == c.names, trace, kWaitMs);
    const QString n = QString::number(c.names.size());
    const QString found = q(texts::kFound) + n + q(texts::kFoundShown) + n + q(texts::kFoundEnd) + texts[4];
    QTRY_VERIFY2_WITH_TIMEOUT(app->status()->text() == found, trace, kWaitMs);
  }

  // A row's cells: name, full path, size, date.
  typeQuery(*app, "-final");
  QTRY_COMPARE_WITH_TIMEOUT(app->cell(0, 0), "report-final.docx", kWaitMs);
  QCOMPARE(app->rows(), 1);
  QCOMPARE(app->cell(0, 1), tree_ + "/report-final.docx");
  QCOMPARE(app->cell(0, 2), "900 B");
  QCOMPARE(app->cell(0, 3).size(), 16);  // YYYY-MM-DD HH:MM

  // The next start finds the stored index: no first use, no scan.
  app.reset();
  App again(*host_);
  QTRY_VERIFY_WITH_TIMEOUT(!again.statusTexts().isEmpty(), kWaitMs);
  QVERIFY(again.statusTexts().first().startsWith(summaryStart));
}

void MainWindowTest::typingAsciiAndChineseSearches() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  const QString summary = app->status()->text();

  QTest::keyClicks(app->query(), "mcpp");  // a subsequence: m..c..pp
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 1, kWaitMs);
  QCOMPARE(app->cell(0, 0), "main.cpp");

  // Ctrl+A selects the whole text; Backspace then empties the box.
  QTest::keyClick(app->query(), Qt::Key_A, Qt::ControlModifier);
  QCOMPARE(app->query()->selectedText(), "mcpp");
  QTest::keyClick(app->query(), Qt::Key_Backspace);
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 0, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(app->status()->text(), summary, kWaitMs);

  // Chinese arrives from an input method as a committed string.
  QInputMethodEvent compose("bao'gao", {});
  QApplication::sendEvent(app->query(), &compose);
  QCOMPARE(app->query()->text(), QString());
  QInputMethodEvent commit;
  commit.setCommitString("报告");
  QApplication::sendEvent(app->query(), &commit);
  QCOMPARE(app->query()->text(), "报告");
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 1, kWaitMs);
  QCOMPARE(app->cell(0, 0), "报告 2024.txt");

  // Two keywords, one of them Chinese, and no match at all.
  typeQuery(*app, "笔记 pdf");
  QTRY_COMPARE_WITH_TIMEOUT(app->cell(0, 0), "深度学习笔记.pdf", kWaitMs);
  typeQuery(*app, "zzzq");
  QTRY_COMPARE_WITH_TIMEOUT(app->status()->text(), q(texts::kNotFound) + "zzzq" + q(texts::kNotFoundEnd) + summary,
                            kWaitMs);
  QCOMPARE(app->rows(), 0);
}

void MainWindowTest::headerClicksSortReverseAndRestoreRelevance() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  QHeaderView* header = app->table()->horizontalHeader();
  QVERIFY(!header->isSortIndicatorShown());
  typeQuery(*app, test::kWindowSortQuery);
  const auto names = [&](bool sorted) {
    QStringList out;
    for (int r = 0; r < app->rows(); ++r) out << app->cell(r, 0);
    if (sorted) out.sort();
    return out;
  };
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 3, kWaitMs);
  for (const test::WindowSortStep& step : test::windowSortSteps()) {
    QStringList want;
    for (const std::string& n : step.names) want << toQ(n);
    const QPoint at(header->sectionViewportPosition(step.column) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QTRY_COMPARE_WITH_TIMEOUT(names(step.arrowColumn < 0), want, kWaitMs);
    QCOMPARE(header->isSortIndicatorShown(), step.arrowColumn >= 0);
    if (step.arrowColumn >= 0) {
      QCOMPARE(header->sortIndicatorSection(), step.arrowColumn);
      QCOMPARE(header->sortIndicatorOrder(), step.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
  }
  // The last choice is kept in the settings.
  QCOMPARE(loadConfig(*host_).Sort, std::string("name"));
}

void MainWindowTest::typeFilterStartsBlankAndNarrowsKinds() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  QComboBox* filter = app->filter();
  QCOMPARE(filter->currentIndex(), -1);
  QCOMPARE(filter->currentText(), QString());
  QCOMPARE(filter->count(), 3);
  QCOMPARE(filter->itemText(0), q(texts::kFilterAll));
  QCOMPARE(filter->itemText(1), q(texts::kFilterFiles));
  QCOMPARE(filter->itemText(2), q(texts::kFilterFolders));
  QVERIFY(!filter->isEditable());

  // "o" is in files and folders alike; blank means all of them.
  typeQuery(*app, "o");
  QTRY_VERIFY_WITH_TIMEOUT(app->status()->text().startsWith(q(texts::kFound)), kWaitMs);
  const int all = app->rows();

  const auto kinds = [&] {
    QSet<bool> folders;
    for (int r = 0; r < app->rows(); ++r) folders << app->cell(r, 2).isEmpty();
    return folders;
  };
  QVERIFY(kinds() == QSet<bool>({true, false}));

  struct Case {
    const char* name;
    Qt::Key key;
    int index;
    QSet<bool> folderRows;
  };
  const Case cases[] = {
      {"down to all", Qt::Key_Down, 0, {true, false}},
      {"down to files", Qt::Key_Down, 1, {false}},
      {"down to folders", Qt::Key_Down, 2, {true}},
      {"up to files", Qt::Key_Up, 1, {false}},
  };
  for (const Case& c : cases) {
    QTest::keyClick(filter, c.key);
    QCOMPARE(filter->currentIndex(), c.index);
    QTRY_VERIFY2_WITH_TIMEOUT(kinds() == c.folderRows, c.name, kWaitMs);
    if (c.index == 0) QTRY_COMPARE_WITH_TIMEOUT(app->rows(), all, kWaitMs);
  }
}

void MainWindowTest::returnOpensFirstResultOncePerPress() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);

  // Without results Return does nothing.
  QTest::keyClick(app->query(), Qt::Key_Return);
  QVERIFY(app->launcher.calls.empty());

  typeQuery(*app, "report");
  QTRY_VERIFY_WITH_TIMEOUT(app->rows() > 2, kWaitMs);
  // Another row selected by the user: Return still opens the first.
  qt::ResultTable* table = app->table();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(2, 1)).center());
  QCOMPARE(table->selectedRow(), 2);
  app->query()->setFocus();

  // One press held down: the first press opens, the repeats do not.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(app->query(), &press);
  for (int i = 0; i < 3; ++i) {
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", /*autorep=*/true);
    QApplication::sendEvent(app->query(), &repeat);
  }
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(app->query(), &release);

  const std::vector<Launched> once = {{false, fromQ(app->cell(0, 1))}};
  QVERIFY(app->launcher.calls == once);
  QCOMPARE(table->selectedRow(), 0);
  QCOMPARE(table->currentIndex().row(), 0);

  // The keypad's Enter is the same key.
  QTest::keyClick(app->query(), Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(app->launcher.calls.size(), size_t(2));
}

void MainWindowTest::commandsActOnTheSelectedRowOnly() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  typeQuery(*app, "report");
  QTRY_VERIFY_WITH_TIMEOUT(app->rows() > 2, kWaitMs);
  qt::ResultTable* table = app->table();

  // Fresh results: no row selected, so the commands do nothing.
  QCOMPARE(table->selectedRow(), -1);
  for (const char* name : {"openButton", "revealButton", "copyButton"}) {
    QTest::mouseClick(app->button(name), Qt::LeftButton);
  }
  QVERIFY(app->launcher.calls.empty());
  QCOMPARE(QGuiApplication::clipboard()->text(), "before");

  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(1, 0)).center());
  const std::string path = fromQ(app->cell(1, 1));
  QTest::mouseClick(app->button("openButton"), Qt::LeftButton);
  QTest::mouseClick(app->button("revealButton"), Qt::LeftButton);
  const std::vector<Launched> expected = {{false, path}, {true, path}};
  QVERIFY(app->launcher.calls == expected);

  // A new result list drops the selection again.
  typeQuery(*app, "repor");
  QTRY_COMPARE_WITH_TIMEOUT(table->selectedRow(), -1, kWaitMs);
  QTest::mouseClick(app->button("openButton"), Qt::LeftButton);
  QCOMPARE(app->launcher.calls.size(), expected.size());
}

void MainWindowTest::tableActivationOpensRow() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  typeQuery(*app, "report");
  QTRY_VERIFY_WITH_TIMEOUT(app->rows() > 2, kWaitMs);
  qt::ResultTable* table = app->table();
  const auto rowCenter = [&](int r) { return table->visualRect(table->model()->index(r, 1)).center(); };

  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowCenter(2));
  QCOMPARE(table->selectedRow(), 2);
  std::vector<Launched> expected = {{false, fromQ(app->cell(2, 1))}};
  QVERIFY(app->launcher.calls == expected);

  // Below the last row: nothing opens and the selection stays.
  const QPoint below(10, table->viewport()->height() - 5);
  QVERIFY(!table->indexAt(below).isValid());
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, below);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, below);
  QCOMPARE(table->selectedRow(), 2);
  QVERIFY(app->launcher.calls == expected);

  // A right double click is no activation.
  QTest::mouseDClick(table->viewport(), Qt::RightButton, {}, rowCenter(1));
  QVERIFY(app->launcher.calls == expected);

  // Return in the table opens the current row; arrows move it.
  table->setFocus();
  QTest::keyClick(table, Qt::Key_Up);
  QTest::keyClick(table, Qt::Key_Return);
  expected.push_back({false, fromQ(app->cell(table->selectedRow(), 1))});
  QVERIFY(app->launcher.calls == expected);
  QVERIFY(table->hasFocus());
}

void MainWindowTest::copyPutsPathOnClipboardAndStatus() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  typeQuery(*app, "notes.md");  // "notes" alone also matches the long name with gaps
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 1, kWaitMs);
  qt::ResultTable* table = app->table();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 0)).center());
  QTest::mouseClick(app->button("copyButton"), Qt::LeftButton);

  const QString path = tree_ + "/Report & notes.md";
  QCOMPARE(QGuiApplication::clipboard()->text(), path);
  // The ampersand is shown as it is: the label is plain text, no mnemonic.
  QTRY_COMPARE_WITH_TIMEOUT(app->status()->text(), q(texts::kCopied) + path, kWaitMs);
  QCOMPARE(app->status()->textFormat(), Qt::PlainText);
  QVERIFY(app->launcher.calls.empty());
}

namespace {

std::pair<Qt::Key, Qt::KeyboardModifiers> qtKey(test::WindowKey key) {
  using K = test::WindowKey;
  switch (key) {
    case K::down: return {Qt::Key_Down, Qt::NoModifier};
    case K::up: return {Qt::Key_Up, Qt::NoModifier};
    case K::pageDown: return {Qt::Key_PageDown, Qt::NoModifier};
    case K::escape: return {Qt::Key_Escape, Qt::NoModifier};
    case K::enter: return {Qt::Key_Return, Qt::NoModifier};
    case K::ctrlEnter: return {Qt::Key_Return, Qt::ControlModifier};
    case K::ctrlC: return {Qt::Key_C, Qt::ControlModifier};
    case K::ctrlL: return {Qt::Key_L, Qt::ControlModifier};
    case K::f3: return {Qt::Key_F3, Qt::NoModifier};
  }
  return {Qt::Key_unknown, Qt::NoModifier};
}

// Results of our own making, shown as a search would show them.
Result row(std::string name, std::string path, bool isDir = false) {
  Result r;
  r.E.Name = std::move(name);
  r.E.IsDir = isDir;
  r.Path = std::move(path);
  return r;
}

}  // namespace

void MainWindowTest::keysFollowTheSharedTable() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  app->window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(app->window.get()));
  typeQuery(*app, "report");
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 3, kWaitMs);
  qt::ResultTable* table = app->table();
  for (const test::WindowKeyCase& c : test::windowKeyCases()) {
    const QByteArray trace = c.name;
    app->launcher.calls.clear();
    QGuiApplication::clipboard()->setText("before");
    table->clearSelection();
    table->selectionModel()->clearCurrentIndex();
    if (c.current >= 0) table->selectRow(c.current);
    QWidget* from = c.from == test::WindowFocus::query ? static_cast<QWidget*>(app->query()) : table;
    from->setFocus();
    QTRY_VERIFY2_WITH_TIMEOUT(from->hasFocus(), trace, kWaitMs);

    const auto [key, modifiers] = qtKey(c.key);
    QTest::keyClick(from, key, modifiers);

    QWidget* after = c.focusAfter == test::WindowFocus::query ? static_cast<QWidget*>(app->query()) : table;
    QVERIFY2(after->hasFocus(), trace);
    QCOMPARE(table->selectedRow(), c.currentAfter);
    const std::string path = fromQ(app->cell(c.currentAfter, 1));
    std::vector<Launched> launched;
    if (c.launch) launched.push_back({std::string(c.launch) == "reveal", path});
    QVERIFY2(app->launcher.calls == launched, trace);
    QCOMPARE(QGuiApplication::clipboard()->text(), c.copiesPath ? toQ(path) : QString("before"));
    QCOMPARE(app->query()->text(), QString("report"));  // no key reached the box as text
  }

  // F5 anywhere starts a rescan.
  QTest::keyClick(table, Qt::Key_F5);
  QTRY_VERIFY_WITH_TIMEOUT(app->statusTexts().contains(q(texts::kScanStarted)), kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(app->statusTexts().filter(q(texts::kScanDone)).size(), 2, kWaitMs);
}

void MainWindowTest::copyTakesEverySelectedRow() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  typeQuery(*app, "report");
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 3, kWaitMs);
  qt::ResultTable* table = app->table();
  const auto rowCenter = [&](int r) { return table->visualRect(table->model()->index(r, 1)).center(); };
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowCenter(2));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCenter(0));
  QCOMPARE(table->selectedRows(), (std::vector<int>{0, 2}));
  QCOMPARE(table->selectedRow(), 0);  // the row clicked last

  QTest::mouseClick(app->button("copyButton"), Qt::LeftButton);
  QCOMPARE(QGuiApplication::clipboard()->text(), app->cell(0, 1) + "\n" + app->cell(2, 1));
  QTRY_COMPARE_WITH_TIMEOUT(app->status()->text(), q(texts::kCopiedPaths) + "2" + q(texts::kCopiedPathsEnd), kWaitMs);
  // Open still takes the current row alone.
  QTest::mouseClick(app->button("openButton"), Qt::LeftButton);
  QVERIFY((app->launcher.calls == std::vector<Launched>{{false, fromQ(app->cell(0, 1))}}));
}

void MainWindowTest::rowMenuOffersTheOwnItemsForTheClickedRow() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  std::vector<std::string> openedWith;
  bool portal = false;
  app->window->setOpenWith([&] { return portal; }, [&](const std::string& path) { openedWith.push_back(path); });
  typeQuery(*app, "report");
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 3, kWaitMs);
  qt::ResultTable* table = app->table();
  const auto rightClick = [&](QPoint at, QContextMenuEvent::Reason reason = QContextMenuEvent::Mouse) {
    QContextMenuEvent event(reason, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &event);
  };
  const auto menu = [&] { return app->find<QMenu>("rowMenu"); };
  const auto texts = [&] {
    QStringList out;
    for (QAction* a : menu()->actions()) out << (a->isSeparator() ? QString("|") : a->text());
    return out;
  };

  // Below the rows: no menu, and the selection stays as it was.
  table->selectRow(1);
  const QPoint below(10, table->viewport()->height() - 5);
  QVERIFY(!table->indexAt(below).isValid());
  rightClick(below);
  QVERIFY(!menu() || !menu()->isVisible());
  QCOMPARE(table->selectedRow(), 1);

  // Without the portal, no 打开方式….
  rightClick(table->visualRect(table->model()->index(1, 1)).center());
  QCOMPARE(texts(), QStringList({"打开", "打开所在文件夹", "复制路径", "复制名称"}));
  menu()->hide();

  // On another row: that row first, alone.
  portal = true;
  rightClick(table->visualRect(table->model()->index(2, 1)).center());
  QVERIFY(menu() && menu()->isVisible());
  QCOMPARE(table->selectedRows(), std::vector<int>{2});
  QCOMPARE(texts(), QStringList({"打开", "打开所在文件夹", "复制路径", "复制名称", "|", "打开方式…"}));
  QCOMPARE(menu()->defaultAction(), menu()->actions()[0]);
  // The screen with the menu up, for a look by eye.
  QTest::qWait(100);
  const QString dir = SKIMDEX_ARTIFACTS_DIR;
  QDir().mkpath(dir);
  QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/qt-row-menu.png"));
  menu()->actions()[3]->trigger();
  menu()->hide();
  QCOMPARE(QGuiApplication::clipboard()->text(), app->cell(2, 0));
  QTRY_COMPARE_WITH_TIMEOUT(app->status()->text(), q(texts::kCopiedName) + app->cell(2, 0), kWaitMs);
  menu()->actions()[5]->trigger();
  QCOMPARE(openedWith, std::vector<std::string>{fromQ(app->cell(2, 1))});

  // On one of several selected rows: the selection stays, that row is current.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    table->visualRect(table->model()->index(0, 1)).center());
  rightClick(table->visualRect(table->model()->index(2, 1)).center());
  QCOMPARE(table->selectedRows(), (std::vector<int>{0, 2}));
  QCOMPARE(table->selectedRow(), 2);
  menu()->actions()[0]->trigger();
  menu()->actions()[2]->trigger();
  menu()->hide();
  QVERIFY((app->launcher.calls == std::vector<Launched>{{false, fromQ(app->cell(2, 1))}}));
  QCOMPARE(QGuiApplication::clipboard()->text(), app->cell(0, 1) + "\n" + app->cell(2, 1));

  // The menu key: at the current row, nothing without one.
  rightClick({}, QContextMenuEvent::Keyboard);
  QVERIFY(menu()->isVisible());
  menu()->hide();
  typeQuery(*app, "repor");
  QTRY_COMPARE_WITH_TIMEOUT(table->selectedRow(), -1, kWaitMs);
  rightClick({}, QContextMenuEvent::Keyboard);
  QVERIFY(!menu()->isVisible());
}

void MainWindowTest::dragDataHoldsTheSelectedFilesByteExact() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  // A name that is not UTF-8 and one that a URI must escape, beside a plain one.
  const std::string bad = "/tmp/x/bad\xff\xfe.txt", spaced = "/tmp/a b/50%#.txt", plain = "/tmp/plain.txt";
  app->ui->showResults({row("bad\xff\xfe.txt", bad), row("plain.txt", plain), row("50%#.txt", spaced)}, 3, "");
  qt::ResultTable* table = app->table();
  QCOMPARE(app->rows(), 3);
  table->selectRow(2);
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    table->visualRect(table->model()->index(0, 1)).center());
  QCOMPARE(table->selectedRows(), (std::vector<int>{0, 2}));

  // What the view's drag asks the model for: the selected cells.
  std::unique_ptr<QMimeData> data(table->model()->mimeData(table->selectionModel()->selectedIndexes()));
  QVERIFY(data);
  const QByteArray uris = data->data("text/uri-list");
  QCOMPARE(uris, QByteArray("file:///tmp/x/bad%FF%FE.txt\r\nfile:///tmp/a%20b/50%25%23.txt\r\n"));
  // Each URI gives back the path's very bytes.
  QList<QByteArray> lines = uris.split('\n');
  lines.removeLast();
  QCOMPARE(QByteArray::fromPercentEncoding(lines[0].trimmed().mid(7)).toStdString(), bad);
  QCOMPARE(QByteArray::fromPercentEncoding(lines[1].trimmed().mid(7)).toStdString(), spaced);
  QCOMPARE(data->text(), toQ(bad) + "\n" + toQ(spaced));
  QCOMPARE(table->model()->supportedDragActions(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);

  // A press on a selected row and a move with the button held start the
  // view's drag of the whole selection (the offscreen platform drops it
  // nowhere at once; the drag object lives until the loop runs again).
  const QPoint from = table->visualRect(table->model()->index(2, 0)).center();
  QTest::mousePress(table->viewport(), Qt::LeftButton, {}, from);
  for (const QPoint step : {QPoint(5, 0), QPoint(40, 10)}) {
    QMouseEvent move(QEvent::MouseMove, from + step, table->viewport()->mapToGlobal(from + step), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &move);
  }
  const QList<QDrag*> drags = table->findChildren<QDrag*>();
  QCOMPARE(drags.size(), 1);
  QCOMPARE(drags[0]->mimeData()->data("text/uri-list"), uris);
  QCOMPARE(drags[0]->supportedActions(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
  QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, from);
  QCOMPARE(table->selectedRows(), (std::vector<int>{0, 2}));
}

void MainWindowTest::nameCellsShowTheTypeIcon() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  app->ui->showResults({row("a.pdf", "/t/a.pdf"), row("B.PDF", "/t/B.PDF"), row("photos", "/t/photos", true),
                        row("notes.txt", "/t/notes.txt"), row("Makefile", "/t/Makefile")},
                       5, "");
  QAbstractItemModel* model = app->table()->model();
  const auto icon = [&](int r, int col = 0) { return model->index(r, col).data(Qt::DecorationRole); };
  for (int r = 0; r < 5; ++r) {
    QVERIFY2(icon(r).canConvert<QIcon>() && !icon(r).value<QIcon>().isNull(), qPrintable(app->cell(r, 0)));
    QVERIFY(!icon(r, 1).isValid());  // the name cell only
  }
  const auto key = [&](int r) { return icon(r).value<QIcon>().cacheKey(); };
  QCOMPARE(key(0), key(1));  // one icon per extension, whatever its case
  QVERIFY(key(0) != key(2));
  // From the theme where it has the type's icon.
  const QMimeType pdf = QMimeDatabase().mimeTypeForFile("x.pdf", QMimeDatabase::MatchExtension);
  if (QIcon::hasThemeIcon(pdf.iconName())) QCOMPARE(icon(0).value<QIcon>().name(), pdf.iconName());
  if (QIcon::hasThemeIcon("folder")) QCOMPARE(icon(2).value<QIcon>().name(), QString("folder"));
}

void MainWindowTest::alwaysOnTopFollowsTheBox_data() {
  QTest::addColumn<bool>("stored");
  QTest::newRow("stored on") << true;
  QTest::newRow("stored off") << false;
}

void MainWindowTest::alwaysOnTopFollowsTheBox() {
  QFETCH(bool, stored);
  // The settings file in a form of its own, so that a rewrite shows.
  Config cfg;
  cfg.Folders = std::vector<std::string>{fromQ(tree_)};
  cfg.AlwaysOnTop = stored;
  const QString settings = toQ(configPath(*host_));
  const QByteArray handWritten = QByteArray("{\"alwaysOnTop\":") + (stored ? "true" : "false") + ",\"folders\":[\"" +
                                 tree_.toUtf8() + "\"]}";
  QDir().mkpath(QFileInfo(settings).path());
  {
    QFile f(settings);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(handWritten);
  }
  App app(*host_);
  auto* box = app.find<QCheckBox>("topmostCheck");
  QCOMPARE(box->isChecked(), stored);
  QCOMPARE(bool(app.window->windowFlags() & Qt::WindowStaysOnTopHint), stored);
  // Building with the setting on writes the settings; with it off nothing is written.
  QCOMPARE(readAll(settings), stored ? QByteArray::fromStdString(encodeConfig(cfg)) : handWritten);

  for (int click = 1; click <= 2; ++click) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
    const bool on = click == 1 ? !stored : stored;
    QCOMPARE(box->isChecked(), on);
    cfg.AlwaysOnTop = on;
    QCOMPARE(readAll(settings), QByteArray::fromStdString(encodeConfig(cfg)));
    QCOMPARE(bool(app.window->windowFlags() & Qt::WindowStaysOnTopHint), on);
    QCOMPARE(bool(app.window->windowHandle()->flags() & Qt::WindowStaysOnTopHint), on);
    // The hint changes on the window that is there: it stays shown.
    QVERIFY(app.window->isVisible());
  }
}

void MainWindowTest::folderDialogEditsAndCancels() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  const QByteArray settingsBefore = readAll(toQ(configPath(*host_)));
  const QString picked = root_.filePath("picked folder");
  app->picks = {fromQ(picked), "" /* cancelled picker */};

  withDialog(*app, [&](qt::FolderDialog* dialog) {
    QCOMPARE(dialog->windowTitle(), q(texts::kSettingsTitle));
    QCOMPARE(dialog->minimumSize(), QSize(520, 380));
    QVERIFY(dialog->width() >= 520 && dialog->height() >= 380);
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->parentWidget(), app->window.get());
    QStringList labels;
    for (QLabel* l : dialog->findChildren<QLabel*>()) labels << l->text();
    QCOMPARE(labels, QStringList({q(texts::kSettingsIntro), q(qt::kRootFolderHint), q(texts::kSearchSection),
                                  q(texts::kPinyinExample), q(texts::kVariantsExample), q(texts::kFoldExample),
                                  q(texts::kExclusionsLabel), QString()}));
    QStringList buttons;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      buttons << b->text();
      QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->text()));
    }
    QCOMPARE(buttons, QStringList({q(texts::kAddFolder), q(qt::kAddRootFolder), q(texts::kRemoveSelected),
                                   q(texts::kAddRule), q(texts::kRemoveRule), q(texts::kOk), q(texts::kCancel)}));

    auto* list = dialog->findChild<QListView*>("folderList");
    const auto items = [&] {
      QStringList out;
      for (int r = 0; r < list->model()->rowCount(); ++r) out << list->model()->index(r, 0).data().toString();
      return out;
    };
    const auto click = [&](const char* name) {
      QTest::mouseClick(dialog->findChild<QPushButton*>(name), Qt::LeftButton);
    };
    const auto select = [&](int row) {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
    };
    QCOMPARE(items(), QStringList({tree_}));
    QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());

    click("addFolderButton");
    click("addFolderButton");  // the picker is cancelled: nothing added
    click("addRootButton");
    click("addRootButton");  // no check for duplicates
    QCOMPARE(items(), QStringList({tree_, picked, "/", "/"}));
    QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());

    click("removeButton");  // nothing selected: nothing removed
    QCOMPARE(items().size(), 4);
    select(0);
    click("removeButton");
    QCOMPARE(items(), QStringList({picked, "/", "/"}));
    QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());
    select(2);
    click("removeButton");
    QCOMPARE(items(), QStringList({picked, "/"}));

    // Enter closes nothing, wherever the focus is.
    for (QWidget* focus :
         {static_cast<QWidget*>(list), static_cast<QWidget*>(dialog->findChild<QPushButton*>("okButton")),
          static_cast<QWidget*>(dialog->findChild<QPushButton*>("cancelButton")),
          static_cast<QWidget*>(dialog->findChild<QLineEdit*>("ruleEdit"))}) {
      focus->setFocus();
      for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(focus, key);
        QVERIFY(dialog->isVisible());
      }
    }

    // The window's posted functions keep running in the dialog's loop.
    std::thread([&] { app->ui->setStatus("来自后台的状态"); }).join();
    QTRY_COMPARE_WITH_TIMEOUT(app->status()->text(), QString("来自后台的状态"), kWaitMs);

    click("cancelButton");
    QVERIFY(!dialog->isVisible());
  });
  if (QTest::currentTestFailed()) return;

  // Cancelled: settings, file and folders untouched, no rescan.
  QCOMPARE(readAll(toQ(configPath(*host_))), settingsBefore);
  QVERIFY(app->ui->config().Folders == std::vector<std::string>{fromQ(tree_)});
  QTest::qWait(200);
  QVERIFY(app->statusTexts().filter(q(texts::kScanStarted)).size() == 1);

  // The close box and Escape (wherever the focus is) are a cancel too, and
  // the next opening shows the old list.
  for (const char* focus : {"", "folderList", "ruleEdit", "okButton"}) {
    withDialog(*app, [&](qt::FolderDialog* dialog) {
      auto* list = dialog->findChild<QListView*>("folderList");
      QCOMPARE(list->model()->rowCount(), 1);
      QTest::mouseClick(dialog->findChild<QPushButton*>("addRootButton"), Qt::LeftButton);
      if (*focus == '\0') {
        QVERIFY(dialog->close());
        return;
      }
      QWidget* w = dialog->findChild<QWidget*>(focus);
      w->setFocus();
      QTest::keyClick(w, Qt::Key_Escape);
      QVERIFY2(!dialog->isVisible(), focus);
    });
    QVERIFY(app->ui->config().Folders == std::vector<std::string>{fromQ(tree_)});
    QCOMPARE(readAll(toQ(configPath(*host_))), settingsBefore);
  }
}

void MainWindowTest::folderDialogConfirmSavesAndRescans() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  app->picks = {fromQ(more_)};
  app->statuses->clear();

  withDialog(*app, [&](qt::FolderDialog* dialog) {
    QTest::mouseClick(dialog->findChild<QPushButton*>("addFolderButton"), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
  });
  if (QTest::currentTestFailed()) return;
  // The keyboard is back in the query box.
  QCOMPARE(app->window->focusWidget(), static_cast<QWidget*>(app->query()));

  Config expected;
  expected.Folders = std::vector<std::string>{fromQ(tree_), fromQ(more_)};
  expected.AlwaysOnTop = false;
  QCOMPARE(readAll(toQ(configPath(*host_))), QByteArray::fromStdString(encodeConfig(expected)));

  // The rescan walks both folders: the tree plus "extra report.txt", "sub", "sub/extra2.txt".
  const QString done = q(texts::kScanDone) + q(texts::kSummaryIndexed) + QString::number(treeEntries_ + 3);
  QTRY_VERIFY_WITH_TIMEOUT(!app->statusTexts().filter(done).isEmpty(), kWaitMs);
  QVERIFY(app->statusTexts().contains(q(texts::kScanStarted)));
  QTRY_VERIFY_WITH_TIMEOUT(app->button("rescanButton")->isEnabled(), kWaitMs);

  typeQuery(*app, "extra");
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 2, kWaitMs);
}

void MainWindowTest::folderDialogSecondSectionTabOrderCancelAndSave() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  const QByteArray settingsBefore = readAll(toQ(configPath(*host_)));
  const auto addRule = [](qt::FolderDialog* dialog, const QString& rule) {
    auto* edit = dialog->findChild<QLineEdit*>("ruleEdit");
    edit->setText(rule);
    QTest::mouseClick(dialog->findChild<QPushButton*>("addRuleButton"), Qt::LeftButton);
  };
  const auto rules = [](qt::FolderDialog* dialog) {
    auto* list = dialog->findChild<QListView*>("ruleList");
    QStringList out;
    for (int r = 0; r < list->model()->rowCount(); ++r) out << list->model()->index(r, 0).data().toString();
    return out;
  };

  // Tab walks the new controls between the folder buttons and 确定.
  withDialog(*app, [&](qt::FolderDialog* dialog) {
    const QStringList order = {"folderList",       "addFolderButton", "addRootButton", "removeButton", "pinyinCheck",
                               "variantsCheck",    "foldCheck",       "ruleList",      "ruleEdit",     "addRuleButton",
                               "removeRuleButton", "okButton",        "cancelButton"};
    dialog->findChild<QWidget*>("folderList")->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget()->objectName(), QString("folderList"), kWaitMs);
    for (int i = 1; i < order.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
    }
    // Cancelled edits: nothing written, no rescan.
    dialog->findChild<QCheckBox*>("pinyinCheck")->click();
    addRule(dialog, "project");
    QCOMPARE(rules(dialog), QStringList({"project"}));
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
  });
  if (QTest::currentTestFailed()) return;
  QCOMPARE(readAll(toQ(configPath(*host_))), settingsBefore);
  QVERIFY(!app->ui->config().Pinyin);
  QVERIFY(app->ui->config().Exclusions.empty());

  app->statuses->clear();
  withDialog(*app, [&](qt::FolderDialog* dialog) {
    auto* pinyin = dialog->findChild<QCheckBox*>("pinyinCheck");
    QVERIFY(!pinyin->isChecked());
    QVERIFY(rules(dialog).isEmpty());
    pinyin->click();
    addRule(dialog, "relative/folder");  // refused, with the reason
    auto* error = dialog->findChild<QLabel*>("ruleError");
    QCOMPARE(error->text(), QString::fromUtf8("无法添加“relative/folder”：文件夹须写完整的绝对路径。"));
    QCOMPARE(dialog->findChild<QLineEdit*>("ruleEdit")->text(), QString("relative/folder"));
    // Enter in the rule edit adds the rule as 添加 does.
    auto* edit = dialog->findChild<QLineEdit*>("ruleEdit");
    edit->setFocus();
    edit->setText("project");
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(dialog->isVisible());
    QCOMPARE(rules(dialog), QStringList({"project"}));
    QVERIFY(error->text().isEmpty());
    QCOMPARE(edit->text(), QString());
    QTest::mouseClick(dialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);
  });
  if (QTest::currentTestFailed()) return;

  Config expected;
  expected.Folders = std::vector<std::string>{fromQ(tree_)};
  expected.AlwaysOnTop = false;
  expected.Pinyin = true;
  expected.Exclusions = {"project"};
  QCOMPARE(readAll(toQ(configPath(*host_))), QByteArray::fromStdString(encodeConfig(expected)));

  // The rescan leaves out the project folder and the five items below it.
  const QString done = q(texts::kScanDone) + q(texts::kSummaryIndexed) + QString::number(treeEntries_ - 6);
  QTRY_VERIFY_WITH_TIMEOUT(!app->statusTexts().filter(done).isEmpty(), kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(app->button("rescanButton")->isEnabled(), kWaitMs);
  typeQuery(*app, "report");
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 3, kWaitMs);
  typeQuery(*app, "mcpp");
  QTRY_VERIFY_WITH_TIMEOUT(app->statusTexts().last().startsWith(q(texts::kNotFound)), kWaitMs);
  QCOMPARE(app->rows(), 0);
}

// The delegate asks for the runs of the cells it paints, and a selected row
// keeps the selection's colours for its text, bold runs included.
// 简繁通用 and 忽略重音和全角: unchecked at first, saved by 确定 and applied
// to the shown query at once; a cancelled change is dropped.
void MainWindowTest::folderDialogMatchingSwitchesSearchAtOnce() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  typeQuery(*app, QString::fromUtf8("報告"));
  QTRY_VERIFY_WITH_TIMEOUT(app->statusTexts().last().startsWith(q(texts::kNotFound)), kWaitMs);
  QCOMPARE(app->rows(), 0);

  withDialog(*app, [&](qt::FolderDialog* dialog) {
    auto* variants = dialog->findChild<QCheckBox*>("variantsCheck");
    auto* fold = dialog->findChild<QCheckBox*>("foldCheck");
    QVERIFY(variants && fold);
    QCOMPARE(variants->text(), q(texts::kVariants));
    QCOMPARE(fold->text(), q(texts::kFold));
    QVERIFY(!variants->isChecked() && !fold->isChecked());
    variants->click();
    fold->click();
    QTest::mouseClick(dialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);
  });
  if (QTest::currentTestFailed()) return;
  QVERIFY(app->ui->config().Variants && app->ui->config().Fold);
  Config expected;
  expected.Folders = std::vector<std::string>{fromQ(tree_)};
  expected.AlwaysOnTop = false;
  expected.Variants = expected.Fold = true;
  QCOMPARE(readAll(toQ(configPath(*host_))), QByteArray::fromStdString(encodeConfig(expected)));
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 1, kWaitMs);  // 报告 2024.txt by its Traditional form
  typeQuery(*app, QString::fromUtf8("ｍａｉｎ"));
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 1, kWaitMs);  // main.cpp by its full-width letters

  withDialog(*app, [&](qt::FolderDialog* dialog) {
    auto* variants = dialog->findChild<QCheckBox*>("variantsCheck");
    QVERIFY(variants->isChecked() && dialog->findChild<QCheckBox*>("foldCheck")->isChecked());
    variants->click();
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
  });
  QVERIFY(app->ui->config().Variants);
}

void MainWindowTest::matchedNameRunsAreDrawnForShownRowsOnly() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  typeQuery(*app, "report");
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 3, kWaitMs);
  qt::ResultTable* table = app->table();
  const ResultModel& model = app->ui->resultModel();
  table->viewport()->grab();
  QCOMPARE(model.rangesComputed(), 3);
  for (int row = 0; row < 3; ++row) {
    QString matched;
    for (const QVariant& run : table->model()->index(row, 0).data(qt::ResultTableModel::kNameRunsRole).toList()) {
      const QVariantList pair = run.toList();
      if (pair[1].toBool()) matched += pair[0].toString();
    }
    QCOMPARE(matched.toLower(), QString("report"));
    QVERIFY(!table->model()->index(row, 1).data(qt::ResultTableModel::kNameRunsRole).isValid());
  }

  table->setFocus();
  table->selectRow(0);
  QTRY_VERIFY_WITH_TIMEOUT(table->hasFocus(), kWaitMs);
  const QRect cell = table->visualRect(table->model()->index(0, 0));
  const QImage image = table->viewport()->grab(cell).toImage();
  const QPalette palette = table->palette();
  const QRgb back = palette.color(QPalette::Active, QPalette::Highlight).rgb();
  const QRgb fore = palette.color(QPalette::Active, QPalette::HighlightedText).rgb();
  int backPixels = 0, forePixels = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The style may shade the selection a little.
      const QRgb p = image.pixel(x, y);
      const auto near = [&](QRgb c) {
        return std::abs(qRed(p) - qRed(c)) + std::abs(qGreen(p) - qGreen(c)) + std::abs(qBlue(p) - qBlue(c)) < 24;
      };
      backPixels += near(back);
      forePixels += near(fore);
    }
  }
  QVERIFY2(backPixels > image.width() * image.height() / 2, "the selection's background");
  QVERIFY2(forePixels > 10, "text in the selection's text colour");
}

void MainWindowTest::tableModelPassesModelTester() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  qt::ResultTableModel* model = app->window->tableModel();
  QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);

  QCOMPARE(model->columnCount(), 4);
  for (int c = 0; c < 4; ++c) {
    QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), q(texts::kResultColumns[c].title));
    // 路径 fills the rows' width (see layoutAndScreenshot).
    if (c != 1) QCOMPARE(app->table()->columnWidth(c), texts::kResultColumns[c].width);
  }
  QVERIFY(!model->headerData(4, Qt::Horizontal).isValid());
  QVERIFY(!model->headerData(0, Qt::Vertical).isValid());

  for (const char* query : {"o", "report", "zzz", "", "project"}) {
    typeQuery(*app, query);
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), int(app->ui->results().size()), kWaitMs);
    QTest::qWait(150);
    QCOMPARE(model->rowCount(), int(app->ui->results().size()));
  }
  QVERIFY(model->rowCount() > 0);
  for (int c = 0; c < 4; ++c) {
    const Qt::Alignment side = c == 2 ? Qt::AlignRight : Qt::AlignLeft;  // 大小 lines up by its last digit
    QCOMPARE(model->data(model->index(0, c), Qt::TextAlignmentRole).toInt(), int(side | Qt::AlignVCenter));
    QVERIFY(model->flags(model->index(0, c)) & Qt::ItemIsSelectable);
    QVERIFY(!(model->flags(model->index(0, c)) & Qt::ItemIsEditable));
  }
  QCOMPARE(model->rowCount(model->index(0, 0)), 0);
}

void MainWindowTest::truncatedCellsShowTips() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  typeQuery(*app, "far too long");
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 1, kWaitMs);
  qt::ResultTable* table = app->table();

  const auto tipAt = [&](int col) {
    // A hidden tip lingers for a moment; wait until it is gone.
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, kWaitMs)) return QString("(tip stuck)");
    const QRect cell = table->visualRect(table->model()->index(0, col));
    QHelpEvent help(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(table->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  QCOMPARE(tipAt(1), app->cell(0, 1));  // the path is far wider than its column
  QCOMPARE(tipAt(0), app->cell(0, 0));
  QCOMPARE(tipAt(2), QString());  // "… B" fits
  // Wide enough for the name in plain letters, not with its matched runs in
  // bold: the cell is drawn cut, so it gets its tip as well.
  table->resizeColumnToContents(0);
  QCOMPARE(tipAt(0), app->cell(0, 0));
  QToolTip::hideText();
}

void MainWindowTest::cueTextOnlyWithoutFocus() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  app->window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(app->window.get()));
  // The start-up step has put the focus into the query box.
  QTRY_VERIFY_WITH_TIMEOUT(app->query()->hasFocus(), kWaitMs);
  QCOMPARE(app->query()->placeholderText(), QString());
  app->table()->setFocus();
  QTRY_VERIFY(!app->query()->hasFocus());
  QCOMPARE(app->query()->placeholderText(), q(texts::kQueryCue));
  app->query()->setFocus();
  QTRY_VERIFY(app->query()->hasFocus());
  QCOMPARE(app->query()->placeholderText(), QString());
}

void MainWindowTest::queryBoxWaitsForTheStartUpStepForFocus() {
  // The start-up step waits on a clock the test moves, so the window is
  // surely active before it comes.
  test::FakeClock clock;
  saveSettings({tree_}, false);
  auto app = std::make_unique<App>(*host_, clock);
  // Whatever fails below: nothing may wait on the clock once the app ends.
  struct Finish {
    test::FakeClock& clock;
    ~Finish() { clock.finish(); }
  } finish{clock};
  app->window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(app->window.get()));
  QVERIFY(clock.waitForSleepers(1));
  QApplication::processEvents();
  QCOMPARE(QApplication::focusWidget(), app->window.get());
  QVERIFY(!app->query()->hasFocus());
  QCOMPARE(app->query()->placeholderText(), q(texts::kQueryCue));

  // What is typed meanwhile goes to the query box, which keeps its cue.
  QTest::keyClicks(app->window.get(), "re");
  QCOMPARE(app->query()->text(), QString("re"));
  QCOMPARE(QApplication::focusWidget(), app->window.get());
  QCOMPARE(app->query()->placeholderText(), q(texts::kQueryCue));

  clock.advance(500);
  QTRY_VERIFY_WITH_TIMEOUT(app->query()->hasFocus(), kWaitMs);
  QCOMPARE(app->query()->placeholderText(), QString());
  QTest::keyClicks(app->query(), "p");
  QCOMPARE(app->query()->text(), QString("rep"));
}

void MainWindowTest::layoutAndScreenshot() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  qt::MainWindow* w = app->window.get();
  QCOMPARE(w->windowTitle(), q(texts::kWindowTitle));
  QCOMPARE(w->minimumSize(), QSize(720, 480));
  QCOMPARE(w->size(), QSize(800, 560));

  typeQuery(*app, "o");
  QTRY_VERIFY_WITH_TIMEOUT(app->rows() > 5, kWaitMs);
  QTest::mouseClick(app->table()->viewport(), Qt::LeftButton, {},
                    app->table()->visualRect(app->table()->model()->index(1, 0)).center());

  // Top to bottom without overlap: row 1, row 2, table, status; each row
  // keeps its controls side by side.
  const auto box = [&](QWidget* c) { return QRect(c->mapTo(w, QPoint(0, 0)), c->size()); };
  const QList<QWidget*> column = {app->query()->parentWidget(), app->button("openButton")->parentWidget(), app->table(),
                                  app->status()};
  for (int i = 1; i < column.size(); ++i) {
    QVERIFY2(box(column[i - 1]).bottom() < box(column[i]).top(), qPrintable(QString::number(i)));
  }
  QCOMPARE(box(app->table()).width(), w->width() - 18);  // window margins 9 + 9
  QVERIFY(!w->windowIcon().pixmap(32, 32).isNull());

  // The four columns fill the rows' width, 路径 taking what the others leave;
  // no sideways scroll bar. 大小 is right-aligned, title and cells.
  const auto columns = [&] {
    std::array<int, 4> out{};
    for (int c = 0; c < 4; ++c) out[size_t(c)] = app->table()->columnWidth(c);
    return out;
  };
  const auto filled = [&] {
    const std::array<int, 4> c = columns();
    return c[0] + c[1] + c[2] + c[3] == app->table()->viewport()->width();
  };
  QVERIFY(filled());
  QCOMPARE(columns()[0], 240);
  QCOMPARE(columns()[2], 90);
  QCOMPARE(columns()[3], 140);
  QVERIFY(!app->table()->horizontalScrollBar()->isVisible());
  const auto alignment = [&](int col) {
    return Qt::Alignment(app->table()->model()->index(0, col).data(Qt::TextAlignmentRole).toInt()) &
           Qt::AlignHorizontal_Mask;
  };
  const auto titleAlignment = [&](int col) {
    return Qt::Alignment(app->table()->model()->headerData(col, Qt::Horizontal, Qt::TextAlignmentRole).toInt()) &
           Qt::AlignHorizontal_Mask;
  };
  for (int c = 0; c < 4; ++c) {
    const Qt::Alignment expected = c == 2 ? Qt::AlignRight : Qt::AlignLeft;
    QCOMPARE(alignment(c), expected);
    QCOMPARE(titleAlignment(c), expected);
  }
  const QList<QWidget*> row2 = {app->button("openButton"),   app->button("revealButton"),
                                app->button("copyButton"),   app->find<QCheckBox>("topmostCheck"),
                                app->button("rescanButton"), app->button("foldersButton")};
  for (int i = 1; i < row2.size(); ++i) QVERIFY(box(row2[i - 1]).right() < box(row2[i]).left());
  QCOMPARE(box(row2.last()).right(), w->width() - 1 - 9 - 9);
  QVERIFY(box(app->query()).right() < box(app->filter()).left());
  QCOMPARE(box(app->query()).left(), 18);

  // Growing gives the table the extra height; shrinking stops at the minimum.
  const int tableHeight = app->table()->height();
  const int pathWidth = columns()[1];
  w->resize(900, 700);
  QTRY_COMPARE(app->table()->height(), tableHeight + 140);
  QTRY_COMPARE(columns()[1], pathWidth + 100);
  QVERIFY(filled());
  w->resize(300, 200);
  QTRY_COMPARE(w->size(), QSize(720, 480));
  w->resize(800, 560);
  QTRY_COMPARE(w->size(), QSize(800, 560));

  const QString dir = SKIMDEX_ARTIFACTS_DIR;
  QVERIFY(QDir().mkpath(dir));
  QVERIFY(w->grab().save(dir + "/qt-main-window.png"));
}

void MainWindowTest::aFailedLaunchIsSaidInTheStatusLine() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  typeQuery(*app, "-final");
  QTRY_COMPARE_WITH_TIMEOUT(app->rows(), 1, kWaitMs);
  QTest::mouseClick(app->table()->viewport(), Qt::LeftButton, {},
                    app->table()->visualRect(app->table()->model()->index(0, 0)).center());
  app->launcher.fails = true;
  app->statuses->clear();
  QTest::mouseClick(app->button("openButton"), Qt::LeftButton);
  const QString said = q(texts::kOpenFailed) + tree_ + "/report-final.docx" + q(texts::kOpenFailedEnd);
  QTRY_COMPARE_WITH_TIMEOUT(app->statusTexts(), QStringList{said}, kWaitMs);
}

void MainWindowTest::aSecondStartRaisesOrTogglesTheFirstWindowAndEnds() {
  std::unique_ptr<App> app = start({tree_});
  QVERIFY(app);
  qt::MainWindow* w = app->window.get();
  auto instance = qt::WindowInstance::claim(realEnvironment(), appDir(*host_), qt::WindowRequest::raise);
  QVERIFY(instance.first);
  QVERIFY(!instance.handedOver);
  QStringList tokens;
  instance.first->serve(w, [&](qt::WindowRequest request, const QString& token) {
    tokens << token;
    if (request == qt::WindowRequest::toggle) {
      w->toggleShown(token);
    } else {
      w->bringForward(token);
    }
  });
  // Another start, as a user or the desktop's key binding makes it: the same
  // user and data directory; it must end at once with 0, leaving this window.
  const auto second = [&](const QStringList& args, const QByteArray& token) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_ACTIVATION_TOKEN", QString::fromUtf8(token));
    p.setProcessEnvironment(env);
    p.start(SKIMDEX_GUI_BINARY, args);
    if (!p.waitForFinished(kWaitMs)) {
      p.kill();
      p.waitForFinished();
      return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  };

  w->showMinimized();
  QTRY_VERIFY_WITH_TIMEOUT(w->isMinimized(), kWaitMs);
  QCOMPARE(second({}, "token-1"), 0);
  QTRY_VERIFY_WITH_TIMEOUT(!w->isMinimized() && w->isVisible() && w->isActiveWindow(), kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(app->query()), kWaitMs);
  QCOMPARE(tokens, QStringList{"token-1"});
  QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray("token-1"));

  // --toggle hides the active window, and shows it again.
  QCOMPARE(second({"--toggle"}, ""), 0);
  QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kWaitMs);
  QCOMPARE(second({"--toggle"}, ""), 0);
  QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), kWaitMs);
  // The offscreen platform keeps a hidden window its focus window, so the
  // widgets never hear of the activation again: the request is what shows.
  QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == w->windowHandle(), kWaitMs);
  QCOMPARE(tokens.size(), 3);

  // A request that is not one is dropped; the window goes on answering.
  auto conn = serve::connectTo(realEnvironment(), "window " + appDir(*host_));
  QVERIFY(conn.ok());
  QVERIFY((*conn)->writeAll("x\0\0", serve::deadlineIn(serve::Millis(2000))).ok());
  char answer = 0;
  QVERIFY(!(*conn)->readExact(&answer, 1, serve::deadlineIn(serve::Millis(2000))).ok());
  QCOMPARE(second({}, ""), 0);
  QTRY_COMPARE_WITH_TIMEOUT(tokens.size(), 4, kWaitMs);
}

void MainWindowTest::storedPlaceIsUsedAndTheNewOneStored() {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    std::optional<WindowPlace> stored;
    QSize size;  // the window opens with
  };
  const Case cases[] = {
      {"on the screen", WindowPlace{screen.x() + 10, screen.y() + 20, 730, 500}, QSize(730, 500)},
      {"off every screen: the default", WindowPlace{screen.right() + 5000, 0, 730, 500}, QSize(800, 560)},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.Folders = std::vector<std::string>{fromQ(tree_)};
    cfg.AlwaysOnTop = false;
    cfg.Window = c.stored;
    QVERIFY(saveConfig(*host_, cfg).ok());
    App app(*host_);
    QCOMPARE(app.window->size(), c.size);
    if (c.size == QSize(730, 500)) QCOMPARE(app.window->pos(), QPoint(c.stored->x, c.stored->y));
  }

  // Sized by the user, then closed: the place goes into the settings.
  saveSettings({tree_}, false);
  {
    App app(*host_);
    // Until the window manager has placed the window, its moves are not the user's.
    QTest::qWait(1500);
    app.window->resize(760, 520);
    QTRY_COMPARE(app.window->size(), QSize(760, 520));
    QVERIFY(app.window->close());
  }
  const std::optional<Config> stored = readConfig(*host_);
  QVERIFY(stored && stored->Window);
  QCOMPARE(stored->Window->width, 760);
  QCOMPARE(stored->Window->height, 520);
}

void MainWindowTest::qtDialogsSpeakChinese() {
  // The catalogue as Debian installs it; the texts Qt draws in its dialogs.
  QVERIFY(qt::installQtTranslations(*QCoreApplication::instance()));
  QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
