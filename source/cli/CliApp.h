#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>

#include "cli/CliConsole.h"
#include "cli/CliOptions.h"
#include "engine/TorrentStatus.h"

namespace zelvora {

class CliSessionView;
class CliTorrentView;
class Session;
class SignalPipe;
class Torrent;

// zelvora-cli: one torrent from the command line, on the same engine and settings store as
// the desktop program. Downloads it, shows the progress, and ends when it is complete (or
// keeps seeding with --seed) or when interrupted.
class CliApp : public QObject, private TorrentObserver {
    Q_OBJECT
  public:
    enum ExitCode : int {
        kExitComplete = 0,
        kExitError = 1,
        kExitUsage = 2,
        // Interrupted before completion: 128 + the signal's number, as shells report it.
    };

    explicit CliApp(CliOptions options);
    ~CliApp() override;

    // Runs the event loop of the QCoreApplication that must exist; returns the exit code.
    int Run();

    // The exit code of a run that ended because the torrent stopped for `reason`.
    static int ExitCodeFor(StopReason reason);

  private:
    bool ApplySettings();
    bool Start();
    void OnTick();
    // Reports completion once; true when the run should end because of it.
    bool HandleCompletion();
    // TorrentObserver
    void OnErrorReported(const TorrentError& error) override;
    void OnStopped(StopReason reason) override;
    void OnDownloadComplete() override;
    void OnSignal(int signalNumber);
    bool IsComplete() const;
    std::string ProgressText() const;
    // "NAME (SIZE en SECONDS s, media RATE)", or just the name when nothing was downloaded.
    std::string CompletionText() const;
    void Finish(int exitCode);

    CliOptions options_;
    CliConsole console_;
    std::string downloadDir_;
    std::unique_ptr<SignalPipe> signals_;
    std::unique_ptr<CliSessionView> view_;
    std::unique_ptr<Session> session_;
    Torrent* torrent_ = nullptr;
    QTimer tick_;
    std::chrono::steady_clock::time_point started_;
    bool completionShown_ = false;
    bool finishing_ = false;
    int statusChangesAtLastError_ = -1;
};

}  // namespace zelvora
