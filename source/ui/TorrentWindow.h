#pragma once

#include <QImage>
#include <QMainWindow>
#include <QString>

#include "engine/TorrentView.h"

class QAction;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QTreeWidget;
class QTreeWidgetItem;

namespace zelvora {

class BlockMap;
class CalbrexWnd;
class PeerList;
class ProgressBar;
class Torrent;
class TorrentList;
class TorrentListItem;

// A torrent's status window: a details list, the block map and the peer list, one at a time,
// with its own menu and, when minimised with StatusMinimizeToSystray, an icon in the
// notification area that draws the progress. It is also the torrent's row in the main list
// (text cells, row icon, progress bar over the "Progreso" cell): the row lives exactly as
// long as this window.
class TorrentWindow : public QMainWindow, public TorrentView {
    Q_OBJECT
  public:
    enum class Page { Details, Blocks, Peers };
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 200;

    TorrentWindow(CalbrexWnd& mainWindow, TorrentList& list);
    ~TorrentWindow() override;

    // The torrent once it has loaded; nullptr before that and once it has been removed.
    void AttachTorrent(Torrent* torrent);
    Torrent* GetTorrent() const { return torrent_; }
    TorrentListItem* Row() const { return row_; }
    ProgressBar* Bar() const { return bar_; }
    PeerList* Peers() const { return peerList_; }
    QTreeWidget* Details() const { return details_; }
    BlockMap* Blocks() const { return blockMap_; }

    // "&Detalles..." of the main window: shown, restored, focused, out of the tray.
    void ShowStatusWindow();
    // The file priority dialog for a multi-file torrent.
    void EditPriorities();
    // Copies the torrent's rates and totals into its row for the next sort.
    void RefreshSortValues();

    void ShowPage(Page page);
    Page CurrentPage() const;

    // Minimising into the notification area and back.
    void MinimizeToTray();
    void RestoreFromTray();
    bool IsTrayShown() const { return tray_ != nullptr; }
    int TrayPercent() const { return trayPercent_; }
    QString TrayTip() const;

    // A red disc of 16 x 16 pixels with a green sector for `fraction` (0 to 1), starting at
    // the top and growing counter-clockwise.
    static QImage MakeProgressIcon(double fraction);
    // "33.33% name", the name cut so the whole fits the notification area's tip.
    static QString MakeTrayTip(double percent, const QString& name);

    // TorrentView: the row.
    void SetRowCell(int column, const std::string& text) override;
    void SetRowIcon(int icon) override;
    void SetProgressRange(uint64_t maximum) override;
    void SetProgressPosition(uint64_t position) override;
    void SetProgressTile(int tile) override;
    void StartProgressAnimation() override;
    void PlaceProgressBar() override;

    // TorrentView: the window.
    void SetTitle(const std::string& title) override;
    void AddDetailsRow(const std::string& label, const std::string& value) override;
    void SetFinishCommandText(const std::string& text) override;
    void EnablePrioritiesCommand(bool enabled) override;
    void UpdateTray(double percent) override;
    // The reason stays in the row's status cell (with a tool tip) and in the details until an
    // announce is accepted; the once-a-second status texts wait behind it.
    void SetTrackerFailure(const std::string& text) override;
    QString TrackerFailure() const { return trackerFailure_; }
    void SetTrackerInUse(const std::string& url) override;
    void SetSwarmCounts(uint32_t seeders, uint32_t leechers) override;

    // TorrentView: the block map.
    void SetBlockCount(uint32_t count) override;
    void AddBlockLabel(uint32_t cell, const std::string& text) override;
    void SetBlockColors(uint32_t cell, Rgb color0, Rgb color1) override;
    void SetBlockFraction(uint32_t cell, float fraction) override;
    void SetBlockMode(uint32_t cell, BlockMode mode) override;

    // TorrentView: the peer list.
    void AddPeerRow(const Client* client, const std::string& address) override;
    void RemovePeerRow(const Client* client) override;
    void SetPeerRow(const Client* client, const PeerRow& row) override;
    void SortPeerRows() override;

    // TorrentView: questions.
    void ShowError(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> ChooseFolder(const std::string& title) override;
    std::optional<std::string> ChooseSaveFile(const std::string& suggestedName) override;
    void BringToFront() override;

    // Menu commands, by the texts a user sees.
    QAction* HideAction() const { return hideAction_; }
    QAction* FinishAction() const { return finishAction_; }
    QAction* FindPeersAction() const { return findPeersAction_; }
    QAction* PrioritiesAction() const { return prioritiesAction_; }
    QAction* PageAction(Page page) const;
    // The peer list's context menu as it would show now ("&Cliente").
    void FillPeerMenu(QMenu& menu);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void BuildViews();
    void BuildMenu();
    void ShowPeerMenu(const QPoint& position);
    void DisconnectSelectedPeers();
    void CancelTorrent();
    void FindMorePeers();
    void RunPriorityDialog();
    void UpdateTrayIcon(double percent);
    void ShowStatusText();
    void ShowTrackerFailureDetails();
    QWidget* DialogParent();

    CalbrexWnd& mainWindow_;
    TorrentList& list_;
    Torrent* torrent_ = nullptr;
    TorrentListItem* row_ = nullptr;  // owned by the list
    ProgressBar* bar_ = nullptr;      // owned by the list, over the row's "Progreso" cell

    QStackedWidget* pages_ = nullptr;
    QTreeWidget* details_ = nullptr;
    BlockMap* blockMap_ = nullptr;
    PeerList* peerList_ = nullptr;

    QAction* hideAction_ = nullptr;
    QAction* finishAction_ = nullptr;
    QAction* findPeersAction_ = nullptr;
    QAction* prioritiesAction_ = nullptr;
    QAction* detailsAction_ = nullptr;
    QAction* blocksAction_ = nullptr;
    QAction* peersAction_ = nullptr;

    QString status_;                                // the torrent's latest status text
    QString trackerFailure_;                        // empty once an announce has been accepted
    QTreeWidgetItem* trackerFailureRow_ = nullptr;  // owned by the details list
    QTreeWidgetItem* seedersRow_ = nullptr;         // owned by the details list
    QTreeWidgetItem* leechersRow_ = nullptr;        // owned by the details list

    QSystemTrayIcon* tray_ = nullptr;  // a child while shown
    int trayPercent_ = -1;
    double lastPercent_ = 0.0;
};

}  // namespace zelvora
