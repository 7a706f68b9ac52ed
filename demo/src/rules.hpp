#pragma once
// The demo server's decisions that need no socket: command line, Host and Origin checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvdemo {

struct Options {
  // 0 asks the system for a free port; the line printed at start names the real one.
  std::vector<std::uint16_t> ports;
  std::string host = "127.0.0.1";
  bool test_control = false;
  bool help = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line was accepted
};

ParsedOptions parse_options(const std::vector<std::string>& args);
std::string usage();

// Decimal digits only, no sign, at most 65535; 0 only when `allow_zero`.
std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_zero);

// "127.0.0.1:PORT" or "localhost:PORT" (any letter case) with a numeric port, normalised to
// lower case and plain digits; nothing for any other Host value.
std::optional<std::string> loopback_authority(std::string_view host_header);

// The host:port the panel's API is reached at, as the page's own Host header named it when that
// is a loopback authority, else the address this server listens on.
std::string api_authority(std::optional<std::string_view> host_header, std::string_view listen_host,
                          std::uint16_t listen_port);

// The switches and the test agent act on what a page may run or see, so only this server's own
// pages and clients without a page (no Origin) may drive them; a Host that is not a loopback
// name refuses pages reached through a foreign DNS name that points at loopback.
bool control_host_allowed(std::optional<std::string_view> host_header,
                          std::string_view listen_host);
bool control_origin_allowed(std::optional<std::string_view> origin, std::string_view listen_host,
                            const std::vector<std::uint16_t>& ports);

}  // namespace qvdemo
