// The smallest Qt WebEngine program that shows one static page: the peer the program's start-up,
// memory and idle figures are measured against.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("minimal"));
  view.resize(790, 580);
  view.setHtml(QStringLiteral(
      "<!doctype html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>minimal</title>"
      "</head><body><div id=\"root\"><p>静的なページ</p></div></body></html>"));
  view.show();
  return QApplication::exec();
}
