#pragma once
// One call from a page, as the dispatcher of an application sees it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"
#include "result.hpp"

namespace qfw {

class AppHandle;

// The page sent either a JSON argument object or a raw byte body.
struct Payload {
  Json args = Json::object();
  bool bytes = false;
};

// Accepts exactly one answer; later answers are dropped.
class Responder {
 public:
  using Sink = std::function<void(Result<Json>)>;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  void resolve(Json value) { answer(std::move(value)); }
  void reject(std::string text) { answer(Error{std::move(text)}); }
  bool answered() const { return !sink_; }

 private:
  void answer(Result<Json> r) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(r));
  }
  Sink sink_;
};

struct Invoke {
  std::string command;
  Payload payload;
  std::string window_label;
  std::string page_url;
};

// Returns false when the command is not one of the handler's; the framework then answers
// "Command {} not found". Returns true after answering the responder.
using CommandHandler = std::function<bool(const Invoke&, const AppHandle&, Responder&)>;

// Argument decoding with the rejection texts pages rely on:
// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// How a mismatch reads in that text: "invalid type: string \"3\", expected a boolean".
std::string describe_json(const Json& value);  // "integer `5`", "string \"x\"", "null", ...
std::string invalid_type(const Json& value, std::string_view expected);

// Looks `key` up in the payload and decodes it; a bytes payload, a missing key or a value of the
// wrong type gives the rejection text.
Result<std::string> arg_string(const Invoke& call, std::string_view key);
Result<std::uint32_t> arg_u32(const Invoke& call, std::string_view key);
Result<bool> arg_bool(const Invoke& call, std::string_view key);
Result<std::optional<std::string>> arg_string_or_null(const Invoke& call, std::string_view key);
// The raw value under `key` (object shapes are decoded by their own readers).
Result<Json> arg_value(const Invoke& call, std::string_view key);

std::string command_not_found(std::string_view command);

}  // namespace qfw
