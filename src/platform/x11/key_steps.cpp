/*
 * Turns a batch of keyboard records into X11 key steps: virtual-key records become keycodes looked
 * up by keysym in the Keymap, and Unicode records become characters with their keysyms. A UTF-16
 * surrogate pair is joined across its two records, so the high half's step carries nothing and the
 * low half's step carries the whole character.
 */
#include "platform/x11/key_steps.hpp"

namespace tapsmith::x11 {

std::optional<Keysym> keysym_of_vk(std::uint16_t vk) {
  switch (vk) {
    case VK_RETURN:
      return 0xff0d;
    case VK_CONTROL:
      return 0xffe3;  // Control_L
    case VK_V:
      return 0x0076;  // v
    case VK_LSHIFT:
      return 0xffe1;
    case VK_RSHIFT:
      return 0xffe2;
    case VK_LCONTROL:
      return 0xffe3;
    case VK_RCONTROL:
      return 0xffe4;
    case VK_LMENU:
      return 0xffe9;  // Alt_L
    case VK_RMENU:
      return 0xffea;  // Alt_R
    case VK_LWIN:
      return 0xffeb;  // Super_L
    case VK_RWIN:
      return 0xffec;  // Super_R
    default:
      return std::nullopt;
  }
}

std::vector<Step> steps_of(std::span<const KeyboardRecord> batch, const Keymap& keymap) {
  std::vector<Step> steps;
  steps.reserve(batch.size());
  char16_t high = 0;
  for (const KeyboardRecord& r : batch) {
    Step step;
    step.press = !r.is_key_up();
    if (!r.is_unicode()) {
      const auto keysym = keysym_of_vk(r.wVk);
      const auto keycode = keysym ? keymap.keycode_for(*keysym) : std::nullopt;
      if (keycode) {
        step.keycode = *keycode;
        step.keysym = *keysym;
      } else {
        step.missing = step.press;  // letting go of a key the keyboard lacks needs nothing
      }
    } else if (r.wScan >= 0xD800 && r.wScan <= 0xDBFF) {
      if (step.press) high = r.wScan;  // typed with its low half, as one character
    } else if (r.wScan >= 0xDC00 && r.wScan <= 0xDFFF) {
      // Joins the pair: high 0xD83D with low 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. A low half with no high half before it gives U+FFFD.
      step.character =
          high != 0 ? 0x10000 + ((char32_t{high} - 0xD800) << 10) + (r.wScan - 0xDC00) : 0xFFFD;
      // The high half is kept past the low half's press, so that its release yields the same
      // character.
      if (!step.press) high = 0;
    } else {
      step.character = r.wScan;
    }
    if (step.character != 0) step.keysym = keysym_for(step.character);
    steps.push_back(step);
  }
  return steps;
}

}  // namespace tapsmith::x11
