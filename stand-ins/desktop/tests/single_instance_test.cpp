// Single instance across real processes: forwarding, stale sockets, the private folder,
// other users, oversized messages and the lock staying out of children.
#include "core/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/build_paths.h"
#include "tests/process_support.h"

namespace desktop::detail {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
// Checks SingleInstance with this process usually as the primary and a helper process as the
// second launch. A typical test acquires the lock, listens with a Launches callback, runs the
// helper to its end, and then checks both the helper's exit status and what the callback
// collected. The identifier must equal the one compiled into the helper, since both sides derive
// the same lock and socket from it. The tests also share the folder found through environment
// variables, so those that change the environment put it back.
constexpr const char* kIdentifier = "com.vaskor.pelvar.test";

struct Launches {
  std::mutex mutex;
  std::condition_variable cv;
  // Arguments and working directory of each launch, in order of arrival; guarded by mutex.
  std::vector<std::pair<std::vector<std::string>, std::string>> got;

  SingleInstance::Launch callback() {
    return [this](std::vector<std::string> args, std::string cwd, std::optional<std::string>) {
      std::lock_guard lock(mutex);
      got.emplace_back(std::move(args), std::move(cwd));
      cv.notify_all();
    };
  }
};

// Runs the helper and blocks until it ends; the first element of args is its mode. The environment
// is copied at the call, so earlier setenv and unsetenv calls reach the helper. Status is -1 when
// it was killed after 20 seconds or ended by a signal, 2 when a forwarding helper became primary
// itself, and 66 when it could not acquire.
test::Finished helper(std::vector<std::string> args) {
  args.insert(args.begin(), desktop::test::instance_helper());
  return test::wait_child(test::spawn_child(args, test::environment_with({})), 20s);
}

TEST(SingleInstance, SecondProcessForwardsArgumentsAndWorkingDirectory) {
  auto primary = SingleInstance::acquire(kIdentifier);
  ASSERT_TRUE(primary.ok()) << primary.error();
  ASSERT_TRUE(primary.value()->primary());
  Launches launches;
  primary.value()->listen(launches.callback());
  const auto done = helper({"forward", "vaskor-pelvar://cad/open?doc=Plan%201", "--client-id", "ü"});
  EXPECT_EQ(done.status, 0);
  std::unique_lock lock(launches.mutex);
  // The predicate is checked before sleeping, so a launch delivered before this wait began is not
  // missed.
  ASSERT_TRUE(launches.cv.wait_for(lock, 5s, [&] { return !launches.got.empty(); }));
  const auto& [args, cwd] = launches.got.at(0);
  // The mode word "forward" is absent: the helper passes its own path followed by the arguments
  // after the mode.
  EXPECT_EQ(args, (std::vector<std::string>{desktop::test::instance_helper(), "vaskor-pelvar://cad/open?doc=Plan%201",
                                            "--client-id", "ü"}));
  // The helper inherits this process's working directory, so that is the one it should report.
  EXPECT_EQ(cwd, fs::current_path().string());
}

TEST(SingleInstance, StaleSocketWithoutLockHolderIsReplaced) {
  const fs::path folder = SingleInstance::folder();
  ASSERT_TRUE(SingleInstance::prepare_folder(folder).ok());
  // The same name acquire() derives, so the file lies exactly where the new primary wants to bind.
  const fs::path sock = folder / (SingleInstance::base_name(kIdentifier, std::getenv("HOME")) + ".sock");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  // bind() alone creates the socket file; without listen(), and with nobody holding the lock, it
  // looks like the remains of a primary that died.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);  // the file stays, nobody listens
  auto primary = SingleInstance::acquire(kIdentifier);
  ASSERT_TRUE(primary.ok() && primary.value()->primary());
  Launches launches;
  primary.value()->listen(launches.callback());
  // Status 0 needs a live listener behind the path: connecting to the leftover file would have
  // been refused.
  EXPECT_EQ(helper({"forward", "x"}).status, 0);
}

TEST(SingleInstance, FolderIsTightenedAndALinkIsRefused) {
  const fs::path folder = SingleInstance::folder();
  fs::create_directories(folder);
  // An explicit chmod gives group and others access whatever the umask, so prepare_folder() has
  // something to remove.
  chmod(folder.c_str(), 0755);
  ASSERT_TRUE(SingleInstance::prepare_folder(folder).ok());
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The real folder has to go first, because the link takes its path.
  fs::remove_all(folder);
  const fs::path elsewhere = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "elsewhere";
  fs::create_directories(elsewhere);
  // The link leads to an existing directory made by this same user, so neither a missing target
  // nor a foreign owner can explain the refusal.
  fs::create_directory_symlink(elsewhere, folder);
  auto refused = SingleInstance::acquire(kIdentifier);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "single-instance folder " + folder.string() + " is not private");
}

