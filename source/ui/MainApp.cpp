/*
 * Runs the program once per user. Run polls the single-instance lock; when it cannot get it, it
 * hands the one file argument to the running instance and exits with 0. Otherwise it registers the
 * settings, seeds the random source, shows the splash, main window and hand-over listener, runs
 * the event loop and tears down through Shutdown. Shutdown is guarded by started_, so the
 * destructor's call after Run does nothing.
 */
#include "ui/MainApp.h"

#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <ctime>
#include <thread>

#include "core/AllocationRegistry.h"
#include "core/Random.h"
#include "core/Settings.h"
#include "engine/RuntimeDir.h"
#include "ui/CalbrexWnd.h"
#include "ui/HandoverChannel.h"
#include "ui/QtTranslations.h"
#include "ui/ScreenshotTaker.h"
#include "ui/Splash.h"

namespace zelvora {

namespace {
constexpr auto kLockPollInterval = std::chrono::milliseconds(10);

void ShowStartError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
    box.exec();
}
}  // namespace

MainApp::MainApp(std::vector<std::string> arguments)
    : translations_(std::make_unique<QtTranslations>()),
      arguments_(std::move(arguments)),
      runtimeFolder_(QString::fromStdString(RuntimeDir::Path())),
      instanceLock_(NamedLock::kSingleInstance) {}

MainApp::~MainApp() {
    Shutdown();
}

QString MainApp::AlreadyRunningText() {
    return QStringLiteral("Ya se está ejecutando.");
}

QString MainApp::InstanceNotFoundText() {
    return QStringLiteral("Error buscando la instancia de la aplicación.");
}

const std::string* MainApp::FileArgument() const {
    return arguments_.size() == 1 ? &arguments_.front() : nullptr;
}

int MainApp::Run() {
    if (!AcquireInstanceLock())
        return HandOverToRunningInstance();
    StartFirstInstance();
    const int result = QApplication::exec();
    Shutdown();
    return result;
}

bool MainApp::AcquireInstanceLock() {
    // With kLockWaitMs at 100 and a 10 ms poll, about ten attempts are made before this start
    // counts as a second instance.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    while (!instanceLock_.TryAcquire()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kLockPollInterval);
    }
    return true;
}

int MainApp::HandOverToRunningInstance() {
    const std::string* file = FileArgument();
    // A second start without exactly one argument only reports that the program is running.
    if (file == nullptr) {
        ShowStartError(AlreadyRunningText());
        return 0;
    }
    const auto result = HandoverChannel::SendFile(runtimeFolder_, QString::fromStdString(*file));
    // Only NoInstance is reported; Opened and CopyFailed end silently, and every path exits with
    // 0.
    if (result == HandoverChannel::SendResult::NoInstance)
        ShowStartError(InstanceNotFoundText());
    return 0;
}

void MainApp::StartFirstInstance() {
    started_ = true;
    // The event loop then ends only through the window's Closed connection below, not when windows
    // close.
    QApplication::setQuitOnLastWindowClosed(false);
    RegisterAllSettings();
    SeedRandom(static_cast<uint32_t>(std::time(nullptr)));

    screenshots_ = ScreenshotTaker::FromEnvironment();
    if (screenshots_ != nullptr)
        screenshots_->CaptureSplash();
    Splash::ShowDuringStartup();

    window_ = std::make_unique<CalbrexWnd>();
    // Not quit(): that asks every top-level window to close first, and status windows only
    // hide, so with some of them open it would give up and leave the program running unseen.
    QObject::connect(
        window_.get(), &CalbrexWnd::Closed, qApp, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    window_->RestorePosition();
    window_->show();

    // With no runtime folder no channel is made, so no later start can hand a file to this one.
    if (!runtimeFolder_.isEmpty()) {
        handover_ = std::make_unique<HandoverChannel>(
            runtimeFolder_, [this](const QString& file) { ReceiveHandover(file); });
        handover_->Listen();
    }
    if (const std::string* file = FileArgument()) {
        window_->OpenTorrent(QString::fromStdString(*file), true, false);
    }
    if (screenshots_ != nullptr)
        screenshots_->Start(*window_);
}

void MainApp::ReceiveHandover(const QString& handoverFile) {
    if (window_ == nullptr)
        return;
    // A hidden window is not brought forward; the file is opened all the same.
    if (window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
    }
    window_->OpenHandoverFile(handoverFile);
}

void MainApp::Shutdown() {
    if (!started_)
        return;
    started_ = false;
    // The order matters: screenshots go before the window they were started on, and the lock is
    // released only after the window has saved, so a waiting start cannot take over earlier.
    screenshots_.reset();
    // No more hand-overs once the window is going.
    handover_.reset();
    // The window's end saves its position and destroys every torrent.
    window_.reset();
    instanceLock_.Release();
    // Whatever is still recorded now was never released by its owner.
    AllocationRegistry::Instance().ReleaseAll();
}

}  // namespace zelvora
