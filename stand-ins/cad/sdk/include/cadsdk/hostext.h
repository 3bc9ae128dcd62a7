// Not part of the SDK's shape: the host's clock, for modules whose waits must follow a
// manual clock in tests. Thread-safe.
#pragma once

#include "cadsdk/adesk.h"

extern "C" {
CADSDK_API Adesk::UInt64 cadhostSteadyMs();
CADSDK_API Adesk::Int64 cadhostWallMs();
CADSDK_API void cadhostSleepMs(Adesk::UInt32 ms);
}
