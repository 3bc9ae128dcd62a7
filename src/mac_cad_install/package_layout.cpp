/*
 * Decides whether a CAD plug-in package on disk agrees with its own XML description and with a
 * given version. verify_package_layout turns the XML into a PackageDescription through xmllint
 * queries, judging the structure as it goes, and hands it to verify_package_description. That
 * second step checks each component's texts, release range, folders and Info.plist, then lists the
 * folders to find entries that no component claims. Queries run side by side but are judged in a
 * fixed order, so the fault reported does not depend on which process ends first. The first broken
 * rule ends the check with its text.
 */
#include "mac_cad_install/package_layout.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>

#include "mac_cad_install/files.h"
#include "mac_cad_install/parallel_runs.h"
#include "mac_cad_install/text.h"
#include "mac_cad_install/tool_process.h"

namespace mac_cad_install {
namespace {

using desktop::fail;
using desktop::Result;
using desktop::Status;
using std::filesystem::path;

constexpr std::string_view kNativeName = "vaskorcadbridgemac.bundle";

// Empty text is refused, so "R.1" and a lone "+" fail here. Callers then subtract '0' from each
// character without a further check.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Folds only A to Z, whatever the locale: "LISP" equals "Lisp", while bytes outside ASCII must
// match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Shared by the module path check and the final folder listing, so both expect the same file:
// "2026" gives "vaskor-mac-2026.lsp".
std::string bootstrap_name(std::string_view d) { return "vaskor-mac-" + std::string(d) + ".lsp"; }

// Passes a failed query's own error through, so a tool failure is not reported as a bad count.
Result<std::uint64_t> as_count(const Result<std::string>& text) {
  if (!text) return fail(text.error());
  std::string_view s = text.value();
  // One leading plus is accepted: "+3" reads as 3, while "+" leaves nothing and is refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return fail("Invalid CAD XML element count");
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 the digit 5 still fits and gives the 64-bit maximum; the digit 6 lowers
    // the limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return fail("Invalid CAD XML element count");
    }
    value = value * 10 + digit;
  }
  return value;
}

// The counts each component group must have, in the order they are judged.
std::vector<std::string> routing_rules(const std::string& group) {
  return {"count(" + group + "/RuntimeRequirements)", "count(" + group + "/ComponentEntry)",
          "count(" + group + "/ComponentEntry/RuntimeRequirements)"};
}
// Pairs by position with the queries of routing_rules. The reading loop takes one answer per
// number here, so a rule added to only one of the two shifts every later answer onto the wrong
// field.
constexpr std::uint64_t kRoutingCounts[] = {1, 1, 0};

// The member pointer lets one table both build the queries and store their answers.
struct Attribute {
  const char* element;
  const char* attribute;
  std::string PackageComponent::*field;
};
// Row order is also the order in which failed reads are reported. Rows may move freely, since
// asking and storing both walk this table.
constexpr Attribute kAttributes[] = {{"ComponentEntry", "AppName", &PackageComponent::app_name},
                                     {"ComponentEntry", "AppType", &PackageComponent::app_type},
                                     {"ComponentEntry", "ModuleName", &PackageComponent::module_name},
                                     {"RuntimeRequirements", "OS", &PackageComponent::os},
                                     {"RuntimeRequirements", "Platform", &PackageComponent::platform},
                                     {"RuntimeRequirements", "SeriesMin", &PackageComponent::series_min},
                                     {"RuntimeRequirements", "SeriesMax", &PackageComponent::series_max},
                                     {"RuntimeRequirements", "SupportPath", &PackageComponent::support_path},
                                     {"ComponentEntry", "LoadOnAutoCADStartup", &PackageComponent::load_on_startup},
                                     {"ComponentEntry", "PerDocument", &PackageComponent::per_document}};

// Splits at every "/", empty pieces included.
std::vector<std::string_view> split_slash(std::string_view s) {
  // The views point into the caller's text, which has to outlive them. "a//b" gives "a", "" and
  // "b", and a trailing slash adds an empty last piece, so neither can pass for a path with the
  // right number of pieces.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find('/', start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

struct Listed {
  std::string name;
  bool is_directory = false;
};

// The entries of a folder in the order the system lists them, each judged by its own type.
Result<std::vector<Listed>> list_folder(const path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(ec.message());
  std::vector<Listed> out;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    // Does not follow links, so a link to a folder is not counted as a directory and the caller
    // refuses it.
    const auto status = it->symlink_status(ec);
    if (ec) return fail(ec.message());
    out.push_back({lossy_utf8(it->path().filename().string()), status.type() == std::filesystem::file_type::directory});
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop without
  // reaching the check inside it. Without this line a partly read folder would count as complete.
  if (ec) return fail(ec.message());
  return out;
}

}  // namespace

