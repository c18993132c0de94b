#include "platform/linux/autostart.hpp"

#include <system_error>

#include "core/file_io.hpp"

namespace tapsmith {

namespace {

// An argument of the Exec key. The desktop entry format reads the value in two steps: first
// as a string value (where a backslash starts an escape: \\, \n, \t, \r, \s), then the
// result as a command line, where an argument in double quotes escapes ", `, $ and \ with a
// backslash, and a field code starts with %. So each layer is written in reverse order.
std::string exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

bool switched_off(const std::string& entry) {
  std::size_t start = 0;
  while (start < entry.size()) {
    std::size_t end = entry.find('\n', start);
    if (end == std::string::npos) end = entry.size();
    std::string line = entry.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    if (equals != std::string::npos) {
      auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t"));
        s.erase(s.find_last_not_of(" \t") + 1);
        return s;
      };
      const std::string key = trim(line.substr(0, equals));
      const std::string value = trim(line.substr(equals + 1));
      if (key == "Hidden" && value == "true") return true;
      if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

XdgAutostart::XdgAutostart(const XdgAppDirs& dirs, std::string name,
                           std::filesystem::path executable, std::vector<std::string> arguments)
    : dirs_(dirs),
      name_(std::move(name)),
      executable_(std::move(executable)),
      arguments_(std::move(arguments)) {}

Result<std::filesystem::path> XdgAutostart::entry_path() const {
  auto home = dirs_.config_home();
  if (!home) return home;
  return *home / "autostart" / (name_ + ".desktop");
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) return false;
  auto entry = read_file(*path);
  if (!entry) return fail(entry.error());
  return !switched_off(*entry);
}

Status XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::string exec = exec_argument(executable_.string());
  for (const std::string& argument : arguments_)
    exec += " " + exec_argument(argument);
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + name_ + "\nExec=" + exec +
                            "\nX-GNOME-Autostart-enabled=true\n";
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(ec.message());
  return dirs_.replace_file(*path, entry);
}

}  // namespace tapsmith
