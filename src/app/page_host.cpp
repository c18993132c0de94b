#include "app/page_host.hpp"

#include <brotli/decode.h>

#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QMetaObject>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <array>
#include <vector>

#include "app/page_assets.hpp"
#include "core/page/permissions.hpp"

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

// The origin of `url` in the form of kPageOrigin ("scheme://host[:port]").
std::string origin_of(const QUrl& url) {
  QString origin = url.scheme() + QStringLiteral("://") + url.host();
  if (url.port() != -1) origin += QStringLiteral(":%1").arg(url.port());
  return origin.toStdString();
}

// Hands an address the page wants in a new window to the system, if the opener may open it.
void open_outside(const QUrl& url) {
  const std::array<UrlScope, 1> scopes = {kOpenerGlobalScope};
  if (open_url_allowed(url.toString(QUrl::FullyEncoded).toStdString(), scopes)) {
    QDesktopServices::openUrl(url);
  }
}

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
  QFile client(QStringLiteral(":/tapsmith/bridge_client.js"));
  if (!channel.open(QIODevice::ReadOnly) || !client.open(QIODevice::ReadOnly)) return {};
  // The line break and semicolon keep the two scripts apart whatever the first ends with.
  return QString::fromUtf8(channel.readAll()) + QStringLiteral("\n;") +
         QString::fromUtf8(client.readAll());
}

Page::Page(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  // A new window is never made: its address, known from the request, goes to the system and
  // the request, with the page the engine prepared for it, is dropped at once.
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [](QWebEngineNewWindowRequest& request) { open_outside(request.requestedUrl()); });
  // Documents that need no request (about:blank, about:srcdoc) commit without asking
  // acceptNavigationRequest; should one replace the page, the page comes back.
  connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (!home_.isValid() || url.isEmpty() || origin_of(url) == kPageOrigin) return;
    QMetaObject::invokeMethod(
        this, [this] { load(home_); }, Qt::QueuedConnection);
  });
}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  // The window shows the program's own page and nothing else: a document from anywhere else
  // could call the program's commands. Links leave through the opener.
  if (!is_main_frame) return true;
  if (origin_of(url) != kPageOrigin) return false;
  home_ = url;
  return true;
}

QWebEnginePage* Page::createWindow(WebWindowType) {
  return nullptr;
}

}  // namespace tapsmith
