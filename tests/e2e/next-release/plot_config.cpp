// The Plot service's configuration, built as the next release's: the version it reports
// is the release's, everything else is this build's.
#undef PELVAR_PLOT_VERSION
#define PELVAR_PLOT_VERSION PELVAR_NEXT_RELEASE_VERSION
#include "config.cpp"
