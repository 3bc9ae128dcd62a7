// Umbrella header: everything a module may include.
#pragma once

#include "cadsdk/acad_status.h"
#include "cadsdk/adesk.h"
#include "cadsdk/db.h"
#include "cadsdk/docman.h"
#include "cadsdk/editor.h"
#include "cadsdk/entities.h"
#include "cadsdk/ge.h"
#include "cadsdk/plot.h"
#include "cadsdk/rx.h"
#include "cadsdk/string.h"
