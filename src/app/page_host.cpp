#include "app/page_host.hpp"

#include <brotli/decode.h>

#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <vector>

#include "app/page_assets.hpp"

namespace tapsmith {

namespace {

std::optional<QByteArray> decompress(std::span<const unsigned char> brotli) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  QByteArray out;
  std::size_t available_in = brotli.size();
  const std::uint8_t* next_in = brotli.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::vector<std::uint8_t> chunk(1 << 16);
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()),
               static_cast<qsizetype>(chunk.size() - available_out));
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

// The policy as the entry document's first element, so it governs everything after it.
QByteArray with_policy(QByteArray html, const std::string& policy) {
  const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                          QString::fromStdString(policy).toHtmlEscaped().toUtf8() + "\">";
  const qsizetype head = html.indexOf("<head>");
  if (head < 0) return meta + html;
  return html.insert(head + 6, meta);
}

bool opens_outside(const QUrl& url) {
  const QString scheme = url.scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// Receives the first navigation of a window the page asked for, hands an outside address to
// the system, and goes away.
class OutsideLinkPage final : public QWebEnginePage {
 public:
  explicit OutsideLinkPage(QWebEngineProfile* profile, QObject* parent)
      : QWebEnginePage(profile, parent) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (opens_outside(url)) QDesktopServices::openUrl(url);
    deleteLater();
    return false;
  }
};

}  // namespace

void register_page_scheme() {
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl page_url(const QString& path) {
  return QUrl(QStringLiteral("%1://localhost/%2").arg(kPageScheme, path));
}

PageSchemeHandler::PageSchemeHandler(std::string policy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), policy_(std::move(policy)) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != "localhost") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const std::string path = url.path().toStdString();
  for (const PageAsset& asset : PAGE_ASSETS) {
    if (asset.path != path) continue;
    auto content = decompress(asset.brotli);
    if (!content) {
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    if (asset.path == "/index.html") *content = with_policy(std::move(*content), policy_);
    auto* body = new QBuffer(job);
    body->setData(*content);
    job->reply(QByteArray(asset.media_type.data(), static_cast<qsizetype>(asset.media_type.size())),
               body);
    return;
  }
  job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

QString page_client_script() {
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  channel.open(QIODevice::ReadOnly);
  return QString::fromUtf8(channel.readAll()) + QStringLiteral(R"JS(
;(function () {
  "use strict";
  const pending = new Map();
  const listeners = new Map();
  let next = 0;
  const bridge = new Promise(function (resolve) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      const b = channel.objects.tapsmith;
      b.settled.connect(function (id, ok, json) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        let value;
        try { value = JSON.parse(json); } catch (e) { value = json; }
        (ok ? call.resolve : call.reject)(value);
      });
      b.emitted.connect(function (name, json) {
        const handlers = listeners.get(name);
        if (!handlers) return;
        let payload;
        try { payload = JSON.parse(json); } catch (e) { payload = null; }
        for (const handler of Array.from(handlers)) {
          try { handler({ event: name, payload: payload }); } catch (e) { console.error(e); }
        }
      });
      resolve(b);
    });
  });
  function invoke(name, args) {
    return bridge.then(function (b) {
      return new Promise(function (resolve, reject) {
        const id = String(++next);
        pending.set(id, { resolve: resolve, reject: reject });
        b.invoke(String(name), JSON.stringify(args === undefined ? {} : args), id);
      });
    });
  }
  function listen(event, handler) {
    let handlers = listeners.get(event);
    const first = !handlers;
    if (!handlers) { handlers = new Set(); listeners.set(event, handlers); }
    handlers.add(handler);
    if (first) {
      invoke("event|listen", { event: event }).catch(function (error) { console.error(error); });
    }
    let active = true;
    const unlisten = function () {
      if (!active) return;
      active = false;
      handlers.delete(handler);
      if (handlers.size === 0 && listeners.get(event) === handlers) {
        listeners.delete(event);
        invoke("event|unlisten", { event: event }).catch(function () {});
      }
    };
    return unlisten;
  }
  Object.defineProperty(window, "__tapsmith", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
  });
})();
)JS");
}

Page::Page(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  // The window shows the program's own page and nothing else.
  return !is_main_frame || url.scheme() == kPageScheme;
}

QWebEnginePage* Page::createWindow(WebWindowType) {
  return new OutsideLinkPage(profile(), this);
}

}  // namespace tapsmith
