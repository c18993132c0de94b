// The updater against a loopback HTTP server of the test's own, with a key pair made for the
// test: what is offered, and that nothing but a correctly signed package is installed.
#include "app/updater.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../minisign_signer.hpp"
#include "../x11/test_limits.hpp"

namespace tapsmith {
namespace {

using test::MinisignSigner;

// Answers GET requests from a table of paths; a response may be cut short, stall or trickle
// on purpose.
class TestServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    bool cut_short = false;  // claims the whole length, sends half, closes
    // Sends this many bytes of the body, then nothing more while the connection stays open.
    std::optional<std::size_t> stall_after{};
    // Sends the body `chunk` bytes at a time, one chunk every `every`; `endless` starts over
    // at its end, for ever.
    std::chrono::milliseconds every{0};
    std::size_t chunk = 1;
    bool endless = false;
    std::optional<std::size_t> announced_length{};  // in place of the body's own
  };

  TestServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket] { answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
  }
  std::map<std::string, Response> routes;
  int requests = 0;

 private:
  void answer(QTcpSocket* socket) {
    const QByteArray request = socket->readAll();
    if (!request.contains("\r\n\r\n")) return;
    ++requests;
    const std::string path = request.split(' ').value(1).toStdString();
    const auto it = routes.find(path);
    const Response r = it != routes.end() ? it->second : Response{.status = 404, .body = "none"};
    const std::string reason = r.status == 200 ? "OK" : r.status == 204 ? "No Content" : "Error";
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\n";
    const bool endless_without_length = r.endless && !r.announced_length;
    if (r.status != 204 && !endless_without_length) {
      head +=
          "Content-Length: " + std::to_string(r.announced_length.value_or(r.body.size())) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head.data(), static_cast<qint64>(head.size()));
    if (r.stall_after) {
      socket->write(r.body.data(), static_cast<qint64>(std::min(*r.stall_after, r.body.size())));
      return;
    }
    if (r.every.count() > 0) {
      trickle(socket, r);
      return;
    }
    const std::string body = r.cut_short ? r.body.substr(0, r.body.size() / 2) : r.body;
    if (r.status != 204) socket->write(body.data(), static_cast<qint64>(body.size()));
    socket->flush();
    socket->disconnectFromHost();
  }

  void trickle(QTcpSocket* socket, const Response& r) {
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<std::size_t>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, r] {
      if (*sent >= r.body.size()) {
        if (!r.endless) {
          timer->stop();
          socket->disconnectFromHost();
          return;
        }
        *sent = 0;
      }
      const std::size_t n = std::min(r.chunk, r.body.size() - *sent);
      socket->write(r.body.data() + *sent, static_cast<qint64>(n));
      *sent += n;
    });
    timer->start(r.every);
  }

  QTcpServer server_;
};

// Answers every request with an endless chunked body in 64 KB chunks, sent from a thread of
// its own as fast as the connection takes them, until the client goes.
class FloodServer {
 public:
  FloodServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the flood server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  FloodServer(const FloodServer&) = delete;
  FloodServer& operator=(const FloodServer&) = delete;

  QUrl url(const std::string& path) const {
    return QUrl(QString::fromStdString("http://127.0.0.1:" + std::to_string(port_) + path));
  }

 private:
  bool ready(int fd, short events) const {
    pollfd p{.fd = fd, .events = events, .revents = 0};
    return ::poll(&p, 1, 100) > 0;
  }

