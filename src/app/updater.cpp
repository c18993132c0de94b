/*
 * Asks the update service for a manifest, then downloads the package it names, and passes the
 * package to the install callback only after its minisign signature has been verified. check and
 * download_and_install both go through fetch, which attaches a TransferGuard to the reply. The
 * guard reads the body as it arrives and aborts the reply when a size or time limit breaks;
 * fetch's finished handler then hands the reply, the body and any broken limit to the caller's
 * callback. check stores the offer it finds in offer_, which download_and_install needs; a 204
 * answer clears it.
 */
#include "app/updater.hpp"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>
#include <span>
#include <utility>

namespace tapsmith {

namespace {

// Whole seconds print as seconds, anything else as milliseconds: 30000 ms gives "30 s", 1500 ms
// gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Qt keeps at most this much of a reply that has not been read yet; beyond it, it stops
// reading from the connection until the guard below has taken the data.
constexpr qint64 kReadBufferSize = 64 * 1024;

// Reads a reply's body as it arrives, counting every byte, and aborts the reply when it breaks
// one of its limits, remembering which. Lives as the reply's child.
class TransferGuard final : public QObject {
 public:
  // Being the reply's child, the guard is deleted along with the reply. Both timers start at once;
  // the total one runs until the reply finishes, and the stall one restarts on headers and on
  // every chunk of data.
  TransferGuard(QNetworkReply* reply, const TransferLimits& limits)
      : QObject(reply), reply_(reply), limits_(limits) {
    reply->setReadBufferSize(kReadBufferSize);
    stall_.setSingleShot(true);
    total_.setSingleShot(true);
    connect(&stall_, &QTimer::timeout, this,
            [this] { stop("no data came for " + seconds_text(limits_.stall)); });
    connect(&total_, &QTimer::timeout, this,
            [this] { stop("it took longer than " + seconds_text(limits_.total)); });
    // Headers count as progress too: the server is answering. A length above the limit ends
    // the transfer before the body comes.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
      bool known = false;
      const qint64 announced =
          reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
      // A missing or unreadable length counts as 0 and always passes; the body is then limited
      // only as it is read.
      if (!check_size(known ? announced : 0)) return;
      // start() without an argument reuses the interval given at the end of the constructor, so
      // each sign of progress allows another full stall period.
      stall_.start();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
      if (take_data()) stall_.start();
    });
    connect(reply, &QNetworkReply::finished, this, [this] {
      stall_.stop();
      total_.stop();
      // Bytes still waiting when the reply finishes are taken once more, unless a limit has
      // already broken. The body of a broken transfer is then dropped, so the callback gets either
      // the body or nothing.
      if (broken_.empty()) take_data();
      if (!broken_.empty()) QByteArray().swap(body_);
    });
    stall_.start(limits_.stall);
    total_.start(limits_.total);
  }

  const std::string& broken() const { return broken_; }
  // The body read so far; empty after a broken limit.
  QByteArray take_body() { return std::exchange(body_, QByteArray()); }

 private:
  // Moves what has arrived into the body, never more than one byte past the limit; false when
  // that broke the limit.
  bool take_data() {
    while (broken_.empty() && reply_->bytesAvailable() > 0) {
      // Asking for one byte more than the remaining room is just enough to notice an overflow.
      // With max_bytes 100 and 90 held, read asks for 11; if 11 arrive, the size is 101 and
      // check_size stops the transfer.
      const QByteArray piece = reply_->read(limits_.max_bytes - body_.size() + 1);
      if (piece.isEmpty()) break;
      body_.append(piece);
      if (!check_size(body_.size())) return false;
    }
    return broken_.empty();
  }

  bool check_size(qint64 bytes) {
    if (bytes <= limits_.max_bytes) return true;
    stop("it is larger than " + std::to_string(limits_.max_bytes) + " bytes");
    return false;
  }

  void stop(std::string why) {
    if (reply_->isFinished()) return;
    broken_ = std::move(why);
    // The partial body is released here rather than when the reply finishes.
    QByteArray().swap(body_);
    // Aborting makes the reply emit finished, which runs the guard's handler and then fetch's.
    reply_->abort();
  }

