// vaskor-pelvar-shell: the desktop publishing companion's shell program.
#include "app_config.h"
#include "embedded/pelvar_frontend_assets.h"  // generated from the front-end build
#include "lib/shell_app.h"

int main(int argc, char** argv) {
  const desktop::AppConfig config = shell_config::app_config(desktop::embedded::pelvar_frontend_assets());
  // The GTK loop ends the process itself; run returns only when assembly failed.
  return shell::run(argc, argv, config, desktop::gtk_backend());
}
