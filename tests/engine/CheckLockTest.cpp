/*
 * Tests RuntimeDir, which chooses and guards the private folder for runtime files, and NamedLock,
 * a file lock kept in that folder. RuntimeDir::Path uses XDG_RUNTIME_DIR or, when that is empty, a
 * folder under TMPDIR named after the effective user id. It narrows the folder to mode 0700 and
 * returns an empty string when a link, a plain file or another owner's folder is in its place.
 * NamedLock allows one holder at a time, frees the lock on Release or destruction, and its
 * blocking Acquire gives up when its stop token is triggered. The environment is redirected into a
 * TempDir through ScopedEnv.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>
#include <thread>

#include "engine/NamedLock.h"
#include "engine/RuntimeDir.h"
#include "support/TempDir.h"

namespace zelvora::test {
namespace {

using namespace std::chrono_literals;

// lstat reads a link's own mode rather than its target's. The mask keeps the permission bits plus
// setuid, setgid and sticky, so an unexpected special bit also fails the comparison.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class RuntimeDirTest : public ::testing::Test {
  protected:
    TempDir base_{"zelvora-runtime"};
};

TEST_F(RuntimeDirTest, PrivateFolderUnderTheRuntimeDirectory) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", base_.Path());
    // The returned path ends with a slash, so callers can append a file name directly.
    EXPECT_EQ(RuntimeDir::Path(), base_.Path() + "/zelvora/");
    EXPECT_EQ(ModeOf(base_.Join("zelvora")), 0700u);

    // A folder of ours that others could enter is narrowed again.
    ASSERT_EQ(::chmod(base_.Join("zelvora").c_str(), 0777), 0);
    EXPECT_EQ(RuntimeDir::Path(), base_.Path() + "/zelvora/");
    EXPECT_EQ(ModeOf(base_.Join("zelvora")), 0700u);
}

TEST_F(RuntimeDirTest, FallsBackToAFolderNamedAfterTheUser) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "");
    ScopedEnv temporary("TMPDIR", base_.Path());
    // With an effective user id of 1000, for example, the folder is <TMPDIR>/zelvora-1000.
    const std::string expected = base_.Path() + "/zelvora-" + std::to_string(::geteuid());
    EXPECT_EQ(RuntimeDir::Path(), expected + "/");
    EXPECT_EQ(ModeOf(expected), 0700u);
}

TEST_F(RuntimeDirTest, RefusesFoldersThatAreNotOurOwn) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", base_.Path());
    // Somebody planted a link where our folder goes.
    const std::string elsewhere = base_.MakeFolder("elsewhere");
    std::filesystem::create_directory_symlink(elsewhere, base_.Join("zelvora"));
    // Refusal is reported as an empty path, not as an error.
    EXPECT_EQ(RuntimeDir::Path(), "");
    std::filesystem::remove(base_.Join("zelvora"));

    // A plain file in its place.
    base_.WriteFile("zelvora", "x");
    EXPECT_EQ(RuntimeDir::Path(), "");
    std::filesystem::remove(base_.Join("zelvora"));

    if (::geteuid() == 0) {  // only root can give a folder away
        base_.MakeFolder("zelvora");
        // Hands the folder to another user and group, so only its owner differs from a good
        // folder.
        ASSERT_EQ(::chown(base_.Join("zelvora").c_str(), 65534, 65534), 0);
        EXPECT_EQ(RuntimeDir::Path(), "");
    }
}

class NamedLockTest : public ::testing::Test {
  protected:
    TempDir base_{"zelvora-runtime"};
    // Declared after base_, so the temp folder exists when the variable is set. Members are
    // destroyed in reverse order, so the variable is restored before the folder is removed.
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", base_.Path()};
};

TEST_F(NamedLockTest, ExcludesASecondHolderUntilReleased) {
    NamedLock first(NamedLock::kCheckFiles);
    NamedLock second(NamedLock::kCheckFiles);
    ASSERT_TRUE(first.TryAcquire());
    EXPECT_TRUE(first.IsHeld());
    EXPECT_FALSE(second.TryAcquire());
    EXPECT_EQ(first.FilePath(), base_.Path() + "/zelvora/CheckFileMutex");
    // The lock file is created readable and writable by its owner only.
    EXPECT_EQ(ModeOf(first.FilePath()), 0600u);

    std::stop_source stop;
    // Acquire blocks on its own thread; the 50 ms timeout shows it is still waiting while first
    // holds the lock.
    auto waiting = std::async(std::launch::async,
                              [&second, &stop] { return second.Acquire(stop.get_token()); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    first.Release();
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(second.IsHeld());
    // The lock has passed to second, so first is now the one refused.
    EXPECT_FALSE(first.TryAcquire());
}

TEST_F(NamedLockTest, DestroyingTheHolderReleasesIt) {
    NamedLock other(NamedLock::kSingleInstance);
    {
        // The same rules hold for the kSingleInstance name: destruction alone frees the lock.
        NamedLock holder(NamedLock::kSingleInstance);
        ASSERT_TRUE(holder.TryAcquire());
        EXPECT_FALSE(other.TryAcquire());
    }
    EXPECT_TRUE(other.TryAcquire());
}

TEST_F(NamedLockTest, AStopRequestEndsTheWait) {
    NamedLock holder(NamedLock::kCheckFiles);
    ASSERT_TRUE(holder.TryAcquire());
    NamedLock waiter(NamedLock::kCheckFiles);
    std::stop_source stop;
    auto waiting = std::async(std::launch::async,
                              [&waiter, &stop] { return waiter.Acquire(stop.get_token()); });
    std::this_thread::sleep_for(30ms);
    // The stop request reaches a waiter still blocked on the held lock; Acquire returns false and
    // holds nothing.
    stop.request_stop();
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(waiter.IsHeld());
}

TEST_F(NamedLockTest, WithoutAPrivateFolderNothingIsLockedOrCreated) {
    base_.WriteFile("zelvora", "not a folder");
    NamedLock lock(NamedLock::kCheckFiles);
    // With no private folder, Acquire still reports success so callers go on, but nothing is held
    // and no lock file exists.
    EXPECT_TRUE(lock.Acquire(std::stop_token()));
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(lock.FilePath(), "");
}

}  // namespace
}  // namespace zelvora::test
