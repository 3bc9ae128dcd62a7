/*
 * Turns the body of a release manifest into a Release, or into none when that release is not newer
 * than the running version. The body first goes through a JSON parse that refuses repeated member
 * names, then the version, the optional members and the package entry for one platform are checked
 * in turn, and the first problem ends the read with an error. Versions are split at their dots and
 * handled as text, so the strict check has to come before a comparison.
 */
#include "core/updater/manifest.h"

#include <boost/url/parse.hpp>

#include <vector>

namespace desktop::detail {
namespace {

// Splits at every dot and keeps empty parts, so "1..2" gives "1", "", "2" and an empty text gives
// one empty part; the strict check relies on seeing them. The parts are views into `text`, which
// must outlive them.
std::vector<std::string_view> version_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool strict_part(std::string_view part) {
  // A lone "0" passes, while "01" and an empty part do not.
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Rejects a member name used twice in any object, which nlohmann would silently merge.
Result<Json> parse_without_duplicates(std::string_view body) {
  // One list of names per object still open, innermost last, so {"a":{"a":1}} passes and
  // {"a":1,"a":2} does not.
  std::vector<std::vector<std::string>> open_objects;
  std::string duplicate;
  Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end && !open_objects.empty()) {
      open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && !open_objects.empty()) {
      const std::string name = parsed.get<std::string>();
      auto& seen = open_objects.back();
      for (const auto& s : seen) {
        if (s == name && duplicate.empty()) duplicate = name;
      }
      seen.push_back(name);
    }
    // True keeps every value; a duplicate is only noted here and reported after the parse, so a
    // syntax error takes precedence over it.
    return true;
  };
  Json value;
  try {
    value = Json::parse(body.begin(), body.end(), check);
  } catch (const Json::exception& e) {
    return fail(std::string("not JSON: ") + e.what());
  }
  if (!duplicate.empty()) return fail("duplicate member \"" + duplicate + "\"");
  return value;
}

std::string last_segment(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  // The path comes percent-decoded and without the query, so an encoded slash also splits and the
  // returned name never contains one. It is empty when the path ends in a slash.
  std::string path = parsed->path();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_strict_version(std::string_view text) {
  const auto parts = version_parts(text);
  if (parts.size() != 3) return false;
  for (auto p : parts) {
    if (!strict_part(p)) return false;
  }
  return true;
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a), pb = version_parts(b);
  for (std::size_t i = 0; i < 3 && i < pa.size() && i < pb.size(); ++i) {
    // No leading zeros, so a longer part is a larger number.
    if (pa[i].size() != pb[i].size()) return pa[i].size() < pb[i].size() ? -1 : 1;
    // With equal lengths, text order of digits is numeric order, and no conversion can overflow.
    // 1.10.0 against 1.9.0 is already settled by length, two digits against one.
    if (int c = pa[i].compare(pb[i]); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

Result<std::optional<Release>> read_manifest(std::string_view body, std::string_view platform,
                                             std::string_view current_version) {
  const auto invalid = [](std::string detail) { return fail("Invalid release manifest: " + detail); };
  if (body.size() > 1024 * 1024) return invalid("larger than 1 MiB");
  auto parsed = parse_without_duplicates(body);
  if (!parsed) return invalid(parsed.error());
  const Json& m = parsed.value();
  if (!m.is_object()) return invalid("not an object");

  const auto version = m.find("version");
  if (version == m.end()) return invalid("member \"version\" is missing");
  if (!version->is_string() || !is_strict_version(version->get<std::string>())) {
    return invalid("member \"version\" must be a version like 1.2.3");
  }
  Release r;
  r.version = version->get<std::string>();
  if (auto notes = m.find("notes"); notes != m.end()) {
    if (notes->is_string()) r.notes = notes->get<std::string>();
    else if (!notes->is_null()) return invalid("member \"notes\" must be a string or null");
  }
  if (auto date = m.find("pub_date"); date != m.end()) r.pub_date = *date;

  const auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) return invalid("member \"platforms\" must be an object");
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return fail("Release manifest has no package for " + std::string(platform));
  if (!entry->is_object()) return invalid("the package entry must be an object");
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string()) return invalid("the package entry needs a \"url\" string");
  if (signature == entry->end() || !signature->is_string()) {
    return invalid("the package entry needs a \"signature\" string");
  }
  r.url = url->get<std::string>();
  auto scheme = boost::urls::parse_uri(r.url);
  if (!scheme || scheme->scheme_id() != boost::urls::scheme::https) return fail("Update package URL must use HTTPS");
  r.file_name = last_segment(r.url);
  // A malformed signature fails the check, not the download.
  auto sig = parse_signature(signature->get<std::string>());
  if (!sig) return fail("Invalid update signature: " + sig.error());
  r.signature = sig.value();

  // Comes after the checks above, so a faulty manifest is an error even when its release is not
  // newer. An equal version, or a current version that is not strict, gives none.
  if (!is_strict_version(current_version) || compare_versions(r.version, current_version) <= 0) {
    return std::optional<Release>{};
  }
  r.raw = m;
  return std::optional<Release>(std::move(r));
}

}  // namespace desktop::detail
