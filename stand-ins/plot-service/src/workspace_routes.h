// The workspace computations' endpoints: naming, analysis, PDF merge, file system, logs,
// publish history.
#pragma once

#include "http/router.h"
#include "routes.h"

namespace plot {

void add_workspace_routes(http::Router<RouteHandler>& r);

}  // namespace plot
