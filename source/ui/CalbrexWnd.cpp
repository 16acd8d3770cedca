/*
 * Builds and runs the program's main window: a torrent list over a bandwidth graph, a status bar
 * with two rate panes, the menus, drag and drop, and a notification-area icon. The constructor
 * builds the widgets first and only then creates the Session. The Session calls back through the
 * SessionView methods at the end of the file to create a TorrentWindow per torrent, attach it,
 * sort rows, feed the graph and set the totals. Menu commands reach the selected rows through each
 * row's owning TorrentWindow and its torrent. windows_ keeps raw pointers to every status window
 * handed out, so new ones can be placed where they overlap none.
 */
#include "ui/CalbrexWnd.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "engine/Torrent.h"
#include "ui/AboutDlg.h"
#include "ui/Artwork.h"
#include "ui/DataGraph.h"
#include "ui/OptionsSheet.h"
#include "ui/TorrentList.h"
#include "ui/TorrentListItem.h"
#include "ui/TorrentWindow.h"

namespace zelvora {

namespace {

// The current-rates pane gets a quarter of the primary screen's width as its starting size.
constexpr int kStatusPaneScreenFraction = 4;
// Sample of the longest text the current-rates pane is expected to show; its pixel width sets the
// pane's lower bound.
constexpr char kWidestCurrentRates[] = "9999.99 KBps Bajado / 9999.99 KBps Subido";
constexpr int kPaneTextMargin = 12;
// A saved window counts as on a screen when at least this much of it (or all of it, when it
// is smaller) lies on one.
constexpr int kVisibleWidth = 100;
constexpr int kVisibleHeight = 50;

// Falls back to an 800 by 600 area at the origin when Qt reports no primary screen, so callers
// always get a rectangle.
QRect PrimaryScreenArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry() : QRect(0, 0, 800, 600);
}

// Example: a saved 790 by 400 window needs 100 by 50 pixels in common with one screen, while an 80
// pixel wide window needs all 80 of its width. Overlap split across two screens counts for
// neither, because each screen is tested alone.
bool IsOnAScreen(const QRect& rectangle) {
    const int needWidth = std::min(rectangle.width(), kVisibleWidth);
    const int needHeight = std::min(rectangle.height(), kVisibleHeight);
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry().intersected(rectangle);
        if (common.width() >= needWidth && common.height() >= needHeight)
            return true;
    }
    return false;
}

// For a 1920 by 1080 area and a 790 by 400 window this gives (565, 340). A window larger than the
// area gets a point left of or above the area's origin.
QPoint CentredOn(const QRect& area, QSize size) {
    return {area.x() + (area.width() - size.width()) / 2,
            area.y() + (area.height() - size.height()) / 2};
}

}  // namespace

CalbrexWnd::CalbrexWnd(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Zelvora"));
    setWindowIcon(Artwork::ApplicationIcon());
    setAcceptDrops(true);
    resize(kDefaultWidth, kDefaultHeight);

    BuildLayout();
    BuildStatusBar();
    BuildMenus();
    BuildTorrentMenu();

    // The session gets this window as its SessionView, so list_, graph_ and the panes must already
    // exist: CreateTorrentView, AddGraphSample and SetTotals use them. Auto-loading runs after
    // listening has started, because every file it opens goes through session_.
    session_ = std::make_unique<Session>(*this);
    session_->StartListening();
    ScanAutoLoadDir();
}

CalbrexWnd::~CalbrexWnd() {
    SavePosition();
    // Every torrent and its status window go before the list that holds their rows.
    session_.reset();
    // Deleting the icon removes it at once; the pointer is cleared afterwards.
    delete tray_;
    tray_ = nullptr;
}

