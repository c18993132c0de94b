// The updater: asks the update service whether a newer version exists, downloads it, checks
// its signature against the program's public key and installs it. Nothing that fails the
// check is ever installed or run.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/page/app_context.hpp"
#include "core/result.hpp"
#include "core/update/update.hpp"

namespace tapsmith {

// How long and how large one transfer from the update service may get. A transfer that breaks
// a limit is given up and fails, so a stalled or endless download never keeps the install busy.
struct TransferLimits {
  std::chrono::milliseconds stall;  // longest wait for the answer or its next bytes
  std::chrono::milliseconds total;  // longest the whole transfer may take
  qint64 max_bytes;                 // largest body accepted
};

// The manifest is a few hundred bytes.
inline constexpr TransferLimits kManifestLimits{std::chrono::seconds(30), std::chrono::seconds(60),
                                                1024 * 1024};
// A package is tens of megabytes; the deadline leaves room for a slow line (about 60 KB/s).
inline constexpr TransferLimits kPackageLimits{std::chrono::seconds(30), std::chrono::minutes(15),
                                               512ll * 1024 * 1024};

struct UpdaterOptions {
  QUrl endpoint;            // the manifest
  std::string public_key;   // Base64 of the minisign public-key file
  SemanticVersion current;  // the running version
  // Installs a package whose signature has been checked (Linux: replaces the program file;
  // Windows: runs the installer unattended).
  std::function<Status(std::string_view package)> install;
  bool plain_http_allowed = false;  // test builds only: the service may be plain http
  TransferLimits manifest_limits = kManifestLimits;
  TransferLimits package_limits = kPackageLimits;
};

class Updater final : public QObject {
 public:
  explicit Updater(UpdaterOptions options, QObject* parent = nullptr);

  // The newer version the service offers, none, or why the question failed. Remembers the
  // offer for download_and_install.
  void check(std::function<void(Result<std::optional<UpdateOffer>>)> done);

  // Downloads the offer found by the last check, checks its signature and installs it.
  void download_and_install(std::function<void(Status)> done);

 private:
  bool acceptable(const QUrl& url) const;
  // Starts a GET of `url` within `limits`. `done` gets the reply once it has finished (it is
  // deleted afterwards), its body (read as it came, never held beyond the size limit) and,
  // when a limit ended it, which one; empty otherwise.
  void fetch(
      const QUrl& url, const TransferLimits& limits,
      std::function<void(QNetworkReply&, QByteArray body, const std::string& broken_limit)> done);

  UpdaterOptions options_;
  QNetworkAccessManager network_;
  std::optional<UpdateOffer> offer_;
};

}  // namespace tapsmith
