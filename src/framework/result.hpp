/*
 * Holds either a value or an Error in one variant, where index 0 means success. Callers check ok()
 * before calling value() or error(), because std::get on the other alternative throws
 * std::bad_variant_access.
 */
#pragma once
// Errors as values at the boundaries: every platform call that can fail gives a Result.

#include <string>
#include <utility>
#include <variant>

namespace qfw {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }
  // Returns a copy of the value on success, or the fallback moved out on failure.
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<std::monostate>;

inline Status success() { return std::monostate{}; }
inline Error failure(std::string message) { return Error{std::move(message)}; }

}  // namespace qfw
