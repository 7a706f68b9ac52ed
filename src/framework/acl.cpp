/*
 * Decides whether a page, identified by its window label and URL, may invoke a command. URLs are
 * read strictly into a canonical scheme, host, optional non-default port and path, so that
 * textually different forms of one address compare equal before a URL pattern with "*" wildcards
 * is matched against them. `resolve_acl` turns capabilities (windows paired with the local asset
 * origin or remote patterns) and their permissions, with named sets flattened, into per-command
 * tables of allowed and denied contexts. `acl_allows` consults the denied table first and then
 * requires some allowing context. The built-in permission lists for the event and notification
 * plugins are generated here too.
 */
#include "acl.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include "framework/text.hpp"

namespace qfw {
namespace {

// What the permission decision needs of a URL. Everything is canonical: scheme and host in lower
// case, a port equal to the scheme's default dropped, numeric IPv4 hosts in dotted decimal.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
};

// ASCII only and independent of locale; every byte outside A to Z passes through unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  // "file" is special although it has no default port, so it too gets "/" for an empty path and
  // numeric host checks.
  return default_port(scheme) || scheme == "file";
}

// One part of an IPv4 address as the URL standard reads it: decimal, 0x-hex or 0-octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // "0x1F" is read as hex and "010" as octal 8, while "0" alone stays decimal; a bare "0x" leaves
  // nothing to read and gives 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (is_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && is_hex(c)) {
      digit = lower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Rejects digits outside the radix, e.g. "09" where 9 is not octal.
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Clamping keeps the product from wrapping around 64 bits on long inputs while keeping the
    // value above every limit the caller checks.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate: already out of range
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  std::string_view last = host;
  // One trailing dot is ignored, so "host.10." looks at "10"; a last label of decimal digits or of
  // "0x" plus hex digits counts as a number.
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  }
  return false;
}

// "127.1", "0x7f.0.0.1" and "2130706433" all name 127.0.0.1; compare the canonical form.
std::optional<std::string> canonical_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  // A single trailing empty part from a final dot is dropped; any other empty part fails in
  // ipv4_number.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Every part but the last names a single byte.
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all bytes not taken by the others: with one part the limit is 2^32, with
  // two 2^24, with four 2^8.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  // Leading parts go into the top bytes: "127.1" gives 127<<24 plus 1, printed below as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::string> canonical_host(std::string_view host, bool special) {
  if (host.empty()) return std::nullopt;
  // A bracketed IPv6 literal is checked only for hex digits, colons and dots and then compared as
  // written apart from case.
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_hex(c) && c != ':' && c != '.') return std::nullopt;
    }
    return lowered(host);
  }
  // Engines hand over hosts already decoded and converted to ASCII; anything else here is not a
  // canonical URL, and a permission check does not guess what it was meant to be.
  static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|*\"{}`";
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || forbidden.find(c) != std::string_view::npos) return std::nullopt;
  }
  std::string out = lowered(host);
  // For special schemes a host whose last label is numeric must be a valid IPv4 address, otherwise
  // the whole URL fails; other hosts stay lower-cased text.
  if (special && ends_in_number(out)) return canonical_ipv4(out);
  return out;
}

// A strict reader for the absolute URLs an engine reports: "scheme://[userinfo@]host[:port]/..".
// A URL without an authority, with an empty host or with characters a canonical URL never holds
// before its path does not parse.
std::optional<ParsedUrl> parse_url(std::string_view url) {
  // Spaces and control characters are refused anywhere in the URL, path included.
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return std::nullopt;
  }
  auto colon = url.find(':');
  // The scheme must start with a letter and may continue with letters, digits, "+", "-" and ".".
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  ParsedUrl out;
  out.scheme = lowered(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // Only URLs with an authority parse, so forms like "about:blank" or "mailto:x" never match
  // anything.
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);

  const bool special = is_special(out.scheme);
  // The authority ends at the first "/", "?" or "#"; everything from there is kept for the path.
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // A backslash in the authority is refused outright rather than given any meaning.
  if (authority.find('\\') != std::string_view::npos) return std::nullopt;

  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // In a bracketed host a port may only follow "]" after a ":"; any other text after "]" fails.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      port = tail.substr(1);
      has_port = true;
    }
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
    has_port = true;
  }

  auto canonical = canonical_host(host, special);
  if (!canonical) return std::nullopt;
  out.host = std::move(*canonical);

  // "host:" with nothing after the colon counts as no port; the five-digit limit keeps stoul from
  // throwing before the range check.
  if (has_port && !port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
    unsigned long value = std::stoul(std::string(port));
    if (value > 65535) return std::nullopt;
    auto number = static_cast<std::uint16_t>(value);
    if (default_port(out.scheme) != number) out.port = number;
  }

  // Query and fragment are cut off; a special URL with no path gets "/".
  auto path_end = after.find_first_of("?#");
  out.path = std::string(after.substr(0, path_end));
  if (out.path.empty() && special) out.path = "/";
  return out;
}

