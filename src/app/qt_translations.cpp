#include "app/qt_translations.hpp"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tapsmith {

Status install_qt_translations(QCoreApplication& app) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // "qtbase" holds the texts of the widgets and dialogs; the program uses no other Qt module
  // with texts of its own on screen. A deployed Windows program may carry only "qt", the
  // catalogue that gathers the modules' ones.
  for (const char* name : {"qtbase", "qt"}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QString::fromLatin1(name),
                         QStringLiteral("_"), folder)) {
      QCoreApplication::installTranslator(translator);
      return {};
    }
    delete translator;
  }
  return fail("Qt's Japanese texts (qtbase_ja.qm, qt_ja.qm) are not in " + folder.toStdString());
}

}  // namespace tapsmith
