// Values or error texts: the layer's calls answer with a Result instead of throwing.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace desktop {

// Key order survives wherever a caller fixes it.
using Json = nlohmann::ordered_json;

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  static Result failure(std::string error) { return Result(Error{std::move(error)}); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  const std::string& error() const { return error_; }

 private:
  struct Error {
    std::string text;
  };
  explicit Result(Error e) : error_(std::move(e.text)) {}
  std::optional<T> value_;
  std::string error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  static Result failure(std::string error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

using Status = Result<void>;

// A failure that converts to any Result<T>: `return desktop::fail("text");`.
struct Failure {
  std::string text;
  template <class T>
  operator Result<T>() && {  // NOLINT: implicit by design
    return Result<T>::failure(std::move(text));
  }
};
inline Failure fail(std::string text) { return Failure{std::move(text)}; }

}  // namespace desktop