TEST(SingleInstance, WithoutARuntimeFolderAnotherUsersTemporaryFolderCannotStopTheStart) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointer from getenv() need not stay valid after unsetenv().
  const std::string saved = run != nullptr ? run : "";
  unsetenv("XDG_RUNTIME_DIR");
  // Another user made the folder the shell would once have used in the shared temporary folder.
  const fs::path squatted = fs::temp_directory_path() / ("vaskor-pelvar-shell-" + std::to_string(getuid()));
  // False when the folder was already there; the clean-up below then hands it back to this user
  // instead of deleting it.
  const bool made = fs::create_directory(squatted);
  ASSERT_EQ(chown(squatted.c_str(), 65534, 65534), 0) << "run as root to hand the folder to another user";
  const fs::path folder = SingleInstance::folder();
  // rfind with position 0 can match only at the start, so this tests that the folder path begins
  // with the home directory and a slash.
  EXPECT_EQ(folder.string().rfind(std::string(std::getenv("HOME")) + "/", 0), 0u) << folder;
  {
    // The inner scope destroys the primary before the folders and the environment are put back.
    auto primary = SingleInstance::acquire(kIdentifier);
    EXPECT_TRUE(primary.ok()) << (primary.ok() ? "" : primary.error());
    if (primary.ok()) {
      EXPECT_TRUE(primary.value()->primary());
    }
  }
  if (made) {
    fs::remove_all(squatted);
  } else {
    EXPECT_EQ(chown(squatted.c_str(), getuid(), getgid()), 0);
  }
  if (!saved.empty()) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(SingleInstance, LaunchFromAnotherUserIsRefused) {
  // Only root can start the second launch as another user (the helper drops to nobody).
  ASSERT_EQ(geteuid(), 0u) << "starting a launch as another user needs root";
  auto primary = SingleInstance::acquire(kIdentifier);
  ASSERT_TRUE(primary.ok() && primary.value()->primary());
  Launches launches;
  primary.value()->listen(launches.callback());
  // Open the way so that the other user can reach the socket at all; the peer check remains.
  const fs::path root = std::getenv("PELVAR_TEST_ROOT");
  // Reaching a socket needs search permission on each directory above it, which the other user
  // would otherwise lack.
  for (const fs::path& p : {root, root / "run", SingleInstance::folder(), fs::path(std::getenv("HOME"))}) {
    chmod(p.c_str(), 0755);
  }
  // Replaces the 0755 just set by the loop: others may pass through the folder but not list it.
  chmod(SingleInstance::folder().c_str(), 0711);
  // On Linux, connecting to a Unix socket needs write permission on its file.
  chmod(primary.value()->socket_path().c_str(), 0777);
  const auto done = helper({"connect-as", "65534", primary.value()->socket_path().string()});
  // Status 1 means the helper connected and sent but got no answer. A failed user switch would
  // give 65 and a failed connect 68, so neither can pass for a refusal.
  EXPECT_EQ(done.status, 1) << "the launch of another user was acknowledged";
  std::unique_lock lock(launches.mutex);
  // Nothing signals a launch that was dropped, so the test waits a short while and expects the
  // list to stay empty.
  EXPECT_FALSE(launches.cv.wait_for(lock, 300ms, [&] { return !launches.got.empty(); }));
}

