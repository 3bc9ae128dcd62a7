/*
 * Brings up the whole service in one call and hands out the origins, files and token that a client
 * needs. start() creates the platform state, registers the routes, binds the listeners and only
 * then loads the seed, because the origins depend on the ports that were bound. Callbacks given to
 * the platform and the server point into the heap-held Impl, so Impl must outlive both. The
 * override file comes last on disk and gathers the origins, CA path and public key.
 */
#include "webplatform/stand_in.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "control/control_routes.h"
#include "control/seed.h"
#include "crypto/test_ca.h"
#include "crypto/tokens.h"
#include "default_seed.h"
#include "routes/routes.h"
#include "server/server.h"
#include "state/platform.h"

namespace webplatform {
namespace {

// Files for others to read: written whole, mode 0600 from the first byte.
void write_private_file(const std::filesystem::path& path, const std::string& contents) {
  // Writing beside the target and renaming within the same folder lets a reader see either the old
  // file or the complete new one, never a part.
  const auto temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    ::chmod(temporary.c_str(), 0600);
    out << contents;
    // Flushing brings buffered write errors to light before the rename can replace a good file.
    // The end of the scope then closes the stream.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  }
  std::filesystem::rename(temporary, path);
}

}  // namespace

// Members are destroyed in reverse order, so the server goes before the router and platform it was
// given by reference. Keep that order when adding members.
struct StandIn::Impl {
  Options options;
  std::unique_ptr<Platform> platform;
  Router router;
  std::unique_ptr<Server> server;
  std::unique_ptr<Control> control;
  Origins origins;
  std::string control_token;
  std::filesystem::path ca_file, override_file;
  // Guards actors, which request threads and a reset both touch.
  std::mutex actors_mutex;
  std::map<std::string, BrowserActor> actors;
};

StandIn::StandIn() : impl_(std::make_unique<Impl>()) {}

// Stops the server before any member goes: actors and its mutex would be destroyed first, while a
// request could still reach them through follow_in_browser. The server is null if start() threw
// before creating it.
StandIn::~StandIn() {
  if (impl_ && impl_->server) impl_->server->stop();
}

std::unique_ptr<StandIn> StandIn::start(const Options& options) {
  // Owned from the first step, so a throw further down runs the destructor and stops a server that
  // is already listening.
  std::unique_ptr<StandIn> self(new StandIn());
  Impl& s = *self->impl_;
  s.options = options;
  if (options.state_dir.empty()) throw std::runtime_error("a state folder is needed");
  std::filesystem::create_directories(options.state_dir);

  nlohmann::json seed = options.seed ? *options.seed : load_seed_file(default_seed_file());
  // The key is random unless the caller fixes its seed, which keeps the updater public key the
  // same from run to run.
  crypto::SigningKey signing = crypto::SigningKey::generate();
  if (options.signing_seed_hex) {
    auto fixed = crypto::SigningKey::from_seed_hex(*options.signing_seed_hex);
    if (!fixed) throw std::runtime_error("--signing-seed needs 64 hexadecimal digits");
    signing = *fixed;
  }
  // signing is copied, not moved, because its public half is written to files further down. The
  // second key is new on each start and becomes foreign_key.
  s.platform = std::make_unique<Platform>(seed, signing, crypto::SigningKey::generate(), options.package_from);
  Platform& platform = *s.platform;
  platform.interactive = options.interactive;
  platform.browser_http = options.browser_http;
  platform.log_to_stderr = options.log_to_stderr;

  const crypto::ServerIdentity identity = crypto::make_test_identity();
  s.ca_file = options.state_dir / "ca.pem";
  write_private_file(s.ca_file, identity.ca_certificate_pem);
  s.control_token = crypto::random_base64url(32);

  add_oauth_routes(s.router, platform);
  add_session_routes(s.router, platform);
  add_direct_signin_routes(s.router, platform);
  add_handoff_routes(s.router, platform);
  add_release_routes(s.router, platform);
  add_site_routes(s.router, platform);
  add_telemetry_routes(s.router, platform);
  add_notification_routes(s.router, platform);

  // Each actor name gets its own BrowserActor on first use and keeps it until a reset. The lock is
  // held through follow(), so follows run one at a time and a reset waits for the one in progress.
  platform.follow_in_browser = [impl = &s](const std::string& actor, const std::string& url) {
    std::unique_lock lock(impl->actors_mutex);
    auto it = impl->actors.find(actor);
    if (it == impl->actors.end()) it = impl->actors.emplace(actor, BrowserActor(impl->ca_file)).first;
    return it->second.follow(url);
  };

  // Platform::reset calls this before taking its own mutex, so the two locks are not nested there.
  platform.on_reset = [impl = &s] {
    std::lock_guard lock(impl->actors_mutex);
    impl->actors.clear();
  };
  add_support_routes(s.router, platform);

  // The handler keeps its own copy of the token but refers to the platform, which Impl keeps alive
  // longer than the server.
  const std::string token = s.control_token;
  s.server = std::make_unique<Server>(
      platform, s.router, [&platform, token](Exchange& ex) { return handle_control(platform, token, ex); }, identity,
      options.threads);
  // Fixed ports are read in the order api, auth, site, update, control; without them each listener
  // asks for port 0.
  const auto port = [&](int index) -> std::uint16_t { return options.ports ? (*options.ports)[index] : 0; };
  s.server->start({{Listener::api, true, port(0)},
                   {Listener::auth, !options.browser_http, port(1)},
                   {Listener::site, !options.browser_http, port(2)},
                   {Listener::update, true, port(3)},
                   {Listener::control, false, port(4)}});
  // Reads back the port actually bound, so it works only after start(). The tls flags passed below
  // must agree with the listener plans above, or the origin would carry the wrong scheme.
  const auto origin = [&](Listener listener, bool tls) {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(s.server->port(listener));
  };
  s.origins = Origins{origin(Listener::api, true), origin(Listener::auth, !options.browser_http),
                      origin(Listener::site, !options.browser_http), origin(Listener::update, true),
                      origin(Listener::control, false)};
  // Must be set before the reset, which loads the releases that are served from this origin.
  platform.update_origin = s.origins.update;
  platform.reset(std::nullopt);  // loads the seed and builds its packages

  write_private_file(options.state_dir / "update-public-key.txt", signing.public_key_file());
  s.override_file = options.state_dir / "platform-override.json";
  const nlohmann::ordered_json override_values{
      {"apiOrigin", s.origins.api},       {"authOrigin", s.origins.auth},
      {"siteOrigin", s.origins.site},     {"productSiteOrigin", s.origins.site},
      {"updateBaseUrl", s.origins.update}, {"caFile", s.ca_file.string()},
      {"updaterPublicKey", signing.public_key_base64()}};
  // Written after the CA file it names, so whoever finds this file can already open that path.
  write_private_file(s.override_file, override_values.dump() + "\n");
  s.control = std::make_unique<Control>(platform);
  return self;
}

const Origins& StandIn::origins() const { return impl_->origins; }
std::filesystem::path StandIn::ca_file() const { return impl_->ca_file; }
std::filesystem::path StandIn::override_file() const { return impl_->override_file; }
std::string StandIn::updater_public_key() const { return impl_->platform->signing_key.public_key_base64(); }
std::string StandIn::control_token() const { return impl_->control_token; }
Control& StandIn::control() { return *impl_->control; }
// Gives a new actor on each call, separate from the named ones in actors, so a reset does not
// clear it.
BrowserActor StandIn::browser() { return BrowserActor(impl_->ca_file); }

}  // namespace webplatform
