/*
 * Decodes named arguments from a page call's JSON payload and builds the exact rejection texts
 * pages see. Each arg_ reader first goes through lookup, which refuses a bytes payload, a
 * non-object argument or a missing key. It then checks the JSON type and returns either the value
 * or a failure wrapped by invalid_args. describe_json renders the offending value for
 * invalid_type, so a mismatch reads like "invalid args `n` for command `c`: invalid type: string
 * \"3\", expected a boolean".
 */
#include "bridge.hpp"

#include <limits>

namespace qfw {
namespace {

// Joins the pieces in order; every message in this file is built with it.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// The value under `key`, or the rejection text when the call cannot carry one.
Result<const Json*> lookup(const Invoke& call, std::string_view key) {
  // Checked first: a bytes payload carries no keys, even though `args` still holds its default
  // empty object.
  if (call.payload.bytes) {
    return failure(invalid_args(key, call.command,
                                cat({"command ", call.command, " expected a value for key ", key,
                                     " but the IPC call used a bytes payload"})));
  }
  const Json& args = call.payload.args;
  // Arguments that are not an object (array, null, number) get the same "missing required key"
  // text.
  if (args.is_object()) {
    // Points into call.payload.args, so it is valid only while `call` lives.
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  return failure(invalid_args(key, call.command,
                              cat({"command ", call.command, " missing required key ", key})));
}

// Puts the type-mismatch reason behind the common invalid_args prefix.
Error mismatch(const Invoke& call, std::string_view key, const Json& value,
               std::string_view expected) {
  return failure(invalid_args(key, call.command, invalid_type(value, expected)));
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return cat({"invalid args `", key, "` for command `", command, "`: ", reason});
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // Signed and unsigned integers read alike; 5 becomes "integer `5`".
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // Never throws on text that is not UTF-8: the reason still reaches the page.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    // Any other type tag of the JSON library.
    default:
      return "a value of unknown type";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return cat({"invalid type: ", describe_json(value), ", expected ", expected});
}

Result<std::string> arg_string(const Invoke& call, std::string_view key) {
  auto found = lookup(call, key);
  if (!found) return found.error();
  const Json& value = *found.value();
  if (!value.is_string()) return mismatch(call, key, value, "a string");
  return value.get<std::string>();
}

Result<std::uint32_t> arg_u32(const Invoke& call, std::string_view key) {
  auto found = lookup(call, key);
  if (!found) return found.error();
  const Json& value = *found.value();
  constexpr std::string_view expected = "an unsigned 32-bit integer";
  // A number written with a fraction or an exponent reads as floating point, even "3.0" or
  // "1e3": refused like any other non-integer.
  if (value.is_number_unsigned()) {
    // An unsigned value above the 32-bit maximum, such as 4294967296, falls through to the
    // "invalid value" text.
    auto n = value.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  } else if (value.is_number_integer()) {
    // A negative integer such as -1 also falls through to "invalid value", not to "invalid type".
    auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
      return static_cast<std::uint32_t>(n);
    }
  } else {
    // Floats, strings, booleans, null, arrays and maps have the wrong type altogether.
    return mismatch(call, key, value, expected);
  }
  // Reached only by integers out of range. Since the type is right but the value is not, -1 gives
  // "invalid args `k` for command `c`: invalid value: integer `-1`, expected an unsigned 32-bit
  // integer".
  return failure(invalid_args(
      key, call.command, cat({"invalid value: ", describe_json(value), ", expected ", expected})));
}

Result<bool> arg_bool(const Invoke& call, std::string_view key) {
  auto found = lookup(call, key);
  if (!found) return found.error();
  const Json& value = *found.value();
  if (!value.is_boolean()) return mismatch(call, key, value, "a boolean");
  return value.get<bool>();
}

Result<std::optional<std::string>> arg_string_or_null(const Invoke& call, std::string_view key) {
  auto found = lookup(call, key);
  if (!found) return found.error();
  const Json& value = *found.value();
  // Null gives an empty optional, but the key must still be present: a missing key fails in
  // lookup.
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return mismatch(call, key, value, "a string or null");
  return std::optional<std::string>{value.get<std::string>()};
}

Result<Json> arg_value(const Invoke& call, std::string_view key) {
  auto found = lookup(call, key);
  if (!found) return found.error();
  // No type check: a copy of whatever value is stored, for readers of object shapes.
  return *found.value();
}

std::string command_not_found(std::string_view command) {
  return cat({"Command ", command, " not found"});
}

}  // namespace qfw
