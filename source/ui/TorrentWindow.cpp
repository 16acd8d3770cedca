/*
 * Implements one torrent's status window, which also drives that torrent's row in the main list.
 * The constructor adds the row, lays a progress bar over its progress cell, and builds three
 * stacked pages with a menu that switches between them. The destructor deletes the row, bar
 * included, and tells the main window to forget this window. TorrentView calls are forwarded to
 * the row, the pages or dialogs, with strings converted from UTF-8. A tracker failure takes over
 * the status cell until it is cleared, and minimising can swap the window for a tray icon that
 * redraws its progress only when the rounded percent changes.
 */
#include "ui/TorrentWindow.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <numbers>

#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "engine/Torrent.h"
#include "ui/Artwork.h"
#include "ui/BlockMap.h"
#include "ui/CalbrexWnd.h"
#include "ui/PeerList.h"
#include "ui/PriorityDlg.h"
#include "ui/ProgressBar.h"
#include "ui/TorrentList.h"
#include "ui/TorrentListItem.h"

namespace zelvora {

namespace {

constexpr int kIconSize = 16;
// The centre sits between pixels 7 and 8, so the disc is symmetric in the 16-pixel image. The
// squared radius of 49 gives a disc of radius 7, and sector spokes reach out to that same radius.
constexpr double kIconCentre = 7.5;
constexpr double kDiscRadiusSquared = 49.0;
constexpr int kSectorRadius = 7;
// Spokes are drawn every 2 degrees, so a full sweep draws spokes at 0, 2, ..., 358, which is 180
// of them.
constexpr int kSectorStepDegrees = 2;
constexpr QRgb kDiscRed = 0xFFFF0000;
constexpr QRgb kSectorGreen = 0xFF00FF00;
// These three limits feed MakeTrayTip: the name is cut when the whole text exceeds 128, the cut
// name gets 124 minus the percent's length, and the final text is capped at 63.
constexpr qsizetype kLongestTipText = 128;
constexpr qsizetype kNameRoom = 124;
constexpr qsizetype kLongestTip = 63;

// Nearest integer, halves going up.
int RoundHalfUp(double value) {
    // floor(x + 0.5) sends 2.5 to 3 and -2.5 to -2, whereas std::round would give -3 for the
    // second.
    return static_cast<int>(std::floor(value + 0.5));
}

uint32_t ColourReference(Rgb colour) {
    // Packs the engine's colour into BlockMap's colour value, one channel per argument.
    return BlockMap::Rgb(colour.red, colour.green, colour.blue);
}

QString FromUtf8(const std::string& text) {
    // Every engine string reaching this window passes through here and is read as UTF-8.
    return QString::fromStdString(text);
}

}  // namespace

TorrentWindow::TorrentWindow(CalbrexWnd& mainWindow, TorrentList& list)
    : mainWindow_(mainWindow), list_(list) {
    setWindowTitle(QStringLiteral("Torrent"));
    setWindowIcon(Artwork::ApplicationIcon());
    setContextMenuPolicy(Qt::NoContextMenu);

    // The row and its bar are set up before the views, so SetRowIcon and the progress setters have
    // something to write to.
    row_ = list_.AddRow(this);
    bar_ = new ProgressBar;  // the list takes it over with the row's cell
    bar_->SetTile(kTileCreated);
    // setItemWidget gives the bar to the tree widget, which is why the destructor deletes only the
    // row.
    list_.setItemWidget(row_, kColumnProgress, bar_);
    SetRowIcon(kIconCreated);

    // BuildViews must run first: BuildMenu ends with ShowPage(Blocks), which needs pages_ and the
    // block map.
    BuildViews();
    BuildMenu();
    resize(kWidth, kHeight);
}

TorrentWindow::~TorrentWindow() {
    // Any tray icon is hidden and scheduled for deletion before the window goes, so none stays in
    // the notification area.
    RestoreFromTray();
    // Deleting the row takes its progress bar with it.
    delete row_;
    // This runs after the row is deleted, so the main list no longer shows this torrent when the
    // main window drops its pointer.
    mainWindow_.ForgetWindow(this);
}

void TorrentWindow::BuildViews() {
    pages_ = new QStackedWidget(this);

    details_ = new QTreeWidget(pages_);
    details_->setColumnCount(2);
    details_->setHeaderLabels({QStringLiteral("Info"), QStringLiteral("Valor")});
    // The header is fixed and cannot be clicked for sorting: 150 pixels for labels, 350 for
    // values, and no stretching.
    details_->header()->setSectionsClickable(false);
    details_->header()->setStretchLastSection(false);
    details_->header()->resizeSection(0, 150);
    details_->header()->resizeSection(1, 350);
    details_->setRootIsDecorated(false);
    details_->setItemsExpandable(false);
    details_->setUniformRowHeights(true);

    blockMap_ = new BlockMap(pages_);
    peerList_ = new PeerList(pages_);
    // Qt emits this signal only when the peer list's context menu policy is Qt::CustomContextMenu.
    // The position it carries is in viewport coordinates.
    connect(peerList_, &QWidget::customContextMenuRequested, this, &TorrentWindow::ShowPeerMenu);

    pages_->addWidget(details_);
    pages_->addWidget(blockMap_);
    pages_->addWidget(peerList_);
    setCentralWidget(pages_);
}

void TorrentWindow::BuildMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Archivo"));
    hideAction_ = file->addAction(QStringLiteral("&Ocultar"), this, &QWidget::hide);
    finishAction_ =
        file->addAction(QStringLiteral("&Cancelar descarga"), this, &TorrentWindow::CancelTorrent);
    findPeersAction_ = file->addAction(QStringLiteral("&Buscar más usuarios"), this,
                                       &TorrentWindow::FindMorePeers);
    prioritiesAction_ = file->addAction(QStringLiteral("&Prioridad de archivos..."), this,
                                        &TorrentWindow::EditPriorities);
    // Disabled until AttachTorrent or EnablePrioritiesCommand turns it on.
    prioritiesAction_->setEnabled(false);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&Ver"));
    // The exclusive group keeps exactly one of the three page actions checked at a time.
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    detailsAction_ =
        view->addAction(QStringLiteral("&Detalles"), this, [this] { ShowPage(Page::Details); });
    blocksAction_ =
        view->addAction(QStringLiteral("&Bloques"), this, [this] { ShowPage(Page::Blocks); });
    peersAction_ =
        view->addAction(QStringLiteral("&Usuarios"), this, [this] { ShowPage(Page::Peers); });
    for (QAction* action : {detailsAction_, blocksAction_, peersAction_}) {
        action->setCheckable(true);
        group->addAction(action);
    }
    // Blocks is the starting page. The call must come after the actions exist, because ShowPage
    // checks the matching one.
    ShowPage(Page::Blocks);
}