void CalbrexWnd::BuildLayout() {
    auto* centre = new QWidget(this);
    auto* layout = new QVBoxLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    list_ = new TorrentList(centre);
    graph_ = new DataGraph(centre);
    graph_->setFixedHeight(kGraphHeight);
    layout->addWidget(list_, 1);
    layout->addWidget(graph_);
    setCentralWidget(centre);

    // Visibility comes from the saved setting, the same one BuildMenus uses for graphAction_'s
    // check mark.
    graph_->setVisible(GetBool(setting::kShowBandwidthMonitor));

    // A details request from the list and the menu's Detalles entry run the same handler.
    connect(list_, &TorrentList::DetailsRequested, this, &CalbrexWnd::ShowSelectedDetails);
    connect(list_, &TorrentList::ContextMenuRequested, this, &CalbrexWnd::ShowTorrentMenu);
}

void CalbrexWnd::BuildStatusBar() {
    currentPane_ = new QLabel(this);
    averagePane_ = new QLabel(this);
    // A quarter of the screen, but never so narrow on a small screen that the totals are cut.
    const int quarter = PrimaryScreenArea().width() / kStatusPaneScreenFraction;
    const int widestText =
        currentPane_->fontMetrics().horizontalAdvance(QString::fromUtf8(kWidestCurrentRates));
    // Example: on a 1280 pixel wide screen the quarter is 320; if the sample text is 280 pixels,
    // the width is max(320, 292) = 320. On an 800 pixel screen the quarter of 200 loses to 292.
    currentPane_->setFixedWidth(std::max(quarter, widestText + kPaneTextMargin));
    statusBar()->addWidget(currentPane_);
    statusBar()->addWidget(averagePane_, 1);
}

void CalbrexWnd::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Archivo"));
    file->addAction(QStringLiteral("&Abrir torrente o URL..."), this,
                    &CalbrexWnd::ChooseFilesToOpen);
    file->addSeparator();
    // Closing through this action passes through closeEvent, which emits Closed.
    exitAction_ = file->addAction(QStringLiteral("Sa&lir"), this, &QWidget::close);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&Ver"));
    graphAction_ = view->addAction(QStringLiteral("&Gráfica de ancho de banda"), this,
                                   &CalbrexWnd::ToggleBandwidthGraph);
    graphAction_->setCheckable(true);
    graphAction_->setChecked(GetBool(setting::kShowBandwidthMonitor));
    view->addSeparator();
    // Choosing columns is not offered; the entry stays for users who look for it.
    view->addAction(QStringLiteral("&Ver columnas..."));

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Herramientas"));
    tools->addAction(QStringLiteral("&Opciones..."), this, &CalbrexWnd::ShowOptions);

    QMenu* help = menuBar()->addMenu(QStringLiteral("A&yuda"));
    help->addAction(QStringLiteral("A&cerca de Zelvora...."), this, &CalbrexWnd::ShowAbout);
}

void CalbrexWnd::BuildTorrentMenu() {
    // This method puts the menu in no menu bar; ShowTorrentMenu pops it up at the requested point.
    torrentMenu_ = new QMenu(QStringLiteral("&Torrente"), this);
    torrentMenu_->addAction(QStringLiteral("&Detalles..."), this, &CalbrexWnd::ShowSelectedDetails);
    torrentMenu_->addSeparator();
    torrentMenu_->addAction(QStringLiteral("&Cancelar/Finalizar"), this,
                            &CalbrexWnd::RemoveSelected);
    torrentMenu_->addSeparator();
    torrentMenu_->addAction(QStringLiteral("&Buscar más usuarios"), this,
                            &CalbrexWnd::FindMorePeersForSelected);
    torrentMenu_->addAction(QStringLiteral("&Prioridades..."), this,
                            &CalbrexWnd::EditPrioritiesOfSelected);
    torrentMenu_->addAction(QStringLiteral("&Pausa"), this, &CalbrexWnd::PauseSelected);
    torrentMenu_->addAction(QStringLiteral("&Retomar"), this, &CalbrexWnd::ResumeSelected);
}

void CalbrexWnd::ShowTorrentMenu(const QPoint& globalPosition) {
    // With nothing selected no menu opens, since every entry acts on selected rows.
    if (list_->SelectedRows().empty())
        return;
    torrentMenu_->exec(globalPosition);
}

// --- Position ---

