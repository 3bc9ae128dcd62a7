/*
 * Exercises the exclusive file lock within one process, between a parent and a forked child, and
 * across the start of another program. An attempt has three outcomes: a FileLock, a LockBusy or an
 * error. A busy lock is an ok() Result, so is_held and is_busy look at the variant after ok().
 * Tests keep the Result in a variable for as long as the lock should stay held, since the FileLock
 * inside releases at the end of its scope.
 */
#include "macos/lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_paths.h"
#include "test_support.h"

namespace {

using macos_test::test_root;

bool is_busy(const macos::Result<std::variant<macos::FileLock, macos::LockBusy>>& attempt) {
  return attempt.ok() && std::holds_alternative<macos::LockBusy>(*attempt);
}

bool is_held(const macos::Result<std::variant<macos::FileLock, macos::LockBusy>>& attempt) {
  return attempt.ok() && std::holds_alternative<macos::FileLock>(*attempt);
}

TEST(FileLock, SecondAttemptInTheSameProcessIsBusy) {
  const auto file = test_root() / "state.lock";
  auto first = macos::try_lock_exclusive(file);
  ASSERT_TRUE(is_held(first));
  EXPECT_TRUE(is_busy(macos::try_lock_exclusive(file)));
}

TEST(FileLock, NextAttemptSucceedsAfterReleaseOrScopeEnd) {
  const auto file = test_root() / "state.lock";
  {
    auto first = macos::try_lock_exclusive(file);
    ASSERT_TRUE(is_held(first));
    EXPECT_TRUE(std::get<macos::FileLock>(*first).release().ok());
    EXPECT_TRUE(std::get<macos::FileLock>(*first).release().ok());  // twice is harmless
    auto second = macos::try_lock_exclusive(file);
    ASSERT_TRUE(is_held(second));
  }
  EXPECT_TRUE(is_held(macos::try_lock_exclusive(file)));
  EXPECT_TRUE(std::filesystem::exists(file));  // never deleted
}

TEST(FileLock, HeldByAChildMakesTheParentBusy) {
  const auto file = test_root() / "state.lock";
  // ready tells the parent that the child has tried the lock; done keeps the child alive until the
  // parent closes its write end.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(done[1]);
    auto lock = macos::try_lock_exclusive(file);
    const char state = is_held(lock) ? 'y' : 'n';
    (void)!write(ready[1], &state, 1);
    char ignored;
    (void)!read(done[0], &ignored, 1);
    // Leaves without running the exit handlers or flushing the buffers that fork copied from the
    // test program.
    _exit(0);
  }
  // With this copy closed, the read below returns 0 instead of blocking if the child dies before
  // it writes.
  close(ready[1]);
  close(done[0]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'y');
  EXPECT_TRUE(is_busy(macos::try_lock_exclusive(file)));
  close(done[1]);
  // Once the child is reaped its descriptors are closed, so the next attempt cannot race with its
  // exit.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(is_held(macos::try_lock_exclusive(file)));
  close(ready[0]);
}

TEST(FileLock, ChildStartedWhileHeldDoesNotKeepIt) {
  const auto file = test_root() / "state.lock";
  auto lock = macos::try_lock_exclusive(file);
  ASSERT_TRUE(is_held(lock));
  macos_test::Child helper(macos_test::test_app(), {});
  ASSERT_TRUE(std::get<macos::FileLock>(*lock).release().ok());
  // A descriptor inherited across exec would still hold the lock for the helper.
  EXPECT_TRUE(is_held(macos::try_lock_exclusive(file)));
}

TEST(FileLock, ContentsSurviveAnAttemptAndTheHolderWritesThroughFd) {
  const auto file = test_root() / "state.lock";
  macos_test::write_file(file, "4242\n");
  {
    auto lock = macos::try_lock_exclusive(file);
    ASSERT_TRUE(is_held(lock));
    EXPECT_EQ(macos_test::read_file(file), "4242\n");
    EXPECT_TRUE(is_busy(macos::try_lock_exclusive(file)));
    EXPECT_EQ(macos_test::read_file(file), "4242\n");
    const int fd = std::get<macos::FileLock>(*lock).fd();
    // Truncated first because the new text is shorter; otherwise the 42 at the end of 4242 would
    // remain after it.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, "7\n", 2, 0), 2);
  }
  EXPECT_EQ(macos_test::read_file(file), "7\n");
}

TEST(FileLock, CreatesWithModeLessUmaskAndReportsSystemErrors) {
  // Fixes the umask so that 0666 & ~022 gives 0644 in any environment. It is process-wide, so it
  // is restored before the ASSERT.
  const mode_t old = umask(022);
  const auto file = test_root() / "created.lock";
  EXPECT_TRUE(is_held(macos::try_lock_exclusive(file, 0666)));
  umask(old);
  struct stat info{};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  auto missing = macos::try_lock_exclusive(test_root() / "no-such-folder" / "x.lock");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

}  // namespace
