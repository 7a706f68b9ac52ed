#pragma once
// Calls as a page makes them, answered through the framework on the in-memory platform.

#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/testing/fake_platform.hpp"

namespace qvtest {

inline constexpr const char* kStartPage = "quorvane://localhost/index.html";

inline qfw::Invoke page_call(std::string command, qfw::Json args = qfw::Json::object(),
                             std::string label = "main", std::string url = kStartPage) {
  qfw::Invoke call;
  call.command = std::move(command);
  call.payload.args = std::move(args);
  call.window_label = std::move(label);
  call.page_url = std::move(url);
  return call;
}

inline qfw::Invoke bytes_call(std::string command) {
  qfw::Invoke call = page_call(std::move(command), qfw::Json());
  call.payload.bytes = true;
  return call;
}

// The one answer the framework gave, or an error saying none came.
inline qfw::Result<qfw::Json> invoke(const qfw::AppHandle& app, const qfw::Invoke& call) {
  std::optional<qfw::Result<qfw::Json>> answer;
  int answers = 0;
  qfw::handle_invoke(app, call, qfw::Responder([&](qfw::Result<qfw::Json> r) {
                       ++answers;
                       answer.emplace(std::move(r));
                     }));
  if (answers != 1 || !answer) return qfw::failure("<no answer>");
  return *answer;
}

// "ok:<json>" or "err:<text>", so a table can hold either answer in one column.
inline std::string answer_text(const qfw::Result<qfw::Json>& r) {
  return r.ok() ? "ok:" + r.value().dump() : "err:" + r.error().message;
}

}  // namespace qvtest
