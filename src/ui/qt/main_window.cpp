#include "ui/qt/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <optional>
#include <vector>

#include "ui/app/main_ui.h"
#include "ui/app/metrics.h"
#include "ui/app/row_actions.h"
#include "ui/app/texts.h"
#include "ui/qt/box_layout.h"
#include "ui/qt/query_edit.h"
#include "ui/qt/result_table.h"
#include "ui/qt/result_table_model.h"
#include "ui/qt/text.h"

namespace skimdex::qt {
namespace {

constexpr QSize kMinimumSize{metrics::kMainMinimum.width, metrics::kMainMinimum.height};
constexpr QSize kInitialSize{metrics::kMainInitial.width, metrics::kMainInitial.height};
// The window manager places a new window after it is shown.
constexpr int kPlacedAfterMs = 1000;

metrics::Rect rectOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The installed icon by the application id, else the one built in.
QIcon appIcon() { return QIcon::fromTheme(QStringLiteral(SKIMDEX_APP_ID), QIcon(QStringLiteral(":/skimdex/app.svg"))); }

}  // namespace

MainWindow::MainWindow(MainUI& ui, FolderPicker picker) : QWidget(nullptr), ui_(ui), picker_(std::move(picker)) {
  // From here on other threads may post; what they post runs from the event
  // loop, by which time every control below exists.
  ui_.attachWindow(*this, [this] {
    QMetaObject::invokeMethod(
        this, [this] { ui_.runPosted(); }, Qt::QueuedConnection);
  });
  build();
}

MainWindow::~MainWindow() { ui_.detachWindow(); }

void MainWindow::build() {
  tableModel_ = new ResultTableModel(ui_.resultModel(), this);
  auto* layout = box<QVBoxLayout>(this);

  // Row 1: query box and type filter.
  auto* row1 = new QWidget(this);
  auto* row1Layout = box<QHBoxLayout>(row1);
  queryEdit_ = new QueryEdit(toQ(texts::kQueryCue), row1);
  queryEdit_->setObjectName("queryEdit");
  connect(queryEdit_, &QLineEdit::textChanged, this, [this] { ui_.onQueryChanged(); });
  connect(queryEdit_, &QueryEdit::returnPressedOnce, this, [this] { ui_.openFirst(); });
  row1Layout->addWidget(queryEdit_, 1);

  typeFilter_ = new QComboBox(row1);
  typeFilter_->setObjectName("typeFilter");
  typeFilter_->setEditable(false);
  typeFilter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  typeFilter_->addItems({toQ(texts::kFilterAll), toQ(texts::kFilterFiles), toQ(texts::kFilterFolders)});
  // Starts blank, which the query reads as "all"; the handler comes after the
  // items so that loading them starts no search.
  typeFilter_->setCurrentIndex(-1);
  connect(typeFilter_, &QComboBox::currentIndexChanged, this, [this] { ui_.onQueryChanged(); });
  row1Layout->addWidget(typeFilter_);
  layout->addWidget(row1);

  // Row 2: commands.
  auto* row2 = new QWidget(this);
  auto* row2Layout = box<QHBoxLayout>(row2);
  auto button = [&](std::string_view text, const char* name, auto handler) {
    auto* b = new QPushButton(toQ(text), row2);
    b->setObjectName(name);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, handler);
    row2Layout->addWidget(b);
    return b;
  };
  button(texts::kOpen, "openButton", [this] { ui_.openSelected(false); });
  button(texts::kReveal, "revealButton", [this] { ui_.openSelected(true); });
  button(texts::kCopyPath, "copyButton", [this] { ui_.copySelectedPath(); });
  row2Layout->addStretch(1);
  topmostCheck_ = new QCheckBox(toQ(texts::kAlwaysOnTop), row2);
  topmostCheck_->setObjectName("topmostCheck");
  connect(topmostCheck_, &QCheckBox::toggled, this, [this] { ui_.onTopmostToggled(); });
  row2Layout->addWidget(topmostCheck_);
  rescanButton_ = button(texts::kRescan, "rescanButton", [this] { ui_.startRescan(); });
  button(texts::kFolders, "foldersButton", [this] { ui_.openSettings(); });
  layout->addWidget(row2);

