// The Plot service's entry, built as the next release's (see plot_config.cpp).
#undef PELVAR_PLOT_VERSION
#define PELVAR_PLOT_VERSION PELVAR_NEXT_RELEASE_VERSION
#include "main.cpp"
