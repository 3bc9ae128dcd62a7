/*
 * Turns errno values and this library's own errc codes into Error objects that pair a
 * std::error_code with readable text; errno values go into the generic category, so callers can
 * compare them with std::errc.
 */
#include "macos/result.h"

#include <cstring>

namespace macos {

namespace {

class MacosCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "macos"; }
  std::string message(int value) const override {
    switch (static_cast<errc>(value)) {
      case errc::home_not_set:
        return "HOME is not set";
      case errc::not_a_plist:
        return "not an XML property list";
      case errc::invalid_argument:
        return "invalid argument";
    }
    // Reached for an int that matches no enumerator, since an error_code can carry one.
    return "unknown error";
  }
};

}  // namespace

const std::error_category& macos_category() noexcept {
  // Categories compare by address, so there must be a single instance.
  static const MacosCategory category;
  return category;
}

std::string system_message(int errno_value) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  return text;
}

Error system_error(int errno_value) {
  return Error{std::error_code(errno_value, std::generic_category()), system_message(errno_value)};
}

Error make_error(errc code, std::string message) {
  return Error{make_error_code(code), std::move(message)};
}

}  // namespace macos
