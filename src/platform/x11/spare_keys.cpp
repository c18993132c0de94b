#include "platform/x11/spare_keys.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/x11/connection.hpp"
#include "platform/x11/xkb.hpp"

namespace tapsmith::x11 {

namespace {

// Whether every keysym now on the keycode is one the program put there (and there are some).
bool holds_only(const Keymap& keymap, xcb_keycode_t keycode, const std::set<Keysym>& ours) {
  const std::vector<Keysym> now = keymap.keysyms(keycode);
  return !now.empty() &&
         std::all_of(now.begin(), now.end(), [&](Keysym k) { return ours.contains(k); });
}

}  // namespace

// The key type of the server's keymap, with the fewest levels, whose levels 2, 3 and 4 are
// chosen by Shift, by one other real modifier, and by both (the AltGr levels of most keymaps). The
// modifier must be one that programs take as part of typing, not as a shortcut: neither Shift,
// Lock, Control, Mod1, Mod4 nor Num Lock's.
std::optional<SpareKeys::LevelType> find_four_levels(xcb_connection_t* c,
                                                     std::uint16_t num_lock_mask) {
  auto* reply =
      xcb_xkb_get_map_reply(c,
                            xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_TYPES,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                            nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<SpareKeys::LevelType> found;
  xcb_xkb_get_map_map_t map{};
  xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(reply), reply->nTypes, reply->nKeySyms,
                             reply->nKeyActions, reply->totalActions, reply->totalKeyBehaviors,
                             reply->virtualMods, reply->totalKeyExplicit, reply->totalModMapKeys,
                             reply->totalVModMapKeys, reply->present, &map);
  const std::uint16_t shortcut_mods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK |
                                      XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4 |
                                      num_lock_mask;
  std::uint8_t index = reply->firstType;
  for (auto it = xcb_xkb_get_map_map_types_rtrn_iterator(reply, &map); it.rem > 0;
       xcb_xkb_key_type_next(&it), ++index) {
    const xcb_xkb_key_type_t* type = it.data;
    const auto other = static_cast<std::uint8_t>(type->mods_mask & ~XCB_MOD_MASK_SHIFT);
    if (type->numLevels < 4 || (type->mods_mask & XCB_MOD_MASK_SHIFT) == 0 || other == 0 ||
        (other & (other - 1)) != 0 || (other & shortcut_mods) != 0) {
      continue;
    }
    bool levels[4] = {true, false, false, false};
    const xcb_xkb_kt_map_entry_t* entries = xcb_xkb_key_type_map(type);
    for (int e = 0; e < xcb_xkb_key_type_map_length(type); ++e) {
      const xcb_xkb_kt_map_entry_t& entry = entries[e];
      if (!entry.active) continue;
      const std::uint8_t wanted = entry.mods_mask == XCB_MOD_MASK_SHIFT             ? 1
                                  : entry.mods_mask == other                        ? 2
                                  : entry.mods_mask == (XCB_MOD_MASK_SHIFT | other) ? 3
                                                                                    : 0;
      if (wanted != 0 && entry.level == wanted) levels[wanted] = true;
    }
    // The fewest levels: a key's symbols take as many places as its type has levels.
    if (levels[1] && levels[2] && levels[3] && (!found || type->numLevels < found->levels))
      found = SpareKeys::LevelType{index, type->numLevels, other};
  }
  std::free(reply);
  return found;
}

void unmap_ours(xcb_connection_t* c, const SpareRecord& ours) {
  const auto keymap = Keymap::read(c);
  if (!keymap) return;
  for (const auto& [keycode, keysyms] : ours) {
    if (!holds_only(*keymap, keycode, keysyms)) continue;
    const xcb_keysym_t none[2] = {0, 0};
    xcb_change_keyboard_mapping(c, 1, keycode, 2, none);
  }
  sync(c);
}

std::vector<xcb_keycode_t> spare_keycodes(const Keymap& keymap,
                                          const std::map<xcb_keycode_t, std::set<Keysym>>& ours) {
  std::vector<xcb_keycode_t> spare = keymap.spare_keycodes();
  for (const auto& [keycode, keysyms] : ours) {
    if (holds_only(keymap, keycode, keysyms)) spare.push_back(keycode);
  }
  std::sort(spare.begin(), spare.end());
  return spare;
}

std::vector<xcb_keycode_t> SpareKeys::keycodes() const {
  std::vector<xcb_keycode_t> out;
  for (std::size_t i = 0; places_per_key != 0 && i < slots.size(); i += places_per_key)
    out.push_back(slots[i].keycode);
  return out;
}

bool SpareKeys::is_spare(xcb_keycode_t keycode) const {
  return std::any_of(slots.begin(), slots.end(),
                     [&](const Slot& s) { return s.keycode == keycode; });
}

void SpareKeys::adopt(const std::vector<xcb_keycode_t>& keycodes, bool with_shift,
                      std::optional<LevelType> levels_type) {
  adopted = true;
  ++adoptions;
  four_levels = levels_type;
  std::vector<std::uint8_t> levels{0};
  if (with_shift) levels.push_back(1);
  if (four_levels) levels.push_back(2);
  if (four_levels && with_shift) levels.push_back(3);
  places_per_key = 4 * levels.size();
  slots.clear();
  for (xcb_keycode_t keycode : keycodes) {
    for (std::uint8_t group = 0; group < 4; ++group) {
      for (std::uint8_t level : levels)
        slots.push_back(Slot{keycode, group, level});
    }
  }
  // Keycodes no longer spare keep nothing; those kept keep their use.
  std::erase_if(uses, [&](const auto& u) {
    return std::find(keycodes.begin(), keycodes.end(), u.first) == keycodes.end();
  });
}

}  // namespace tapsmith::x11
