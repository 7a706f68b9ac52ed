#pragma once
// The message a later copy of the program sends to the running one: its working directory and
// arguments, as a 4-byte big-endian length followed by that many bytes of JSON.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qfw {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

inline constexpr std::size_t kHandOverMaxBody = 64 * 1024;

// Empty when the message would exceed the limit.
std::optional<std::string> encode_hand_over(const HandOver& message);
// The body without its length prefix; anything but {"cwd": string, "args": [string...]} is refused.
std::optional<HandOver> decode_hand_over_body(std::string_view body);
// Reads the prefix; nothing when it announces more than the limit.
std::optional<std::size_t> hand_over_body_length(const unsigned char prefix[4]);

}  // namespace qfw
