// tapsmith_qt_field: a Qt Widgets window with one QPlainTextEdit that takes typed text as any
// Qt program does; the test asks for its focus state and its text over standard input and
// output (field_protocol.hpp).
#include <QApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QWindow>

#include "command_reader.hpp"
#include "field_protocol.hpp"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QPlainTextEdit editor;
  editor.setWindowTitle(QStringLiteral("tapsmith qt field"));
  editor.resize(640, 400);
  editor.show();
  editor.setFocus();

  using tapsmith::test::field::CommandReader;
  CommandReader commands([&](const std::string& command) {
    if (command == "state") {
      const bool focused = editor.hasFocus() && editor.isActiveWindow() &&
                           QGuiApplication::focusWindow() == editor.windowHandle();
      CommandReader::answer(focused ? "STATE 1" : "STATE 0");
    } else if (command == "text") {
      CommandReader::answer("TEXT " +
                            tapsmith::test::field::to_hex(editor.toPlainText().toStdString()));
    } else {
      CommandReader::answer("ERROR unknown command");
    }
  });
  return QApplication::exec();
}
