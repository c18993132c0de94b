// Texts of the command channel's own argument errors, shared by every command that takes
// arguments from the page.
#pragma once

#include <string>
#include <string_view>

namespace tapsmith {

// A key the command needs is absent from the page's arguments.
std::string missing_argument_error(std::string_view command, std::string_view key);

// A key is present but its value cannot be read; `cause` is the reader's own text.
std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view cause);

}  // namespace tapsmith
