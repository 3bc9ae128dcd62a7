// The body of a sheet-set publish request as the web UI sends it, every plot setting
// following the layout. `rule` may give "path", "file", "page", "rootSingle", "singlePath"
// and "singleFile".
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace plot_test {

inline nlohmann::json publish_body(const std::string& token, nlohmann::json sources, const std::string& mode,
                                   const std::string& root, const nlohmann::json& rule = nlohmann::json::object()) {
  nlohmann::json output = {{"mode", mode},
                           {"rootPath", root},
                           {"namingTemplateId", ""},
                           {"pathExpression", rule.value("path", "")},
                           {"fileExpression", rule.value("file", "")},
                           {"pageExpression", rule.value("page", "")},
                           {"rootSheetsAsSingle", rule.value("rootSingle", false)},
                           {"singlePathExpression", rule.value("singlePath", "")},
                           {"singleFileExpression", rule.value("singleFile", "")}};
  nlohmann::json plot = {{"device", {{"mode", "inheritLayout"}}},
                         {"style", {{"mode", "inheritLayout"}}},
                         {"scale", {{"mode", "inheritLayout"}, {"units", "inheritLayout"}}},
                         {"orientation", "inheritLayout"},
                         {"plotArea", "layout"}};
  return {{"progressToken", token}, {"sources", std::move(sources)}, {"plot", plot}, {"output", output}};
}

}  // namespace plot_test
