// The window "main": frameless and transparent, created hidden, showing the page. A request to
// close it hides it; the program lives on in the tray.
#pragma once

#include <QWidget>

#include "core/app_context.hpp"

class QWebEngineView;

namespace tapsmith {

class MainWindow final : public QWidget {
 public:
  explicit MainWindow(const WindowDescription& description);

  QWebEngineView* view() const { return view_; }
  const QString& label() const { return label_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QString label_;
  QWebEngineView* view_;
};

// Places the window at the bottom-right corner of its monitor's work area, then shows,
// restores and focuses it. Does nothing without a window.
void show_main_window(MainWindow* window);

}  // namespace tapsmith