TEST(SingleInstance, OversizedMessageIsRefused) {
  auto primary = SingleInstance::acquire(kIdentifier);
  ASSERT_TRUE(primary.ok() && primary.value()->primary());
  Launches launches;
  primary.value()->listen(launches.callback());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, primary.value()->socket_path().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The single argument is already 10 bytes over the limit, before the surrounding JSON is
  // counted.
  std::string huge = R"({"v":1,"kind":"launch","args":[")" + std::string(SingleInstance::kMessageLimit + 10, 'a') + "\"]}\n";
  std::size_t sent = 0;
  // One send() may take only part of the data. The primary may also close midway; MSG_NOSIGNAL
  // turns that into an error that ends the loop instead of a SIGPIPE that ends the test process.
  while (sent < huge.size()) {
    const ssize_t n = send(fd, huge.data() + sent, huge.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  char answer[16];
  // Blocks until the primary answers or closes; 0 is an orderly close and -1 an error such as a
  // reset.
  const ssize_t n = recv(fd, answer, sizeof answer, 0);
  EXPECT_LE(n, 0);  // closed without an acknowledgement
  close(fd);
  std::unique_lock lock(launches.mutex);
  EXPECT_FALSE(launches.cv.wait_for(lock, 200ms, [&] { return !launches.got.empty(); }));
}

// Sends one raw line to the primary's socket; true when it was acknowledged.
bool send_raw(const fs::path& socket_path, const std::string& line) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  // A failed connect also returns false, so a caller expecting a refusal needs another check that
  // the primary is still listening.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  (void)send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  char answer[16];
  // Any byte counts as an acknowledgement; the content is not examined.
  const ssize_t n = recv(fd, answer, sizeof answer, 0);
  close(fd);
  return n > 0;
}

TEST(SingleInstance, LaunchMessagesOfTheWrongShapeAreDroppedAndThePrimaryGoesOn) {
  auto primary = SingleInstance::acquire(kIdentifier);
  ASSERT_TRUE(primary.ok() && primary.value()->primary());
  Launches launches;
  primary.value()->listen(launches.callback());
  // Each line is valid JSON with one thing wrong: the type of kind, args, an element of args, cwd
  // or startupId, or a top level that is not an object.
  for (const char* line : {R"({"v":1,"kind":5,"args":[]})", R"({"v":1,"kind":null,"args":[]})",
                           R"({"v":1,"kind":"launch","args":{"a":1}})", R"({"v":1,"kind":"launch","args":["x",7]})",
                           R"({"v":1,"kind":"launch","args":[],"cwd":12})",
                           R"({"v":1,"kind":"launch","args":[],"startupId":true})", R"(["launch"])", R"("launch")"}) {
    EXPECT_FALSE(send_raw(primary.value()->socket_path(), std::string(line) + "\n")) << line;
  }
  // A proper launch afterwards shows that the refusals above came from a primary that still
  // serves.
  EXPECT_EQ(helper({"forward", "still-here"}).status, 0);
  std::unique_lock lock(launches.mutex);
  ASSERT_TRUE(launches.cv.wait_for(lock, 5s, [&] { return !launches.got.empty(); }));
  // Exactly one entry also proves that none of the malformed lines reached the callback.
  EXPECT_EQ(launches.got.size(), 1u);
  EXPECT_EQ(launches.got[0].first.back(), "still-here");
}

