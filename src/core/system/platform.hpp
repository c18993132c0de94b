// What the program needs from the system it runs on. The core speaks only to these
// interfaces; each platform folder (linux/, x11/, win32/) implements them and does nothing
// but translate.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/typing/keyboard.hpp"
#include "core/typing/shortcut.hpp"

namespace tapsmith {

// Where the program keeps its files, and how it replaces one safely.
class AppDirs {
 public:
  virtual ~AppDirs() = default;

  // The user's roaming configuration folder joined with the application identifier
  // "app.larkmere.tapsmith". The error is the resolver's own text.
  virtual Result<std::filesystem::path> config_dir() const = 0;

  // Replaces the file at `target` with `bytes` so that a crash, a kill or a full disk at any
  // moment leaves either the old or the new content: the bytes go to a new file in the same
  // folder, reach the disk, and then take the target's name. A symbolic link at `target` is
  // followed, so the file it names is the one replaced. The error is the system's own text.
  virtual Status replace_file(const std::filesystem::path& target,
                              std::string_view bytes) const = 0;

  // Whether write_private_file may take the name of an existing file.
  enum class Overwrite { Yes, No };

  // Writes `bytes` to `target` as replace_file does (whole or not at all, links followed), as
  // a file that only the user may read and write (0600), whatever the mode of the file it
  // replaces; on Windows the folder's permissions, which for the user's folders are the
  // user's alone. With Overwrite::No an existing file or link at `target` is neither followed
  // nor replaced: the write fails with the system's "file exists" text and changes nothing.
  virtual Status write_private_file(const std::filesystem::path& target, std::string_view bytes,
                                    Overwrite overwrite) const = 0;
};

// Pressed: the system took the press for the program. PressedInOwnWindow: the program's own
// window had the keyboard focus, so the system gave it the press as an ordinary key (a hotkey
// being recorded in the editor must reach the page, and nothing is typed into the editor).
enum class ShortcutState { Pressed, PressedInOwnWindow, Released };

// System-wide hotkeys. Implementations deliver one Pressed event per press of a registered
// combination (a held key does not repeat it) and a Released event when it is let go, on the
// thread that runs the program's event loop.
class GlobalShortcuts {
 public:
  using Handler = std::function<void(std::uint32_t id, ShortcutState state)>;

  virtual ~GlobalShortcuts() = default;

  // Where presses go; set once before anything is registered.
  virtual void set_handler(Handler handler) = 0;
  // Fails when the combination is held already, by this program or another.
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
  // Registers each combination as register_shortcut does (one that is held already, or that
  // comes twice in the list, fails); gives one result per combination, in order. A system that
  // can ask for many at once answers them together.
  virtual std::vector<Status> register_shortcuts(std::span<const Shortcut> shortcuts) {
    std::vector<Status> results;
    results.reserve(shortcuts.size());
    for (const Shortcut& shortcut : shortcuts)
      results.push_back(register_shortcut(shortcut));
    return results;
  }
  // Makes the list the combinations this program holds: one it holds already stays held as it
  // is, never released even for a moment (another program cannot take it meanwhile); those the
  // list does not name are released, and the others are registered as register_shortcuts does.
  // Gives one result per combination, in order: success for one that stays or was registered,
  // an error for one that comes again in the list or that the system refuses.
  virtual std::vector<Status> replace_shortcuts(std::span<const Shortcut> shortcuts) = 0;
  virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;
  // Every combination this program registered.
  virtual Status unregister_all() = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
  // Whether the system can hold the combination at all, whoever holds what: not when it cannot
  // tell the key apart from another or has no key for it.
  virtual bool can_hold(const Shortcut& /*shortcut*/) const { return true; }
};

// Sends synthesised keys into the input stream of the focused window.
class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // Sends one batch as one unit; gives how many records the system took (all of them, or
  // fewer when it refused some).
  virtual std::size_t send(std::span<const KeyboardRecord> batch) = 0;
};

// Whether a key is held down at this moment (virtual-key codes of the modifier keys).
class KeyState {
 public:
  virtual ~KeyState() = default;
  virtual bool is_down(std::uint16_t vk) = 0;
};

// The system clipboard's text. Each operation is complete in itself.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Fails when the clipboard holds no text or cannot be read.
  virtual Result<std::string> text() = 0;
  // Replaces the whole content with the text.
  virtual Status set_text(std::string_view text) = 0;
  virtual Status clear() = 0;
  // How many times programs have asked for the text set last; none where the clipboard cannot
  // tell.
  virtual std::optional<std::size_t> reads() { return std::nullopt; }
};

// Waiting, replaceable in tests.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The devices one typing thread uses. Each typing thread opens its own.
class TypingDevices {
 public:
  virtual ~TypingDevices() = default;
  virtual KeyInjector& injector() = 0;
  virtual KeyState& key_state() = 0;
  virtual Clipboard& clipboard() = 0;
};

// Where typing threads get their devices and their clock; lives as long as the program.
class TypingBackend {
 public:
  virtual ~TypingBackend() = default;
  // Null when the system cannot be reached; the typing then fails.
  virtual std::unique_ptr<TypingDevices> open() = 0;
  virtual Sleeper& sleeper() = 0;
  // The program quits: a text whose keys are still going out stops at the next point where
  // the backend waits for the receiver; keys without text (a paste's) still go out. Backends
  // that hand a whole line to the system at once have nothing to stop.
  virtual void stop() {}
};

// The running application as the hotkey handler needs it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Shows the main window at its place and brings it forward.
  virtual void show_main_window() = 0;
  // Sends an event with a JSON payload to every page; failures are dropped.
  virtual void emit(std::string_view event, std::string_view json_payload) = 0;
};

// The program's start-at-login entry, which runs it with "--autostart".
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether the entry exists and the user has not switched it off.
  virtual Result<bool> is_enabled() = 0;
  // Writes the entry and switches it on.
  virtual Status enable() = 0;
};

// The application identifier, the name of the program's folder under the configuration folder.
inline constexpr std::string_view kAppIdentifier = "app.larkmere.tapsmith";

}  // namespace tapsmith
