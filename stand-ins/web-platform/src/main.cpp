// vaskor-web-platform: the web platform stand-in as a process, for end-to-end tests,
// front-end browser tests and the demo.
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "control/seed.h"
#include "webplatform/stand_in.h"

namespace {

constexpr const char* kUsage =
    "usage: vaskor-web-platform --state-dir DIR [--seed FILE] [--interactive] [--browser-http]\n"
    "                           [--ports API,AUTH,SITE,UPDATE,CONTROL] [--package-from APP_FOLDER]\n"
    "                           [--signing-seed HEX] [--demo]\n";

// Succeeds only with five pieces, in the order the usage text gives. On failure the array may be
// partly filled, so callers must not use it.
bool parse_ports(const std::string& text, std::array<std::uint16_t, 5>& ports) {
  std::stringstream in(text);
  std::string piece;
  std::size_t index = 0;
  while (std::getline(in, piece, ',')) {
    // Five digits at most keeps std::stol within range; 70000 passes here and is refused by the
    // 65535 check below.
    if (index >= 5 || piece.empty() || piece.size() > 5 || piece.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const long value = std::stol(piece);
    if (value > 65535) return false;
    ports[index++] = static_cast<std::uint16_t>(value);
  }
  return index == 5;
}

}  // namespace

// Exits with 2 for bad arguments or an unreadable seed, 1 when the platform can't start, and 0
// after --help or a normal stop. The signal mask, the start, the ready file and the ready line
// must keep their order, as each relies on the one before.
int main(int argc, char** argv) {
  webplatform::Options options;
  options.log_to_stderr = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the following argument and moves i past it, so the loop won't read the value as an
    // option. Call it once per option.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "vaskor-web-platform: " << arg << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--state-dir") {
      options.state_dir = value();
    } else if (arg == "--seed") {
      try {
        // The seed is read while arguments are parsed, so a bad file stops the run before any
        // server starts.
        options.seed = webplatform::load_seed_file(value());
      } catch (const std::exception& error) {
        std::cerr << "vaskor-web-platform: " << error.what() << "\n";
        return 2;
      }
    } else if (arg == "--interactive") {
      options.interactive = true;
    } else if (arg == "--browser-http") {
      options.browser_http = true;
    } else if (arg == "--demo") {
      // The demo: the sign-in page for a real browser, over plain http.
      options.interactive = true;
      options.browser_http = true;
    } else if (arg == "--ports") {
      // Parsed into a local array first, so options.ports is set only from a complete list.
      std::array<std::uint16_t, 5> ports{};
      if (!parse_ports(value(), ports)) {
        std::cerr << "vaskor-web-platform: --ports needs five port numbers separated by commas\n";
        return 2;
      }
      options.ports = ports;
    } else if (arg == "--package-from") {
      options.package_from = value();
    } else if (arg == "--signing-seed") {
      options.signing_seed_hex = value();
    } else if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "vaskor-web-platform: unknown argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (options.state_dir.empty()) {
    std::cerr << "vaskor-web-platform: --state-dir is required\n" << kUsage;
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

  std::unique_ptr<webplatform::StandIn> stand_in;
  try {
    stand_in = webplatform::StandIn::start(options);
  } catch (const std::exception& error) {
    std::cerr << "vaskor-web-platform: " << error.what() << "\n";
    return 1;
  }
  const auto& origins = stand_in->origins();
  nlohmann::ordered_json ready{{"api", origins.api},           {"auth", origins.auth},
                               {"site", origins.site},         {"update", origins.update},
                               {"control", origins.control},   {"caFile", stand_in->ca_file().string()},
                               {"overrideFile", stand_in->override_file().string()}};
  // Only the file gets the control token; the line on standard output has the same fields without
  // it.
  nlohmann::ordered_json with_token = ready;
  with_token["controlToken"] = stand_in->control_token();
  with_token["pid"] = ::getpid();
  ready["pid"] = ::getpid();
  {
    const auto path = options.state_dir / "ready.json";
    // The temporary file lies in the same directory, so the rename replaces ready.json in one step
    // and a process polling for it doesn't find half a file.
    const auto temporary = path.string() + ".tmp";
    std::ofstream out(temporary, std::ios::trunc);
    ::chmod(temporary.c_str(), 0600);
    out << with_token.dump() << "\n";
    // Closing flushes the stream, which has to happen before the rename makes the file visible
    // under its final name.
    out.close();
    std::filesystem::rename(temporary, path);
  }
  // Printed after the rename, so whoever waits for this line can open ready.json at once.
  // std::endl flushes it even into a pipe.
  std::cout << ready.dump() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  stand_in.reset();
  return 0;
}
