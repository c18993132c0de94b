#include "platform/qt/clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QThread>
#include <optional>

namespace tapsmith {

namespace {

// Runs the function on the GUI thread and waits for it.
template <class F>
bool on_gui_thread(F f) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (QThread::currentThread() == app->thread()) {
    f();
    return true;
  }
  return QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

// Text the program puts on the clipboard only for a moment (a snippet being pasted, the user's
// own text put back) carries the hint that tells clipboard managers to keep it out of their
// history. It counts the requests for the text itself.
class PassingText final : public QMimeData {
 public:
  PassingText(const QString& text, std::shared_ptr<std::atomic<std::size_t>> reads)
      : reads_(std::move(reads)) {
    setText(text);
    setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
  }

 protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override {
    if (type == QLatin1String("text/plain")) ++*reads_;
    return QMimeData::retrieveData(type, preferred);
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> reads_;
};

}  // namespace

Result<std::string> QtClipboard::text() {
  std::optional<std::string> text;
  const bool ran = on_gui_thread([&] {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data != nullptr && data->hasText()) text = data->text().toStdString();
  });
  if (!ran) return fail("the clipboard cannot be reached");
  if (!text) return fail("the clipboard holds no text");
  return std::move(*text);
}

Status QtClipboard::set_text(std::string_view text) {
  const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  auto reads = std::make_shared<std::atomic<std::size_t>>(0);
  {
    std::lock_guard lock(mutex_);
    reads_ = reads;
  }
  if (!on_gui_thread(
          [&] { QGuiApplication::clipboard()->setMimeData(new PassingText(value, reads)); })) {
    return fail("the clipboard cannot be reached");
  }
  return {};
}

std::optional<std::size_t> QtClipboard::reads() {
  std::lock_guard lock(mutex_);
  return reads_->load();
}

Status QtClipboard::clear() {
  if (!on_gui_thread([] { QGuiApplication::clipboard()->clear(); })) {
    return fail("the clipboard cannot be reached");
  }
  return {};
}

}  // namespace tapsmith