QAction* TorrentWindow::PageAction(Page page) const {
    switch (page) {
        case Page::Details:
            return detailsAction_;
        case Page::Blocks:
            return blocksAction_;
        case Page::Peers:
            return peersAction_;
    }
    // Reached only by a value outside the three enumerators.
    return nullptr;
}

void TorrentWindow::ShowPage(Page page) {
    // Any page other than Details or Blocks shows the peer list.
    QWidget* shown = page == Page::Details  ? static_cast<QWidget*>(details_)
                     : page == Page::Blocks ? static_cast<QWidget*>(blockMap_)
                                            : static_cast<QWidget*>(peerList_);
    pages_->setCurrentWidget(shown);
    // Checking the action here keeps the View menu in step when a page is chosen from code rather
    // than from the menu.
    PageAction(page)->setChecked(true);
    shown->setFocus();
}

TorrentWindow::Page TorrentWindow::CurrentPage() const {
    if (pages_->currentWidget() == details_)
        return Page::Details;
    if (pages_->currentWidget() == peerList_)
        return Page::Peers;
    // Any other current widget counts as Blocks, the page BuildMenu starts on.
    return Page::Blocks;
}

void TorrentWindow::AttachTorrent(Torrent* torrent) {
    torrent_ = torrent;
    // Greyed until the torrent has loaded; from then on for single-file torrents only.
    prioritiesAction_->setEnabled(torrent_ != nullptr && torrent_->IsMultiFile());
    // A null torrent also hides the window. Menu commands check torrent_ and do nothing while it
    // is null.
    if (torrent_ == nullptr)
        hide();
}

void TorrentWindow::ShowStatusWindow() {
    // The tray icon is removed first; showNormal then un-minimises the window, and raise and
    // activate bring it forward.
    RestoreFromTray();
    showNormal();
    raise();
    activateWindow();
}

