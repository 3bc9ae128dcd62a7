// The sheet-set endpoints: sheet-set files and archives, their histories, drawing layouts,
// virtual sheet sets and the sheet-set publish run.
#pragma once

#include "http/router.h"
#include "routes.h"

namespace plot {

void add_sheetset_routes(http::Router<RouteHandler>& r);
// The ones that work through the CAD plug-in (added by add_sheetset_routes).
void add_sheetset_cad_routes(http::Router<RouteHandler>& r);
// The publish run and its cancellation (added by add_sheetset_routes).
void add_sheetset_publish_routes(http::Router<RouteHandler>& r);

}  // namespace plot
