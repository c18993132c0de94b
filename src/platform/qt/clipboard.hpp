// The clipboard's text through Qt. Qt's clipboard lives on the GUI thread; a call from another
// thread is carried out there and waits for the answer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/system/platform.hpp"

namespace tapsmith {

class QtClipboard final : public Clipboard {
 public:
  Result<std::string> text() override;
  Status set_text(std::string_view text) override;
  Status clear() override;
  // Counts the requests for the text set last (a clipboard manager's request counts too).
  std::optional<std::size_t> reads() override;

 private:
  std::mutex mutex_;
  std::shared_ptr<std::atomic<std::size_t>> reads_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace tapsmith
