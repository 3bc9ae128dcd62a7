/*
 * Turns JSON specs into Account, Notification, Delivery and Release records, and loads a whole
 * seed document into the platform's state. Required keys are read with at() and optional ones with
 * value() or contains(), so a missing required key ends in a JSON exception, while a broken rule
 * of this code ends in std::runtime_error. Platform::load_seed_locked passes each element through
 * its parser and stores the result at once, so the order of elements decides which duplicate wins.
 */
#include "control/seed.h"

#include <fstream>
#include <stdexcept>

#include "crypto/tokens.h"
#include "state/packages.h"
#include "state/platform.h"

namespace webplatform {

Account parse_account(const nlohmann::json& spec) {
  Account account;
  account.id = spec.at("id").get<std::string>();
  account.email = spec.at("email").get<std::string>();
  account.display_name = spec.value("displayName", std::string());
  account.password = spec.value("password", std::string());
  account.locale = spec.value("locale", std::string("en"));
  account.locked = spec.value("locked", false);
  if (spec.contains("stats")) {
    const auto& stats = spec["stats"];
    account.stats_mode = stats.value("mode", std::string("object"));
    account.total_printed_sheets = stats.value("totalPrintedSheets", 0);
    if (stats.contains("raw")) account.raw_stats = stats["raw"];
  }
  // Checked last, so a spec without an id or an email fails earlier, with the JSON library's own
  // message.
  if (!account.id.starts_with("acc_")) throw std::runtime_error("seed: account ids start with acc_");
  return account;
}

// The id argument is only a fallback: an id in the spec wins, and load_seed_locked then moves its
// counter past it.
Notification parse_notification(const nlohmann::json& spec, std::int64_t id) {
  Notification item;
  item.id = spec.value("id", id);
  item.account = spec.at("account").get<std::string>();
  item.read_at = spec.value("readAt", std::string());
  item.created_at = spec.value("createdAt", std::string("2026-12-01 09:30:00"));
  item.template_key = spec.value("templateKey", std::string());
  // Dumping and parsing again converts plain json to ordered_json. The keys arrive in sorted
  // order, because plain json has already lost the order of the seed text.
  if (spec.contains("templateData")) item.template_data = nlohmann::ordered_json::parse(spec["templateData"].dump());
  item.title = spec.value("title", std::string());
  item.body = spec.value("body", std::string());
  return item;
}

// Takes a bare mode name or an object. When an object holds several forms, the first of throttle,
// stall and drop wins and the others are ignored.
Delivery parse_delivery(const nlohmann::json& spec) {
  Delivery delivery;
  if (spec.is_string()) {
    const auto mode = spec.get<std::string>();
    // The name "length" assigns nothing and keeps the mode a new Delivery starts with.
    if (mode == "chunked") delivery.mode = Delivery::Mode::chunked;
    else if (mode == "corrupt") delivery.mode = Delivery::Mode::corrupt;
    else if (mode == "empty") delivery.mode = Delivery::Mode::empty;
    else if (mode != "length") throw std::runtime_error("delivery: unknown mode " + mode);
    return delivery;
  }
  if (!spec.is_object()) throw std::runtime_error("delivery: a text or an object");
  if (spec.contains("throttle")) {
    delivery.mode = Delivery::Mode::throttle;
    delivery.chunk_bytes = spec["throttle"].at("chunkBytes").get<std::size_t>();
    delivery.interval_ms = spec["throttle"].at("intervalMs").get<int>();
    // A chunk of zero bytes could never advance through a body.
    if (delivery.chunk_bytes == 0) throw std::runtime_error("delivery: chunkBytes must be positive");
  } else if (spec.contains("stall")) {
    delivery.mode = Delivery::Mode::stall;
    delivery.after_bytes = spec["stall"].at("afterBytes").get<std::size_t>();
    delivery.stall_ms = spec["stall"].at("ms").get<int>();
  } else if (spec.contains("drop")) {
    delivery.mode = Delivery::Mode::drop;
    delivery.after_bytes = spec["drop"].at("afterBytes").get<std::size_t>();
  } else {
    throw std::runtime_error("delivery: unknown form");
  }
  return delivery;
}

// The package comes from the first source that applies: the demo directory, fromDirectory,
// bytesBase64, then the entries list, which may be empty. The caller fills in signed_at.
Release parse_release(const nlohmann::json& spec, const std::optional<std::filesystem::path>& package_from) {
  Release release;
  release.version = spec.at("version").get<std::string>();
  release.notes = spec.value("notes", std::string());
  release.pub_date = spec.contains("pubDate") ? spec["pubDate"] : nlohmann::json("2026-11-20T10:00:00Z");
  release.target = spec.value("target", std::string("darwin-aarch64"));
  release.channel = spec.value("channel", std::string("stable"));
  release.manifest_mode = spec.value("manifestMode", std::string("valid"));
  if (spec.contains("delivery")) release.delivery = parse_delivery(spec["delivery"]);
  // Version 1.4.0 with the default target gives draftory-pelvar-1.4.0-darwin-aarch64.tar.gz.
  release.file_name = "draftory-pelvar-" + release.version + "-" + release.target + ".tar.gz";
  const nlohmann::json package = spec.value("package", nlohmann::json::object());
  // Needs both the directory and the release's own demoPackage flag; without the flag a release
  // keeps its seeded package.
  if (package_from && spec.value("demoPackage", false)) {
    release.package = pack_directory(*package_from);
  } else if (package.contains("fromDirectory")) {
    release.package = pack_directory(package["fromDirectory"].get<std::string>());
  } else if (package.contains("bytesBase64")) {
    if (!crypto::base64_decode(package["bytesBase64"].get<std::string>(), release.package)) {
      throw std::runtime_error("release: bytesBase64 is not base64");
    }
  } else {
    std::vector<PackageEntry> entries;
    for (const auto& entry : package.value("entries", nlohmann::json::array())) {
      std::string contents = entry.value("contents", std::string());
      for (std::string::size_type at; (at = contents.find("{{version}}")) != std::string::npos;) {
        contents.replace(at, 11, release.version);
      }
      // The default is octal, but JSON has no octal numbers: a seed that wants 0755 must write
      // 493.
      entries.push_back({entry.at("path").get<std::string>(), contents, entry.value("mode", 0644)});
    }
    release.package = pack_entries(entries);
  }
  return release;
}

nlohmann::json load_seed_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the seed " + path.string());
  // Rethrown with the path, so a caller that prints what() names the file at fault.
  try {
    return nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error("the seed " + path.string() + " is not JSON: " + error.what());
  }
}

// Takes no lock itself. A repeated account id or release version replaces the earlier record.
void Platform::load_seed_locked(const nlohmann::json& seed) {
  for (const auto& spec : seed.value("accounts", nlohmann::json::array())) {
    Account account = parse_account(spec);
    // std::move is only a cast here, so account.id is still intact when it is read as the key.
    state.accounts[account.id] = std::move(account);
  }
  state.default_account = seed.value("defaultAccount", std::string());
  for (const auto& spec : seed.value("notifications", nlohmann::json::array())) {
    Notification item = parse_notification(spec, state.next_notification_id);
    // Keeps generated ids clear of explicit ones. With the counter at 1, an item with id 10 moves
    // it to 11, and the next item without an id gets 11. An explicit id below the counter leaves
    // it alone.
    state.next_notification_id = std::max(state.next_notification_id, item.id + 1);
    state.notifications[item.id] = std::move(item);
  }
  for (const auto& spec : seed.value("releases", nlohmann::json::array())) {
    Release release = parse_release(spec, package_from_);
    release.signed_at = clock.now_seconds();
    state.releases[release.version] = std::move(release);
  }
  seeded_threads = seed.value("threads", nlohmann::json::array());
}

}  // namespace webplatform