Result<ProductSeries> product_series(std::string_view text) {
  const auto refuse = [&] { return fail("Invalid CAD release boundary: " + std::string(text)); };
  if (text.empty() || text.front() != 'R') return refuse();
  const std::string_view rest = text.substr(1);
  // Splits at the first dot; a second one stays in the minor part, so "R25.1.2" fails the digit
  // test.
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return refuse();
  const std::string_view major = rest.substr(0, dot), minor = rest.substr(dot + 1);
  if (!all_digits(major) || !all_digits(minor)) return refuse();
  const auto to_u16 = [](std::string_view digits, std::uint16_t& out) {
    std::uint32_t value = 0;
    for (char c : digits) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after every digit keeps the 32-bit value from wrapping: it is at most 65535
      // before a step, hence at most 655359 after it. Leading zeros are accepted, so "R025.0"
      // equals "R25.0".
      if (value > std::numeric_limits<std::uint16_t>::max()) return false;
    }
    out = static_cast<std::uint16_t>(value);
    return true;
  };
  ProductSeries series;
  if (!to_u16(major, series.first) || !to_u16(minor, series.second)) return refuse();
  return series;
}

Result<std::string> xml_string(const path& file, const std::string& expression) {
  auto run = run_tool(macos::Tool::xmllint, {"--nonet", "--xpath", expression, file.string()});
  if (!run) return fail(run.error());
  if (!run.value().success()) {
    // The tool's message is converted leniently, so odd bytes in it cannot hide the failure; the
    // answer itself is held to strict UTF-8 below.
    return fail("Invalid CAD package XML: " + std::string(trim_unicode_space(lossy_utf8(run.value().err))));
  }
  if (auto bad = utf8_error(run.value().out)) return fail(*bad);
  return std::string(trim_unicode_space(run.value().out));
}

Result<std::string> plist_string(const path& file, const std::string& key) {
  auto run = run_tool(macos::Tool::plutil, {"-extract", key, "raw", "-o", "-", file.string()});
  if (!run) return fail(run.error());
  // A missing key and an unreadable plist both end here with the same text, which names the file
  // and not the key.
  if (!run.value().success()) return fail("Invalid native CAD module plist: " + file.string());
  if (auto bad = utf8_error(run.value().out)) return fail(*bad);
  return std::string(trim_unicode_space(run.value().out));
}