void CalbrexWnd::RestorePosition() {
    const int width = GetInt(setting::kWindowPosW);
    const int height = GetInt(setting::kWindowPosH);
    // A zero width or height means no position was saved, and the default size is centred instead.
    if (width != 0 && height != 0) {
        const QRect saved(GetInt(setting::kWindowPosX), GetInt(setting::kWindowPosY), width,
                          height);
        // The saved size is applied before the screen test, so a window that is still on a screen
        // keeps that size exactly.
        resize(saved.size());
        if (IsOnAScreen(saved)) {
            move(saved.topLeft());
            return;
        }
        // Saved on a screen that is gone: keep the size, as far as it fits, on this one.
        resize(saved.size().boundedTo(PrimaryScreenArea().size()));
    } else {
        resize(kDefaultWidth, kDefaultHeight);
    }
    // Reached both when no position was saved and when the saved one is on no screen; it centres
    // whatever size was set above on the primary screen.
    move(CentredOn(PrimaryScreenArea(), size()));
}

void CalbrexWnd::SavePosition() const {
    SetInt(setting::kWindowPosX, pos().x());
    SetInt(setting::kWindowPosY, pos().y());
    SetInt(setting::kWindowPosW, width());
    SetInt(setting::kWindowPosH, height());
}

// --- Opening and removing torrents ---

bool CalbrexWnd::OpenTorrent(const QString& path, bool externalOrigin, bool quiet) {
    // True when the session returned a torrent; a refused or failed load gives nullptr and so
    // false.
    return session_->OpenTorrent(path.toStdString(), externalOrigin, quiet) != nullptr;
}

void CalbrexWnd::OpenFiles(const QStringList& paths) {
    // Each path is loaded on its own as the user's choice; a failing file does not stop the rest,
    // and the results are discarded.
    for (const QString& path : paths)
        OpenTorrent(path, false, false);
}

void CalbrexWnd::OpenHandoverFile(const QString& path) {
    OpenTorrent(path, true, false);
    // The file is removed whether or not the load succeeded.
    QFile::remove(path);
}

void CalbrexWnd::RemoveTorrent(Torrent* torrent) {
    session_->RemoveTorrent(torrent);
}

void CalbrexWnd::ScanAutoLoadDir() {
    if (!GetBool(setting::kAutoLoad))
        return;
    QString folder = QString::fromStdString(GetString(setting::kAutoLoadDir));
    if (folder.isEmpty())
        return;
    // Adds the separator so that folder + name below forms a path.
    if (!folder.endsWith(u'/'))
        folder += u'/';
    // Only readable regular files matching *.torrent, in name order, so they load alphabetically.
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.torrent")},
                                                     QDir::Files | QDir::Readable, QDir::Name);
    // External origin and quiet: a file already loaded is refused without a message.
    for (const QString& name : names)
        OpenTorrent(folder + name, true, true);
}

void CalbrexWnd::ChooseFilesToOpen() {
    // A cancelled dialog returns an empty list, and OpenFiles then opens nothing.
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Abrir"), QString(),
        QStringLiteral("Torrentes (*.torrent);;Todos los archivos (*.*)"));
    OpenFiles(paths);
}

void CalbrexWnd::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag with URLs is accepted here; URLs that are not local files are dropped later in
    // OpenDroppedFiles.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CalbrexWnd::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    OpenDroppedFiles(*event->mimeData());
}

