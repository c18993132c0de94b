/*
 * Builds the two error texts the command channel gives when a command's argument is absent or
 * unreadable. Each text names the command and the key in backticks.
 */
#include "core/command_args.hpp"

namespace tapsmith {

std::string missing_argument_error(std::string_view command, std::string_view key) {
  std::string out = "command `";
  // For command save_config and key config this gives: command `save_config` is missing its
  // argument `config`.
  out.append(command).append("` is missing its argument `").append(key).append("`");
  return out;
}

std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view cause) {
  std::string out = "command `";
  out.append(command).append("` got an invalid argument `").append(key).append("`: ").append(cause);
  return out;
}

}  // namespace tapsmith
