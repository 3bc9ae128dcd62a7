// Vaskor.Pelvar.Plot: the local Plot service. Started by the shell with no arguments.
#include "config.h"
#include "service.h"

#include <csignal>
#include <cstdio>
#include <cstring>

// "--version" at any position answers before the configuration is read; other arguments are
// ignored.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", PELVAR_PLOT_VERSION);
      return 0;
    }
  }
  // Without this, writing to a connection the peer has closed could end the process; now the write
  // fails with EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  auto cfg = plot::load_config(plot::process_env(), plot::process_plot_variable_names());
  if (!cfg) {
    std::fprintf(stderr, "[Vaskor Plot] ERROR %s\n", cfg.error().c_str());
    return 1;
  }
  plot::Service service(std::move(cfg.value()));
  return service.run();
}
