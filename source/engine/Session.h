#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Lexicon.h"
#include "core/Tracked.h"
#include "engine/TorrentView.h"

namespace zelvora {

class DataSocket;
class Listener;
class Torrent;

// What the session shows: the main window in the desktop application, a terminal in the
// command-line client, a recorder in tests.
class SessionView {
  public:
    virtual ~SessionView() = default;
    // A view for a torrent about to be loaded (its row and status window).
    virtual std::unique_ptr<TorrentView> CreateTorrentView() = 0;
    virtual void OnTorrentAdded(Torrent& /*torrent*/) {}
    virtual void OnTorrentRemoved(Torrent& /*torrent*/) {}
    // Once a second: re-sort the list, graph sample, the two status bar panes.
    virtual void SortTorrentRows() {}
    virtual void AddGraphSample(int32_t /*downloadRate*/, int32_t /*uploadRate*/) {}
    virtual void SetTotals(const std::string& /*current*/, const std::string& /*average*/) {}
    // The listening port could not be opened.
    virtual void ShowListenError(const std::string& text) = 0;
};

// The torrents in opening order, the listening socket with its pending connections, and the
// one-second tick that drives every torrent.
class Session : public QObject {
    Q_OBJECT
  public:
    explicit Session(SessionView& view);
    ~Session() override;

    // Creates, loads and (on success) keeps a torrent; nullptr when the load failed (the
    // loader has told the user why).
    Torrent* OpenTorrent(const std::string& path, bool externalOrigin, bool quiet);
    // Destroys the torrent (its workers stopped and joined, data files kept). Safe to call from
    // the torrent's own commands: the object goes once control is back in the event loop.
    void RemoveTorrent(Torrent* torrent);
    Torrent* FindByInfoHash(const InfoHash& infoHash) const;
    std::vector<Torrent*> Torrents() const;

    // Listening socket on the port of the setting Port (again after the options change).
    void StartListening();
    uint16_t ListeningPort() const;

    // The one-second tick (started by the constructor) and its upload limit division.
    void OnTick();
    void DistributeUploadLimit();
    int32_t TotalDownloadRate() const { return totalDownloadRate_; }
    int32_t TotalUploadRate() const { return totalUploadRate_; }
    int32_t TotalAverageDownloadRate() const { return totalAverageDownloadRate_; }
    int32_t TotalAverageUploadRate() const { return totalAverageUploadRate_; }

    SessionView& View() { return view_; }

  private:
    struct Entry;  // a torrent with its view; the torrent is destroyed before the view
    SessionView& view_;
    std::vector<std::unique_ptr<Entry>> torrents_;
    std::vector<std::unique_ptr<Entry>> graveyard_;  // removed, destroyed from the event loop
    std::unique_ptr<Listener> listener_;
    QTimer tick_;
    int32_t totalDownloadRate_ = 0;
    int32_t totalUploadRate_ = 0;
    int32_t totalAverageDownloadRate_ = 0;
    int32_t totalAverageUploadRate_ = 0;
};

}  // namespace zelvora
