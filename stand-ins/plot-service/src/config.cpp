/*
 * Turns environment variables into one checked Config, or into an error that names the variable at
 * fault. The environment is reached through the EnvLookup passed in, so load_config works on a
 * plain map as well as on the real process, for which process_env and process_plot_variable_names
 * supply the input. Loading stops at the first bad value, while names outside known_names are
 * merely collected, so a misspelt variable does not stop the start. The test settings are read
 * only when PELVAR_TEST_HOOKS is defined.
 */
#include "config.h"

#include "macos/paths.h"

#include <charconv>
#include <type_traits>
#include <cstdlib>

extern char** environ;

namespace plot {
namespace {

// Both bounds are inclusive. from_chars skips no leading space and reports overflow as an error,
// and the p != end check refuses leftovers, so " 80", "80x" and a number too large for long all
// give nullopt.
std::optional<long> parse_long(const std::string& s, long lo, long hi) {
  long v = 0;
  const auto* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (s.empty() || ec != std::errc() || p != end || v < lo || v > hi) return std::nullopt;
  return v;
}

// An empty value counts as false, so a variable exported without text is simply off. Matching is
// case-sensitive: "TRUE" gives nullopt, which load_config reports as invalid.
std::optional<bool> parse_switch(const std::string& s) {
  if (s == "1" || s == "true") return true;
  if (s.empty() || s == "0" || s == "false") return false;
  return std::nullopt;
}

// A new setting has to be added here as well as in load_config, or it is reported as unknown. The
// test names are listed in every build, so setting one where hooks are compiled out has no effect
// and is not reported either.
const std::vector<std::string>& known_names() {
  static const std::vector<std::string> names = {
      "PELVAR_PLOT_PORT", "PELVAR_PLOT_DATA_DIR", "PELVAR_PLOT_ALLOWED_ORIGINS", "PELVAR_PLOT_ALLOW_LOCALHOST_HOST",
      "PELVAR_PLOT_LOG_LEVEL", "PELVAR_PLOT_LOG_STDERR", "PELVAR_PLOT_TEST_CONTROL",
      "PELVAR_PLOT_TEST_SERVICE_VERSION", "PELVAR_PLOT_TEST_START_DELAY_MS", "PELVAR_PLOT_TEST_NO_RUNTIME_FILE",
      "PELVAR_PLOT_TEST_RUNTIME_PID", "PELVAR_PLOT_TEST_RUNTIME_PORT", "PELVAR_PLOT_TEST_HEALTH_STATUS",
      "PELVAR_PLOT_TEST_HEALTH_PROTOCOL_TEXT", "PELVAR_PLOT_TEST_IGNORE_SHUTDOWN", "PELVAR_PLOT_TEST_CAD_TIMEOUT_MS",
      "PELVAR_PLOT_TEST_HUB_HANDSHAKE_MS", "PELVAR_PLOT_TEST_HUB_SILENCE_MS",
      "PELVAR_PLOT_TEST_SYSTEM_JSON"};
  return names;
}

}  // namespace

Result<std::filesystem::path> application_support_dir(const EnvLookup& env) {
  const auto home = env("HOME");
  auto dir = macos::application_support_dir_for(home ? std::optional<std::string_view>(*home) : std::nullopt);
  if (!dir) {
    // The shell shows the platform text; this service names what it could not do.
    return Result<std::filesystem::path>::failure("HOME is not set; cannot locate Application Support");
  }
  return dir.value();
}

Result<Config> load_config(const EnvLookup& env, const std::vector<std::string>& plot_variable_names) {
  using R = Result<Config>;
  Config c;
  auto support = application_support_dir(env);
  if (!support) return R::failure(support.error());
  // Dereferenced without a test because a missing HOME has already made application_support_dir
  // fail above.
  c.home = *env("HOME");
  c.runtime_dir = support.value() / "VaskorPelvar";
  c.data_dir = c.runtime_dir / "plot";
  // Goes in before the variable is read, so configured origins are added after it and cannot
  // replace it.
  c.allowed_origins.push_back(kAppOrigin);

  for (const auto& name : plot_variable_names) {
    bool known = false;
    for (const auto& k : known_names()) known = known || k == name;
    if (!known) c.unknown_variables.push_back(name);
  }

  auto invalid = [](const std::string& name) { return R::failure("Invalid value of " + name); };

  if (auto v = env("PELVAR_PLOT_PORT")) {
    // 0 is a valid value here and differs from leaving c.port unset. An empty value is not taken
    // as unset: parse_long refuses it.
    auto p = parse_long(*v, 0, 65535);
    if (!p) return invalid("PELVAR_PLOT_PORT");
    c.port = static_cast<int>(*p);
  }
  if (auto v = env("PELVAR_PLOT_DATA_DIR"); v && !v->empty()) {
    // A relative path would depend on the working directory the service was started in. An empty
    // value skips this block and keeps the default below runtime_dir.
    if ((*v)[0] != '/') return invalid("PELVAR_PLOT_DATA_DIR");
    c.data_dir = *v;
  }
  if (auto v = env("PELVAR_PLOT_ALLOWED_ORIGINS")) {
    std::string_view rest = *v;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string item = trim_ascii(rest.substr(0, comma));
      if (!item.empty()) {
        // Browsers send the origin "null" for sandboxed frames and other opaque origins, so
        // listing it would admit unrelated pages.
        if (item == "null") return invalid("PELVAR_PLOT_ALLOWED_ORIGINS");
        c.allowed_origins.push_back(item);
      }
      // Has to come before remove_prefix: npos + 1 wraps to 0, so the last item would be read
      // again without end.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (auto v = env("PELVAR_PLOT_ALLOW_LOCALHOST_HOST")) {
    auto b = parse_switch(*v);
    if (!b) return invalid("PELVAR_PLOT_ALLOW_LOCALHOST_HOST");
    c.allow_localhost_host = *b;
  }
  if (auto v = env("PELVAR_PLOT_LOG_LEVEL")) {
    if (*v == "error") c.log_level = LogLevel::error;
    else if (*v == "warn") c.log_level = LogLevel::warn;
    else if (*v == "info" || v->empty()) c.log_level = LogLevel::info;
    else if (*v == "debug") c.log_level = LogLevel::debug;
    else return invalid("PELVAR_PLOT_LOG_LEVEL");
  }
  if (auto v = env("PELVAR_PLOT_LOG_STDERR")) {
    auto b = parse_switch(*v);
    if (!b) return invalid("PELVAR_PLOT_LOG_STDERR");
    c.log_stderr = *b;
  }

#ifdef PELVAR_TEST_HOOKS
  // An unset variable leaves `out` at its default and counts as success; false means a value was
  // set but not understood.
  auto flag = [&](const char* name, bool& out) -> bool {
    if (auto v = env(name)) {
      auto b = parse_switch(*v);
      if (!b) return false;
      out = *b;
    }
    return true;
  };
  if (!flag("PELVAR_PLOT_TEST_CONTROL", c.test_control)) return invalid("PELVAR_PLOT_TEST_CONTROL");
  if (!flag("PELVAR_PLOT_TEST_NO_RUNTIME_FILE", c.no_runtime_file)) return invalid("PELVAR_PLOT_TEST_NO_RUNTIME_FILE");
  if (!flag("PELVAR_PLOT_TEST_IGNORE_SHUTDOWN", c.ignore_shutdown)) return invalid("PELVAR_PLOT_TEST_IGNORE_SHUTDOWN");
  if (auto v = env("PELVAR_PLOT_TEST_SERVICE_VERSION"); v && !v->empty()) c.service_version = *v;
  // A whole number in [lo, hi]; false only for a value that is set and invalid.
  auto number = [&](const char* name, long lo, long hi, auto& out) -> bool {
    auto v = env(name);
    if (!v) return true;
    auto n = parse_long(*v, lo, hi);
    if (!n) return false;
    // The cast targets the field's own type, which may be int or an optional. The bounds passed by
    // the callers all fit in an int, so narrowing from long loses nothing.
    out = static_cast<std::remove_reference_t<decltype(out)>>(*n);
    return true;
  };
  if (!number("PELVAR_PLOT_TEST_START_DELAY_MS", 0, 600000, c.start_delay_ms)) {
    return invalid("PELVAR_PLOT_TEST_START_DELAY_MS");
  }
  if (!number("PELVAR_PLOT_TEST_RUNTIME_PID", 0, 0x7fffffffL, c.runtime_pid)) {
    return invalid("PELVAR_PLOT_TEST_RUNTIME_PID");
  }
  if (!number("PELVAR_PLOT_TEST_RUNTIME_PORT", 0, 65535, c.runtime_port)) {
    return invalid("PELVAR_PLOT_TEST_RUNTIME_PORT");
  }
  if (!number("PELVAR_PLOT_TEST_HEALTH_STATUS", 100, 599, c.health_status)) {
    return invalid("PELVAR_PLOT_TEST_HEALTH_STATUS");
  }
  if (auto v = env("PELVAR_PLOT_TEST_HEALTH_PROTOCOL_TEXT")) {
    // Parsed only to prove that it is JSON. The raw text is what is stored, so "1.0" stays "1.0"
    // and is not rewritten.
    if (!parse_json(*v)) return invalid("PELVAR_PLOT_TEST_HEALTH_PROTOCOL_TEXT");
    c.health_protocol_text = *v;
  }
  if (!number("PELVAR_PLOT_TEST_CAD_TIMEOUT_MS", 1, 3600000, c.cad_timeout_ms)) {
    return invalid("PELVAR_PLOT_TEST_CAD_TIMEOUT_MS");
  }
  if (!number("PELVAR_PLOT_TEST_HUB_HANDSHAKE_MS", 1, 3600000, c.hub_handshake_ms)) {
    return invalid("PELVAR_PLOT_TEST_HUB_HANDSHAKE_MS");
  }
  if (!number("PELVAR_PLOT_TEST_HUB_SILENCE_MS", 1, 3600000, c.hub_silence_ms)) {
    return invalid("PELVAR_PLOT_TEST_HUB_SILENCE_MS");
  }
  if (auto v = env("PELVAR_PLOT_TEST_SYSTEM_JSON")) {
    auto j = parse_json(*v);
    if (!j || !j->is_object()) return invalid("PELVAR_PLOT_TEST_SYSTEM_JSON");
    c.system_values = *j;
  }
#endif
  return c;
}

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer. An
    // empty value stays distinct from an unset one.
    return std::string(v);
  };
}

std::vector<std::string> process_plot_variable_names() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // rfind with position 0 matches only at the start of the entry. "PELVAR_PLOT_PORT=0" yields
    // "PELVAR_PLOT_PORT"; an entry without '=' is kept whole.
    if (entry.rfind("PELVAR_PLOT_", 0) == 0) out.emplace_back(entry.substr(0, entry.find('=')));
  }
  return out;
}

}  // namespace plot
