#include "app/main_window.hpp"

#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>
#include <cmath>

#include "core/placement.hpp"

namespace tapsmith {

MainWindow::MainWindow(const WindowDescription& d)
    : label_(QString::fromStdString(d.label)), view_(new QWebEngineView(this)) {
  setWindowTitle(QString::fromStdString(d.title));
  Qt::WindowFlags flags = Qt::Window;
  if (!d.decorations) flags |= Qt::FramelessWindowHint;
  setWindowFlags(flags);
  if (d.transparent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  resize(d.width, d.height);
  setMinimumSize(d.min_width, d.min_height);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

void show_main_window(MainWindow* window) {
  if (window == nullptr) return;
  if (QScreen* screen = window->screen()) {
    // The placement works on physical pixels; Qt's geometry is in logical ones.
    const double ratio = screen->devicePixelRatio();
    const QRect area = screen->availableGeometry();
    const QSize outer = window->frameGeometry().size();
    const auto physical = [&](int logical) {
      return static_cast<std::int64_t>(std::llround(logical * ratio));
    };
    const WorkArea work{static_cast<std::int32_t>(physical(area.x())),
                        static_cast<std::int32_t>(physical(area.y())),
                        static_cast<std::uint32_t>(physical(area.width())),
                        static_cast<std::uint32_t>(physical(area.height()))};
    const WindowPosition p =
        bottom_right_position(work, ratio, static_cast<std::uint32_t>(physical(outer.width())),
                              static_cast<std::uint32_t>(physical(outer.height())));
    window->move(static_cast<int>(std::lround(p.x / ratio)),
                 static_cast<int>(std::lround(p.y / ratio)));
  }
  window->show();
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

}  // namespace tapsmith