TEST(SingleInstance, AnUnreadableReplyEndsTheSecondLaunchWithAFailure) {
  // A stand-in primary: holds the lock and answers each launch with "ok" of the wrong type.
  const fs::path folder = SingleInstance::folder();
  ASSERT_TRUE(SingleInstance::prepare_folder(folder).ok());
  const std::string base = SingleInstance::base_name(kIdentifier, std::getenv("HOME"));
  const int lock_fd = open((folder / (base + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The helper opens the lock file for itself, so this flock conflicts with its attempt and makes
  // it a second launch.
  ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  const fs::path sock = folder / (base + ".sock");
  // bind() fails when the path exists, even if the socket file there is dead.
  unlink(sock.c_str());
  const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening starts before the helper does, so its connection queues even if the peer thread has
  // not reached accept() yet.
  ASSERT_EQ(::listen(listen_fd, 4), 0);
  std::thread peer([listen_fd] {
    const int fd = accept(listen_fd, nullptr, nullptr);
    if (fd < 0) return;
    char buf[4096];
    (void)recv(fd, buf, sizeof buf, 0);
    // "ok" is a string where a boolean belongs, so the reply parses as JSON but has the wrong
    // type.
    const std::string reply = "{\"ok\":\"yes\"}\n";
    (void)send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(fd);
  });
  const auto done = helper({"forward", "x"});
  peer.join();
  close(listen_fd);
  close(lock_fd);
  // A helper ended by a signal, for example after an uncaught exception, would show as -1, so 1
  // means it returned the failure itself.
  EXPECT_EQ(done.status, 1) << "the second launch did not end with a failure status of its own";
}

// Without XDG_RUNTIME_DIR the folder sits in the shared temporary folder, where another
// user may have put one first.
// Neither a runtime folder nor a home to keep a private folder in: the shared temporary
// folder is the last resort.
class NoRuntimeDir : public ::testing::Test {
 protected:
  // Leaves TMPDIR as the only one of the three variables set, pointing into the test root so that
  // the real temporary folder is not touched.
  void SetUp() override {
    saved_ = std::getenv("XDG_RUNTIME_DIR");
    home_ = std::getenv("HOME");
    unsetenv("HOME");
    tmp_ = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "shared-tmp";
    fs::create_directories(tmp_);
    // World-writable with the sticky bit, like a usual /tmp; set by chmod because the umask would
    // strip bits at creation.
    chmod(tmp_.c_str(), 01777);
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  // The environment belongs to the whole process, so later tests would otherwise run without a
  // home or runtime folder.
  void TearDown() override {
    setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
    unsetenv("TMPDIR");
  }
  std::string saved_;
  std::string home_;
  fs::path tmp_;
};

TEST_F(NoRuntimeDir, TheFolderIsMadePrivateByTheShellItself) {
  // With an empty umask, the 0700 checked below cannot come from the caller's mask. The old mask
  // returns before the first assertion, which could leave the test early.
  const mode_t old_mask = umask(0);
  auto primary = SingleInstance::acquire(kIdentifier);
  umask(old_mask);
  ASSERT_TRUE(primary.ok()) << primary.error();
  const fs::path folder = tmp_ / ("vaskor-pelvar-shell-" + std::to_string(getuid()));
  EXPECT_EQ(SingleInstance::folder(), folder);
  struct stat st {};
  // lstat() does not follow links, so a link to a directory would fail the next check.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(NoRuntimeDir, AnotherUsersFolderIsRefusedByName) {
  ASSERT_EQ(geteuid(), 0u) << "the tests run as root, so they can play another user";
  const fs::path folder = tmp_ / ("vaskor-pelvar-shell-" + std::to_string(getuid()));
  fs::create_directories(folder);
  // The wide-open mode serves as a marker: running as root, the shell could tighten this folder,
  // and the last check would then see a mode other than 0777.
  chmod(folder.c_str(), 0777);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  auto refused = SingleInstance::acquire(kIdentifier);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "single-instance folder " + folder.string() +
                                 " belongs to another user (uid 65534); remove it or set XDG_RUNTIME_DIR");
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u) << "another user's folder was changed";
}

TEST(SingleInstance, LockDoesNotLeakIntoChildren) {
  // The helper sends the sleeper's output to /dev/null; if the sleeper kept the pipe open, this
  // call would wait for it as well.
  const auto done = helper({"primary-spawn-sleep"});
  ASSERT_EQ(done.status, 0);
  const pid_t sleeper = std::stoi(done.out);
  // The first primary has ended but its sleeper still runs, so an inherited lock descriptor would
  // keep this process from becoming primary.
  auto next = SingleInstance::acquire(kIdentifier);
  const bool primary = next.ok() && next.value()->primary();
  // Killed before the check so that the sleeper does not linger. It is the helper's child, not
  // this process's, so there is nothing to wait for here.
  kill(sleeper, SIGKILL);
  EXPECT_TRUE(primary) << "the child of the ended primary still holds the lock";
}

}  // namespace
}  // namespace desktop::detail
