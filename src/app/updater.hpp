// The updater: asks the update service whether a newer version exists, downloads it, checks
// its signature against the program's public key and installs it. Nothing that fails the
// check is ever installed or run.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

#include "core/app_context.hpp"
#include "core/result.hpp"
#include "core/update.hpp"

namespace tapsmith {

struct UpdaterOptions {
  QUrl endpoint;            // the manifest
  std::string public_key;   // Base64 of the minisign public-key file
  SemanticVersion current;  // the running version
  // Installs a package whose signature has been checked (Linux: replaces the program file;
  // Windows: runs the installer unattended).
  std::function<Status(std::string_view package)> install;
  bool plain_http_allowed = false;  // test builds only: the service may be plain http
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

  UpdaterOptions options_;
  QNetworkAccessManager network_;
  std::optional<UpdateOffer> offer_;
};

}  // namespace tapsmith
