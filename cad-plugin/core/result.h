// A value or the error text that stands in its place on the wire: what a step of the
// plug-in returns instead of an error out-parameter. Errors are whole texts as they go out
// ("Error: ..." sentences or the layout tasks' error objects), so a caller passes them on
// unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vkplugin {

template <class T>
class Result {
 public:
  static Result Ok(T value) { return Result(std::move(value), {}); }
  static Result Fail(std::string error) { return Result(std::nullopt, std::move(error)); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& error() const { return error_; }

 private:
  Result(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

// A step that has no value to give: done, or the error text.
template <>
class Result<void> {
 public:
  static Result Ok() { return Result({}); }
  static Result Fail(std::string error) { return Result(std::move(error)); }

  bool ok() const { return error_.empty(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  explicit Result(std::string error) : error_(std::move(error)) {}
  std::string error_;
};

inline constexpr std::string_view kErrorPrefix = "Error: ";

// The wire form of an error sentence: "Error: " and the sentence.
inline std::string ErrorText(std::string_view sentence) { return std::string(kErrorPrefix) + std::string(sentence); }

// The sentence of a wire error text, as ErrorText was given it.
inline std::string_view ErrorSentence(std::string_view text) {
  return text.substr(0, kErrorPrefix.size()) == kErrorPrefix ? text.substr(kErrorPrefix.size()) : text;
}

// "Error: <call> code=<status>": a CAD call that failed, its status in decimal.
inline std::string CodeError(std::string_view call, int status) {
  return ErrorText(std::string(call) + " code=" + std::to_string(status));
}

inline constexpr const char* kNoActiveDocument = "Error: No active document.";

}  // namespace vkplugin