  // The table takes the spare height.
  table_ = new ResultTable(this);
  table_->setObjectName("resultTable");
  table_->setModel(tableModel_);
  table_->applyColumnLayout();
  connect(table_, &ResultTable::rowActivated, this, [this] { ui_.openSelected(false); });
  connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { ui_.onHeaderClicked(column); });
  connect(table_, &ResultTable::rowMenuRequested, this, &MainWindow::showRowMenu);
  layout->addWidget(table_, 1);

  statusLabel_ = new QLabel(toQ(texts::kStatusInitial), this);
  statusLabel_->setObjectName("statusLabel");
  statusLabel_->setTextFormat(Qt::PlainText);
  // A long path in the status must not widen the window's minimum.
  statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(statusLabel_);

  addShortcuts();
  queryEdit_->installEventFilter(this);
  table_->installEventFilter(this);

  // Declared initial values, now that every control exists.
  setWindowTitle(toQ(texts::kWindowTitle));
  setWindowIcon(appIcon());
  setMinimumSize(kMinimumSize);
  placeFirst();
  // Checking the box runs its handler (settings written, window on top);
  // leaving it unchecked changes nothing.
  topmostCheck_->setChecked(ui_.config().AlwaysOnTop);
  // The window itself holds the focus until the start-up step gives it to
  // the query box, whose cue text shows until then: activation hands the
  // focus to the window's focus widget, and without one to the first
  // control, which is the query box.
  setFocus(Qt::OtherFocusReason);
}

void MainWindow::placeFirst() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (const std::optional<WindowPlace>& stored = ui_.config().Window) {
    std::vector<metrics::Rect> areas;
    for (const QScreen* s : QGuiApplication::screens()) areas.push_back(rectOf(s->availableGeometry()));
    if (auto usable = metrics::usablePlace({stored->x, stored->y, stored->width, stored->height}, areas)) {
      move(usable->x, usable->y);
      resize(usable->width, usable->height);
      return;
    }
  }
  const QSize room = primary ? primary->availableGeometry().size() : kInitialSize;
  const metrics::Extent first = metrics::firstExtent({kInitialSize.width(), kInitialSize.height()},
                                                     {room.width(), room.height()});
  resize(first.width, first.height);
}

WindowPlace MainWindow::place() const {
  // Where the frame starts, and the room inside it, which is what resize sets.
  const QPoint at = frameGeometry().topLeft();
  return {at.x(), at.y(), width(), height()};
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  QTimer::singleShot(kPlacedAfterMs, this, [this] { shownAt_ = place(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  const WindowPlace now = place();
  ui_.windowClosing(shownAt_.value_or(now), now);
  QWidget::closeEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Only while no control has the focus: keys typed before the start-up
  // step would otherwise be lost.
  if (queryEdit_ && QApplication::focusWidget() == this && !event->text().isEmpty()) {
    QApplication::sendEvent(queryEdit_, event);
    return;
  }
  QWidget::keyPressEvent(event);
}

void MainWindow::bringForward(const QString& token) {
  // Wayland hands the focus only to the bearer of the token the launcher gave.
  if (!token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
  const bool shown = isVisible();
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  const auto activate = [this] {
    raise();
    activateWindow();
    focusQuery();
  };
  activate();
  // A window shown just now takes the request once its platform window is
  // mapped, from the event loop.
  if (!shown) QTimer::singleShot(0, this, activate);
}

void MainWindow::toggleShown(const QString& token) {
  if (isVisible() && isActiveWindow() && !isMinimized()) {
    hide();
    return;
  }
  bringForward(token);
}

namespace {

// The key of the controller's table a press is, if any.
std::optional<Key> keyOf(const QKeyEvent& event) {
  const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
  const int key = event.key();
  if (mods == Qt::NoModifier) {
    switch (key) {
      case Qt::Key_Down: return Key::down;
      case Qt::Key_Up: return Key::up;
      case Qt::Key_PageDown: return Key::pageDown;
      case Qt::Key_Escape: return Key::escape;
      case Qt::Key_Return:
      case Qt::Key_Enter: return Key::enter;
      default: return std::nullopt;
    }
  }
  if (mods == Qt::ControlModifier) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return Key::ctrlEnter;
    if (key == Qt::Key_C) return Key::ctrlC;
  }
  return std::nullopt;
}

}  // namespace

void MainWindow::addShortcuts() {
  const auto shortcut = [this](QKeySequence keys, Key key) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, [this, key] { ui_.onKey(key, KeyPlace::other); });
  };
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_L), Key::ctrlL);
  shortcut(QKeySequence(Qt::Key_F3), Key::f3);
  shortcut(QKeySequence(Qt::Key_F5), Key::f5);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || (watched != queryEdit_ && watched != table_)) return false;
  const std::optional<Key> key = keyOf(*static_cast<QKeyEvent*>(event));
  if (!key) return false;
  // Return in the box stays the box's: it opens the first row once per press.
  if (watched == queryEdit_ && *key == Key::enter) return false;
  return ui_.onKey(*key, watched == table_ ? KeyPlace::results : KeyPlace::query);
}

