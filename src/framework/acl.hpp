#pragma once
// Which page, in which window, may call which command.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace qfw {

// The origin under which the application serves its own pages ("app://localhost/").
struct AssetOrigin {
  std::string scheme;  // without ":"
  std::string host;
};

// True for a URL on the asset origin.
bool is_asset_url(const AssetOrigin& origin, std::string_view url);

// URL patterns as the URL Pattern standard matches them, for the forms used here:
// "scheme://host[:port]/path" where the path may hold "*"; username, password, query and
// fragment match anything. A pattern without a port matches only the scheme's default port.
class UrlPattern {
 public:
  static std::optional<UrlPattern> parse(std::string_view pattern);
  // `url` arrives canonical from the engine; a URL that does not parse never matches.
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_, scheme_, host_, path_;
  std::optional<std::uint16_t> port_;
};

struct AclContext {
  std::optional<UrlPattern> remote;  // none: the local context (asset origin)
  std::string window;                // exact window label
};

// A named permission: the commands it allows or denies.
struct Permission {
  std::string identifier;  // "allow-desktop-info", "core:event:allow-listen"
  std::vector<std::string> allow, deny;
};

// A named set of permissions ("notification:default").
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local = false;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// Resolved tables: command identifier to the contexts in which it may (or may not) be called.
struct Acl {
  std::map<std::string, std::vector<AclContext>, std::less<>> allowed;
  std::map<std::string, std::vector<AclContext>, std::less<>> denied;
};

Result<Acl> resolve_acl(std::span<const Permission> permissions,
                        std::span<const PermissionSet> sets,
                        std::span<const Capability> capabilities);

// The framework's own plugins' permissions and sets (event channel, notifications).
std::vector<Permission> plugin_permissions();
std::vector<PermissionSet> plugin_permission_sets();

bool acl_allows(const Acl& acl, const AssetOrigin& origin, std::string_view command,
                std::string_view window_label, std::string_view page_url);

// "Command {} not allowed by ACL"
std::string acl_refusal(std::string_view command);

}  // namespace qfw
