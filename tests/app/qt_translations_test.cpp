// Qt's own texts come in Japanese once the program's translations are installed, whatever LANG
// says (this runs with an English one): its standard buttons and its file dialogs.
#include "app/qt_translations.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>
#include <string>
#include <vector>

namespace tapsmith {
namespace {

// Removes the translators a test installed, so that each test starts with Qt's English.
class QtTranslationsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  }
};

struct Text {
  const char* context;
  const char* source;
  const char* japanese;
};

TEST_F(QtTranslationsTest, QtsStandardTextsTurnJapanese) {
  const std::vector<Text> texts = {
      {"QPlatformTheme", "Cancel", "キャンセル"},
      {"QPlatformTheme", "Save", "保存"},
      {"QPlatformTheme", "Open", "開く"},
      {"QFileDialog", "Save As", "名前を付けて保存"},
      {"QFileDialog", "Files of type:", "ファイルの種類:"},
  };
  for (const Text& t : texts) {
    EXPECT_EQ(QCoreApplication::translate(t.context, t.source).toStdString(), t.source)
        << "translated before the install";
  }
  ASSERT_TRUE(install_qt_translations(*qApp).has_value());
  for (const Text& t : texts) {
    EXPECT_EQ(QCoreApplication::translate(t.context, t.source).toStdString(), t.japanese)
        << t.context << " " << t.source;
  }
}

// What a save dialog drawn by Qt shows: its title, labels and buttons.
std::vector<std::string> save_dialog_texts() {
  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  std::vector<std::string> texts{dialog.windowTitle().toStdString()};
  for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
    const auto* found = dialog.findChild<QLabel*>(QString::fromLatin1(label));
    texts.push_back(found != nullptr ? found->text().toStdString() : std::string("(none)"));
  }
  const auto* box = dialog.findChild<QDialogButtonBox*>();
  for (auto role : {QDialogButtonBox::Save, QDialogButtonBox::Cancel}) {
    const QPushButton* button = box != nullptr ? box->button(role) : nullptr;
    texts.push_back(button != nullptr ? button->text().toStdString() : std::string("(none)"));
  }
  return texts;
}

TEST_F(QtTranslationsTest, TheSaveDialogSpeaksJapanese) {
  EXPECT_EQ(save_dialog_texts(), (std::vector<std::string>{"Save As", "Look in:", "File &name:",
                                                           "Files of type:", "&Save", "Cancel"}))
      << "the dialog was not English before the install";
  ASSERT_TRUE(install_qt_translations(*qApp).has_value());
  EXPECT_EQ(save_dialog_texts(),
            (std::vector<std::string>{"名前を付けて保存", "アドレス:", "ファイル名(&N):",
                                      "ファイルの種類:", "保存(&S)", "キャンセル"}));
}

}  // namespace
}  // namespace tapsmith

int main(int argc, char** argv) {
  // A user whose desktop speaks English; no display is needed.
  qputenv("LANG", "en_US.UTF-8");
  qputenv("LC_ALL", "en_US.UTF-8");
  qputenv("LANGUAGE", "en_US");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