void MainWindow::showRowMenu(const QPoint& globalPos) {
  if (!rowMenu_) {
    rowMenu_ = new QMenu(this);
    rowMenu_->setObjectName("rowMenu");
  }
  rowMenu_->clear();
  for (const RowMenuItem& item : kRowMenu) {
    const RowAction action = item.action;
    QAction* added = rowMenu_->addAction(toQ(item.text), this, [this, action] { ui_.runRowAction(action); });
    // 打开 is what Return and a double click do: the default, in bold.
    if (action == RowAction::open) rowMenu_->setDefaultAction(added);
  }
  const int row = currentRow();
  if (openWith_ && row >= 0 && size_t(row) < ui_.results().size() && openWithAvailable_()) {
    rowMenu_->addSeparator();
    const std::string path = ui_.results()[size_t(row)].Path;
    rowMenu_->addAction(toQ(texts::kOpenWith), this, [this, path] { openWith_(path); });
  }
  rowMenu_->popup(globalPos);
}

void MainWindow::setStatusText(const std::string& text) {
  if (!statusLabel_) return;
  const QString shown = toQ(text);
  statusLabel_->setText(shown);
  emit statusShown(shown);
}

void MainWindow::resetResultRows() {
  if (tableModel_) tableModel_->reset();
}

int MainWindow::currentRow() const { return table_ ? table_->selectedRow() : -1; }

void MainWindow::setCurrentRow(int row) {
  if (table_) table_->selectRow(row);
}

std::vector<int> MainWindow::selectedRows() const { return table_ ? table_->selectedRows() : std::vector<int>{}; }

void MainWindow::focusResults() {
  if (table_) table_->setFocus(Qt::OtherFocusReason);
}

std::string MainWindow::queryText() const { return queryEdit_ ? fromQ(queryEdit_->text()) : std::string(); }

TypeFilter MainWindow::typeFilter() const { return typeFilterAt(typeFilter_ ? typeFilter_->currentIndex() : -1); }

void MainWindow::focusQuery() {
  if (queryEdit_) queryEdit_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::setRescanEnabled(bool enabled) {
  if (rescanButton_) rescanButton_->setEnabled(enabled);
}

void MainWindow::showSortIndicator(int column, bool ascending) {
  if (!table_) return;
  QHeaderView* header = table_->horizontalHeader();
  header->setSortIndicatorShown(column >= 0);
  header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

bool MainWindow::isTopmostChecked() const { return topmostCheck_ && topmostCheck_->isChecked(); }

void MainWindow::setTopmostCheck(bool on) {
  if (!topmostCheck_) return;
  const QSignalBlocker quiet(topmostCheck_);
  topmostCheck_->setChecked(on);
}

void MainWindow::setWindowTopmost(bool on) {
  const Qt::WindowFlags flags = on ? windowFlags() | Qt::WindowStaysOnTopHint
                                   : windowFlags() & ~Qt::WindowStaysOnTopHint;
  if (flags == windowFlags()) return;
  if (QWindow* native = windowHandle()) {
    // setWindowFlags would re-create the native window: hide it, show it
    // again and activate it. Changing the hint on the existing window only
    // asks the window manager to move it between bands.
    overrideWindowFlags(flags);
    native->setFlags(flags);
  } else {
    setWindowFlags(flags);
  }
}

bool MainWindow::copyToClipboard(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  const QString value = toQ(text);
  clipboard->setText(value);
  // Qt reports no failure; reading back our own offer tells whether it took.
  return clipboard->text() == value;
}

void MainWindow::runFolderSettings(FolderSettings& settings) {
  FolderDialog dialog(settings, picker_, this);
  dialog.exec();
}

}  // namespace skimdex::qt
