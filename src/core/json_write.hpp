// Pieces of compact JSON text shared by the program's writers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tapsmith {

// A JSON string: the quote and backslash escaped, \b \t \n \f \r for those controls, \u00xx
// (lower case) for the other controls; everything else, "/" and non-ASCII included, as is.
void append_json_string(std::string& out, std::string_view s);

// ["a","b"] with no white space.
void append_json_string_array(std::string& out, const std::vector<std::string>& items);

}  // namespace tapsmith