void TorrentWindow::EditPriorities() {
    // The check is repeated because EnablePrioritiesCommand can enable the action independently of
    // the torrent's file count.
    if (torrent_ == nullptr || !torrent_->IsMultiFile())
        return;
    RunPriorityDialog();
}

void TorrentWindow::RunPriorityDialog() {
    // The pointer is kept locally because the dialog's event loop may detach torrent_ while it
    // runs; the check after exec compares against this copy.
    Torrent* torrent = torrent_;
    std::vector<QString> names;
    std::vector<uint64_t> sizes;
    for (const TorrentFile& file : torrent->GetFiles()) {
        names.push_back(FromUtf8(file.path));
        sizes.push_back(file.length);
    }
    std::vector<uint32_t> order = torrent->GetFileOrder();
    PriorityDlg dialog(DialogParent());
    dialog.SetFiles(std::move(names), std::move(sizes));
    dialog.SetOrder(order);
    dialog.SetPrioritizedCount(torrent->GetPrioritizedFileCount());
    dialog.SetPrioritiesEnabled(torrent->PrioritiesEnabled());
    // The torrent may have been removed while the dialog was open.
    if (dialog.exec() != QDialog::Accepted || torrent_ != torrent)
        return;
    torrent->SetPriorities(order, dialog.PrioritizedCount(), dialog.PrioritiesEnabled());
}

void TorrentWindow::RefreshSortValues() {
    if (torrent_ == nullptr)
        return;
    // The values are copied so that CompareRows reads only the row during a sort. A row with no
    // torrent keeps its last copied values, or zeros if none were ever set.
    row_->SetValues({torrent_->GetAverageDownloadRate(), torrent_->GetAverageUploadRate(),
                     torrent_->GetDownloaded(), torrent_->GetUploaded()});
}

void TorrentWindow::CancelTorrent() {
    // Does nothing before the torrent has loaded or after it has been removed.
    if (torrent_ != nullptr)
        mainWindow_.RemoveTorrent(torrent_);
}

void TorrentWindow::FindMorePeers() {
    if (torrent_ != nullptr)
        torrent_->FindMorePeers();
}

// --- Peer list context menu ---

void TorrentWindow::FillPeerMenu(QMenu& menu) {
    QMenu* peers = menu.addMenu(QStringLiteral("&Cliente"));
    QAction* disconnect = peers->addAction(QStringLiteral("&Desconectar"), this,
                                           &TorrentWindow::DisconnectSelectedPeers);
    // Enabled according to the selection when the menu is built. DisconnectSelectedPeers reads the
    // selection again when clicked.
    disconnect->setEnabled(!peerList_->SelectedPeers().empty());
}

void TorrentWindow::ShowPeerMenu(const QPoint& position) {
    // Right-clicks count only while the peer page is the one showing.
    if (pages_->currentWidget() != peerList_)
        return;
    // The holder owns the submenu that FillPeerMenu adds as its first action. Only that submenu
    // pops up, so the Cliente commands appear directly, and both are freed when holder leaves
    // scope.
    QMenu holder;
    FillPeerMenu(holder);
    QMenu* popup = holder.actions().front()->menu();
    // The signal's position is relative to the viewport, hence mapping through the viewport to get
    // global coordinates.
    popup->exec(peerList_->viewport()->mapToGlobal(position));
}

void TorrentWindow::DisconnectSelectedPeers() {
    const std::vector<const Client*> selected = peerList_->SelectedPeers();
    // Nothing is sent without a torrent or when no peer is selected.
    if (torrent_ != nullptr && !selected.empty())
        torrent_->DisconnectPeers(selected);
}

// --- Window events ---

void TorrentWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides: the window goes when its torrent is removed.
    event->ignore();
    hide();
}

void TorrentWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Only a change into the minimised state matters; restoring and other events fall through
    // after the base handler.
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // Without the setting or a system tray, the window simply stays minimised.
    if (!GetBool(setting::kStatusMinimizeToSystray) || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // Hiding inside the state change confuses some window managers; do it right after.
    QTimer::singleShot(0, this, [this] {
        // Checked again because the window may have been restored before the zero-delay timer
        // fired.
        if (isMinimized())
            MinimizeToTray();
    });
}

// --- Notification area ---

