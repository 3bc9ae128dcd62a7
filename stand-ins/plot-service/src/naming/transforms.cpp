/*
 * Implements the value transforms and the Unicode helpers that the parser and the path code share.
 * apply_transform picks a function by the exact canonical name. Most text transforms turn UTF-8
 * into ICU's UTF-16, work on whole code points and convert back, while number padding and line
 * breaks are handled on the bytes. frame_index_width supplies the width that zeroPadding receives
 * through apply_transform. Nothing is kept between calls.
 */
#include "naming/transforms.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace plot::naming {
namespace {

// ICU replaces malformed UTF-8 with U+FFFD, so a value that passes through here always comes back
// well formed.
icu::UnicodeString to_ustring(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<UChar32> code_points(const icu::UnicodeString& u) {
  std::vector<UChar32> cps;
  for (int32_t i = 0; i < u.length();) {
    // Characters above U+FFFF take two UTF-16 units; char32At joins them and U16_LENGTH steps over
    // both.
    const UChar32 cp = u.char32At(i);
    cps.push_back(cp);
    i += U16_LENGTH(cp);
  }
  return cps;
}

icu::UnicodeString from_code_points(const std::vector<UChar32>& cps, std::size_t begin, std::size_t end) {
  icu::UnicodeString u;
  for (std::size_t i = begin; i < end; ++i) u.append(cps[i]);
  return u;
}

bool ws(UChar32 cp) { return u_isUWhiteSpace(cp) != 0; }

// Returns a string because one character can become several: "ß" is raised to "SS".
icu::UnicodeString upper_one(UChar32 cp, const icu::Locale& loc) {
  icu::UnicodeString u(cp);
  return u.toUpper(loc);
}

icu::UnicodeString lower_one(UChar32 cp, const icu::Locale& loc) {
  icu::UnicodeString u(cp);
  return u.toLower(loc);
}

std::string trim_impl(std::string_view value, bool start, bool end) {
  const auto cps = code_points(to_ustring(value));
  std::size_t b = 0, e = cps.size();
  // The second loop stops at `b`, so an all-blank value trimmed at both ends gives "" and the
  // range never turns negative.
  if (start) {
    while (b < e && ws(cps[b])) ++b;
  }
  if (end) {
    while (e > b && ws(cps[e - 1])) --e;
  }
  return to_utf8(from_code_points(cps, b, e));
}

std::string remove_inner_spaces(std::string_view value) {
  const auto cps = code_points(to_ustring(value));
  std::size_t b = 0, e = cps.size();
  while (b < e && ws(cps[b])) ++b;
  while (e > b && ws(cps[e - 1])) --e;
  // Blanks at either end are kept and only those between are removed: " a b " becomes " ab ". A
  // value of blanks alone lies wholly in this first part and comes back unchanged.
  icu::UnicodeString out = from_code_points(cps, 0, b);
  for (std::size_t i = b; i < e; ++i) {
    if (!ws(cps[i])) out.append(cps[i]);
  }
  out.append(from_code_points(cps, e, cps.size()));
  return to_utf8(out);
}

std::string remove_spaces(std::string_view value) {
  icu::UnicodeString out;
  for (auto cp : code_points(to_ustring(value))) {
    if (!ws(cp)) out.append(cp);
  }
  return to_utf8(out);
}

std::string collapse_spaces(std::string_view value) {
  // Trimming first means no run is left at either end. Each inner run, whatever its kinds of white
  // space, becomes one plain blank.
  const auto cps = code_points(to_ustring(trim_impl(value, true, true)));
  icu::UnicodeString out;
  bool in_run = false;
  for (auto cp : cps) {
    if (ws(cp)) {
      if (!in_run) out.append(static_cast<UChar>(' '));
      in_run = true;
    } else {
      out.append(cp);
      in_run = false;
    }
  }
  return to_utf8(out);
}

std::string line_breaks_to_hyphen(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r') {
      out.push_back('-');
      // Takes the "\n" along with its "\r", so a Windows line break gives one hyphen, while "\n\n"
      // gives two.
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
    } else if (value[i] == '\n') {
      out.push_back('-');
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

// Only letters change: each run of letters is lowered as a whole (so a final sigma stays one)
// and its first letter raised when the run begins a word. Circled letters and roman numerals
// are symbols and numbers, and stay as they are.
std::string title_case(std::string_view value, const icu::Locale& loc) {
  const auto cps = code_points(to_ustring(value));
  icu::UnicodeString out;
  for (std::size_t i = 0; i < cps.size();) {
    if (u_isalpha(cps[i]) == 0) {
      out.append(cps[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < cps.size() && u_isalpha(cps[end]) != 0) ++end;
    icu::UnicodeString run = from_code_points(cps, i, end);
    run.toLower(loc);
    // Only white space or the start of the value begins a word, so "o'neil a-b" becomes "O'neil
    // A-b".
    if (i == 0 || ws(cps[i - 1])) {
      const UChar32 first = run.char32At(0);
      icu::UnicodeString raised = upper_one(first, loc);
      // Appends the run after its first character, skipping two units if that one is a surrogate
      // pair; the raised form may be longer than what it replaces.
      raised.append(run, U16_LENGTH(first), run.length() - U16_LENGTH(first));
      run = raised;
    }
    out.append(run);
    i = end;
  }
  return to_utf8(out);
}

std::string first_case(std::string_view value, const icu::Locale& loc, bool upper) {
  const auto cps = code_points(to_ustring(value));
  // Guards the access to the first code point below.
  if (cps.empty()) return std::string(value);
  icu::UnicodeString out = upper ? upper_one(cps[0], loc) : lower_one(cps[0], loc);
  out.append(from_code_points(cps, 1, cps.size()));
  return to_utf8(out);
}

}  // namespace

bool is_white_space(char32_t cp) { return ws(static_cast<UChar32>(cp)); }

std::string trim_white_space(std::string_view value) { return trim_impl(value, true, true); }

std::string fold_case(std::string_view value) {
  // Meant as a key for comparison, not as a name to show: "Straße" and "STRASSE" both fold to
  // "strasse".
  icu::UnicodeString u = to_ustring(value);
  u.foldCase();
  return to_utf8(u);
}

std::string lower_case(std::string_view value) {
  icu::UnicodeString u = to_ustring(value);
  // The root locale keeps the result independent of the host's language; Turkish rules would lower
  // the "I" of "FRAME.INDEX" to a dotless i, and the key would no longer match.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string pad_number_text(std::string_view value, double width) {
  std::size_t i = 0;
  std::string sign;
  // The sign is set aside and not counted in the width: "-7" at width 3 gives "-007".
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    sign = std::string(1, value[0]);
    i = 1;
  }
  // An empty value or a lone sign has no digits to pad.
  if (i >= value.size()) return std::string(value);
  for (std::size_t k = i; k < value.size(); ++k) {
    if (value[k] < '0' || value[k] > '9') return std::string(value);
  }
  // Leading zeros go first, but one digit stays, so "000" becomes "0". At width 2, "007" gives
  // "07", and "1234" stays whole because padding never cuts.
  std::string_view digits = value.substr(i);
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  const double w = std::isfinite(width) ? std::floor(width) : 2.0;
  // The cap of 64 bounds the output and keeps the conversion to an integer in range; a width of 0
  // or less adds no zeros.
  const auto target = w > 0 ? static_cast<std::size_t>(std::min(w, 64.0)) : 0;
  std::string out = sign;
  if (digits.size() < target) out.append(target - digits.size(), '0');
  out.append(digits);
  return out;
}

int frame_index_width(std::optional<double> total, std::size_t frame_count) {
  double t = static_cast<double>(frame_count);
  // A total that is not finite, positive and whole is passed over in favour of the frame count.
  if (total && std::isfinite(*total) && *total > 0 && std::floor(*total) == *total) t = *total;
  int digits = 1;
  // Counts digits by dividing: 250 goes to 25 and then 2, which makes three. A total of 9 has one
  // digit and is raised to 2.
  for (double v = t; v >= 10; v = std::floor(v / 10)) ++digits;
  return std::max(2, digits);
}

std::string apply_transform(std::string_view value, std::string_view name, int index_width, std::string_view locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::forLanguageTag(icu::StringPiece(locale.data(), static_cast<int32_t>(locale.size())), status);
  // A tag that ICU rejects falls back to US English rules.
  if (U_FAILURE(status)) loc = icu::Locale::getUS();
  if (name == "upper" || name == "lower") {
    // The locale matters here: Turkish raises "i" to a dotted capital.
    icu::UnicodeString u = to_ustring(value);
    if (name == "upper") u.toUpper(loc);
    else u.toLower(loc);
    return to_utf8(u);
  }
  if (name == "firstUpper") return first_case(value, loc, true);
  if (name == "firstLower") return first_case(value, loc, false);
  if (name == "title") return title_case(value, loc);
  if (name == "trimStart") return trim_impl(value, true, false);
  if (name == "trimEnd") return trim_impl(value, false, true);
  if (name == "trim") return trim_impl(value, true, true);
  if (name == "removeInnerSpaces") return remove_inner_spaces(value);
  if (name == "removeSpaces") return remove_spaces(value);
  if (name == "collapseSpaces") return collapse_spaces(value);
  if (name == "lineBreaksToHyphen") return line_breaks_to_hyphen(value);
  if (name == "zeroPadding") return pad_number_text(value, index_width);
  // Width 0 only strips zeros: "007" becomes "7".
  if (name == "noPadding") return pad_number_text(value, 0);
  // The length test comes first so that name[3] exists; its digit is the width, so "pad3" pads to
  // 3 whatever the frame total.
  if (name.size() == 4 && name.substr(0, 3) == "pad" && name[3] >= '2' && name[3] <= '6') {
    return pad_number_text(value, name[3] - '0');
  }
  return std::string(value);
}

}  // namespace plot::naming
