#pragma once
// The saved geometry of windows between runs. The backend collects and applies the values; this
// is the file: what it holds, how it is read back, and how it is written without ever leaving a
// half-written file behind.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace qfw::window_state {

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  int x = 0, y = 0;
  bool operator==(const Position&) const = default;
};

// What is known of one window. Every part is optional on its own: a bad part of the file costs
// only that part. Visibility is deliberately absent.
struct WindowState {
  std::optional<Size> size;
  std::optional<Position> position;
  std::optional<bool> maximized, decorations, fullscreen;
  bool operator==(const WindowState&) const = default;
};

using StateMap = std::map<std::string, WindowState, std::less<>>;

// Drops what the settings do not keep.
WindowState kept(const WindowState& state, const WindowStateSettings& settings);

// Never fails: text that is not JSON, or parts of the wrong type or out of range, read as "nothing
// saved" for the part concerned.
StateMap parse(std::string_view text, const WindowStateSettings& settings);
std::string serialise(const StateMap& states, const WindowStateSettings& settings);

// A missing, unreadable or corrupt file is an empty map.
StateMap load(const std::filesystem::path& file, const WindowStateSettings& settings);
// Writes a temporary file beside the target, flushes it to disk and renames it over the target,
// creating the folder first; the old file stays intact if anything fails.
Status save(const std::filesystem::path& file, const StateMap& states,
            const WindowStateSettings& settings);

// $XDG_CONFIG_HOME/<identifier>/<file name>, with ~/.config when XDG_CONFIG_HOME is unset, empty
// or relative. `xdg_config_home` and `home` are the variables' values, when set.
Result<std::filesystem::path> state_file_path(std::optional<std::string_view> xdg_config_home,
                                              std::optional<std::string_view> home,
                                              std::string_view identifier,
                                              std::string_view file_name);
// The same, from this process's environment.
Result<std::filesystem::path> state_file_path(std::string_view identifier,
                                              std::string_view file_name);

}  // namespace qfw::window_state
