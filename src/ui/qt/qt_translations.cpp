#include "ui/qt/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace skimdex::qt {

bool installQtTranslations(QCoreApplication& app) {
  // Owned by the application: it must outlive every text Qt looks up.
  auto* catalogue = new QTranslator(&app);
  if (!catalogue->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(catalogue)) {
    delete catalogue;
    return false;
  }
  return true;
}

}  // namespace skimdex::qt
