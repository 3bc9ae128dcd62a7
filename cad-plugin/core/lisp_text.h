// Reading a LISP text the way the CAD command line reads it, before it is sent there.
#pragma once

#include <string_view>

namespace vkplugin {

// True when the text leaves an expression, a string or a comment inside an expression open:
// the command line would then keep reading whatever comes next (a later request's hand-off
// line among it) as part of that expression.
bool LispTextLeftOpen(std::string_view text);

}  // namespace vkplugin
