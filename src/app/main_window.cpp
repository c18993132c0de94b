#include "app/main_window.hpp"

#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>
#include <cmath>

#include "core/page/placement.hpp"

#ifdef Q_OS_LINUX
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>
#endif

namespace tapsmith {

namespace {

// Whether a compositing manager draws the desktop, which a translucent window needs. On X11 it
// owns the selection _NET_WM_CM_S<screen>; elsewhere (Windows, Wayland) the desktop always
// composites.
bool desktop_composites() {
#ifdef Q_OS_LINUX
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return true;
  xcb_connection_t* c = x11->connection();
  // The screen number of $DISPLAY (":0.1" is screen 1), as the program's connection uses it.
  int screen = 0;
  if (const char* display = std::getenv("DISPLAY")) {
    const std::string name = display;
    const auto colon = name.rfind(':');
    const auto dot = name.find('.', colon == std::string::npos ? 0 : colon);
    if (dot != std::string::npos) screen = std::atoi(name.c_str() + dot + 1);
  }
  const std::string atom_name = "_NET_WM_CM_S" + std::to_string(screen);
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(atom_name.size()), atom_name.c_str()),
          nullptr),
      &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;  // nobody ever took it
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr),
      &std::free);
  return owner && owner->owner != XCB_NONE;
#else
  return true;
#endif
}

}  // namespace

MainWindow::MainWindow(const WindowDescription& d)
    : label_(QString::fromStdString(d.label)),
      translucent_(d.transparent && desktop_composites()),
      view_(new QWebEngineView(this)) {
  setWindowTitle(QString::fromStdString(d.title));
  Qt::WindowFlags flags = Qt::Window;
  if (!d.decorations) flags |= Qt::FramelessWindowHint;
  setWindowFlags(flags);
  if (translucent_) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  resize(d.width, d.height);
  setMinimumSize(d.min_width, d.min_height);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
}

QColor MainWindow::page_background() const {
  // The top of the page's frame: square corners and a fade to the page's own light colour
  // instead of black ones.
  return translucent_ ? QColor(Qt::transparent) : QColor(0xff, 0xfd, 0xf8);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

void MainWindow::place_at_corner() {
  QScreen* screen = this->screen();
  if (screen == nullptr) return;
  // The placement works on physical pixels; Qt's geometry is in logical ones.
  const double ratio = screen->devicePixelRatio();
  const QRect area = screen->availableGeometry();
  const QSize outer = frameGeometry().size();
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
  const QPoint corner(static_cast<int>(std::lround(p.x / ratio)),
                      static_cast<int>(std::lround(p.y / ratio)));
  move(corner);
  corner_ = corner;
  QObject::disconnect(work_area_watch_);
  work_area_watch_ = QObject::connect(screen, &QScreen::availableGeometryChanged, this,
                                      [this] { work_area_changed(); });
}

void MainWindow::work_area_changed() {
  // A window the user has moved, maximised or hidden keeps its place until it is shown again.
  if (!corner_ || pos() != *corner_) return;
  if (!isVisible() || isMinimized() || isMaximized() || isFullScreen()) return;
  place_at_corner();
}

void show_main_window(MainWindow* window) {
  if (window == nullptr) return;
  window->place_at_corner();
  window->show();
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

}  // namespace tapsmith
