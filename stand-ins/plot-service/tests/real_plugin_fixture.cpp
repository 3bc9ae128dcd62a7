// The fixture's set-up, kept out of its header so that only this object names the built
// plug-in's path.
#include "real_plugin_fixture.h"

namespace plot_test {

void RealPlugin::SetUp() {
  // The plug-in finds the service through the runtime file below HOME, so both share it.
  StartOptions o;
  o.home = std::getenv("HOME");
  svc_ = ServiceProcess::start(o);
  ASSERT_TRUE(svc_);
  host_ = std::make_unique<cadhost::Host>(cadhost::HostOptions{});
  const auto loaded = host_->load(plugin_module());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
}

}  // namespace plot_test