  void serve() {
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    while (!stop_) {
      if (!ready(listener_, POLLIN)) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
        if (!ready(client, POLLIN)) continue;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      while (open && !stop_) {
        if (ready(client, POLLOUT))
          open = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0;
      }
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The process's resident memory and its peak, in bytes, from /proc/self/status.
struct Memory {
  long long resident = 0;
  long long peak = 0;
};
Memory memory() {
  Memory m;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) m.resident = std::stoll(line.substr(6)) * 1024;
    if (line.starts_with("VmHWM:")) m.peak = std::stoll(line.substr(6)) * 1024;
  }
  return m;
}
// Starts the peak anew at the present resident size.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

template <class T>
T wait_for(std::function<void(std::function<void(T)>)> start) {
  std::optional<T> result;
  QEventLoop loop;
  QTimer::singleShot(test::limit(std::chrono::milliseconds(20000)), &loop, &QEventLoop::quit);
  start([&](T value) {
    result.emplace(std::move(value));
    loop.quit();
  });
  if (!result) loop.exec();
  if (!result) throw std::runtime_error("the updater did not answer");
  return std::move(*result);
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterOptions options(bool plain_http_allowed = true) {
    UpdaterOptions o;
    o.endpoint = QUrl(QString::fromStdString(server.url("/updates/tapsmith/latest.json")));
    o.public_key = signer.public_key();
    o.current = *SemanticVersion::parse("0.1.18");
    o.plain_http_allowed = plain_http_allowed;
    o.install = [this](std::string_view package) -> Status {
      installed = std::string(package);
      return {};
    };
    return o;
  }

  void offer(const std::string& version, const std::string& package, const std::string& signature,
             bool nested = false) {
    const std::string entry =
        R"("url":")" + server.url("/pkg") + R"(","signature":")" + signature + R"(")";
    server.routes["/updates/tapsmith/latest.json"] = {
        200, nested ? R"({"version":")" + version +
                          R"(","notes":"fixes","platforms":{"linux-x86_64":{)" + entry + "}}}"
                    : R"({"version":")" + version + R"(","notes":"fixes",)" + entry + "}"};
    server.routes["/pkg"] = {200, package};
  }

  Result<std::optional<UpdateOffer>> check(Updater& updater) {
    return wait_for<Result<std::optional<UpdateOffer>>>(
        [&](auto done) { updater.check(std::move(done)); });
  }
  Status install(Updater& updater) {
    return wait_for<Status>([&](auto done) { updater.download_and_install(std::move(done)); });
  }

  TestServer server;
  MinisignSigner signer;
  std::optional<std::string> installed;
};

TEST_F(UpdaterTest, NoContentMeansNoUpdate) {
  server.routes["/updates/tapsmith/latest.json"] = {204, ""};
  Updater updater(options());
  auto found = check(updater);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_FALSE(install(updater));  // nothing to install
  EXPECT_FALSE(installed);
}

TEST_F(UpdaterTest, OlderOrSameVersionIsNotOffered) {
  for (const char* version : {"0.1.17", "0.1.18"}) {
    SCOPED_TRACE(version);
    offer(version, "package", signer.sign("package"));
    Updater updater(options());
    auto found = check(updater);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
  }
}

TEST_F(UpdaterTest, NewerVersionIsOfferedAndASignedPackageInstalled) {
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested);
    installed.reset();
    const std::string package(300000, 'x');
    offer("0.2.0", package, signer.sign(package, nested), nested);
    Updater updater(options());
    auto found = check(updater);
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.2.0");
    EXPECT_EQ((*found)->notes, "fixes");
    ASSERT_TRUE(install(updater));
    EXPECT_EQ(installed, package);
  }
}

