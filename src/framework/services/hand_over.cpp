/*
 * Frames and unframes the hand-over message. Encoding dumps cwd and args as compact JSON behind a
 * 4-byte big-endian length. Decoding is split in two, so a reader first checks the prefix and then
 * parses exactly that many body bytes.
 */
#include "framework/services/hand_over.hpp"

#include "framework/json.hpp"

namespace qfw {

std::optional<std::string> encode_hand_over(const HandOver& message) {
  Json body = {{"cwd", message.cwd}, {"args", message.args}};
  std::string text;
  try {
    text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (text.size() > kHandOverMaxBody) return std::nullopt;
  std::string out(4, '\0');
  auto n = static_cast<std::uint32_t>(text.size());
  // Puts the most significant byte first: a 300-byte body gives the prefix 00 00 01 2C.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * (3 - i))) & 0xff);
  return out + text;
}

std::optional<std::size_t> hand_over_body_length(const unsigned char prefix[4]) {
  std::size_t n = 0;
  for (int i = 0; i < 4; ++i) n = (n << 8) | prefix[i];
  if (n > kHandOverMaxBody) return std::nullopt;
  return n;
}

std::optional<HandOver> decode_hand_over_body(std::string_view body) {
  if (body.size() > kHandOverMaxBody) return std::nullopt;
  Json json = Json::parse(body, nullptr, false);
  // Requires exactly two members, so an object with an extra key is refused even when cwd and args
  // are well formed.
  if (!json.is_object() || json.size() != 2) return std::nullopt;
  auto cwd = json.find("cwd");
  auto args = json.find("args");
  if (cwd == json.end() || !cwd->is_string() || args == json.end() || !args->is_array()) {
    return std::nullopt;
  }
  HandOver out;
  out.cwd = cwd->get<std::string>();
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    out.args.push_back(arg.get<std::string>());
  }
  return out;
}

}  // namespace qfw
