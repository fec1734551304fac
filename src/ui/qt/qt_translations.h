// Qt's own texts in the interface's language: the buttons and labels of the
// dialogs Qt draws itself (the folder picker's 选择/取消, its file list's
// titles), from Qt's translation catalogue qtbase_zh_CN.qm (Debian's
// qt6-translations-l10n) in Qt's translations folder.
//
// Threading: the main thread, once the application object exists.
#pragma once

class QCoreApplication;

namespace skimdex::qt {

// Installs the catalogue for the application's life; false when it is not
// installed on this system (Qt's dialogs then speak English).
bool installQtTranslations(QCoreApplication& app);

}  // namespace skimdex::qt
