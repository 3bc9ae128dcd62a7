/*
 * Tests the two parsers with tables of texts, and the probe and the file reader with live loopback
 * servers and real files. Most refused table entries spoil one field of an accepted text, so a
 * failure points at one check. The file tests share the path from RuntimeFilePath and change HOME,
 * ownership and links, so each needs its own process and a home folder that starts without a
 * runtime file.
 */
#include "discovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "loopback_test_server.h"

using namespace vkplugin;

namespace {

// The protocol is passed as text and goes into the JSON unquoted. The default pid is the one
// AreCheckedFieldByField expects.
std::string HealthReply(int port, const std::string& instance, int pid = 4242, const std::string& protocol = "1") {
  const std::string body = "{\"protocolVersion\":" + protocol + ",\"port\":" + std::to_string(port) +
                           ",\"pid\":" + std::to_string(pid) + ",\"instanceId\":\"" + instance +
                           "\",\"serviceVersion\":\"1.0.34\",\"cadClientCount\":0}";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct HealthCase {
  const char* name;
  std::string reply;
  bool accepted;
};

// GoogleTest finds this through the argument's namespace and prints the case name on failure in
// place of the raw bytes.
void PrintTo(const HealthCase& c, std::ostream* os) { *os << c.name; }

class HealthReplies : public testing::TestWithParam<HealthCase> {};

// The probed port is fixed at 9000, so a case's own port decides whether it matches. The fields
// are compared only for accepted replies.
TEST_P(HealthReplies, AreCheckedFieldByField) {
  const auto info = ParseHealthReply(GetParam().reply, 9000);
  EXPECT_EQ(info.has_value(), GetParam().accepted);
  if (info) {
    EXPECT_EQ(info->port, 9000);
    EXPECT_EQ(info->pid, 4242);
    EXPECT_EQ(info->instanceId, "abc");
  }
}

// In not_200, substr(17) cuts off "HTTP/1.1 200 OK" and its line break, leaving good headers and
// body behind a 404 line, so only the status can cause the refusal. The no_pid reply is written by
// hand because HealthReply always puts a pid in. The case names become test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HealthReplies,
    testing::Values(HealthCase{"good", HealthReply(9000, "abc"), true},
                    HealthCase{"other_port", HealthReply(9001, "abc"), false},
                    HealthCase{"protocol_two", HealthReply(9000, "abc", 4242, "2"), false},
                    HealthCase{"no_pid", "HTTP/1.1 200 OK\r\n\r\n{\"protocolVersion\":1,\"port\":9000,\"instanceId\":\"abc\"}",
                               false},
                    HealthCase{"zero_pid", HealthReply(9000, "abc", 0), false},
                    HealthCase{"empty_instance", HealthReply(9000, ""), false},
                    HealthCase{"not_200", "HTTP/1.1 404 Not Found\r\n\r\n" + HealthReply(9000, "abc").substr(17), false},
                    HealthCase{"nothing", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct RuntimeCase {
  const char* name;
  std::string text;
  bool accepted;
};

void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.name; }

class RuntimeFiles : public testing::TestWithParam<RuntimeCase> {};

TEST_P(RuntimeFiles, AreChecked) { EXPECT_EQ(ParseRuntimeFile(GetParam().text).has_value(), GetParam().accepted); }

// Puts a space after each colon and spreads the fields over lines, where HealthReply is compact,
// so the field scanners meet both layouts. It writes no token, so the "good" case also shows that
// a token isn't required.
std::string RuntimeText(int schema, int protocol, long port, long pid, const std::string& instance) {
  return "{\n  \"schemaVersion\": " + std::to_string(schema) + ",\n  \"serviceVersion\": \"1.0.34\",\n" +
         "  \"protocolVersion\": " + std::to_string(protocol) + ",\n  \"instanceId\": \"" + instance +
         "\",\n  \"pid\": " + std::to_string(pid) + ",\n  \"port\": " + std::to_string(port) + "\n}\n";
}

// The not_json text holds a field's name without a value, which must not count as the field being
// present.
INSTANTIATE_TEST_SUITE_P(Table, RuntimeFiles,
                         testing::Values(RuntimeCase{"good", RuntimeText(1, 1, 9000, 7, "abc"), true},
                                         RuntimeCase{"schema_two", RuntimeText(2, 1, 9000, 7, "abc"), false},
                                         RuntimeCase{"protocol_two", RuntimeText(1, 2, 9000, 7, "abc"), false},
                                         RuntimeCase{"port_zero", RuntimeText(1, 1, 0, 7, "abc"), false},
                                         RuntimeCase{"port_too_big", RuntimeText(1, 1, 70000, 7, "abc"), false},
                                         RuntimeCase{"pid_zero", RuntimeText(1, 1, 9000, 0, "abc"), false},
                                         RuntimeCase{"no_instance", RuntimeText(1, 1, 9000, 7, ""), false},
                                         RuntimeCase{"not_json", "schemaVersion", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HealthProbe, AcceptsAGoodServiceAndGivesUpOnADrip) {
  int port = 0;
  // The port is known only once the server exists, so the handler holds a reference and reads it
  // when the request comes, after the assignment below.
  LoopbackTestServer good([&port](int fd) {
    EXPECT_EQ(LoopbackTestServer::ReadRequest(fd),
              "GET /api/lifecycle/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string reply = HealthReply(port, "inst-1");
    // In two pieces, to show that the probe keeps reading.
    LoopbackTestServer::WriteAll(fd, reply.substr(0, 20));
    LoopbackTestServer::WriteAll(fd, reply.substr(20));
  });
  ASSERT_TRUE(good.ok());
  port = good.port();
  RuntimeInfo runtime;
  ASSERT_TRUE(TryReadRuntimeAtPort(port, runtime));
  EXPECT_EQ(runtime.port, port);
  EXPECT_EQ(runtime.instanceId, "inst-1");

  std::atomic<bool> stop{false};
  // One byte every 200 ms satisfies each one-second wait, so only the three-second total can end
  // this probe. The flag is declared before the server, so it outlives the handler that reads it.
  LoopbackTestServer drip([&stop](int fd) {
    LoopbackTestServer::ReadRequest(fd);
    while (!stop && LoopbackTestServer::WriteAll(fd, "x")) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  ASSERT_TRUE(drip.ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TryReadRuntimeAtPort(drip.port(), runtime));
  // Three seconds of budget plus slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  stop = true;

  // A reply that would pass every field check but runs past the 64 KiB cap is refused.
  int flood_port = 0;
  LoopbackTestServer flood([&flood_port](int fd) {
    LoopbackTestServer::ReadRequest(fd);
    // The padding follows a valid body: 80 * 1024 is 81920 bytes, over the cap of 65536.
    LoopbackTestServer::WriteAll(fd, HealthReply(flood_port, "inst-2") + std::string(80 * 1024, ' '));
  });
  ASSERT_TRUE(flood.ok());
  flood_port = flood.port();
  EXPECT_FALSE(TryReadRuntimeAtPort(flood.port(), runtime));
  LoopbackTestServer under_cap([&flood_port](int fd) {
    LoopbackTestServer::ReadRequest(fd);
    // 61440 bytes of padding plus a reply of a few hundred bytes stays below 65536, so size is
    // what separates this case from the flood.
    LoopbackTestServer::WriteAll(fd, HealthReply(flood_port, "inst-3") + std::string(60 * 1024, ' '));
  });
  flood_port = under_cap.port();
  EXPECT_TRUE(TryReadRuntimeAtPort(under_cap.port(), runtime)) << "the same reply under the cap is read";
  // Port numbers out of range are turned away before a socket is made.
  EXPECT_FALSE(TryReadRuntimeAtPort(0, runtime));
  EXPECT_FALSE(TryReadRuntimeAtPort(65536, runtime));
}

void WriteRuntimeFile(const std::string& text) {
  const auto path = RuntimeFilePath();
  ASSERT_TRUE(path.has_value());
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
  // The temporary stream closes at the end of the statement, so the text is on file before a
  // caller reads it. An existing file is replaced.
  std::ofstream(*path) << text;
}

TEST(RuntimeFile, IsReadFromApplicationSupport) {
  RuntimeInfo runtime;
  EXPECT_FALSE(TryReadRuntime(runtime));
  WriteRuntimeFile(RuntimeText(1, 1, 9100, 77, "abc"));
  ASSERT_TRUE(TryReadRuntime(runtime));
  EXPECT_EQ(runtime.port, 9100);
  EXPECT_EQ(runtime.pid, 77);
  EXPECT_EQ(runtime.instanceId, "abc");
  // The file is still there, but without HOME its path can't be named. This changes the
  // environment for the rest of the process.
  unsetenv("HOME");
  EXPECT_FALSE(TryReadRuntime(runtime));
}

TEST(RuntimeFile, GivesTheConnectionTokenAndRefusesALinkOrAStrangersFile) {
  // Left open after a comma so that each use can add its own token fields and the closing brace.
  const std::string base = R"({"schemaVersion":1,"protocolVersion":1,"port":9100,"pid":77,"instanceId":"abc",)";
  // connectionToken wins although shutdownToken comes first in the text.
  EXPECT_EQ(ParseRuntimeFile(base + R"("shutdownToken":"s","connectionToken":"c"})")->accessToken, "c");
  EXPECT_EQ(ParseRuntimeFile(base + R"("shutdownToken":"s"})")->accessToken, "s") << "an older service's file";

  WriteRuntimeFile(base + R"("shutdownToken":"s","connectionToken":"c"})");
  const std::filesystem::path path = *RuntimeFilePath();
  RuntimeInfo runtime;
  ASSERT_TRUE(TryReadRuntime(runtime));
  EXPECT_EQ(runtime.accessToken, "c");

  const auto planted = path.parent_path().parent_path() / "planted.json";
  // The valid file moves out of the folder and a link takes its place, so the content would still
  // pass and only the link explains the refusal.
  std::filesystem::rename(path, planted);
  std::filesystem::create_symlink(planted, path);
  EXPECT_FALSE(TryReadRuntime(runtime)) << "a link is refused";
  std::filesystem::remove(path);

  std::filesystem::copy_file(planted, path);
  // Root can still open a file it has given away, so the refusal below comes from the owner check
  // and not from file permissions.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << "run as root to hand the file to another user";
  EXPECT_FALSE(TryReadRuntime(runtime)) << "another owner's file is refused";
  std::filesystem::remove(path);

  // The user's own file, in a folder another user holds or reached through a link.
  const auto folder = path.parent_path();
  std::filesystem::copy_file(planted, path);
  // Confirms that the fresh copy is readable, so the next refusal is down to the folder's owner
  // alone.
  ASSERT_TRUE(TryReadRuntime(runtime));
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(TryReadRuntime(runtime)) << "another owner's folder is refused";
  // Ownership is restored first, leaving the link as the only reason for the last refusal.
  ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
  const auto moved = folder.parent_path() / "moved";
  std::filesystem::rename(folder, moved);
  std::filesystem::create_directory_symlink(moved, folder);
  EXPECT_FALSE(TryReadRuntime(runtime)) << "a linked folder is refused";
}

}  // namespace
