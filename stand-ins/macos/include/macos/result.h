// Values or errors for the macOS facilities: every call answers a value or an Error that
// callers can compose into their own one-line messages.
#pragma once

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace macos {

// Errors that do not come from a system call.
enum class errc {
  home_not_set = 1,  // HOME is unset or empty
  not_a_plist,       // the input is not an XML property list we accept
  invalid_argument,  // a caller passed a value the facility cannot use
};

const std::error_category& macos_category() noexcept;

inline std::error_code make_error_code(errc e) noexcept {
  return {static_cast<int>(e), macos_category()};
}

}  // namespace macos

template <>
struct std::is_error_code_enum<macos::errc> : std::true_type {};

namespace macos {

// For a failed system call, `code` holds the errno value (generic category) and `message`
// the system's text alone ("No such process"), so callers can prefix their own context.
struct Error {
  std::error_code code;
  std::string message;
};

// The system's text for an errno value, thread-safe.
std::string system_message(int errno_value);

// Error for a failed system call with the given errno value.
Error system_error(int errno_value);

// Error with one of our own codes.
Error make_error(errc code, std::string message);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  // Anything T can be made from ("text" for a Result<std::string>, a path for a path).
  template <typename U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Precondition: ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Precondition: !ok().
  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }

  // Precondition: !ok().
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace macos
