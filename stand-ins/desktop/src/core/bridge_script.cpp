#include "core/bridge_script.h"

#include "desktop/result.h"

namespace desktop::detail {

std::string bridge_user_script(std::string_view label, std::string_view key, std::string_view product,
                               std::string_view version) {
  Json prelude = Json::object();
  prelude["label"] = label;
  prelude["key"] = key;
  prelude["product"] = product;
  prelude["version"] = version;
  std::string script = "(function (PRELUDE) {\n";
  script += bridge_source();
  script += "\n})(";
  // Escapes "<" and the line separators, so the JSON text is safe inside any script context.
  for (char c : prelude.dump(-1, ' ', true, Json::error_handler_t::replace)) {
    if (c == '<') script += "\\u003c";
    else script += c;
  }
  script += ");\n";
  return script;
}

}  // namespace desktop::detail
