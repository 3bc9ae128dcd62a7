// The sign-in state and its callback intake, for code that receives deep links.
#pragma once

#include "platform_auth/callback_url.h"
#include "platform_auth/state.h"
