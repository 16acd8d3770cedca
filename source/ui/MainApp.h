#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "engine/NamedLock.h"

namespace zelvora {

class CalbrexWnd;
class HandoverChannel;
class QtTranslations;
class ScreenshotTaker;

// The program's life: one instance per user, a second start handing its file to the first,
// the settings, the splash, the main window, the command-line torrent, and an orderly end.
//
// Arguments arrive already split by the shell, so a path with spaces in quotes is one
// argument; exactly one argument names a metainfo file to open, any other count opens nothing.
class MainApp {
  public:
    static constexpr int kLockWaitMs = 100;

    // `arguments` without the program path, as given on the command line (before Qt removes
    // the options it understands). Needs a QApplication.
    explicit MainApp(std::vector<std::string> arguments);
    ~MainApp();
    MainApp(const MainApp&) = delete;
    MainApp& operator=(const MainApp&) = delete;

    // Runs the whole program and returns the process's exit code.
    int Run();

    static QString AlreadyRunningText();
    static QString InstanceNotFoundText();

  private:
    bool AcquireInstanceLock();
    int HandOverToRunningInstance();
    void StartFirstInstance();
    void ReceiveHandover(const QString& handoverFile);
    void Shutdown();
    const std::string* FileArgument() const;

    std::unique_ptr<QtTranslations> translations_;  // first: every dialog speaks Spanish
    std::vector<std::string> arguments_;
    QString runtimeFolder_;
    NamedLock instanceLock_;
    bool started_ = false;
    std::unique_ptr<CalbrexWnd> window_;
    std::unique_ptr<HandoverChannel> handover_;
    std::unique_ptr<ScreenshotTaker> screenshots_;
};

}  // namespace zelvora
