#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "lib/build_config.hpp"
#include "lib/config.hpp"

namespace {

using qfw::UrlPattern;

struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

TEST(UrlPattern, MatchesLikeTheStandardForTheFormsInUse) {
  const MatchCase cases[] = {
      // Scheme and host compare canonically; the path wildcard takes anything.
      {"https://app.example.com/*", "https://app.example.com/", true},
      {"https://app.example.com/*", "https://app.example.com", true},
      {"https://app.example.com/*", "https://app.example.com/mail/inbox/42", true},
      {"https://app.example.com/*", "HTTPS://APP.Example.COM/x", true},
      {"https://app.example.com/*", "https://user:pw@app.example.com/x?q=1#frag", true},
      {"https://app.example.com/*", "https://app.example.com/a?next=https://evil.test/", true},
      // Default port only when the pattern names none.
      {"https://app.example.com/*", "https://app.example.com:443/x", true},
      {"https://app.example.com/*", "https://app.example.com:8443/x", false},
      {"https://app.example.com:443/*", "https://app.example.com/x", true},
      {"https://app.example.com/*", "http://app.example.com/x", false},
      {"https://app.example.com/*", "wss://app.example.com/x", false},
      // Hosts that only look alike.
      {"https://app.example.com/*", "https://app.example.com./x", false},
      {"https://app.example.com/*", "https://app.example.com.evil.test/x", false},
      {"https://app.example.com/*", "https://evilapp.example.com/x", false},
      {"https://app.example.com/*", "https://x.app.example.com/x", false},
      {"https://app.example.com/*", "https://evil.test/https://app.example.com/", false},
      {"https://app.example.com/*", "https://app.example.com@evil.test/x", false},
      {"https://app.example.com/*", "https://app.example.com:443@evil.test/x", false},
      {"https://app.example.com/*", "https://app.example.com\\@evil.test/x", false},
      {"https://app.example.com/*", "https://app.example.com%2eevil.test/x", false},
      {"https://app.example.com/*", "blob:https://app.example.com/0b9c", false},
      // Not absolute URLs with a host, or not canonical enough to be sure what they name.
      {"https://app.example.com/*", "", false},
      {"https://app.example.com/*", "not a url", false},
      {"https://app.example.com/*", "app.example.com/x", false},
      {"https://app.example.com/*", "//app.example.com/x", false},
      {"https://app.example.com/*", "https:app.example.com/x", false},
      {"https://app.example.com/*", "https:///x", false},
      {"https://app.example.com/*", "https://app.example.com:99999/x", false},
      {"https://app.example.com/*", "https://app.example.com:44a/x", false},
      {"https://app.example.com/*", " https://app.example.com/x", false},
      {"https://app.example.com/*", "https://app.exa\tmple.com/x", false},
      {"https://app.example.com/*", "about:blank", false},
      // Loopback development server: exact port, numeric hosts in any IPv4 spelling.
      {"http://127.0.0.1:5173/*", "http://127.0.0.1:5173/", true},
      {"http://127.0.0.1:5173/*", "http://127.0.0.1:05173/x", true},
      {"http://127.0.0.1:5173/*", "http://127.1:5173/", true},
      {"http://127.0.0.1:5173/*", "http://0x7f.0.0.1:5173/", true},
      {"http://127.0.0.1:5173/*", "http://2130706433:5173/", true},
      {"http://127.0.0.1:5173/*", "http://127.0.0.1:5174/", false},
      {"http://127.0.0.1:5173/*", "http://127.0.0.1/", false},
      {"http://127.0.0.1:5173/*", "https://127.0.0.1:5173/", false},
      {"http://127.0.0.1:5173/*", "http://127.0.0.2:5173/", false},
      {"http://127.0.0.1:5173/*", "http://127.0.0.1.5173/", false},
      {"http://127.0.0.1:5173/*", "http://256.0.0.1:5173/", false},
      {"http://localhost:5173/*", "http://LOCALHOST:5173/a/b?c", true},
      {"http://localhost:5173/*", "http://localhost:5173", true},
      {"http://localhost:5173/*", "http://localhost:80/", false},
      {"http://localhost:5173/*", "http://127.0.0.1:5173/", false},
      // A literal path prefix.
      {"https://h.test/app/*", "https://h.test/app/x", true},
      {"https://h.test/app/*", "https://h.test/app/", true},
      {"https://h.test/app/*", "https://h.test/app", false},
      {"https://h.test/app/*", "https://h.test/other/app/x", false},
      {"https://h.test/app/*", "https://h.test/app/x?y#z", true},
      {"https://h.test/a/*/c", "https://h.test/a/b/b/c", true},
      {"https://h.test/a/*/c", "https://h.test/a/b/c/d", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.url);
    auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->matches(c.url), c.matches);
  }
}

TEST(UrlPattern, RefusesPatternsOutsideTheSupportedForms) {
  for (const char* text :
       {"", "not a pattern", "https://*.h.test/*", "https://h.test/*?x", "https://h.test/*#f",
        "https://h.test:99999/*", "https:///*", "h.test/*"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(UrlPattern::parse(text));
  }
  auto kept = UrlPattern::parse("https://H.test/*");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text(), "https://H.test/*");
}

