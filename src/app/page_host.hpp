// Serving the page: the program's own scheme, the five page files with their media types and
// the content-security policy, the client the page talks through, and the rule that links
// leaving the page open in the system's browser instead.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>
#include <string>

namespace tapsmith {

inline constexpr char kPageScheme[] = "tapsmith";

// Registers the page scheme; call before the application object is created.
void register_page_scheme();

// The URL of a page file, e.g. page_url("index.html").
QUrl page_url(const QString& path);

class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  // `policy` goes into the entry document as its first element.
  explicit PageSchemeHandler(std::string policy, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::string policy_;
};

// window.__tapsmith over the web channel object "tapsmith" (Qt's qwebchannel.js and the
// built-in web/src/host/bridge_client.js); installed into the page before its own scripts run.
QString page_client_script();

// The page of the main window. The main frame navigates only within the program's own origin
// (kPageOrigin); a document that got there without asking (about:blank) is replaced by the
// program's page again. No new window is ever made: an address the page opens in one (window.open,
// a target "_blank" link, Ctrl or Shift held) goes to the system's default handler when the
// opener's scope allows it (http, https, mailto, tel), and nothing of it stays behind.
class Page final : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  QUrl home_;  // the last page of the program's own that the window was let to show
};

}  // namespace tapsmith
