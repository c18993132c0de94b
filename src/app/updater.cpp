#include "app/updater.hpp"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <span>

namespace tapsmith {

namespace {

// The largest package the program accepts.
constexpr qint64 kMaxPackageBytes = 512ll * 1024 * 1024;

}  // namespace

Updater::Updater(UpdaterOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

bool Updater::acceptable(const QUrl& url) const {
  return url.isValid() &&
         (url.scheme() == "https" || (options_.plain_http_allowed && url.scheme() == "http"));
}

void Updater::check(std::function<void(Result<std::optional<UpdateOffer>>)> done) {
  if (!acceptable(options_.endpoint)) {
    done(fail("the update service's address is not https: " +
              options_.endpoint.toString().toStdString()));
    return;
  }
  QNetworkRequest request(options_.endpoint);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(30000);
  QNetworkReply* reply = network_.get(request);
  connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
      done(fail("the update service did not answer: " + reply->errorString().toStdString()));
      return;
    }
    if (status == 204) {
      offer_.reset();
      done(std::optional<UpdateOffer>());
      return;
    }
    if (status < 200 || status >= 300) {
      done(fail("the update service answered " + std::to_string(status)));
      return;
    }
    const QByteArray body = reply->readAll();
    auto offer =
        parse_update_manifest(std::string_view(body.constData(), body.size()), update_target());
    if (!offer) {
      done(fail(offer.error()));
      return;
    }
    auto newer = newer_offer(std::move(offer).value(), options_.current);
    if (!newer) {
      done(fail(newer.error()));
      return;
    }
    offer_ = *newer;
    done(std::move(newer).value());
  });
}

void Updater::download_and_install(std::function<void(Status)> done) {
  if (!offer_) {
    done(fail("no update has been found"));
    return;
  }
  const QUrl url(QString::fromStdString(offer_->url));
  if (!acceptable(url)) {
    done(fail("the package's address is not https: " + offer_->url));
    return;
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(60000);
  QNetworkReply* reply = network_.get(request);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxPackageBytes) reply->abort();
  });
  const UpdateOffer offer = *offer_;
  connect(reply, &QNetworkReply::finished, this, [this, reply, offer, done = std::move(done)] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
      done(fail("the package could not be downloaded: " + reply->errorString().toStdString()));
      return;
    }
    const QByteArray package = reply->readAll();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(package.constData()),
                                 static_cast<std::size_t>(package.size()));
    if (auto verified = verify_minisign(options_.public_key, offer.signature, bytes); !verified) {
      done(fail("the package was not installed: " + verified.error()));
      return;
    }
    // Only a package that passed the check gets here.
    done(options_.install(std::string_view(package.constData(), package.size())));
  });
}

}  // namespace tapsmith
