// The folder settings dialog: a modal QDialog over the controller's
// `FolderSettings` (folder_list_model.h holds the logic; this file only wires
// controls to it).
//
//   "觅帆会在以下目录中建立文件名索引。确定后会自动重新扫描。"
//   [ list of folders                                              ]
//   添加目录…  添加整个根目录 (/)  删除所选
//   "提示：首次索引整个根目录 (/) 可能需要几分钟，之后打开都是秒开。"
//   搜索与排除                                    (bold)
//   [x] 拼音匹配
//       "用拼音或首字母查找中文名称，例如 jdbg 可找到“季度报告”"
//   "不索引以下文件夹和名称（可用 * 和 ?）"
//   [ list of exclusion rules (four lines)                         ]
//   [ rule edit                                     ]  添加  删除
//   (why the last rule was refused; empty otherwise)
//                                                      确定  取消
//
// On Linux there is no drive C: the button that adds the system drive adds
// the root folder "/" and says so, and the hint names the root folder too.
// No button is a default button and Enter closes nothing (in the rule edit
// it adds the rule, as 添加 does); Escape, "取消" and the close box close
// without confirming. Minimum size 520 x 380.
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

class QCheckBox;
class QLabel;
class QLineEdit;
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
  void addRule();
  void removeRule();
  void confirm();
  // After an edit that changed the list: reload it with nothing selected.
  void refreshList(bool changed);

  FolderSettings& settings_;
  FolderPicker picker_;
  FolderListModel* model_ = nullptr;
  QListView* list_ = nullptr;
  FolderListModel* ruleModel_ = nullptr;
  QListView* rules_ = nullptr;
  QLineEdit* ruleEdit_ = nullptr;
  QLabel* ruleError_ = nullptr;
};

}  // namespace skimdex::qt
