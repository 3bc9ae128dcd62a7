#include "workspace_routes.h"

#include "fsops.h"
#include "naming/api.h"
#include "naming/system_values.h"
#include "userprefs.h"

namespace plot {
namespace {

using Awaitable = boost::asio::awaitable<http::Reply>;

naming::NamingEnv naming_env(Service& svc) {
  naming::NamingEnv env;
  env.system = naming::system_values(std::chrono::system_clock::now(), svc.config().system_values);
  const auto language = userprefs::get(svc.db(), "ui_language");
  if (language && (*language == "zh-CN" || *language == "zh-TW" || *language == "en-US")) env.locale = *language;
  return env;
}

Awaitable naming_single(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return naming::name_single(c.req.body(), naming_env(c.svc)); });
}

Awaitable naming_merge(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return naming::name_merge(c.req.body(), naming_env(c.svc)); });
}

Awaitable naming_ensure_dirs(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return fsops::ensure_dirs(c.req.body()); });
}

}  // namespace

void add_workspace_routes(http::Router<RouteHandler>& r) {
  r.add("POST", "/api/naming/single", naming_single);
  r.add("POST", "/api/naming/merge", naming_merge);
  r.add("POST", "/api/naming/ensure-dirs", naming_ensure_dirs);
}

}  // namespace plot
