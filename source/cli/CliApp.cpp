#include "cli/CliApp.h"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include "cli/CliSessionView.h"
#include "cli/CliTorrentView.h"
#include "cli/SignalPipe.h"
#include "core/Format.h"
#include "core/Random.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "engine/Session.h"
#include "engine/Torrent.h"

namespace zelvora {

namespace {

constexpr int kTickMs = 1000;

std::string AbsoluteFolder(const std::string& folder, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code failure;
    fs::path path = folder.empty() ? fs::current_path(failure) : fs::absolute(folder, failure);
    if (!failure)
        fs::create_directories(path, failure);
    if (failure || !fs::is_directory(path, failure)) {
        error = "no se puede usar la carpeta de descarga '" + folder + "'";
        return {};
    }
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

CliApp::CliApp(CliOptions options)
    : options_(std::move(options)), console_(options_.quiet, ::isatty(STDOUT_FILENO) == 1) {}

CliApp::~CliApp() {
    // Torrents first (threads joined, files closed), then the views they draw into.
    session_.reset();
    view_.reset();
}

int CliApp::Run() {
    switch (options_.action) {
        case CliOptions::Action::Help:
            std::fputs(CliOptions::Usage().c_str(), stdout);
            return kExitComplete;
        case CliOptions::Action::Version:
            std::printf("zelvora-cli %s\n", ZELVORA_VERSION);
            return kExitComplete;
        case CliOptions::Action::Invalid:
            console_.Error("zelvora-cli: " + options_.error);
            console_.Error("Prueba 'zelvora-cli --help' para ver las opciones.");
            return kExitUsage;
        case CliOptions::Action::Run:
            break;
    }
    if (!Start()) {
        session_.reset();
        return kExitError;
    }
    int code = QCoreApplication::exec();
    console_.EndProgress();
    session_.reset();
    return code;
}

bool CliApp::ApplySettings() {
    RegisterAllSettings();
    std::string error;
    downloadDir_ = AbsoluteFolder(options_.downloadDir, error);
    if (downloadDir_.empty()) {
        console_.Error("Error: " + error);
        return false;
    }
    OverrideSettingForRun(setting::kUseDefaultSaveDir, 1);
    OverrideSettingForRun(setting::kDefaultSaveDir, std::string_view(downloadDir_));
    OverrideSettingForRun(setting::kAskToSave, 0);
    if (options_.port)
        OverrideSettingForRun(setting::kPort, *options_.port);
    if (options_.uploadLimitKiB) {
        OverrideSettingForRun(setting::kUnlimitedUploadRate, *options_.uploadLimitKiB == 0 ? 1 : 0);
        if (*options_.uploadLimitKiB > 0) {
            OverrideSettingForRun(setting::kMaxUploadRate, *options_.uploadLimitKiB);
        }
    }
    if (options_.algorithm)
        OverrideSettingForRun(setting::kDownloadAlgorithm, *options_.algorithm);
    return true;
}

bool CliApp::Start() {
    if (!ApplySettings())
        return false;
    // Peer ids come from this generator: two clients started in the same second must differ.
    SeedRandom(static_cast<uint32_t>(std::time(nullptr)) ^
               (static_cast<uint32_t>(::getpid()) << 16));

    started_ = std::chrono::steady_clock::now();
    signals_ = std::make_unique<SignalPipe>();
    connect(signals_.get(), &SignalPipe::Received, this, [this](int number) { OnSignal(number); });

    CliTorrentView::Answers answers{options_.answerYes, downloadDir_};
    view_ = std::make_unique<CliSessionView>(console_, answers);
    session_ = std::make_unique<Session>(*view_);
    session_->StartListening();

    torrent_ = session_->OpenTorrent(options_.torrentPath, true, false);
    if (torrent_ == nullptr) {
        if (!console_.ErrorShown()) {
            console_.Error("Error: no se pudo cargar '" + options_.torrentPath + "'");
        }
        return false;
    }
    torrent_->SetObserver(this);
    console_.Message(torrent_->GetName() + " (" + FormatSize(torrent_->GetTotalSize()) + ") en " +
                     torrent_->GetDestination());

    connect(&tick_, &QTimer::timeout, this, [this] { OnTick(); });
    tick_.start(kTickMs);
    return true;
}

bool CliApp::IsComplete() const {
    return torrent_ != nullptr && torrent_->GetMode() == TorrentMode::Finished &&
           torrent_->CountIncompletePieces() == 0;
}

std::string CliApp::ProgressText() const {
    const CliTorrentView* view = view_->CurrentView();
    if (view == nullptr || torrent_ == nullptr)
        return {};
    const TorrentStatus status = torrent_->Status();
    uint64_t total = torrent_->GetTotalSize();
    uint64_t left = torrent_->GetBytesLeft();
    double percent =
        total == 0 ? 100.0 : static_cast<double>(total - left) * 100.0 / static_cast<double>(total);
    // Current rates, as a terminal user expects them; the status text comes before the time
    // left so that a narrow terminal cuts the less important part, and "Bajando... (x%)" only
    // repeats the percentage.
    std::string shownPercent = FormatPercent(percent);
    if (shownPercent.size() < 7)
        shownPercent.insert(0, 7 - shownPercent.size(), ' ');  // "  5.00%": the line stays put
    std::string text =
        StringPrintf("%s  bajada %s  subida %s  semillas %d  chupones %d", shownPercent.c_str(),
                     FormatRate(status.downloadRate).c_str(), FormatRate(status.uploadRate).c_str(),
                     status.seeds, status.peers);
    if (status.activity != TorrentActivity::None && status.activity != TorrentActivity::Downloading)
        text += "  " + view->Status();
    if (!IsComplete() && status.secondsLeft)
        text += "  quedan " + FormatDuration(*status.secondsLeft);
    return text;
}

void CliApp::OnTick() {
    if (finishing_)
        return;
    if (HandleCompletion()) {
        Finish(kExitComplete);
        return;
    }
    console_.Progress(ProgressText());
}

bool CliApp::HandleCompletion() {
    if (!IsComplete())
        return false;
    if (!completionShown_) {
        completionShown_ = true;
        // The status may still be the check's last text: the switch to seeding is reported
        // before the torrent's own progress update.
        torrent_->UpdateProgress();
        console_.Progress(ProgressText());
        console_.EndProgress();
        console_.Message("Completado: " + CompletionText());
        if (options_.seed)
            console_.Message("Sembrando; Ctrl-C para terminar.");
    }
    return !options_.seed;
}

// The rates of the progress line are those of the last second, often 0 at the very end of a
// fast download; the run's average says more.
std::string CliApp::CompletionText() const {
    const uint64_t downloaded = torrent_->GetDownloaded();
    if (downloaded == 0)
        return torrent_->GetName();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double rate = static_cast<double>(downloaded) / std::max(seconds, 0.001);
    const auto shownRate = static_cast<int32_t>(
        std::min(rate, static_cast<double>(std::numeric_limits<int32_t>::max())));
    return StringPrintf("%s (%s en %s s, media %s)", torrent_->GetName().c_str(),
                        FormatSize(downloaded).c_str(), FormatFixed(seconds, 1).c_str(),
                        FormatRate(shownRate).c_str());
}

// One line each time an error comes into sight: a failed read repeats with every request for
// the same block, and a failed announce of a seeding torrent stays in sight until the next.
void CliApp::OnErrorReported(const TorrentError& error) {
    const CliTorrentView* view = view_->CurrentView();
    if (view != nullptr) {
        if (view->StatusChanges() == statusChangesAtLastError_)
            return;
        statusChangesAtLastError_ = view->StatusChanges();
    }
    console_.Error(error.text);
}

void CliApp::OnStopped(StopReason reason) {
    if (!finishing_)
        Finish(ExitCodeFor(reason));
}

// Without waiting for the next tick: a script timing the download waits on our exit.
void CliApp::OnDownloadComplete() {
    if (!finishing_ && HandleCompletion())
        Finish(kExitComplete);
}

int CliApp::ExitCodeFor(StopReason reason) {
    switch (reason) {
        case StopReason::None:
            return kExitComplete;
        case StopReason::Aborted:
        case StopReason::OpenFailed:
        case StopReason::WriteFailed:
            break;
    }
    return kExitError;  // nothing more will happen to this torrent
}

void CliApp::OnSignal(int signalNumber) {
    if (finishing_)
        return;
    console_.EndProgress();
    console_.Message("Deteniendo...");
    Finish(IsComplete() ? kExitComplete : 128 + signalNumber);
}

void CliApp::Finish(int exitCode) {
    finishing_ = true;
    tick_.stop();
    QCoreApplication::exit(exitCode);
}

}  // namespace zelvora
