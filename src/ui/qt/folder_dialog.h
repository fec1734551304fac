// The folder settings dialog: a modal QDialog over the controller's
// `FolderSettings` (folder_list_model.h holds the logic; this file only wires
// controls to it).
//
//   "觅帆会在以下目录中建立文件名索引。确定后会自动重新扫描。"
//   [ list of folders                                              ]
//   添加目录…  添加整个根目录 (/)  删除所选          确定  取消
//   "提示：首次索引整个根目录 (/) 可能需要几分钟，之后打开都是秒开。"
//
// On Linux there is no drive C: the button that adds the system drive adds
// the root folder "/" and says so, and the hint names the root folder too.
// No button is a default button and Enter and Escape close nothing; "取消"
// and the close box close without confirming. Minimum size 520 x 380.
//
// The folder picker is a seam (`FolderPicker`): the real one is Qt's
// directory chooser; tests give one that answers at once. It returns the
// chosen folder as UTF-8, or "" when the user cancelled.
//
// Threading: the window's thread only. The dialog runs its own event loop,
// in which the main window's posted functions keep running.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <string_view>

namespace skimdex {
class FolderSettings;
}

class QListView;

namespace skimdex::qt {

class FolderListModel;

using FolderPicker = std::function<std::string(QWidget* owner)>;
FolderPicker realFolderPicker();

// The Linux wording where the shared texts name drive C.
inline constexpr std::string_view kAddRootFolder = "添加整个根目录 (/)";
inline constexpr std::string_view kRootFolderHint = "提示：首次索引整个根目录 (/) 可能需要几分钟，之后打开都是秒开。";

class FolderDialog : public QDialog {
  Q_OBJECT

 public:
  FolderDialog(FolderSettings& settings, FolderPicker picker, QWidget* owner);
  ~FolderDialog() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void addPicked();
  void addRoot();
  void removeSelected();
  void confirm();
  // After an edit that changed the list: reload it with nothing selected.
  void refreshList(bool changed);

  FolderSettings& settings_;
  FolderPicker picker_;
  FolderListModel* model_ = nullptr;
  QListView* list_ = nullptr;
};

}  // namespace skimdex::qt
