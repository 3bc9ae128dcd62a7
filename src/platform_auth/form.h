// application/x-www-form-urlencoded text, as HTML forms write it: letters, digits and
// "*-._" stay, a space becomes "+", every other byte is percent-encoded.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform_auth {

std::string form_encode(std::string_view value);
// "k1=v1&k2=v2" in the given order.
std::string form_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace platform_auth
