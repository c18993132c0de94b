#include "core/typing/send_text.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "core/unicode.hpp"

namespace tapsmith {

std::atomic<bool> USE_CLIPBOARD{true};

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kRestoreDelay{150};
// A receiver that reads the clipboard later than that (a busy browser) is waited for, polling,
// up to a bound: one that never reads it (no text field has the focus) gets its text back then.
// A paste may read the text more than once (Chromium: once for the page's paste event, once to
// insert it), so the earlier text waits until no read has come for a while.
constexpr milliseconds kReadPoll{20};
constexpr milliseconds kReadWait{3000};
constexpr milliseconds kReadQuiet{300};
constexpr milliseconds kLinePause{350};

bool send(KeyInjector& injector, const std::vector<KeyboardRecord>& batch) {
  return injector.send(batch) >= batch.size();
}

// Puts the text on the clipboard and sends Ctrl+V; puts the earlier text back afterwards.
// Fails, without a message, when the text cannot be put there or the keys were refused.
bool paste(const std::vector<std::string_view>& lines, const SendDevices& d) {
  auto saved = d.clipboard.text();
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += lines[i];
  }
  if (!d.clipboard.set_text(joined)) return false;

  std::vector<KeyboardRecord> batch;
  batch.reserve(12);
  release_modifiers(batch, d.keys);
  batch.push_back(key_down(VK_CONTROL));
  batch.push_back(key_down(VK_V));
  batch.push_back(key_up(VK_V));
  batch.push_back(key_up(VK_CONTROL));
  if (!send(d.injector, batch)) return false;  // the snippet stays on the clipboard

  d.sleeper.sleep_for(kRestoreDelay);
  // Putting the earlier text back before the receiver has read the snippet would paste that.
  if (std::optional<std::size_t> reads = d.clipboard.reads()) {
    milliseconds waited{0}, quiet{0};
    while (waited < kReadWait && (*reads == 0 || quiet < kReadQuiet)) {
      d.sleeper.sleep_for(kReadPoll);
      waited += kReadPoll;
      const std::size_t now = d.clipboard.reads().value_or(*reads);
      quiet = now == *reads ? quiet + kReadPoll : milliseconds{0};
      reads = now;
    }
  }
  if (saved) {
    (void)d.clipboard.set_text(*saved);
  } else {
    (void)d.clipboard.clear();
  }
  return true;
}

Status type(const std::vector<std::string_view>& lines, const SendDevices& d) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    const bool last = k + 1 == lines.size();
    std::vector<KeyboardRecord> batch;
    batch.reserve(2 * line.size() + 8);
    if (k == 0) release_modifiers(batch, d.keys);
    for (std::size_t pos = 0; pos < line.size();) {
      char32_t c = next_code_point(line, pos);
      if (c == '\r') continue;
      if (c == kInvalidCodePoint) c = 0xFFFD;
      if (c >= 0x10000) {
        const auto high = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        const auto low = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        batch.insert(batch.end(),
                     {unicode_down(high), unicode_up(high), unicode_down(low), unicode_up(low)});
      } else {
        const auto unit = static_cast<char16_t>(c);
        batch.insert(batch.end(), {unicode_down(unit), unicode_up(unit)});
      }
    }
    if (!last) batch.insert(batch.end(), {key_down(VK_RETURN), key_up(VK_RETURN)});
    if (!batch.empty() && !send(d.injector, batch)) return fail(std::string(kSendFailedMessage));
    if (!last) d.sleeper.sleep_for(kLinePause);
  }
  return {};
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf == std::string_view::npos) {
      lines.push_back(line);
      return lines;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);  // CR LF is one line break
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
}

void release_modifiers(std::vector<KeyboardRecord>& batch, KeyState& keys) {
  for (std::uint16_t vk :
       {VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU, VK_LSHIFT, VK_RSHIFT, VK_LWIN, VK_RWIN}) {
    if (keys.is_down(vk)) batch.push_back(key_up(vk));
  }
}

Status send_text(std::string_view text, const SendDevices& devices) {
  if (text.empty()) return {};
  const std::vector<std::string_view> lines = text_lines(text);
  if (USE_CLIPBOARD.load(std::memory_order_relaxed) && paste(lines, devices)) return {};
  return type(lines, devices);
}

}  // namespace tapsmith
