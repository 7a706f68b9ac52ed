#pragma once
// Everything that fixes what the shell is and what its pages may do, compiled in.

#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace quorvane {

inline constexpr std::string_view PRODUCT_NAME = "Quorvane";
inline constexpr std::string_view VERSION = "1.0.1";
inline constexpr std::string_view APP_IDENTIFIER = "com.quorvane.desktop";
inline constexpr std::string_view PACKAGE_NAME = "quorvane-desktop";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Quorvane for Windows and macOS";

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view TRAY_ID = "quorvane-tray";
inline constexpr std::string_view BRIDGE_GLOBAL = "__quorvaneBridge";
inline constexpr std::string_view CAPABILITY_ID = "panel-bridge";

// Handed to the engine as one string. The backend here cannot pass switches through, so it keeps
// their intent with engine settings instead (autoplay without a gesture, no throttling while
// hidden); the text stays the one source of what is wanted.
inline constexpr std::string_view ENGINE_ARGS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    "--disable-renderer-backgrounding";

// The shell's own commands, each with an allow and a deny permission of its own.
// `desktop_bridge_ready` has permissions but no body, and no capability grants it.
inline constexpr std::string_view SHELL_COMMANDS[] = {
    "desktop_bridge_ready",  "desktop_info",       "desktop_notify", "desktop_offline_kit",
    "desktop_set_autostart", "desktop_set_unread", "desktop_target"};

qfw::WindowDefinition main_window_definition();
std::vector<qfw::Permission> command_permissions();
qfw::Capability panel_capability();

// The complete configuration. The permission tables are resolved here, once; a table that does
// not resolve is a fault in this file and throws std::logic_error.
qfw::AppConfig builtin_config();

}  // namespace quorvane
