/*
 * Tests the argument decoders for invoke calls. Each `arg_*` reads one key from the call's JSON
 * argument object and returns either the typed value or an error. That error text is the "invalid
 * args `key` for command `cmd`: " prefix plus a reason. `shown` turns a result into "ok:..." or
 * "err:..." so table rows compare as strings. Rows hold only the reason, and the loops add
 * `kPrefix` to every row not starting with "ok:". Bytes payloads, raw values and fixed message
 * texts are covered as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/bridge.hpp"
#include "invoke_support.hpp"

namespace {

using qfw::Json;

// "ok:<value>" or "err:<text>" for one decoded argument.
template <class T>
std::string shown(const qfw::Result<T>& r) {
  // The error is checked first; the branch for the value is chosen at compile time from `T`, and
  // integers go through `to_string`.
  if (!r) return "err:" + r.error().message;
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return r.value() ? "ok:" + *r.value() : "ok:<none>";
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.value() ? "ok:true" : "ok:false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "ok:" + r.value();
  } else {
    return "ok:" + std::to_string(r.value());
  }
}

struct Case {
  const char* args;  // the argument object as the page wrote it
  const char* expected;
};

qfw::Invoke call_with(const char* args) {
  return qvtest::page_call("cmd", Json::parse(args));
}

// Built from the key "k" that every row reads and the command "cmd" that `call_with` uses.
const std::string kPrefix = "err:invalid args `k` for command `cmd`: ";

TEST(Arguments, UnsignedThirtyTwoBitIntegers) {
  // The accepted range is 0 to 4294967295, and extra keys are ignored. Floats are refused even
  // when whole, and are printed in float form, e.g. 1e3 as "1000.0". Key names are case-sensitive,
  // and an argument value that is not an object reports the key as missing.
  const Case cases[] = {
      {R"({"k":0})", "ok:0"},
      {R"({"k":4294967295})", "ok:4294967295"},
      {R"({"k":42,"extra":"ignored"})", "ok:42"},
      {R"({"k":-1})", "invalid value: integer `-1`, expected an unsigned 32-bit integer"},
      {R"({"k":4294967296})",
       "invalid value: integer `4294967296`, expected an unsigned 32-bit integer"},
      {R"({"k":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected an unsigned 32-bit integer"},
      {R"({"k":2.5})", "invalid type: floating point `2.5`, expected an unsigned 32-bit integer"},
      {R"({"k":3.0})", "invalid type: floating point `3.0`, expected an unsigned 32-bit integer"},
      {R"({"k":1e3})",
       "invalid type: floating point `1000.0`, expected an unsigned 32-bit integer"},
      {R"({"k":-0.0})", "invalid type: floating point `-0.0`, expected an unsigned 32-bit integer"},
      {R"({"k":"3"})", "invalid type: string \"3\", expected an unsigned 32-bit integer"},
      {R"({"k":true})", "invalid type: boolean `true`, expected an unsigned 32-bit integer"},
      {R"({"k":null})", "invalid type: null, expected an unsigned 32-bit integer"},
      {R"({"k":[1]})", "invalid type: a sequence, expected an unsigned 32-bit integer"},
      {R"({"k":{}})", "invalid type: a map, expected an unsigned 32-bit integer"},
      {R"({})", "command cmd missing required key k"},
      {R"({"K":1})", "command cmd missing required key k"},
      {R"(null)", "command cmd missing required key k"},
      {R"([1])", "command cmd missing required key k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string expected = c.expected;
    // `rfind` from position 0 is a starts-with test: only rows without "ok:" get the prefix.
    if (expected.rfind("ok:", 0) != 0) expected = kPrefix + expected;
    EXPECT_EQ(shown(qfw::arg_u32(call_with(c.args), "k")), expected);
  }
}

TEST(Arguments, BooleansStringsAndOptionalStrings) {
  struct Typed {
    const char* type;
    const char* args;
    const char* expected;
  };
  // Booleans accept neither integers nor strings, and strings keep surrounding spaces and
  // non-ASCII text as given. The optional string accepts null but still requires the key.
  const Typed cases[] = {
      {"bool", R"({"k":true})", "ok:true"},
      {"bool", R"({"k":false})", "ok:false"},
      {"bool", R"({"k":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"bool", R"({"k":1})", "invalid type: integer `1`, expected a boolean"},
      {"bool", R"({"k":0})", "invalid type: integer `0`, expected a boolean"},
      {"bool", R"({"k":null})", "invalid type: null, expected a boolean"},
      {"string", R"({"k":""})", "ok:"},
      {"string", R"({"k":" x\u2014y "})", "ok: x\u2014y "},
      {"string", R"({"k":null})", "invalid type: null, expected a string"},
      {"string", R"({"k":5})", "invalid type: integer `5`, expected a string"},
      {"string", R"({"k":"a\"b"})", "ok:a\"b"},
      {"string?", R"({"k":"r"})", "ok:r"},
      {"string?", R"({"k":null})", "ok:<none>"},
      {"string?", R"({"k":false})", "invalid type: boolean `false`, expected a string or null"},
      {"string?", R"({})", "command cmd missing required key k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.args);
    std::string expected = c.expected;
    if (expected.rfind("ok:", 0) != 0) expected = kPrefix + expected;
    auto call = call_with(c.args);
    std::string got;
    // Exactly one of these three branches matches each row's type.
    if (std::string_view(c.type) == "bool") got = shown(qfw::arg_bool(call, "k"));
    if (std::string_view(c.type) == "string") got = shown(qfw::arg_string(call, "k"));
    if (std::string_view(c.type) == "string?") got = shown(qfw::arg_string_or_null(call, "k"));
    EXPECT_EQ(got, expected);
  }
}

TEST(Arguments, BytesPayloadIsRefusedForEveryKind) {
  // With a bytes payload, all five decoders refuse with the same message naming the key and
  // command.
  qfw::Invoke call = qvtest::bytes_call("desktop_set_unread");
  const std::string expected =
      "invalid args `count` for command `desktop_set_unread`: command desktop_set_unread "
      "expected a value for key count but the IPC call used a bytes payload";
  EXPECT_EQ(qfw::arg_u32(call, "count").error().message, expected);
  EXPECT_EQ(qfw::arg_bool(call, "count").error().message, expected);
  EXPECT_EQ(qfw::arg_string(call, "count").error().message, expected);
  EXPECT_EQ(qfw::arg_string_or_null(call, "count").error().message, expected);
  EXPECT_EQ(qfw::arg_value(call, "count").error().message, expected);
  // Even when the argument object happens to carry the key.
  call.payload.args = Json{{"count", 1}};
  EXPECT_EQ(qfw::arg_u32(call, "count").error().message, expected);
}

TEST(Arguments, RawValueAndFixedTexts) {
  // `arg_value` returns the key's JSON as it stands, nested arrays and objects included.
  auto value = qfw::arg_value(call_with(R"({"k":{"a":[1,2]}})"), "k");
  ASSERT_TRUE(value);
  EXPECT_EQ(value.value().dump(), R"({"a":[1,2]})");
  EXPECT_EQ(qfw::command_not_found("x|y"), "Command x|y not found");
  EXPECT_EQ(qfw::invalid_args("payload", "desktop_notify", "missing field `title`"),
            "invalid args `payload` for command `desktop_notify`: missing field `title`");
  // Text that is not UTF-8 still gives a reason instead of throwing.
  EXPECT_EQ(qfw::describe_json(Json(std::string("a\xff"))), "string \"a\xEF\xBF\xBD\"");
}

}  // namespace