  QNetworkReply* reply_;
  TransferLimits limits_;
  QTimer stall_;
  QTimer total_;
  std::string broken_;
  QByteArray body_;
};

}  // namespace

Updater::Updater(UpdaterOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

// Plain http passes only when the options allow it. Any other scheme, and any invalid URL, is
// refused.
bool Updater::acceptable(const QUrl& url) const {
  return url.isValid() &&
         (url.scheme() == "https" || (options_.plain_http_allowed && url.scheme() == "http"));
}

void Updater::fetch(const QUrl& url, const TransferLimits& limits,
                    std::function<void(QNetworkReply&, QByteArray, const std::string&)> done) {
  QNetworkRequest request(url);
  // This policy follows redirects but refuses one from https to http, so a redirect cannot
  // downgrade the fetch.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network_.get(request);
  // The guard connects to finished before the handler below, so its handler runs first, and the
  // body and broken limit are settled by the time `done` is called.
  auto* guard = new TransferGuard(reply, limits);
  connect(reply, &QNetworkReply::finished, this, [reply, guard, done = std::move(done)] {
    // deleteLater frees the reply, and the guard with it, only after this handler returns, so
    // `done` may still use both.
    reply->deleteLater();
    done(*reply, guard->take_body(), guard->broken());
  });
}

void Updater::check(std::function<void(Result<std::optional<UpdateOffer>>)> done) {
  if (!acceptable(options_.endpoint)) {
    done(fail("the update service's address is not https: " +
              options_.endpoint.toString().toStdString()));
    return;
  }
  fetch(options_.endpoint, options_.manifest_limits,
        [this, done = std::move(done)](QNetworkReply& reply, const QByteArray& body,
                                       const std::string& broken_limit) {
          // The broken limit is checked before the reply's error: an abort also leaves
          // OperationCanceledError, which would hide the real reason.
          if (!broken_limit.empty()) {
            done(fail("the update service's answer was given up: " + broken_limit));
            return;
          }
          const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
          if (reply.error() != QNetworkReply::NoError) {
            done(fail("the update service did not answer: " + reply.errorString().toStdString()));
            return;
          }
          // A 204 answer means there is no update. Forgetting an earlier offer keeps
          // download_and_install from fetching a stale package.
          if (status == 204) {
            offer_.reset();
            done(std::optional<UpdateOffer>());
            return;
          }
          if (status < 200 || status >= 300) {
            done(fail("the update service answered " + std::to_string(status)));
            return;
          }
          auto offer = parse_update_manifest(std::string_view(body.constData(), body.size()),
                                             update_target());
          if (!offer) {
            done(fail(offer.error()));
            return;
          }
          auto newer = newer_offer(std::move(offer).value(), options_.current);
          if (!newer) {
            done(fail(newer.error()));
            return;
          }
          // The offer is stored before `done` runs, so a `done` that starts download_and_install
          // straight away finds it.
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
  // A copy, so the signature checked is the one of the offer this download started with, even if a
  // later check replaces or clears offer_ in the meantime.
  const UpdateOffer offer = *offer_;
  fetch(url, options_.package_limits,
        [this, offer, done = std::move(done)](QNetworkReply& reply, const QByteArray& package,
                                              const std::string& broken_limit) {
          if (!broken_limit.empty()) {
            done(fail("the package download was given up: " + broken_limit));
            return;
          }
          const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
          // Unlike in check, an HTTP status outside 2xx fails together with network errors here,
          // with the message taken from errorString.
          if (reply.error() != QNetworkReply::NoError || status < 200 || status >= 300) {
            done(fail("the package could not be downloaded: " + reply.errorString().toStdString()));
            return;
          }
          // Views the body's chars as bytes for the verifier without copying them.
          const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(package.constData()),
                                       static_cast<std::size_t>(package.size()));
          if (auto verified = verify_minisign(options_.public_key, offer.signature, bytes);
              !verified) {
            done(fail("the package was not installed: " + verified.error()));
            return;
          }
          // Only a package that passed the check gets here.
          done(options_.install(std::string_view(package.constData(), package.size())));
        });
}

}  // namespace tapsmith
