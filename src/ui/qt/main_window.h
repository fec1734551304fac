// The main window of the Linux app: builds the declared controls, forwards
// their events to the controller (`MainUI`) and carries out what the
// controller asks through the `Shell` interface.
//
//   [ query box ........................................ ] [type filter]
//   打开  打开所在文件夹  复制路径            [ ] 总在最前  重新索引  索引目录
//   [ result table: 名称 | 路径 | 大小 | 修改时间                        ]
//   status line
//
// Building follows the controller's order: the window attaches itself to
// the controller before any control exists, each control's handler is
// connected right after the control is made (the type filter's after its
// items, leaving it with no selection), and the always-on-top box gets its
// stored state last, which runs its handler when the state is on. The
// window itself then takes the keyboard focus, so that no control has it
// until the controller's start-up step focuses the query box.
//
// Posted functions: the controller's wake-up posts a queued call to this
// window's thread, which runs `MainUI::runPosted`. Qt delivers queued calls
// from every event loop on the thread, the folder dialog's modal loop
// included. The destructor detaches the window, so nothing posted runs after
// it, and the controller must outlive the window.
//
// Keys typed while the window itself still holds the focus (before the
// start-up step focuses the query box) go to the query box; the focus stays
// where it is, so the cue text shows until the step.
//
// Placing: the window opens at its stored place (`Config::Window`) when a
// grabbable part of it lies on a screen, else at 800 x 560 limited to the
// screen's work area, where the window manager puts it. Its place when it
// is closed goes to `MainUI::windowClosing`, with the place it had a second
// after it was shown (once the window manager has put it).
//
// Another start of the program (window_instance.h) reaches `bringForward`
// (shown, restored if minimised, raised and activated, the query box
// focused) or `toggleShown` (that, or hidden when it is the active window).
//
// The result list's actions (row_actions.h): the row menu ("rowMenu", a
// popup the window keeps) holds the controller's own items and, when the
// entry gave `setOpenWith` and it is available (the session bus asked as
// the menu opens), 打开方式… for the current row; keys go to the
// controller first from the query box and the table (an event filter), and
// Ctrl+L, F3 and F5 are the window's shortcuts.
//
// The window does not own the controller. Controls carry object names
// ("queryEdit", "typeFilter", "openButton", "revealButton", "copyButton",
// "topmostCheck", "rescanButton", "foldersButton", "resultTable",
// "statusLabel", "rowMenu") so tests find them.
//
// Threading: the window's thread only, except the wake-up, which any thread
// may call.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/config.h"
#include "ui/app/shell.h"
#include "ui/qt/folder_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;

namespace skimdex {
class MainUI;
}

namespace skimdex::qt {

class QueryEdit;
class ResultTable;
class ResultTableModel;

class MainWindow : public QWidget, public Shell {
  Q_OBJECT

 public:
  explicit MainWindow(MainUI& ui, FolderPicker picker = realFolderPicker());
  ~MainWindow() override;

  // Shell
  void setStatusText(const std::string& text) override;
  void resetResultRows() override;
  int currentRow() const override;
  void setCurrentRow(int row) override;
  std::vector<int> selectedRows() const override;
  void focusResults() override;
  std::string queryText() const override;
  TypeFilter typeFilter() const override;
  void focusQuery() override;
  void setRescanEnabled(bool enabled) override;
  void showSortIndicator(int column, bool ascending) override;
  bool isTopmostChecked() const override;
  void setTopmostCheck(bool on) override;
  void setWindowTopmost(bool on) override;
  bool copyToClipboard(const std::string& text) override;
  void runFolderSettings(FolderSettings& settings) override;

  ResultTableModel* tableModel() const { return tableModel_; }
  // 打开方式… in the row menu, for the current row's path, whenever
  // available() says so as the menu opens; unset: never.
  void setOpenWith(std::function<bool()> available, std::function<void(const std::string&)> openWith) {
    openWithAvailable_ = std::move(available);
    openWith_ = std::move(openWith);
  }

  // token: the XDG activation token of the start that asked, or empty.
  void bringForward(const QString& token);
  void toggleShown(const QString& token);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // Every text the status line shows, in order (the label keeps only the last).
  void statusShown(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  // The first size and place, from the stored place or the screen.
  void placeFirst();
  WindowPlace place() const;
  void addShortcuts();
  void showRowMenu(const QPoint& globalPos);

  MainUI& ui_;
  FolderPicker picker_;
  ResultTableModel* tableModel_ = nullptr;
  QueryEdit* queryEdit_ = nullptr;
  QComboBox* typeFilter_ = nullptr;
  QCheckBox* topmostCheck_ = nullptr;
  QPushButton* rescanButton_ = nullptr;
  ResultTable* table_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  std::optional<WindowPlace> shownAt_;  // a second after the first show
  bool shownOnce_ = false;
  QMenu* rowMenu_ = nullptr;
  std::function<bool()> openWithAvailable_;
  std::function<void(const std::string&)> openWith_;
};

}  // namespace skimdex::qt
