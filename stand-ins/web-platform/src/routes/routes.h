// Each group of platform routes adds itself to the table.
#pragma once

#include "server/router.h"

namespace webplatform {

class Platform;

void add_release_routes(Router& router, Platform& platform);
void add_oauth_routes(Router& router, Platform& platform);
void add_session_routes(Router& router, Platform& platform);
void add_direct_signin_routes(Router& router, Platform& platform);
void add_handoff_routes(Router& router, Platform& platform);
void add_site_routes(Router& router, Platform& platform);
void add_telemetry_routes(Router& router, Platform& platform);
void add_notification_routes(Router& router, Platform& platform);
// Uploads and threads, with their control routes and reset (routes/threads.cpp).
void add_support_routes(Router& router, Platform& platform);

}  // namespace webplatform
