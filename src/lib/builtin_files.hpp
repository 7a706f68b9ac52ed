#pragma once
// The page files compiled into the executable (generated at build time from shell/ and the player).

#include <string_view>

#include "framework/assets.hpp"

namespace quorvane {

qfw::AssetTable builtin_assets();

// The texts the shell injects or hands out, as plain UTF-8, byte-identical to the served files.
struct BuiltinTexts {
  std::string_view refresh_script;   // desktop-refresh.js
  std::string_view offline_watcher;  // desktop-offline.js
  std::string_view offline_ui;       // offline-ui.js
  std::string_view player;           // lottie_light.min.js
  std::string_view animation;        // offline.json
};
const BuiltinTexts& builtin_texts();

// The application icon (PNG), the window's and the tray's picture.
std::string_view builtin_icon_png();

}  // namespace quorvane
