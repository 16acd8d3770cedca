#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvora::test {

// A program started by a test, killed and reaped when the object goes so that no test leaves
// a process behind, whatever way it ends. Standard input is /dev/null; standard output and
// error go to files the test can read while the program runs.
class ChildProcess {
  public:
    struct Options {
        std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
        std::string workingDirectory;                                  // empty: ours
        std::string outputPath;  // standard output; empty: /dev/null
        std::string errorPath;   // standard error; empty: same file as outputPath
    };

    // How a program ended: its exit code, or the signal that killed it.
    struct Ending {
        int exitCode = -1;
        int signal = 0;
        bool Exited() const { return signal == 0; }
    };

    ChildProcess(std::string program, std::vector<std::string> arguments, Options options);
    ~ChildProcess();  // SIGKILL when still running, then reaped
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    const std::string& StartError() const { return startError_; }
    pid_t Pid() const { return pid_; }

    bool IsRunning();
    // The ending once the program has ended; nothing when `timeout` passes first.
    std::optional<Ending> Wait(std::chrono::milliseconds timeout);
    void Signal(int signalNumber);
    void Kill();

    std::string Output() const;
    std::string ErrorOutput() const;

    // Where a program of that name is on PATH; empty when it is not installed.
    static std::string FindProgram(const std::string& name);

  private:
    bool Reap(bool block);

    pid_t pid_ = -1;
    std::optional<Ending> ending_;
    std::string startError_;
    Options options_;
};

}  // namespace zelvora::test