TEST(AssetUrl, OnlyTheAssetOriginItself) {
  const qfw::AssetOrigin origin{"quorvane", "localhost"};
  const std::pair<const char*, bool> cases[] = {
      {"quorvane://localhost/index.html", true},
      {"quorvane://localhost/", true},
      {"quorvane://localhost", true},
      {"QUORVANE://LocalHost/x", true},
      {"quorvane://localhost/offline-ui.js?x#y", true},
      {"quorvane://localhost:80/x", false},
      {"quorvane://otherhost/x", false},
      {"quorvane://localhost.evil.test/x", false},
      {"quorvane:index.html", false},
      {"quorvane:///index.html", false},
      {"http://localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(qfw::is_asset_url(origin, url), expected);
  }
  // An origin over plain HTTP, as other platforms serve it, with the default port only.
  const qfw::AssetOrigin http{"http", "app.localhost"};
  EXPECT_TRUE(qfw::is_asset_url(http, "http://app.localhost/index.html"));
  EXPECT_TRUE(qfw::is_asset_url(http, "http://app.localhost:80/index.html"));
  EXPECT_FALSE(qfw::is_asset_url(http, "http://app.localhost:8080/index.html"));
}

// --- the decision with the shipped tables --------------------------------------------------

struct DecisionCase {
  std::string command, label, url;
  bool allowed;
};

TEST(PermissionDecision, ShippedTables) {
  const qfw::AppConfig config = quorvane::builtin_config();
  const std::string panel = quorvane::build::DEFAULT_PANEL_ORIGIN;
  ASSERT_EQ(panel.rfind("https://", 0), 0u);
  const std::string panel_over_http = "http://" + panel.substr(8);
  const std::string start = "quorvane://localhost/index.html";

  const DecisionCase cases[] = {
      {"desktop_target", "main", start, true},
      {"desktop_offline_kit", "main", start, true},
      {"desktop_info", "main", panel + "/", true},
      {"desktop_set_unread", "main", panel + "/mail/inbox?x=1", true},
      {"desktop_set_unread", "main", panel_over_http + "/", false},
      {"desktop_set_unread", "main", panel + ":8443/", false},
      {"desktop_notify", "main", "http://127.0.0.1:5173/", true},
      {"desktop_set_autostart", "main", "http://localhost:5173/settings", true},
      {"desktop_info", "main", "http://127.0.0.1:5174/", false},
      {"desktop_info", "main", "http://localhost:5174/", false},
      {"desktop_info", "main", "https://127.0.0.1:5173/", false},
      // Declared, never granted.
      {"desktop_bridge_ready", "main", start, false},
      {"desktop_bridge_ready", "main", panel + "/", false},
      {"desktop_bridge_ready", "main", "http://127.0.0.1:5173/", false},
      // Pages may listen, never emit.
      {"plugin:event|listen", "main", panel + "/", true},
      {"plugin:event|unlisten", "main", start, true},
      {"plugin:event|emit", "main", panel + "/", false},
      {"plugin:event|emit_to", "main", start, false},
      {"plugin:notification|notify", "main", panel + "/", true},
      {"plugin:notification|request_permission", "main", start, true},
      {"plugin:notification|is_permission_granted", "main", "http://localhost:5173/", true},
      // Other plugins' commands are absent from the table.
      {"plugin:window|close", "main", start, false},
      {"plugin:autostart|enable", "main", panel + "/", false},
      {"plugin:window-state|save_window_state", "main", panel + "/", false},
      // Look-alike origins.
      {"desktop_info", "main", panel + ".evil.test/", false},
      {"desktop_info", "main", panel + "./", false},
      {"desktop_info", "main", "https://evil.test/" + panel, false},
      // Only the main window.
      {"desktop_info", "other", start, false},
      {"desktop_info", "Main", panel + "/", false},
      {"desktop_info", "", start, false},
      // URLs that do not parse.
      {"desktop_info", "main", "not a url", false},
      {"desktop_info", "main", "", false},
      {"desktop_info", "main", "about:blank", false},
      // Names compared byte for byte.
      {"Desktop_Info", "main", start, false},
      {"DESKTOP_TARGET", "main", start, false},
      {"desktop_info ", "main", start, false},
      {"desktop_nonexistent", "main", start, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.label + " at " + c.url);
    EXPECT_EQ(qfw::acl_allows(config.acl, config.asset_origin, c.command, c.label, c.url),
              c.allowed);
  }
  EXPECT_EQ(qfw::acl_refusal("desktop_bridge_ready"),
            "Command desktop_bridge_ready not allowed by ACL");
}

// --- resolution ------------------------------------------------------------------------------

qfw::Permission allow(std::string id, std::string command) {
  return {id, {command}, {}};
}
qfw::Permission deny(std::string id, std::string command) {
  return {id, {}, {command}};
}

TEST(ResolveAcl, ContextsPerCommandInCapabilityOrder) {
  const std::vector<qfw::Permission> permissions = {allow("allow-a", "a"), allow("allow-b", "b"),
                                                    deny("deny-c", "c")};
  const std::vector<qfw::PermissionSet> sets = {{"set:b", {"allow-b"}},
                                                {"set:outer", {"set:b", "allow-a"}}};
  qfw::Capability cap;
  cap.identifier = "cap";
  cap.windows = {"w1", "w2"};
  cap.local = true;
  cap.remote_urls = {"https://one.test/*", "http://two.test:8080/*"};
  cap.permissions = {"set:outer", "allow-a", "deny-c"};
  auto acl = qfw::resolve_acl(permissions, sets, std::vector{cap});
  ASSERT_TRUE(acl) << acl.error().message;

  auto describe = [](const std::vector<qfw::AclContext>& contexts) {
    std::vector<std::string> out;
    for (const auto& c : contexts)
      out.push_back((c.remote ? c.remote->text() : "local") + "@" + c.window);
    return out;
  };
  const std::vector<std::string> expected = {"local@w1",
                                             "local@w2",
                                             "https://one.test/*@w1",
                                             "https://one.test/*@w2",
                                             "http://two.test:8080/*@w1",
                                             "http://two.test:8080/*@w2"};
  ASSERT_EQ(acl.value().allowed.size(), 2u);
  // Granted twice (directly and through the set): listed once.
  EXPECT_EQ(describe(acl.value().allowed.at("a")), expected);
  EXPECT_EQ(describe(acl.value().allowed.at("b")), expected);
  ASSERT_EQ(acl.value().denied.size(), 1u);
  EXPECT_EQ(describe(acl.value().denied.at("c")), expected);
}

TEST(ResolveAcl, DenyWinsOverAllow) {
  const std::vector<qfw::Permission> permissions = {allow("allow-a", "a"), deny("deny-a", "a")};
  qfw::Capability granted{"granted", {"main"}, true, {"https://h.test/*"}, {"allow-a"}};
  qfw::Capability denied{"denied", {"main"}, false, {"https://h.test/blocked/*"}, {"deny-a"}};
  auto acl = qfw::resolve_acl(permissions, {}, std::vector{granted, denied});
  ASSERT_TRUE(acl) << acl.error().message;
  const qfw::AssetOrigin origin{"app", "localhost"};
  EXPECT_TRUE(qfw::acl_allows(acl.value(), origin, "a", "main", "https://h.test/open"));
  EXPECT_TRUE(qfw::acl_allows(acl.value(), origin, "a", "main", "app://localhost/"));
  EXPECT_FALSE(qfw::acl_allows(acl.value(), origin, "a", "main", "https://h.test/blocked/x"));
}

TEST(ResolveAcl, BrokenInputsAreErrors) {
  const std::vector<qfw::Permission> permissions = {allow("allow-a", "a")};
  const std::vector<qfw::PermissionSet> cyclic = {{"s1", {"s2"}}, {"s2", {"s1"}}};
  struct Case {
    const char* name;
    qfw::Capability cap;
  };
  const Case cases[] = {
      {"unknown permission", {"c", {"main"}, true, {}, {"allow-zzz"}}},
      {"set cycle", {"c", {"main"}, true, {}, {"s1"}}},
      {"bad URL pattern", {"c", {"main"}, false, {"not a pattern"}, {"allow-a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto acl = qfw::resolve_acl(permissions, cyclic, std::vector{c.cap});
    EXPECT_FALSE(acl);
  }
}

TEST(PluginPermissions, EventAndNotificationTables) {
  auto permissions = qfw::plugin_permissions();
  auto find = [&](std::string_view id) -> const qfw::Permission* {
    for (const auto& p : permissions)
      if (p.identifier == id) return &p;
    return nullptr;
  };
  const std::pair<const char*, const char*> allows[] = {
      {"core:event:allow-listen", "plugin:event|listen"},
      {"core:event:allow-unlisten", "plugin:event|unlisten"},
      {"core:event:allow-emit", "plugin:event|emit"},
      {"core:event:allow-emit-to", "plugin:event|emit_to"},
      {"notification:allow-check-permissions", "plugin:notification|check_permissions"},
      {"notification:allow-show", "plugin:notification|show"},
  };
  for (const auto& [id, command] : allows) {
    SCOPED_TRACE(id);
    const qfw::Permission* p = find(id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->allow, std::vector<std::string>{command});
    EXPECT_TRUE(p->deny.empty());
  }
  const qfw::Permission* deny_emit = find("core:event:deny-emit");
  ASSERT_NE(deny_emit, nullptr);
  EXPECT_EQ(deny_emit->deny, std::vector<std::string>{"plugin:event|emit"});

  auto sets = qfw::plugin_permission_sets();
  auto set = std::find_if(sets.begin(), sets.end(),
                          [](const auto& s) { return s.identifier == "notification:default"; });
  ASSERT_NE(set, sets.end());
  EXPECT_EQ(set->permissions.size(), 17u);
  for (const auto& id : set->permissions) EXPECT_NE(find(id), nullptr) << id;
}

}  // namespace
