// The window "main": frameless and transparent, created hidden, showing the page. A request to
// close it hides it; the program lives on in the tray.
#pragma once

#include <QColor>
#include <QMetaObject>
#include <QPoint>
#include <QWidget>
#include <optional>

#include "core/page/app_context.hpp"

class QWebEngineView;

namespace tapsmith {

class MainWindow final : public QWidget {
 public:
  explicit MainWindow(const WindowDescription& description);

  QWebEngineView* view() const { return view_; }
  const QString& label() const { return label_; }
  // Whether the window lets the desktop show through where the page draws nothing. Only where
  // the desktop composites windows: without a compositing manager those parts would be black.
  bool translucent() const { return translucent_; }
  // The colour behind the page: none where the window is translucent, else the page's own.
  QColor page_background() const;

  // Puts the window at the bottom-right corner of its monitor's work area. While it stays at
  // that place, shown and not dragged elsewhere, it moves along when the work area changes
  // (a panel that comes up after the window, as at a login, or goes).
  void place_at_corner();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void work_area_changed();

  QString label_;
  bool translucent_;
  QWebEngineView* view_;
  // Where place_at_corner put the window last, and the watch on that monitor's work area.
  std::optional<QPoint> corner_;
  QMetaObject::Connection work_area_watch_;
};

// Places the window at the bottom-right corner of its monitor's work area, then shows,
// restores and focuses it. Does nothing without a window.
void show_main_window(MainWindow* window);

}  // namespace tapsmith