TEST_F(UpdaterTest, PackagesThatFailTheCheckAreNeverInstalled) {
  MinisignSigner other;
  const std::string package = "the new program";
  const struct {
    const char* what;
    std::string signature;
    bool cut_short;
    std::string error;
  } cases[] = {
      {"wrong signature", signer.sign("something else"), false,
       "the package was not installed: the package does not match its signature"},
      {"another key", other.sign(package), false,
       "the package was not installed: the package was signed with another key"},
      {"cut download", signer.sign(package), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer("0.2.0", package, c.signature);
    server.routes["/pkg"].cut_short = c.cut_short;
    Updater updater(options());
    auto found = check(updater);
    ASSERT_TRUE(found && *found);
    const Status result = install(updater);
    ASSERT_FALSE(result);
    if (!c.error.empty()) {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_FALSE(installed);
  }
}

// A download that stalls, never ends or grows too large is given up with a failure (the page
// shows its failed install), and nothing is installed.
TEST_F(UpdaterTest, StalledEndlessOrHugeDownloadsFailTheInstall) {
  using std::chrono::milliseconds;
  const std::string package(4096, 'p');
  const struct {
    const char* what;
    TestServer::Response response;
    TransferLimits limits;
    std::string error;
  } cases[] = {
      {"stalls after a few bytes",
       {.body = package, .stall_after = 10},
       {milliseconds(400), milliseconds(60000), 1 << 20},
       "no data came for 400 ms"},
      {"one byte at a time, without end",
       {.body = package, .every = milliseconds(50), .endless = true, .announced_length = 1 << 19},
       {milliseconds(10000), milliseconds(1500), 1 << 20},
       "it took longer than 1500 ms"},
      {"announces too much",
       {.body = package, .stall_after = package.size(), .announced_length = 1 << 21},
       {milliseconds(10000), milliseconds(60000), 1 << 20},
       "it is larger than 1048576 bytes"},
      {"streams without length and without end",
       {.body = package, .every = milliseconds(1), .chunk = package.size(), .endless = true},
       {milliseconds(10000), milliseconds(60000), 1 << 20},
       "it is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer("0.2.0", package, signer.sign(package));
    server.routes["/pkg"] = c.response;
    UpdaterOptions o = options();
    o.package_limits = c.limits;
    Updater updater(std::move(o));
    auto found = check(updater);
    ASSERT_TRUE(found && *found);
    const Status result = install(updater);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the package download was given up: " + c.error);
    EXPECT_FALSE(installed);
  }
  // Within the limits the same package installs.
  offer("0.2.0", package, signer.sign(package));
  server.routes["/pkg"] = {.body = package, .every = milliseconds(1), .chunk = 512};
  UpdaterOptions o = options();
  o.package_limits = {milliseconds(10000), milliseconds(60000),
                      static_cast<qint64>(package.size())};
  Updater updater(std::move(o));
  ASSERT_TRUE(check(updater));
  ASSERT_TRUE(install(updater));
  EXPECT_EQ(installed, package);
}

TEST_F(UpdaterTest, AManifestThatNeverEndsFailsTheCheck) {
  offer("0.2.0", "p", signer.sign("p"));
  auto& manifest = server.routes["/updates/tapsmith/latest.json"];
  manifest.every = std::chrono::milliseconds(50);
  manifest.endless = true;
  manifest.announced_length = 1 << 16;
  UpdaterOptions o = options();
  o.manifest_limits = {std::chrono::milliseconds(10000), std::chrono::milliseconds(1000), 1 << 20};
  Updater updater(std::move(o));
  auto found = check(updater);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "the update service's answer was given up: it took longer than 1 s");
}

// What a transfer may hold besides its body: Qt's buffers and the test's own.
constexpr qint64 kMemorySlack = 8 << 20;
// Under AddressSanitizer the program runs several times slower while the flood over loopback
// does not, and Qt's connection thread goes on reading into its socket's buffer until the main
// thread comes to abort the transfer: on two busy cores that held 0.3-1.3 GB. What the memory
// stays within is measured in the builds without it.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

// A server that sends as fast as it can, without a length: the transfer is given up at the
// cap, for the cap's reason, and holds no more than about the cap meanwhile.
TEST_F(UpdaterTest, AFloodWithoutLengthIsRefusedAtTheCap) {
  constexpr qint64 kPackageCap = 4 << 20;
  FloodServer flood;
  for (const bool package : {false, true}) {
    SCOPED_TRACE(package ? "package" : "manifest");
    UpdaterOptions o = options();
    o.package_limits = {std::chrono::seconds(30), std::chrono::minutes(15), kPackageCap};
    if (!package) o.endpoint = flood.url("/updates/tapsmith/latest.json");
    offer("0.2.0", "p", signer.sign("p"));
    server.routes["/pkg"] = {301, ""};
    Updater updater(std::move(o));
    if (package) {
      // The offer's package lies on the flooding server.
      const std::string entry = R"("url":")" + flood.url("/pkg").toString().toStdString() +
                                R"(","signature":")" + signer.sign("p") + R"(")";
      server.routes["/updates/tapsmith/latest.json"] = {200,
                                                        R"({"version":"0.2.0",)" + entry + "}"};
      ASSERT_TRUE(check(updater));
    }
    ASSERT_TRUE(reset_peak());
    const Memory before = memory();
    std::string error;
    if (package) {
      const Status result = install(updater);
      ASSERT_FALSE(result);
      error = result.error();
    } else {
      const auto found = check(updater);
      ASSERT_FALSE(found);
      error = found.error();
    }
    const Memory after = memory();
    const qint64 cap = package ? kPackageCap : kManifestLimits.max_bytes;
    EXPECT_EQ(error, std::string(package ? "the package download was given up: "
                                         : "the update service's answer was given up: ") +
                         "it is larger than " + std::to_string(cap) + " bytes");
    if (kMemoryMeasured) {
      EXPECT_LT(after.peak - before.resident, cap + kMemorySlack) << "peak " << after.peak;
    }
    EXPECT_FALSE(installed);
  }
}

TEST_F(UpdaterTest, ServerErrorsAndPlainHttpFailTheCheck) {
  server.routes["/updates/tapsmith/latest.json"] = {500, "broken"};
  Updater updater(options());
  auto failed = check(updater);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("did not answer"), std::string::npos) << failed.error();

  offer("0.2.0", "p", signer.sign("p"));
  const int before = server.requests;
  Updater strict(options(/*plain_http_allowed=*/false));
  auto refused = check(strict);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not https"), std::string::npos);
  EXPECT_EQ(server.requests, before);  // nothing was asked over plain http
}

}  // namespace
}  // namespace tapsmith

#ifdef __SANITIZE_ADDRESS__
// The memory test counts what a transfer holds. Blocks it has freed would wait in
// AddressSanitizer's quarantine (256 MB by default) and count as well; a small quarantine still
// catches a use of a block freed shortly before.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=1";
}
#endif

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
