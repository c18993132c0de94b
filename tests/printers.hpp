// Readable test failure output for the configuration records. Every test file that compares
// them includes this, so all of them print the records the same way.
#pragma once

#include <ostream>

#include "core/config/config.hpp"
#include "core/config/config_json.hpp"

namespace tapsmith {

inline void PrintTo(const Config& c, std::ostream* os) {
  *os << serialize_config(c);
}
inline void PrintTo(const Tab& t, std::ostream* os) {
  *os << serialize_config(Config{.tabs = {t}, .useClipboard = true});
}
inline void PrintTo(const Snippet& s, std::ostream* os) {
  PrintTo(Tab{.id = "", .name = "", .snippets = {s}}, os);
}

}  // namespace tapsmith
