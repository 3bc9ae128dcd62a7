// Discovery on the preferred port: a service answering health on 8165 is trusted only when
// the runtime file names that very instance. These tests bind 8165 (resource lock).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "discovery.h"
#include "loopback_test_server.h"

using namespace vkplugin;

namespace {

std::string Health(int port, const std::string& instance, int pid) {
  const std::string body = "{\"protocolVersion\":1,\"port\":" + std::to_string(port) + ",\"pid\":" +
                           std::to_string(pid) + ",\"instanceId\":\"" + instance + "\",\"serviceVersion\":\"1.0.34\"}";
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
}

LoopbackTestServer::Session Answer(int port, const std::string& instance, int pid) {
  return [=](int fd) {
    LoopbackTestServer::ReadRequest(fd);
    LoopbackTestServer::WriteAll(fd, Health(port, instance, pid));
  };
}

void WriteRuntime(int port, const std::string& instance, int pid) {
  const auto path = RuntimeFilePath();
  ASSERT_TRUE(path.has_value());
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
  std::ofstream(*path) << "{\"schemaVersion\":1,\"protocolVersion\":1,\"instanceId\":\"" << instance
                       << "\",\"pid\":" << pid << ",\"port\":" << port << "}";
}

TEST(PreferredPort, IsTrustedOnlyForTheInstanceTheRuntimeFileNames) {
  LoopbackTestServer preferred(Answer(kPreferredPlotPort, "on-8165", 100), kPreferredPlotPort);
  // The tests run in a private network namespace under the port lock: 8165 is free.
  ASSERT_TRUE(preferred.ok()) << "port 8165 is taken";
  RuntimeInfo runtime;
  EXPECT_FALSE(TryDiscoverRuntime(runtime)) << "no runtime file: a stranger on 8165";
  WriteRuntime(kPreferredPlotPort, "someone-else", 100);
  EXPECT_FALSE(TryDiscoverRuntime(runtime));
  // The real service runs on another port; a stranger on 8165 repeats its public pid and
  // instance id from health.
  WriteRuntime(9999, "on-8165", 100);
  EXPECT_FALSE(TryDiscoverRuntime(runtime)) << "the runtime file names another port";
  WriteRuntime(kPreferredPlotPort, "on-8165", 100);
  ASSERT_TRUE(TryDiscoverRuntime(runtime));
  EXPECT_EQ(runtime.port, kPreferredPlotPort);
  EXPECT_EQ(runtime.instanceId, "on-8165");
}

TEST(PreferredPort, GivesWayToTheVerifiedRuntimeFile) {
  LoopbackTestServer stranger(Answer(kPreferredPlotPort, "stranger", 100), kPreferredPlotPort);
  ASSERT_TRUE(stranger.ok()) << "port 8165 is taken";
  int port = 0;
  LoopbackTestServer service([&port](int fd) {
    LoopbackTestServer::ReadRequest(fd);
    LoopbackTestServer::WriteAll(fd, Health(port, "ours", 200));
  });
  port = service.port();
  RuntimeInfo runtime;
  WriteRuntime(port, "ours", 201);  // the file's pid does not match health
  EXPECT_FALSE(TryDiscoverRuntime(runtime));
  WriteRuntime(port, "ours", 200);
  ASSERT_TRUE(TryDiscoverRuntime(runtime));
  EXPECT_EQ(runtime.port, port);
  EXPECT_EQ(runtime.instanceId, "ours");
}

}  // namespace