void CalbrexWnd::OpenDroppedFiles(const QMimeData& dropped) {
    QStringList paths;
    for (const QUrl& url : dropped.urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    OpenFiles(paths);
}

// --- Status windows ---

std::optional<QPoint> CalbrexWnd::FindFreePlace(QSize window, QRect screen,
                                                const std::vector<QRect>& taken) {
    // lastX and lastY are offsets from the screen's top left.
    const int lastX = screen.width() - window.width();
    const int lastY = screen.height() - window.height();
    // Candidate offsets are scanned one pixel row at a time from the top, and the first one with
    // no overlap wins.
    for (int y = 0; y < lastY; ++y) {
        int x = 0;
        while (x < lastX) {
            const QRect* blocker = nullptr;
            for (const QRect& other : taken) {
                const int left = other.x() - screen.x();
                const int top = other.y() - screen.y();
                // The comparisons are strict, so a window that only touches another's edge does
                // not overlap it.
                if (x < left + other.width() && y < top + other.height() &&
                    x + window.width() > left && y + window.height() > top) {
                    blocker = &other;
                    break;
                }
            }
            // Example: screen (0,0,1000,800), window 300 by 200 and one taken rectangle
            // (0,0,300,200). At y=0, x=0 overlaps it, so x jumps to 300; (300,0) is free and is
            // returned.
            if (blocker == nullptr)
                return QPoint(screen.x() + x, screen.y() + y);
            // Every position up to the blocker's right edge overlaps it as well.
            x = std::max(x + 1, blocker->x() - screen.x() + blocker->width());
        }
    }
    // No offset avoids every taken rectangle; PlaceStatusWindow then centres the window.
    return std::nullopt;
}

void CalbrexWnd::PlaceStatusWindow(TorrentWindow& window) {
    std::vector<QRect> taken;
    // The window being placed is skipped, because CreateTorrentView has already listed it in
    // windows_.
    for (TorrentWindow* other : windows_) {
        if (other != &window)
            taken.push_back(other->frameGeometry());
    }
    const QRect screen = PrimaryScreenArea();
    // Frame geometry is used, so title bars and borders count in the overlap test.
    const QSize size = window.frameGeometry().size();
    const std::optional<QPoint> place = FindFreePlace(size, screen, taken);
    window.move(place ? *place : CentredOn(screen, size));
}

void CalbrexWnd::ForgetWindow(TorrentWindow* window) {
    // Removes every copy of the pointer; the window itself is not deleted here.
    std::erase(windows_, window);
}

TorrentWindow* CalbrexWnd::WindowOf(Torrent& torrent) {
    // Null when the torrent's view is not a TorrentWindow.
    return dynamic_cast<TorrentWindow*>(&torrent.View());
}

// --- Commands on the selection ---

std::vector<TorrentWindow*> CalbrexWnd::SelectedWindows() const {
    std::vector<TorrentWindow*> selected;
    for (TorrentListItem* row : list_->SelectedRows())
        selected.push_back(row->Owner());
    return selected;
}

std::vector<Torrent*> CalbrexWnd::SelectedTorrents() const {
    std::vector<Torrent*> torrents;
    for (TorrentWindow* window : SelectedWindows()) {
        // A torrent still loading has no commands yet.
        if (window->GetTorrent() != nullptr)
            torrents.push_back(window->GetTorrent());
    }
    return torrents;
}

void CalbrexWnd::ShowSelectedDetails() {
    for (TorrentWindow* window : SelectedWindows()) {
        // Rows whose torrent is still loading get no status window.
        if (window->GetTorrent() != nullptr)
            window->ShowStatusWindow();
    }
}

void CalbrexWnd::RemoveSelected() {
    // Collected first: removing changes the rows being walked.
    const std::vector<Torrent*> torrents = SelectedTorrents();
    for (Torrent* torrent : torrents)
        RemoveTorrent(torrent);
}

void CalbrexWnd::FindMorePeersForSelected() {
    for (Torrent* torrent : SelectedTorrents())
        torrent->FindMorePeers();
}

void CalbrexWnd::EditPrioritiesOfSelected() {
    // Unlike the other commands, this reaches every selected window, including those with no
    // torrent yet.
    for (TorrentWindow* window : SelectedWindows())
        window->EditPriorities();
}

void CalbrexWnd::PauseSelected() {
    for (Torrent* torrent : SelectedTorrents())
        torrent->Pause();
}

void CalbrexWnd::ResumeSelected() {
    for (Torrent* torrent : SelectedTorrents())
        torrent->Resume();
}

// --- Other commands ---

void CalbrexWnd::ToggleBandwidthGraph() {
    const bool show = graphAction_->isChecked();
    // The choice is saved, so the next start shows or hides the graph the same way.
    SetBool(setting::kShowBandwidthMonitor, show);
    graph_->setVisible(show);
}

void CalbrexWnd::ShowOptions() {
    OptionsSheet sheet(this);
    sheet.exec();
    // However the sheet closed, a changed port is in force at once.
    session_->StartListening();
}

void CalbrexWnd::ShowAbout() {
    AboutDlg about(this);
    about.exec();
}

// --- Notification area ---

void CalbrexWnd::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Only a change into the minimised state is handled.
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // Without the setting or a system tray, the window minimises normally.
    if (!GetBool(setting::kMinimizeToSystray) || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // Hiding waits for the event loop, so the state change completes first. The check is repeated
    // because the window may have been restored in the meantime.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized())
            MinimizeToTray();
    });
}

