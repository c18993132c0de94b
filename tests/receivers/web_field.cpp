// tapsmith_web_field: a Qt WebEngine window whose page is one <textarea>, so that typed text goes
// through Chromium's key handling; the test asks for its focus state and its text over standard
// input and output (field_protocol.hpp). Both answers come from the page itself.
#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "command_reader.hpp"
#include "field_protocol.hpp"

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("tapsmith web field"));
  view.resize(640, 400);
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) {
    loaded = ok;
    if (ok) view.page()->runJavaScript(QStringLiteral("document.getElementById('field').focus()"));
  });
  view.setHtml(QStringLiteral(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>field</title></head>"
      "<body style=\"margin:0\"><textarea id=\"field\" autofocus spellcheck=\"false\" "
      "autocomplete=\"off\" style=\"width:100%;height:95vh\"></textarea></body></html>"));
  view.show();
  view.setFocus();

  using tapsmith::test::field::CommandReader;
  CommandReader commands([&](const std::string& command) {
    if (command == "state") {
      if (!loaded || !view.isActiveWindow()) {
        CommandReader::answer("STATE 0");
        return;
      }
      view.page()->runJavaScript(QStringLiteral("document.hasFocus() && document.activeElement === "
                                                "document.getElementById('field')"),
                                 [](const QVariant& focused) {
                                   CommandReader::answer(focused.toBool() ? "STATE 1" : "STATE 0");
                                 });
    } else if (command == "text") {
      if (!loaded) {
        CommandReader::answer("TEXT ");
        return;
      }
      view.page()->runJavaScript(
          QStringLiteral("document.getElementById('field').value"), [](const QVariant& value) {
            CommandReader::answer("TEXT " +
                                  tapsmith::test::field::to_hex(value.toString().toStdString()));
          });
    } else {
      CommandReader::answer("ERROR unknown command");
    }
  });
  return QApplication::exec();
}
