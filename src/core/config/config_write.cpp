// The two writers share one walk over the records; only the layout differs.
#include <cstddef>
#include <string>

#include "core/config/config_json.hpp"
#include "core/json_write.hpp"

namespace tapsmith {

namespace {

// Emits the punctuation and layout; Pretty selects the indented form.
template <bool Pretty>
class Layout {
 public:
  // Writes into the caller's string, which must outlive the Layout; depth starts at 0 and the
  // first item gets no comma.
  explicit Layout(std::string& out) : out_(out) {}

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    // Each open resets the flag, so the new container's first item gets no comma.
    first_ = true;
  }
  void close(char bracket) {
    // Depth drops before the newline, so the closing bracket is indented like the line that opened
    // it.
    --depth_;
    if constexpr (Pretty) newline();
    out_ += bracket;
    // Cleared so that the member after a nested object or array gets its comma.
    first_ = false;
  }
  // Starts the next member or element.
  void item() {
    if (!first_) out_ += ',';
    first_ = false;
    if constexpr (Pretty) newline();
  }
  void key(std::string_view name) {
    item();
    out_ += '"';
    out_ += name;
    // The name is written unescaped, so a key must be a plain literal like the ones below.
    out_ += Pretty ? "\": " : "\":";
  }
  std::string& out() { return out_; }

 private:
  void newline() {
    out_ += '\n';
    out_.append(2 * depth_, ' ');
  }

  std::string& out_;
  std::size_t depth_ = 0;
  bool first_ = true;
};

template <bool Pretty, class T, class WriteItem>
void write_list(Layout<Pretty>& l, const std::vector<T>& items, WriteItem write_item) {
  // An empty list stays [] in the pretty form too, since open and close would put a line break
  // between the brackets.
  if (items.empty()) {
    l.out() += "[]";
    return;
  }
  l.open('[');
  for (const T& item : items) {
    l.item();
    write_item(l, item);
  }
  l.close(']');
}

template <bool Pretty>
void write_snippet(Layout<Pretty>& l, const Snippet& s) {
  l.open('{');
  l.key("id");
  append_json_string(l.out(), s.id);
  l.key("text");
  append_json_string(l.out(), s.text);
  l.key("hotkey");
  if (s.hotkey) {
    append_json_string(l.out(), *s.hotkey);
  } else {
    // A snippet without a hotkey gets JSON null, not an empty string.
    l.out() += "null";
  }
  l.key("memo");
  append_json_string(l.out(), s.memo);
  l.close('}');
}

template <bool Pretty>
void write_tab(Layout<Pretty>& l, const Tab& t) {
  l.open('{');
  l.key("id");
  append_json_string(l.out(), t.id);
  l.key("name");
  append_json_string(l.out(), t.name);
  l.key("snippets");
  write_list(l, t.snippets, write_snippet<Pretty>);
  l.close('}');
}

// Room for the strings plus the punctuation around them, so the buffer grows once.
std::size_t estimated_size(const Config& config) {
  // Only a reserve hint: too little makes the string grow again, too much wastes space.
  std::size_t n = 128;
  for (const Tab& t : config.tabs) {
    n += 96 + t.id.size() + t.name.size();
    for (const Snippet& s : t.snippets) {
      n += 160 + s.id.size() + s.text.size() + s.memo.size() + (s.hotkey ? s.hotkey->size() : 0);
    }
  }
  return n;
}

template <bool Pretty>
std::string write_config(const Config& config) {
  std::string out;
  out.reserve(estimated_size(config));
  Layout<Pretty> l(out);
  // For no tabs and useClipboard false the compact form is {"tabs":[],"useClipboard":false}; the
  // pretty form puts each member on its own line indented two spaces and the closing brace on a
  // line of its own.
  l.open('{');
  l.key("tabs");
  write_list(l, config.tabs, write_tab<Pretty>);
  l.key("useClipboard");
  out += config.useClipboard ? "true" : "false";
  l.close('}');
  return out;
}

}  // namespace

std::string serialize_config(const Config& config) {
  return write_config<false>(config);
}

std::string serialize_config_pretty(const Config& config) {
  return write_config<true>(config);
}

std::string config_response(Config config) {
  return serialize_config(config);
}

}  // namespace tapsmith
