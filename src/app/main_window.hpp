// The window "main": frameless and transparent, created hidden, showing the page. A request to
// close it hides it; the program lives on in the tray.
#pragma once

#include <QColor>
#include <QWidget>

#include "core/app_context.hpp"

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

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QString label_;
  bool translucent_;
  QWebEngineView* view_;
};

// Places the window at the bottom-right corner of its monitor's work area, then shows,
// restores and focuses it. Does nothing without a window.
void show_main_window(MainWindow* window);

}  // namespace tapsmith