void CalbrexWnd::MinimizeToTray() {
    hide();
    // A second call while the icon exists only hides the window again.
    if (tray_ != nullptr)
        return;
    tray_ = new QSystemTrayIcon(Artwork::TrayIcon(), this);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only a plain activation (Trigger) restores; other reasons, such as a
                // context-menu request, are ignored.
                if (reason == QSystemTrayIcon::Trigger)
                    RestoreFromTray();
            });
    tray_->show();
}

void CalbrexWnd::RestoreFromTray() {
    if (tray_ == nullptr)
        return;
    show();
    // show() alone leaves the minimised flag set; clearing it brings the window back at its normal
    // size.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    tray_->hide();
    // Restoring is usually asked by the icon's own activation signal: it is deleted once that
    // signal has returned.
    tray_->deleteLater();
    // Cleared at once, so IsTrayShown reports false and the next minimise creates a new icon.
    tray_ = nullptr;
}

void CalbrexWnd::closeEvent(QCloseEvent* event) {
    // The close is always accepted; ending the program is left to whatever handles Closed.
    event->accept();
    emit Closed();
}

// --- SessionView ---

std::unique_ptr<TorrentView> CalbrexWnd::CreateTorrentView() {
    auto window = std::make_unique<TorrentWindow>(*this, *list_);
    // The window is listed before placing, and PlaceStatusWindow skips it by pointer. The caller
    // takes ownership, and windows_ keeps only a raw pointer until ForgetWindow.
    windows_.push_back(window.get());
    PlaceStatusWindow(*window);
    return window;
}

void CalbrexWnd::OnTorrentAdded(Torrent& torrent) {
    TorrentWindow* window = WindowOf(torrent);
    // A view of another type gets no torrent and no status window.
    if (window == nullptr)
        return;
    window->AttachTorrent(&torrent);
    if (GetBool(setting::kStatusOnLoad))
        window->ShowStatusWindow();
}

void CalbrexWnd::OnTorrentRemoved(Torrent& torrent) {
    // The window then holds a null torrent, so SelectedTorrents skips it from here on.
    if (TorrentWindow* window = WindowOf(torrent))
        window->AttachTorrent(nullptr);
}

void CalbrexWnd::SortTorrentRows() {
    // Sort values are refreshed on every window before the list sorts, so rows are ordered by
    // current figures.
    for (TorrentWindow* window : windows_)
        window->RefreshSortValues();
    list_->SortRows();
    // The icon comes back should the notification area have restarted.
    if (tray_ != nullptr && !tray_->isVisible())
        tray_->show();
}

void CalbrexWnd::AddGraphSample(int32_t downloadRate, int32_t uploadRate) {
    // The rates are converted to unsigned for the graph, and a repaint is requested straight away.
    graph_->AddSample(static_cast<uint32_t>(downloadRate), static_cast<uint32_t>(uploadRate));
    graph_->update();
}

void CalbrexWnd::SetTotals(const std::string& current, const std::string& average) {
    currentPane_->setText(QString::fromStdString(current));
    averagePane_->setText(QString::fromStdString(average));
}

void CalbrexWnd::ShowListenError(const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    // Modal: returns only once the user dismisses the warning.
    box.exec();
}

}  // namespace zelvora