// "*" stands for any run of characters, "/" included; everything else is literal.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Backtracking wildcard match: `star` remembers the latest "*" and on a mismatch it absorbs one
  // more text character. For "/a*c" against "/abc", the star is met at t=2, "c" fails on "b", so
  // the star takes "b" and "c" then matches.
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> star;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star) {
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool context_matches(const AclContext& context, const AssetOrigin& origin,
                     std::string_view window_label, std::string_view page_url) {
  // The window label must match exactly; then the page must match the remote pattern, or lie on
  // the asset origin when the context is local.
  if (context.window != window_label) return false;
  if (context.remote) return context.remote->matches(page_url);
  return is_asset_url(origin, page_url);
}

bool any_context_matches(const std::vector<AclContext>& contexts, const AssetOrigin& origin,
                         std::string_view window_label, std::string_view page_url) {
  return std::any_of(contexts.begin(), contexts.end(), [&](const AclContext& c) {
    return context_matches(c, origin, window_label, page_url);
  });
}

bool same_context(const AclContext& a, const AclContext& b) {
  if (a.window != b.window || a.remote.has_value() != b.remote.has_value()) return false;
  // Remote contexts are compared by their pattern text, so the same pattern granted twice is
  // stored once.
  return !a.remote || a.remote->text() == b.remote->text();
}

void add_contexts(std::vector<AclContext>& into, const std::vector<AclContext>& contexts) {
  for (const auto& c : contexts) {
    bool known = std::any_of(into.begin(), into.end(),
                             [&](const AclContext& existing) { return same_context(existing, c); });
    if (!known) into.push_back(c);
  }
}

}  // namespace

// Patterns go through the same parser as URLs, so scheme and host compare case-insensitively and
// userinfo is ignored; a host and a path starting with "/" are required.
std::optional<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  // Query and fragment are not part of the forms supported here; refusing them keeps a pattern
  // from silently meaning less than it says.
  if (pattern.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto url = parse_url(pattern);
  if (!url || url->host.empty() || url->path.empty() || url->path.front() != '/') {
    return std::nullopt;
  }
  UrlPattern out;
  out.text_ = std::string(pattern);
  out.scheme_ = std::move(url->scheme);
  out.host_ = std::move(url->host);
  out.port_ = url->port;
  out.path_ = std::move(url->path);
  return out;
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  return parsed->scheme == scheme_ && parsed->host == host_ && parsed->port == port_ &&
         glob_match(path_, parsed->path);
}

bool is_asset_url(const AssetOrigin& origin, std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  // The origin's fields are lower-cased here; the path is not checked, and any explicit
  // non-default port disqualifies the URL.
  return parsed->scheme == lowered(origin.scheme) && parsed->host == lowered(origin.host) &&
         !parsed->port;
}