Status verify_package_layout(const path& package, std::string_view version) {
  const path xml = package / "PackageContents.xml";
  // Comes before any query, so a missing description is reported as such and not as an xmllint
  // failure.
  if (auto plain = require_file(xml); !plain) return plain;

  // The queries of one step run side by side; their answers are judged in the order of
  // the rules, so the first rule broken is the one reported.
  const auto query = [&xml](std::string expression) -> Query {
    // The closure owns its expression but only refers to xml. That holds because run_side_by_side
    // joins its threads before it returns, while xml is still alive.
    return [&xml, expression = std::move(expression)] { return xml_string(xml, expression); };
  };
  auto head = run_side_by_side({query("count(/ApplicationPackage)"), query("count(/ApplicationPackage/Components)"),
                                query("count(//ComponentEntry)"), query("string(/ApplicationPackage/@AppVersion)")});

  // Malformed XML makes the queries fail, and this first answer carries the message. A well-formed
  // file whose root has another name counts 0 here.
  auto roots = as_count(head[0]);
  if (!roots) return fail(roots.error());
  if (roots.value() != 1) return fail("CAD package XML must contain one ApplicationPackage");

  const char* kPerGroup = "CAD package must declare one bootstrap entry per SDK component group";
  auto groups = as_count(head[1]);
  if (!groups) return fail(groups.error());
  if (groups.value() == 0) return fail(kPerGroup);
  auto entries = as_count(head[2]);
  if (!entries) return fail(entries.error());
  // The entry count covers any depth, so an entry outside the groups breaks the equality. Equal
  // totals alone do not prove one entry per group: two in the first and none in the second also
  // gives 2 and 2. The routing counts below catch that.
  if (entries.value() != groups.value()) return fail(kPerGroup);

  PackageDescription description;
  if (!head[3]) return fail(head[3].error());
  description.app_version = std::move(head[3]).value();

  // Groups in batches, so a description claiming very many groups stops at its first
  // broken one as a check of one group at a time would, without queueing all of them.
  constexpr std::uint64_t kGroupsPerBatch = 4;
  // XPath positions start at 1. Six groups run as 1 to 4, then 5 to 6; each group takes 13
  // queries, three counts and ten attributes, so a full batch holds 52.
  for (std::uint64_t first = 1; first <= groups.value(); first += kGroupsPerBatch) {
    const std::uint64_t last = std::min(groups.value(), first + kGroupsPerBatch - 1);
    std::vector<Query> queries;
    for (std::uint64_t i = first; i <= last; ++i) {
      const std::string g = "/ApplicationPackage/Components[" + std::to_string(i) + "]";
      for (const std::string& rule : routing_rules(g)) queries.push_back(query(rule));
      for (const Attribute& a : kAttributes) {
        // string() answers "" for an absent attribute, so the absence is judged later with the
        // other values.
        queries.push_back(query("string(" + g + "/" + a.element + "/@" + a.attribute + ")"));
      }
    }
    auto answers = run_side_by_side(queries);
    // Walks the answers exactly as the queries were pushed: the second group of a batch starts at
    // index 13. Both loops must keep the same nesting.
    std::size_t at = 0;
    for (std::uint64_t i = first; i <= last; ++i) {
      for (std::uint64_t expected : kRoutingCounts) {
        auto n = as_count(answers[at++]);
        if (!n) return fail(n.error());
        if (n.value() != expected) return fail("CAD component routing must be defined once at group level");
      }
      PackageComponent c;
      for (const Attribute& a : kAttributes) {
        auto& value = answers[at++];
        if (!value) return fail(value.error());
        c.*a.field = std::move(value).value();
      }
      description.components.push_back(std::move(c));
    }
  }
  return verify_package_description(package, version, description);
}

