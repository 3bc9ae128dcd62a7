// Everything host code uses: the drawing model and the parts of the running host.
#pragma once

#include "core.h"
#include "model.h"
