// The clipboard's text through Qt. Qt's clipboard lives on the GUI thread; a call from another
// thread is carried out there and waits for the answer.
#pragma once

#include "platform/platform.hpp"

namespace tapsmith {

class QtClipboard final : public Clipboard {
 public:
  Result<std::string> text() override;
  Status set_text(std::string_view text) override;
  Status clear() override;
};

}  // namespace tapsmith
