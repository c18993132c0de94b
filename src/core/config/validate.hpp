// The content rules a configuration must meet before it is stored or handed back by an import.
#pragma once

#include "core/config/config.hpp"
#include "core/result.hpp"

namespace tapsmith {

// Success, or the message of the first rule found broken: at least one tab; per tab in order
// a name that is not blank, at most five snippets and texts that are not blank; then no
// hotkey used twice (texts compared byte for byte, "" and none passed over).
Status validate_config(const Config& config);

}  // namespace tapsmith