void TorrentWindow::MinimizeToTray() {
    hide();
    // The icon is created on demand as a child of this window. RestoreFromTray deletes it, so each
    // minimise builds a new one.
    if (tray_ == nullptr) {
        tray_ = new QSystemTrayIcon(this);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Only a plain click (Trigger) restores the window; double clicks and context
                    // clicks are ignored.
                    if (reason == QSystemTrayIcon::Trigger)
                        ShowStatusWindow();
                });
    }
    // -1 matches no rounded percent, so the next UpdateTrayIcon is forced to redraw.
    trayPercent_ = -1;
    tray_->setIcon(QIcon(QPixmap::fromImage(MakeProgressIcon(0.0))));
    tray_->show();
    // A loaded torrent supplies its current percent; otherwise the last value passed to UpdateTray
    // is used.
    UpdateTrayIcon(torrent_ != nullptr ? torrent_->GetCompletedPercent() : lastPercent_);
}

void TorrentWindow::RestoreFromTray() {
    if (tray_ == nullptr)
        return;
    tray_->hide();
    // Restoring is usually asked by the icon's own activation signal: it is deleted once that
    // signal has returned.
    tray_->deleteLater();
    tray_ = nullptr;
    // Reset so that a later MinimizeToTray starts without a stale percent.
    trayPercent_ = -1;
}

void TorrentWindow::UpdateTray(double percent) {
    // Kept so that MinimizeToTray can still draw progress when no torrent is attached.
    lastPercent_ = percent;
    UpdateTrayIcon(percent);
}

void TorrentWindow::UpdateTrayIcon(double percent) {
    if (tray_ == nullptr)
        return;
    // The icon is redrawn only when the half-up rounded percent changes. For example, 42.3 and
    // 42.4 both give 42 and reuse the image. The tip is refreshed on every call, since it shows
    // two decimals and the current title.
    const int rounded = RoundHalfUp(percent);
    if (rounded != trayPercent_) {
        trayPercent_ = rounded;
        tray_->setIcon(QIcon(QPixmap::fromImage(MakeProgressIcon(percent / 100.0))));
    }
    tray_->setToolTip(MakeTrayTip(percent, windowTitle()));
}

QString TorrentWindow::TrayTip() const {
    return tray_ != nullptr ? tray_->toolTip() : QString();
}

