// The naming language's value transforms: Unicode text transforms (ICU) and number padding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plot::naming {

// Applies one canonical transform ("upper", "pad3", "zeroPadding", ...). `index_width` is the
// frame-index width that "zeroPadding" pads to; `locale` a language tag ("en-US", "zh-CN").
// An unknown name leaves the value unchanged.
std::string apply_transform(std::string_view value, std::string_view name, int index_width, std::string_view locale);

// Pads a signed decimal integer text to `width` digits after stripping its leading zeros;
// any other text is returned unchanged. A non-finite width counts as 2, a fraction is cut.
std::string pad_number_text(std::string_view value, double width);

// Digits of the frame total (at least 2): `total` when it is a positive integer, else `frame_count`.
int frame_index_width(std::optional<double> total, std::size_t frame_count);

// Full Unicode case folding, for comparing names the way a case-insensitive file system does.
std::string fold_case(std::string_view value);
// Lower case by the full Unicode mapping of no particular language (as JavaScript's
// toLowerCase), so that a Kelvin sign is a "k".
std::string lower_case(std::string_view value);

// Unicode White_Space, on code points.
bool is_white_space(char32_t cp);
std::string trim_white_space(std::string_view value);

}  // namespace plot::naming