// Can be called with a description built elsewhere, so it repeats the file check, and it still
// reads each Info.plist through plutil.
Status verify_package_description(const path& package, std::string_view version,
                                  const PackageDescription& description) {
  if (auto plain = require_directory(package); !plain) return plain;
  if (auto plain = require_file(package / "PackageContents.xml"); !plain) return plain;
  if (path_exists(package / "Contents" / "Info.plist") || path_exists(package / "Contents" / "MacOS")) {
    return fail("The CAD deployment container still contains the old direct native bundle layout");
  }
  // Without the test for no components, the loop below would have nothing to check.
  if (description.app_version != version || description.components.empty()) {
    return fail("CAD deployment package version/components do not match this application");
  }

  // Grows with each accepted component. It refuses a repeated folder during the loop and serves
  // afterwards as the list of folders allowed on disk.
  std::set<std::string> release_folders;
  std::vector<ProductSeries> mins, maxes;
  for (const PackageComponent& c : description.components) {
    // Bootstrap path: ./Contents/Mac/D/vaskor-mac-D.lsp with D four digits, not repeated.
    const std::string& m = c.module_name;
    // The prefix is dropped for splitting, but "./" + p == m below still demands it: a module name
    // without "./" leaves p equal to m and is refused.
    const std::string p = (m.size() >= 2 && m.compare(0, 2, "./") == 0) ? m.substr(2) : m;
    const auto pieces = split_slash(p);
    const bool bootstrap_ok = pieces.size() == 4 && pieces[0] == "Contents" && pieces[1] == "Mac" &&
                              pieces[2].size() == 4 && all_digits(pieces[2]) &&
                              pieces[3] == bootstrap_name(pieces[2]) && "./" + p == m &&
                              !release_folders.contains(std::string(pieces[2]));
    if (!bootstrap_ok) return fail("Unsafe or duplicate CAD bootstrap path: " + m);
    const std::string d(pieces[2]);
    release_folders.insert(d);

    // Only the type and the two flags ignore case; the rest must match to the letter. For 2026 the
    // name is "VaskorMac2026" and the support path "./Contents/Mac/2026", without a trailing
    // slash.
    const bool loader_ok = c.app_name == "VaskorMac" + d && iequals_ascii(c.app_type, "Lisp") && c.os == "Mac" &&
                           c.platform == "AutoCAD" && c.support_path == "./Contents/Mac/" + d &&
                           iequals_ascii(c.load_on_startup, "True") && iequals_ascii(c.per_document, "True");
    if (!loader_ok) return fail("Unsupported CAD auto-loader component: " + c.app_name);

    auto min = product_series(c.series_min);
    if (!min) return fail(min.error());
    auto max = product_series(c.series_max);
    if (!max) return fail(max.error());
    // Equal bounds are allowed and mean a single release.
    bool overlaps = max.value() < min.value();
    for (std::size_t k = 0; k < mins.size() && !overlaps; ++k) {
      // Both ends belong to a range, so two ranges are apart only if one starts strictly after the
      // other ends. R25.0 to R25.9 and R25.9 to R26.5 share R25.9 and are refused; starting the
      // second at R26.0 would pass.
      overlaps = !(min.value() > maxes[k]) && !(max.value() < mins[k]);
    }
    if (overlaps) return fail("CAD auto-loader release ranges overlap or are reversed");
    mins.push_back(min.value());
    maxes.push_back(max.value());

    const path mac = package / "Contents" / "Mac";
    // Goes from the outside in, so the outermost missing level is the one reported.
    for (const path& folder : {package / "Contents", mac, mac / d}) {
      if (auto plain = require_directory(folder); !plain) return plain;
    }
    if (auto plain = require_file(package / p); !plain) return plain;
    const path native = mac / d / kNativeName;
    for (const path& folder : {native, native / "Contents", native / "Contents" / "MacOS"}) {
      if (auto plain = require_directory(folder); !plain) return plain;
    }
    const path plist = native / "Contents" / "Info.plist";
    for (const path& file : {plist, native / "Contents" / "MacOS" / "vaskorcadbridgemac"}) {
      if (auto plain = require_file(file); !plain) return plain;
    }
    const std::pair<const char*, std::string> keys[] = {{"CFBundlePackageType", "BNDL"},
                                                        {"CFBundleExecutable", "vaskorcadbridgemac"},
                                                        {"CFBundleIdentifier", "com.vaskor.pelvar.cad.mac"},
                                                        {"CFBundleVersion", std::string(version)},
                                                        {"CFBundleShortVersionString", std::string(version)}};
    std::vector<Query> reads;
    for (const auto& entry : keys) {
      // Copies the key pointer, which refers to a literal, and borrows plist, which lives until
      // the reads have been joined.
      reads.push_back([&plist, key = entry.first] { return plist_string(plist, key); });
    }
    auto values = run_side_by_side(reads);
    // Judged in table order: a failed read of an earlier key is reported before a mismatch in a
    // later one.
    for (std::size_t k = 0; k < std::size(keys); ++k) {
      const auto& [key, expected] = keys[k];
      auto& value = values[k];
      if (!value) return fail(value.error());
      if (value.value() != expected) {
        return fail("Native CAD module metadata mismatch: " + native.string() + " (" + key + ")");
      }
    }
  }

  // The loop showed that whatever is described exists; this part shows the reverse, that whatever
  // exists here is described.
  const path mac = package / "Contents" / "Mac";
  auto listed = list_folder(mac);
  if (!listed) return fail(listed.error());
  for (const Listed& entry : listed.value()) {
    // Stray files count too: a .DS_Store beside the release folders is refused.
    if (!entry.is_directory || !release_folders.contains(entry.name)) {
      return fail("The CAD package contains an unlisted SDK directory");
    }
    auto inner = list_folder(mac / entry.name);
    if (!inner) return fail(inner.error());
    std::set<std::string> names;
    for (const Listed& e : inner.value()) names.insert(e.name);
    // Two entries with both names present leaves no room for a third. Their kinds need no test
    // here, as the component loop already required a folder and a file.
    if (inner.value().size() != 2 || !names.contains(std::string(kNativeName)) ||
        !names.contains(bootstrap_name(entry.name))) {
      return fail("The CAD package contains an unlisted native module or bootstrap");
    }
  }
  return {};
}

}  // namespace mac_cad_install