QImage TorrentWindow::MakeProgressIcon(double fraction) {
    QImage icon(kIconSize, kIconSize, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    for (int row = 0; row < kIconSize; ++row) {
        for (int column = 0; column < kIconSize; ++column) {
            const double dx = column - kIconCentre;
            const double dy = row - kIconCentre;
            // Pixel centres within 7 of (7.5, 7.5) turn red. Corner (0,0) gives 112.5 and (7,0)
            // gives 56.5, so both stay transparent; (7,1) gives 42.5 and turns red.
            if (dx * dx + dy * dy < kDiscRadiusSquared)
                icon.setPixel(column, row, kDiscRed);
        }
    }
    // Zero or negative fractions give the plain red disc.
    if (fraction <= 0.0)
        return icon;
    const double sweep = 360.0 * fraction;
    // The spoke at 0 degrees is always drawn, so any positive fraction shows at least one green
    // line. For example, 0.25 gives a sweep of 90 and spokes at 0 to 88 degrees, 45 in all.
    for (int turned = 0; turned == 0 || turned < sweep; turned += kSectorStepDegrees) {
        // At turned 0 the angle is -90 degrees, with cos 0 and sin -1, so the spoke points
        // straight up. Because the column subtracts the cosine, turned 90 points left: the sector
        // grows counter-clockwise.
        const double angle = (turned - 90) * std::numbers::pi / 180.0;
        for (int radius = 0; radius <= kSectorRadius; ++radius) {
            const int column = RoundHalfUp(kIconCentre - radius * std::cos(angle));
            const int row = RoundHalfUp(kIconCentre + radius * std::sin(angle));
            if (icon.valid(column, row))
                icon.setPixel(column, row, kSectorGreen);
        }
    }
    return icon;
}

QString TorrentWindow::MakeTrayTip(double percent, const QString& name) {
    // The result always ends with a space; for example, 33.333 gives "33.33% ", which is 7
    // characters.
    const QString share = QString::asprintf("%.2f%% ", percent);
    QString shown = name;
    // For a 200-character name after "33.33% ", the name is cut to 117 characters plus "...", for
    // 127 in all, and the final cap brings that to 63.
    if (share.size() + name.size() > kLongestTipText) {
        shown = name.left(kNameRoom - share.size()) + QStringLiteral("...");
    }
    // A 60-character name is not cut above (67 is at most 128), but this cap still trims the whole
    // to 63, with no ellipsis.
    return (share + shown).left(kLongestTip);
}

// --- The row in the main list ---

void TorrentWindow::SetRowCell(int column, const std::string& text) {
    if (column == kColumnProgress)
        return;  // the bar covers it
    const QString value = FromUtf8(text);
    // The status is kept in status_ rather than written directly, because a tracker failure takes
    // the cell's place until it clears.
    if (column == kColumnStatus) {
        status_ = value;
        ShowStatusText();
        return;
    }
    if (row_->text(column) != value)
        row_->setText(column, value);
}

void TorrentWindow::ShowStatusText() {
    // A non-empty failure wins: status "Descargando" with failure "timeout" shows "timeout", and
    // clearing the failure brings "Descargando" back from status_.
    const QString& shown = trackerFailure_.isEmpty() ? status_ : trackerFailure_;
    if (row_->text(kColumnStatus) != shown)
        row_->setText(kColumnStatus, shown);
    // The tool tip carries the failure text and goes empty once the failure clears.
    if (row_->toolTip(kColumnStatus) != trackerFailure_)
        row_->setToolTip(kColumnStatus, trackerFailure_);
}

void TorrentWindow::SetTrackerFailure(const std::string& text) {
    // An empty text clears the failure in the row and in the details.
    trackerFailure_ = FromUtf8(text);
    ShowStatusText();
    ShowTrackerFailureDetails();
}

// A row under "Tracker" while the tracker fails.
void TorrentWindow::ShowTrackerFailureDetails() {
    if (trackerFailure_.isEmpty()) {
        // Deleting an item removes it from its tree, and deleting null does nothing, so clearing
        // twice is harmless.
        delete trackerFailureRow_;
        trackerFailureRow_ = nullptr;
        return;
    }
    if (trackerFailureRow_ == nullptr) {
        trackerFailureRow_ = new QTreeWidgetItem({QStringLiteral("Estado del Tracker"), QString()});
        const QList<QTreeWidgetItem*> tracker =
            details_->findItems(QStringLiteral("Tracker"), Qt::MatchExactly, 0);
        // The row goes right after the "Tracker" row, for example index 3 gives position 4.
        // Without one, after+1 equals the row count, so the row is appended.
        const int after = tracker.isEmpty() ? details_->topLevelItemCount() - 1
                                            : details_->indexOfTopLevelItem(tracker.front());
        details_->insertTopLevelItem(after + 1, trackerFailureRow_);  // owned by the list
    }
    trackerFailureRow_->setText(1, trackerFailure_);
    trackerFailureRow_->setToolTip(1, trackerFailure_);
}

void TorrentWindow::SetTrackerInUse(const std::string& url) {
    const QList<QTreeWidgetItem*> tracker =
        details_->findItems(QStringLiteral("Tracker"), Qt::MatchExactly, 0);
    // Skipped until AddDetailsRow has added a row labelled exactly "Tracker".
    if (!tracker.isEmpty())
        tracker.front()->setText(1, FromUtf8(url));
}

void TorrentWindow::SetSwarmCounts(uint32_t seeders, uint32_t leechers) {
    // Both rows are created together on the first call and appended at the end; later calls only
    // update their values.
    if (seedersRow_ == nullptr) {
        seedersRow_ = new QTreeWidgetItem({QStringLiteral("Semillas (tracker)"), QString()});
        leechersRow_ = new QTreeWidgetItem({QStringLiteral("Descargadores (tracker)"), QString()});
        details_->addTopLevelItem(seedersRow_);  // owned by the list
        details_->addTopLevelItem(leechersRow_);
    }
    seedersRow_->setText(1, QString::number(seeders));
    leechersRow_->setText(1, QString::number(leechers));
}

void TorrentWindow::SetRowIcon(int icon) {
    row_->setIcon(kColumnName, Artwork::RowIconFor(icon));
}

void TorrentWindow::SetProgressRange(uint64_t maximum) {
    bar_->SetRange(maximum);
}

void TorrentWindow::SetProgressPosition(uint64_t position) {
    bar_->SetPosition(position);
}

void TorrentWindow::SetProgressTile(int tile) {
    bar_->SetTile(tile);
}

void TorrentWindow::StartProgressAnimation() {
    bar_->StartAnimation();
}

void TorrentWindow::PlaceProgressBar() {
    // The list keeps the bar over its cell through sorting, scrolling and column resizing;
    // here it is only put back should the cell have lost it.
    if (list_.itemWidget(row_, kColumnProgress) != bar_) {
        list_.setItemWidget(row_, kColumnProgress, bar_);
    }
}

// --- The window's contents ---

void TorrentWindow::SetTitle(const std::string& title) {
    setWindowTitle(FromUtf8(title));
}

void TorrentWindow::AddDetailsRow(const std::string& label, const std::string& value) {
    // Rows appear in call order. SetTrackerInUse and ShowTrackerFailureDetails find the tracker
    // row by this label.
    auto* item = new QTreeWidgetItem({FromUtf8(label), FromUtf8(value)});
    details_->addTopLevelItem(item);  // owned by the list
}

void TorrentWindow::SetFinishCommandText(const std::string& text) {
    finishAction_->setText(FromUtf8(text));
}

void TorrentWindow::EnablePrioritiesCommand(bool enabled) {
    // This overrides whatever AttachTorrent set, while EditPriorities still requires a multi-file
    // torrent.
    prioritiesAction_->setEnabled(enabled);
}

void TorrentWindow::SetBlockCount(uint32_t count) {
    blockMap_->SetBlockCount(count);
}

void TorrentWindow::AddBlockLabel(uint32_t cell, const std::string& text) {
    blockMap_->AddLabel(cell, FromUtf8(text));
}

void TorrentWindow::SetBlockColors(uint32_t cell, Rgb color0, Rgb color1) {
    blockMap_->SetBlockColors(cell, ColourReference(color0), ColourReference(color1));
}

void TorrentWindow::SetBlockFraction(uint32_t cell, float fraction) {
    blockMap_->SetBlockFraction(cell, fraction);
}

void TorrentWindow::SetBlockMode(uint32_t cell, BlockMode mode) {
    blockMap_->SetBlockMode(cell, static_cast<int32_t>(mode));
}

void TorrentWindow::AddPeerRow(const Client* client, const std::string& address) {
    peerList_->AddPeer(client, FromUtf8(address));
}

void TorrentWindow::RemovePeerRow(const Client* client) {
    peerList_->RemovePeer(client);
}

void TorrentWindow::SetPeerRow(const Client* client, const PeerRow& row) {
    peerList_->UpdatePeer(client, row);
}

void TorrentWindow::SortPeerRows() {
    peerList_->SortRows();
}

// --- Questions ---

QWidget* TorrentWindow::DialogParent() {
    // A question goes over this window only while it is shown; when it is hidden or in the tray,
    // dialogs go over the main window instead.
    if (isVisible())
        return this;
    return &mainWindow_;
}

void TorrentWindow::ShowError(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), FromUtf8(text), QMessageBox::Ok,
                    DialogParent());
    box.exec();
}

bool TorrentWindow::AskYesNo(const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Aviso"), FromUtf8(text),
                    QMessageBox::Yes | QMessageBox::No, DialogParent());
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Sí"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&No"));
    // Any result other than Yes, including closing the box, counts as no.
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> TorrentWindow::ChooseFolder(const std::string& title) {
    const QString folder = QFileDialog::getExistingDirectory(DialogParent(), FromUtf8(title));
    // An empty path means the dialog was cancelled. toStdString returns UTF-8, the same encoding
    // FromUtf8 reads.
    if (folder.isEmpty())
        return std::nullopt;
    return folder.toStdString();
}

std::optional<std::string> TorrentWindow::ChooseSaveFile(const std::string& suggestedName) {
    const QString path = QFileDialog::getSaveFileName(
        DialogParent(), QStringLiteral("Guardar como"), FromUtf8(suggestedName),
        QStringLiteral("Todos los archivos (*.*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

void TorrentWindow::BringToFront() {
    // A hidden window, including one minimised to the tray, is left hidden; only a visible one is
    // raised.
    if (!isVisible())
        return;
    raise();
    activateWindow();
}

}  // namespace zelvora
