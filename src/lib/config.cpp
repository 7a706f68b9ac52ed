#include "lib/config.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "lib/build_config.hpp"
#include "lib/builtin_files.hpp"

namespace quorvane {
namespace {

// The default origin is both the answer of panel_target and a granted URL pattern: a path, a
// trailing slash or another scheme in the build setting would quietly break both.
constexpr bool is_bare_https_origin(std::string_view origin) {
  constexpr std::string_view scheme = "https://";
  if (origin.substr(0, scheme.size()) != scheme) return false;
  std::string_view host = origin.substr(scheme.size());
  if (host.empty()) return false;
  for (char c : host) {
    if (c == '/' || c == '?' || c == '#' || c == '*' || c == '@' || c == '\\' ||
        static_cast<unsigned char>(c) <= 0x20) {
      return false;
    }
  }
  return true;
}
static_assert(is_bare_https_origin(build::DEFAULT_PANEL_ORIGIN),
              "QUORVANE_DEFAULT_PANEL_ORIGIN must be https://host with no path or trailing slash");

std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

}  // namespace

qfw::WindowDefinition main_window_definition() {
  qfw::WindowDefinition w;
  w.label = std::string(MAIN_WINDOW_LABEL);
  w.create = false;  // the setup hook creates it, with the page scripts attached
  w.url = "index.html";
  w.title = std::string(PRODUCT_NAME);
  w.width = 1366;
  w.height = 860;
  w.min_width = 1024;
  w.min_height = 640;
  w.center = true;
  w.visible = false;  // shown by the setup hook unless started for the tray only
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.decorations = w.shadow = true;
  w.focus = w.focusable = true;
  // Files dropped on the window belong to the page's own drag-and-drop.
  w.drag_drop_enabled = false;
  // The panel keeps counting and notifying while the window sits in the tray.
  w.background_throttling = false;
  w.additional_browser_args = std::string(ENGINE_ARGS);
  w.allow_link_preview = true;
  w.general_autofill_enabled = true;
  return w;
}

std::vector<qfw::Permission> command_permissions() {
  std::vector<qfw::Permission> out;
  for (auto command : SHELL_COMMANDS) {
    out.push_back({"allow-" + kebab(command), {std::string(command)}, {}});
    out.push_back({"deny-" + kebab(command), {}, {std::string(command)}});
  }
  return out;
}

qfw::Capability panel_capability() {
  qfw::Capability c;
  c.identifier = std::string(CAPABILITY_ID);
  c.windows = {std::string(MAIN_WINDOW_LABEL)};
  c.local = true;
  c.remote_urls = {std::string(build::DEFAULT_PANEL_ORIGIN) + "/*", "http://localhost:5173/*",
                   "http://127.0.0.1:5173/*"};
  c.permissions = {
      "allow-desktop-info",          "allow-desktop-notify",      "allow-desktop-offline-kit",
      "allow-desktop-set-autostart", "allow-desktop-set-unread",  "allow-desktop-target",
      "core:event:allow-listen",     "core:event:allow-unlisten", "notification:default"};
  return c;
}

qfw::AppConfig builtin_config() {
  qfw::AppConfig config;
  auto version = qfw::SemVer::parse(VERSION);
  if (!version) throw std::logic_error("the built-in version is not a semantic version");
  config.identity = {std::string(PRODUCT_NAME), *version, std::string(APP_IDENTIFIER),
                     std::string(PACKAGE_NAME), std::string(PACKAGE_DESCRIPTION)};
  config.windows = {main_window_definition()};
  config.asset_origin = {"quorvane", "localhost"};
  config.assets = builtin_assets();
  config.bridge_global = std::string(BRIDGE_GLOBAL);

  std::vector<qfw::Permission> permissions = command_permissions();
  for (auto& p : qfw::plugin_permissions()) permissions.push_back(std::move(p));
  const auto sets = qfw::plugin_permission_sets();
  const qfw::Capability capabilities[] = {panel_capability()};
  auto acl = qfw::resolve_acl(permissions, sets, capabilities);
  if (!acl) throw std::logic_error("built-in permissions do not resolve: " + acl.error().message);
  config.acl = std::move(acl.value());
  return config;
}

}  // namespace quorvane
