/*
 * Captures the program's windows into PNG files on demand. FromEnvironment builds a taker only
 * when the folder variable is set. CaptureSplash can run at once, while Start stores the main
 * window and arms a single-shot timer that runs CaptureAll. Each capture first drains pending
 * events so the grabbed widget is laid out and painted, and the run ends by triggering the main
 * window's exit action.
 */
#include "ui/ScreenshotTaker.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPixmap>
#include <QTabWidget>
#include <cstdlib>

#include "ui/AboutDlg.h"
#include "ui/CalbrexWnd.h"
#include "ui/OptionsSheet.h"
#include "ui/PeerList.h"
#include "ui/Splash.h"
#include "ui/TorrentWindow.h"

namespace zelvora {

namespace {
void LetWidgetsSettle() {
    // Several rounds, since one round can post further layout and paint events.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}
}  // namespace

ScreenshotTaker::ScreenshotTaker(QString folder, int delaySeconds)
    : folder_(std::move(folder)), delaySeconds_(delaySeconds) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ScreenshotTaker::CaptureAll);
}

std::unique_ptr<ScreenshotTaker> ScreenshotTaker::FromEnvironment() {
    const QString folder = qEnvironmentVariable("ZELVORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return nullptr;
    bool valid = false;
    int delay = qEnvironmentVariableIntValue("ZELVORA_SCREENSHOT_DELAY", &valid);
    // A missing, non-numeric or negative delay falls back to 10 seconds; zero is kept.
    if (!valid || delay < 0)
        delay = kDefaultDelaySeconds;
    // The folder is created, with its parents, before any file is written there.
    QDir().mkpath(folder);
    return std::make_unique<ScreenshotTaker>(folder, delay);
}

void ScreenshotTaker::Save(QWidget& widget, const QString& name) {
    LetWidgetsSettle();
    widget.grab().save(QDir(folder_).filePath(name));
}

void ScreenshotTaker::CaptureSplash() {
    Splash splash;
    splash.ShowCentered();
    Save(splash, QStringLiteral("splash.png"));
}

void ScreenshotTaker::Start(CalbrexWnd& window) {
    window_ = &window;
    // A delay of 10 arms the timer for 10000 ms; window_ is set first because CaptureAll
    // dereferences it.
    timer_.start(delaySeconds_ * 1000);
}

TorrentWindow* ScreenshotTaker::BusiestStatusWindow() const {
    TorrentWindow* busiest = nullptr;
    for (TorrentWindow* status : window_->StatusWindows()) {
        // Only strictly more peers replaces the choice, so ties keep the earliest window; with no
        // status windows the result is nullptr and no status pictures are taken.
        if (busiest == nullptr ||
            status->Peers()->topLevelItemCount() > busiest->Peers()->topLevelItemCount()) {
            busiest = status;
        }
    }
    return busiest;
}

void ScreenshotTaker::CaptureAll() {
    Save(*window_, QStringLiteral("main-window.png"));

    AboutDlg about(window_);
    about.show();
    Save(about, QStringLiteral("about.png"));
    about.close();

    OptionsSheet options(window_);
    options.show();
    for (int page = 0; page < options.Tabs()->count(); ++page) {
        options.Tabs()->setCurrentIndex(page);
        // File names follow the lowercased tab title, so a tab titled General gives
        // options-general.png.
        Save(options,
             QStringLiteral("options-%1.png").arg(options.Tabs()->tabText(page).toLower()));
    }
    options.reject();

    // Qt's own dialogs speak the program's language too.
    QFileDialog saveAs(window_, QStringLiteral("Guardar como"));
    saveAs.setAcceptMode(QFileDialog::AcceptSave);
    // The widget-based dialog is used so that grab captures Qt's own translated controls.
    saveAs.setOption(QFileDialog::DontUseNativeDialog);
    saveAs.show();
    Save(saveAs, QStringLiteral("save-dialog.png"));
    saveAs.reject();

    if (TorrentWindow* shown = BusiestStatusWindow()) {
        TorrentWindow& status = *shown;
        status.ShowStatusWindow();
        status.ShowPage(TorrentWindow::Page::Details);
        Save(status, QStringLiteral("status-details.png"));
        status.ShowPage(TorrentWindow::Page::Blocks);
        Save(status, QStringLiteral("status-blocks.png"));
        status.ShowPage(TorrentWindow::Page::Peers);
        Save(status, QStringLiteral("status-peers.png"));
    }
    // Ended as a user ends it, whatever status windows are open.
    window_->ExitAction()->trigger();
}

}  // namespace zelvora