Result<Acl> resolve_acl(std::span<const Permission> permissions,
                        std::span<const PermissionSet> sets,
                        std::span<const Capability> capabilities) {
  // Keys view strings in the caller's spans and live only for this call; a duplicate identifier
  // keeps the later entry.
  std::map<std::string_view, const Permission*> permission_by_id;
  for (const auto& p : permissions) permission_by_id[p.identifier] = &p;
  std::map<std::string_view, const PermissionSet*> set_by_id;
  for (const auto& s : sets) set_by_id[s.identifier] = &s;

  Acl acl;
  for (const auto& capability : capabilities) {
    std::vector<AclContext> contexts;
    // One local context per window, plus one per pattern and window pair; with no windows a
    // capability grants nothing.
    if (capability.local) {
      for (const auto& window : capability.windows) contexts.push_back({std::nullopt, window});
    }
    for (const auto& remote : capability.remote_urls) {
      auto pattern = UrlPattern::parse(remote);
      if (!pattern) {
        return failure("capability " + capability.identifier + " has an invalid URL pattern " +
                       remote);
      }
      for (const auto& window : capability.windows) contexts.push_back({pattern, window});
    }

    // Sets may name other sets; the depth bound turns a cycle into an error instead of a hang.
    std::vector<const Permission*> granted;
    std::set<std::string_view> seen;
    std::vector<std::pair<std::string_view, int>> pending;
    // Pushed in reverse onto a stack so entries pop in declared order and `granted` keeps
    // first-seen order.
    for (auto it = capability.permissions.rbegin(); it != capability.permissions.rend(); ++it) {
      pending.emplace_back(*it, 0);
    }
    while (!pending.empty()) {
      auto [id, depth] = pending.back();
      pending.pop_back();
      // A set that names itself, directly or through others, grows the depth on each round until
      // 17 turns it into a failure.
      if (depth > 16) {
        return failure("permission set " + std::string(id) + " nests too deeply");
      }
      // A name that is both a permission and a set is taken as the permission; `seen` keeps a
      // permission reached twice from being added again.
      if (auto p = permission_by_id.find(id); p != permission_by_id.end()) {
        if (seen.insert(id).second) granted.push_back(p->second);
      } else if (auto s = set_by_id.find(id); s != set_by_id.end()) {
        const auto& members = s->second->permissions;
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
          pending.emplace_back(*it, depth + 1);
        }
      } else {
        return failure("capability " + capability.identifier + " names unknown permission " +
                       std::string(id));
      }
    }

    for (const Permission* permission : granted) {
      // Every command listed by a granted permission receives all of this capability's contexts,
      // without duplicates.
      for (const auto& command : permission->allow) add_contexts(acl.allowed[command], contexts);
      for (const auto& command : permission->deny) add_contexts(acl.denied[command], contexts);
    }
  }
  return acl;
}

namespace {

Permission single(std::string identifier, std::string command, bool allow) {
  Permission p;
  p.identifier = std::move(identifier);
  (allow ? p.allow : p.deny).push_back(std::move(command));
  return p;
}

// "check_permissions" becomes "check-permissions", the form used in permission identifiers.
std::string kebab(std::string_view snake) {
  std::string out(snake);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

constexpr std::array<std::string_view, 4> kEventCommands = {"listen", "unlisten", "emit",
                                                            "emit_to"};

// clang-format off
constexpr std::array<std::string_view, 17> kNotificationCommands = {
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
    "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
    "register_action_types", "register_listener", "remove_active", "remove_listener",
    "request_permission", "show"};
// clang-format on

}  // namespace

// Two permissions per command, e.g. "core:event:allow-emit-to" allowing "plugin:event|emit_to" and
// its deny twin: 2 × (4 + 17) = 42 entries.
std::vector<Permission> plugin_permissions() {
  std::vector<Permission> out;
  for (auto command : kEventCommands) {
    std::string target = "plugin:event|" + std::string(command);
    out.push_back(single("core:event:allow-" + kebab(command), target, true));
    out.push_back(single("core:event:deny-" + kebab(command), target, false));
  }
  for (auto command : kNotificationCommands) {
    std::string target = "plugin:notification|" + std::string(command);
    out.push_back(single("notification:allow-" + kebab(command), target, true));
    out.push_back(single("notification:deny-" + kebab(command), target, false));
  }
  return out;
}

std::vector<PermissionSet> plugin_permission_sets() {
  PermissionSet notification_default;
  notification_default.identifier = "notification:default";
  for (auto command : kNotificationCommands) {
    notification_default.permissions.push_back("notification:allow-" + kebab(command));
  }
  // The default notification set holds the allow permission of each of the 17 notification
  // commands and none of the denies.
  return {notification_default};
}

bool acl_allows(const Acl& acl, const AssetOrigin& origin, std::string_view command,
                std::string_view window_label, std::string_view page_url) {
  if (auto denied = acl.denied.find(command); denied != acl.denied.end()) {
    // A matching denial wins over any allowance; a command with no allowed entry is refused as
    // well.
    if (any_context_matches(denied->second, origin, window_label, page_url)) return false;
  }
  auto allowed = acl.allowed.find(command);
  if (allowed == acl.allowed.end()) return false;
  return any_context_matches(allowed->second, origin, window_label, page_url);
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace qfw
