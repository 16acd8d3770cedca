/*
 * Spawns a program with its standard streams redirected to files and tracks how it ends. Reap is
 * the only caller of waitpid and caches the Ending. IsRunning, Wait, Signal and Kill all go
 * through it, so a child is reaped once and is not signalled after reaping. The destructor kills
 * and reaps whatever still runs.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "support/TempDir.h"

extern char** environ;

namespace zelvora::test {

namespace {

// Drops entries that have no '=' and applies the overrides in order, so a later override of the
// same name wins. The result is sorted by name.
std::vector<std::string> MergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : overrides)
        variables[name] = value;
    std::vector<std::string> merged;
    for (const auto& [name, value] : variables)
        merged.push_back(name + "=" + value);
    return merged;
}

// The pointers point into texts, which must outlive the spawn. The trailing null ends the argv and
// envp arrays.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Closes the file actions whichever way spawning goes.
class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

ChildProcess::ChildProcess(std::string program, std::vector<std::string> arguments, Options options)
    : options_(std::move(options)) {
    // posix_spawn does not search PATH, so program must be a path, such as the one FindProgram
    // returns.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = MergedEnvironment(options_.environment);
    std::vector<char*> argPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(envp);

    FileActions actions;
    const int writeFlags = O_WRONLY | O_CREAT | O_TRUNC;  // no O_CLOEXEC: these are for the child
    posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string out = options_.outputPath.empty() ? "/dev/null" : options_.outputPath;
    posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, out.c_str(), writeFlags, 0644);
    if (options_.errorPath.empty()) {
        posix_spawn_file_actions_adddup2(actions.Get(), STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, options_.errorPath.c_str(),
                                         writeFlags, 0644);
    }
    if (!options_.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.Get(), options_.workingDirectory.c_str());
    }
    pid_t pid = -1;
    // On failure pid_ stays -1, so Started() is false and StartError() gives the reason.
    int error = posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argPointers.data(),
                            envPointers.data());
    if (error != 0) {
        startError_ = program + ": " + std::strerror(error);
        return;
    }
    pid_ = pid;
}

ChildProcess::~ChildProcess() {
    Kill();
}

// Returns true once the child has ended or was never started. A waitpid error is recorded as exit
// code -1 with no signal, which Exited() reads as an exit. Interrupted waits are retried.
bool ChildProcess::Reap(bool block) {
    if (pid_ <= 0 || ending_)
        return true;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0)
        return false;
    Ending ending;
    if (done < 0) {
        ending.exitCode = -1;
    } else if (WIFEXITED(status)) {
        ending.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        ending.signal = WTERMSIG(status);
    }
    ending_ = ending;
    return true;
}

bool ChildProcess::IsRunning() {
    return pid_ > 0 && !Reap(false);
}

// Polls every 20 ms. A child that never started gives an empty result at once, the same as a
// timeout.
std::optional<ChildProcess::Ending> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ending_;
}

// Checking first keeps the signal away from a pid that was already reaped.
void ChildProcess::Signal(int signalNumber) {
    if (IsRunning())
        ::kill(pid_, signalNumber);
}

void ChildProcess::Kill() {
    if (!IsRunning())
        return;
    ::kill(pid_, SIGKILL);
    Reap(true);
}

std::string ChildProcess::Output() const {
    return options_.outputPath.empty() ? std::string()
                                       : TempDir::ReadWholeFile(options_.outputPath);
}

std::string ChildProcess::ErrorOutput() const {
    if (options_.errorPath.empty())
        return Output();
    return TempDir::ReadWholeFile(options_.errorPath);
}

// Empty segments are skipped. With PATH=/usr/local/bin:/usr/bin and the name aria2c, it tries
// /usr/local/bin/aria2c, /usr/bin/aria2c, /usr/sbin/aria2c and /sbin/aria2c, and returns the first
// executable. When PATH is unset, /usr/bin:/bin is used in its place.
std::string ChildProcess::FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    folders += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace zelvora::test
