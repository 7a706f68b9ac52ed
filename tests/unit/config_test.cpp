/*
 * Pins the built-in configuration field by field: identity, engine arguments, the single main
 * window, per-command allow and deny permissions, the panel capability, and the ACL table resolved
 * from them. The capability's permissions and remote URLs decide the resolved table. Every allowed
 * command is admitted for the same four contexts on the main window: local plus three remote
 * patterns.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/build_config.hpp"
#include "lib/config.hpp"

namespace {

using quorvane::builtin_config;

// The version has no pre-release or build part, so dotted() gives major.minor.patch only.
TEST(Config, Identity) {
  const auto config = builtin_config();
  EXPECT_EQ(config.identity.product_name, "Quorvane");
  EXPECT_EQ(config.identity.version.major, 1u);
  EXPECT_EQ(config.identity.version.minor, 0u);
  EXPECT_EQ(config.identity.version.patch, 1u);
  EXPECT_EQ(config.identity.version.pre, "");
  EXPECT_EQ(config.identity.version.build, "");
  EXPECT_EQ(config.identity.version.dotted(), "1.0.1");
  EXPECT_EQ(config.identity.identifier, "com.quorvane.desktop");
  EXPECT_EQ(config.identity.package_name, "quorvane-desktop");
  EXPECT_EQ(config.identity.description, "Quorvane for Windows and macOS");
  EXPECT_EQ(config.asset_origin.scheme, "quorvane");
  EXPECT_EQ(config.asset_origin.host, "localhost");
  EXPECT_EQ(config.bridge_global, "__quorvaneBridge");
}

// Compared as one exact string and by length, so any added, dropped or reordered flag fails here;
// the main window reuses this value.
TEST(Config, EngineArgumentsAreTheExactString) {
  EXPECT_EQ(quorvane::ENGINE_ARGS,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
            "--disable-renderer-backgrounding");
  EXPECT_EQ(quorvane::ENGINE_ARGS.size(), 176u);
}

// create false means the app must create this window itself, as Shell does, and visible false
// starts it hidden. Unset optionals such as the maximum size and position compare false.
TEST(Config, MainWindowDefinition) {
  const auto config = builtin_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const qfw::WindowDefinition& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_FALSE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quorvane");
  EXPECT_EQ(w.width, 1366);
  EXPECT_EQ(w.height, 860);
  EXPECT_EQ(w.min_width, 1024);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.y);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.maximizable);
  EXPECT_TRUE(w.minimizable);
  EXPECT_TRUE(w.closable);
  EXPECT_TRUE(w.decorations);
  EXPECT_TRUE(w.shadow);
  EXPECT_TRUE(w.focus);
  EXPECT_TRUE(w.focusable);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_FALSE(w.background_throttling);
  EXPECT_EQ(w.additional_browser_args, quorvane::ENGINE_ARGS);
  EXPECT_TRUE(w.allow_link_preview);
  EXPECT_TRUE(w.general_autofill_enabled);
  // Everything else at its default.
  EXPECT_FALSE(w.fullscreen);
  EXPECT_FALSE(w.maximized);
  EXPECT_FALSE(w.transparent);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_FALSE(w.always_on_bottom);
  EXPECT_FALSE(w.skip_taskbar);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_TRUE(w.javascript);
}

// Every declared command, including desktop_bridge_ready, gets an allow- and a deny- permission
// under its kebab-case name. They appear in alphabetical command order, with allow before deny,
// and whole vectors compare, so order counts.
TEST(Config, EachCommandHasItsOwnAllowAndDenyPermission) {
  const std::pair<const char*, const char*> table[] = {
      {"desktop_bridge_ready", "desktop-bridge-ready"},
      {"desktop_info", "desktop-info"},
      {"desktop_notify", "desktop-notify"},
      {"desktop_offline_kit", "desktop-offline-kit"},
      {"desktop_set_autostart", "desktop-set-autostart"},
      {"desktop_set_unread", "desktop-set-unread"},
      {"desktop_target", "desktop-target"},
  };
  const auto permissions = quorvane::command_permissions();
  std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>> got;
  for (const auto& p : permissions) got.emplace_back(p.identifier, p.allow, p.deny);
  std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>> want;
  for (const auto& [command, kebab] : table) {
    want.emplace_back("allow-" + std::string(kebab), std::vector<std::string>{command},
                      std::vector<std::string>{});
    want.emplace_back("deny-" + std::string(kebab), std::vector<std::string>{},
                      std::vector<std::string>{command});
  }
  EXPECT_EQ(got, want);
}

// desktop_bridge_ready has no allow permission here, which is why commands_test sees it refused by
// ACL. The remote patterns are the default panel origin and two loopback addresses on port 5173.
TEST(Config, Capability) {
  const qfw::Capability c = quorvane::panel_capability();
  EXPECT_EQ(c.identifier, "panel-bridge");
  EXPECT_EQ(c.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(c.local);
  EXPECT_EQ(c.remote_urls,
            (std::vector<std::string>{std::string(quorvane::build::DEFAULT_PANEL_ORIGIN) + "/*",
                                      "http://localhost:5173/*", "http://127.0.0.1:5173/*"}));
  EXPECT_EQ(c.permissions,
            (std::vector<std::string>{
                "allow-desktop-info", "allow-desktop-notify", "allow-desktop-offline-kit",
                "allow-desktop-set-autostart", "allow-desktop-set-unread", "allow-desktop-target",
                "core:event:allow-listen", "core:event:allow-unlisten", "notification:default"}));
}

// The resolved table holds the six served commands, the event listen and unlisten commands, and
// the listed notification plugin commands; desktop_bridge_ready is absent.
TEST(Config, ResolvedCommandTable) {
  const auto config = builtin_config();
  std::set<std::string> expected = {
      "desktop_info",       "desktop_notify", "desktop_offline_kit", "desktop_set_autostart",
      "desktop_set_unread", "desktop_target", "plugin:event|listen", "plugin:event|unlisten",
  };
  for (const char* n : {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                        "get_active", "get_pending", "is_permission_granted", "list_channels",
                        "notify", "permission_state", "register_action_types", "register_listener",
                        "remove_active", "remove_listener", "request_permission", "show"}) {
    expected.insert("plugin:notification|" + std::string(n));
  }
  std::set<std::string> got;
  for (const auto& [command, contexts] : config.acl.allowed) got.insert(command);
  EXPECT_EQ(got, expected);

  // Every allowed command lists the same contexts in this order, local first, rendered as
  // origin@window.
  const std::vector<std::string> contexts = {
      "local@main", std::string(quorvane::build::DEFAULT_PANEL_ORIGIN) + "/*@main",
      "http://localhost:5173/*@main", "http://127.0.0.1:5173/*@main"};
  for (const auto& [command, entry] : config.acl.allowed) {
    SCOPED_TRACE(command);
    std::vector<std::string> described;
    for (const auto& c : entry) {
      described.push_back((c.remote ? c.remote->text() : "local") + "@" + c.window);
    }
    EXPECT_EQ(described, contexts);
  }
  // Nothing is denied, since the capability grants only allow-type permissions.
  EXPECT_TRUE(config.acl.denied.empty());
}

}  // namespace
