// Qt's own texts in Japanese, as the page's are, whatever the user's LANG: the buttons and
// labels of the file dialogs Qt draws ("保存", "キャンセル", "ファイル名:") and its standard
// buttons.
#pragma once

#include <QCoreApplication>

#include "core/result.hpp"

namespace tapsmith {

// Installs Qt's Japanese catalogue, from Qt's translations folder, into the application. Fails,
// saying which folder it looked in, when the catalogue is not there (Debian ships it in
// qt6-translations-l10n); Qt's texts then stay English.
Status install_qt_translations(QCoreApplication& app);

}  // namespace tapsmith
