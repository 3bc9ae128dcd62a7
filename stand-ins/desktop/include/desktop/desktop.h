// Everything the shell includes from the desktop layer.
#pragma once

#include "desktop/app.h"
#include "desktop/assets.h"
#include "desktop/config.h"
#include "desktop/constants.h"
#include "desktop/invocation.h"
#include "desktop/result.h"
#include "desktop/run_event.h"
#include "desktop/runtime.h"
#include "desktop/services.h"
#include "desktop/tray.h"
#include "desktop/window.h"
