// The state of the host's one plot engine: which engine is out, and whether a plot runs.
#pragma once

#include "model.h"

namespace cadhost::detail {

struct PlotEngineState {
  AcPlPlotEngine* engine = nullptr;
  bool plotting = false;
};

}  // namespace cadhost::detail
