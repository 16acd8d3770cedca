#pragma once

#include <QMainWindow>
#include <QRect>
#include <QSize>
#include <memory>
#include <optional>
#include <vector>

#include "engine/Session.h"

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QSystemTrayIcon;

namespace zelvora {

class DataGraph;
class Torrent;
class TorrentList;
class TorrentWindow;

// The program's main window "Zelvora": the torrent list over the bandwidth graph and the status
// bar with the totals, the menus, the notification-area icon, and the session that owns every
// torrent, the listening socket and the one-second tick.
class CalbrexWnd : public QMainWindow, public SessionView {
    Q_OBJECT
  public:
    static constexpr int kDefaultWidth = 790;
    static constexpr int kDefaultHeight = 400;
    static constexpr int kGraphHeight = 100;

    explicit CalbrexWnd(QWidget* parent = nullptr);
    ~CalbrexWnd() override;  // saves the position, then every torrent goes

    // The saved position (WindowPos*) when there is one and it is on a screen; otherwise the
    // default size in the middle of the screen.
    void RestorePosition();
    void SavePosition() const;

    // Opening and removing torrents. The flags go to the loader: a file of external origin
    // (command line, hand-over, auto-load folder) makes it ask for a destination unless a
    // default folder is set; a quiet load refuses a duplicate silently and keeps no history copy.
    bool OpenTorrent(const QString& path, bool externalOrigin, bool quiet);
    // The open dialog's choice and dropped files: each as the user's own choice.
    void OpenFiles(const QStringList& paths);
    void OpenDroppedFiles(const QMimeData& dropped);
    // A file handed over by a second start of the program; the file is deleted afterwards.
    void OpenHandoverFile(const QString& path);
    void RemoveTorrent(Torrent* torrent);
    void ScanAutoLoadDir();

    // Puts a new status window at the first place, row by row from the top left of the
    // screen, where it overlaps no other status window; centred when there is none.
    void PlaceStatusWindow(TorrentWindow& window);
    static std::optional<QPoint> FindFreePlace(QSize window, QRect screen,
                                               const std::vector<QRect>& taken);
    // A status window going away.
    void ForgetWindow(TorrentWindow* window);
    const std::vector<TorrentWindow*>& StatusWindows() const { return windows_; }

    // Commands on the selected rows, from the top of the list down.
    void ShowSelectedDetails();
    void RemoveSelected();
    void FindMorePeersForSelected();
    void EditPrioritiesOfSelected();
    void PauseSelected();
    void ResumeSelected();

    void ToggleBandwidthGraph();
    void ShowOptions();
    void ShowAbout();
    void ChooseFilesToOpen();

    void MinimizeToTray();
    void RestoreFromTray();
    bool IsTrayShown() const { return tray_ != nullptr; }

    Session& GetSession() { return *session_; }
    TorrentList& List() { return *list_; }
    DataGraph& Graph() { return *graph_; }
    QLabel& CurrentRatesPane() { return *currentPane_; }
    QLabel& AverageRatesPane() { return *averagePane_; }
    QAction* GraphAction() const { return graphAction_; }
    QAction* ExitAction() const { return exitAction_; }
    QMenu* TorrentMenu() const { return torrentMenu_; }

    // SessionView.
    std::unique_ptr<TorrentView> CreateTorrentView() override;
    void OnTorrentAdded(Torrent& torrent) override;
    void OnTorrentRemoved(Torrent& torrent) override;
    void SortTorrentRows() override;
    void AddGraphSample(int32_t downloadRate, int32_t uploadRate) override;
    void SetTotals(const std::string& current, const std::string& average) override;
    void ShowListenError(const std::string& text) override;

  signals:
    // The user closed the window ("Sa&lir" or the caption button): the program ends.
    void Closed();

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void BuildLayout();
    void BuildStatusBar();
    void BuildMenus();
    void BuildTorrentMenu();
    void ShowTorrentMenu(const QPoint& globalPosition);
    std::vector<TorrentWindow*> SelectedWindows() const;
    std::vector<Torrent*> SelectedTorrents() const;
    static TorrentWindow* WindowOf(Torrent& torrent);

    TorrentList* list_ = nullptr;
    DataGraph* graph_ = nullptr;
    QLabel* currentPane_ = nullptr;
    QLabel* averagePane_ = nullptr;
    QAction* graphAction_ = nullptr;
    QAction* exitAction_ = nullptr;
    QMenu* torrentMenu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;  // a child while shown
    std::vector<TorrentWindow*> windows_;
    std::unique_ptr<Session> session_;  // last: its torrents' rows live in the list
};

}  // namespace zelvora
