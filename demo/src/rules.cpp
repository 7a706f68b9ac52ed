#include "rules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace qvdemo {
namespace {

// Each byte goes through unsigned char so std::tolower never sees a negative value.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Dotted-quad IPv4 in 127.0.0.0/8; the server never binds anything but loopback.
bool is_ipv4_loopback(std::string_view text) {
  std::array<int, 4> octets{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    // The first three parts end at the next dot and the last runs to the end of the text. So
    // "127.1" fails at the second dot search, and "127.0.0.1.5" fails because its last part "1.5"
    // is not all digits.
    const std::size_t end = i + 1 < octets.size() ? text.find('.', start) : text.size();
    if (end == std::string_view::npos) return false;
    const std::string_view part = text.substr(start, end - start);
    if (part.empty() || part.size() > 3) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    std::from_chars(part.data(), part.data() + part.size(), octets[i]);
    if (octets[i] > 255) return false;
    start = end + 1;
  }
  return octets[0] == 127;
}

bool is_loopback_name(std::string_view name, std::string_view listen_host) {
  return name == "127.0.0.1" || name == "localhost" || name == listen_host;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_zero) {
  // Five digits at most bounds the value to 99999 before the range check; leading zeros pass, so
  // "080" gives 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535 || (value == 0 && !allow_zero)) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string usage() {
  return "usage: quorvane-demo-panel [--port PORT]... [--host 127.0.0.1] [--test-control]\n"
         "  --port PORT      listen on PORT (repeatable; 0 picks a free port; default 5173)\n"
         "  --host ADDRESS   loopback address to listen on (127.x.x.x or localhost)\n"
         "  --test-control   serve the test agent and the frame fixtures under /__test/\n";
}

ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    // A missing or bad value ends parsing at once with the error, and later arguments are never
    // looked at.
    if (arg == "--port") {
      const auto port = has_value ? parse_port(args[i + 1], true) : std::nullopt;
      if (!port) {
        parsed.error = "--port needs a number from 0 to 65535";
        return parsed;
      }
      options.ports.push_back(*port);
      ++i;
    } else if (arg == "--host") {
      if (!has_value) {
        parsed.error = "--host needs an address";
        return parsed;
      }
      const std::string host = lower(args[i + 1]);
      if (host == "localhost") {
        options.host = "127.0.0.1";
      } else if (is_ipv4_loopback(host)) {
        options.host = host;
      } else {
        parsed.error =
            "--host must be a loopback address (127.x.x.x or localhost), not " + args[i + 1];
        return parsed;
      }
      ++i;
    } else if (arg == "--test-control") {
      options.test_control = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else {
      parsed.error = "unknown argument: " + arg;
      return parsed;
    }
  }
  // 5173 is added only when no --port appeared; each --port adds one entry, and repeats are kept.
  if (options.ports.empty()) options.ports.push_back(5173);
  return parsed;
}

std::optional<std::string> loopback_authority(std::string_view host_header) {
  // The last colon splits name from port, so "[::1]:80" leaves "[::1]" as the name and is refused.
  const std::size_t colon = host_header.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string name = lower(host_header.substr(0, colon));
  // Only these two names pass here, even when the server listens on another 127.x address.
  if (name != "127.0.0.1" && name != "localhost") return std::nullopt;
  const auto port = parse_port(host_header.substr(colon + 1), false);
  if (!port) return std::nullopt;
  // The port is rebuilt from the number: "LocalHost:0080" gives "localhost:80".
  return name + ":" + std::to_string(*port);
}

std::string api_authority(std::optional<std::string_view> host_header, std::string_view listen_host,
                          std::uint16_t listen_port) {
  if (host_header) {
    if (auto authority = loopback_authority(*host_header)) return *authority;
  }
  return std::string(listen_host) + ":" + std::to_string(listen_port);
}

bool control_host_allowed(std::optional<std::string_view> host_header,
                          std::string_view listen_host) {
  if (!host_header) return false;
  const std::size_t colon = host_header->rfind(':');
  if (colon == std::string_view::npos) return false;
  // Any nonzero port passes here; unlike the Origin check, it is not compared with the bound
  // ports.
  return is_loopback_name(lower(host_header->substr(0, colon)), listen_host) &&
         parse_port(host_header->substr(colon + 1), false).has_value();
}

bool control_origin_allowed(std::optional<std::string_view> origin, std::string_view listen_host,
                            const std::vector<std::uint16_t>& ports) {
  if (!origin) return true;
  constexpr std::string_view kScheme = "http://";
  // Only plain http origins pass; an https origin or the text "null" is refused.
  if (origin->substr(0, kScheme.size()) != kScheme) return false;
  const std::string_view authority = origin->substr(kScheme.size());
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (!is_loopback_name(lower(authority.substr(0, colon)), listen_host)) return false;
  const auto port = parse_port(authority.substr(colon + 1), false);
  return port && std::find(ports.begin(), ports.end(), *port) != ports.end();
}

}  // namespace qvdemo
