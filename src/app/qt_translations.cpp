#include "app/qt_translations.hpp"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tapsmith {

Status install_qt_translations(QCoreApplication& app) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(&app);
  // "qtbase" holds the texts of the widgets and dialogs; the program uses no other Qt module
  // with texts of its own on screen.
  if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                        QStringLiteral("_"), folder)) {
    delete translator;
    return fail("Qt's Japanese texts (qtbase_ja.qm) are not in " + folder.toStdString());
  }
  QCoreApplication::installTranslator(translator);
  return {};
}

}  // namespace tapsmith
