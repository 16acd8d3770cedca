#pragma once

#include <QTreeWidget>
#include <array>
#include <vector>

#include "engine/TorrentView.h"
#include "ui/PeerListItem.h"

namespace zelvora {

class Client;

// A status window's list of peer connections, twelve columns, sorted by several keys: the
// column clicked last decides first.
class PeerList : public QTreeWidget {
    Q_OBJECT
  public:
    static constexpr int kColumnCount = kPeerColumnCount;
    enum Column : int {
        kIp = 0,
        kState = 1,
        kDownloading = 4,
        kUploading = 5,
        kPercent = 8,
        kDownloaded = 9,
        kUploaded = 10,
    };
    static_assert(kUploaded < kColumnCount);
    using SortKeys = std::array<int, kColumnCount>;

    explicit PeerList(QWidget* parent = nullptr);

    void AddPeer(const Client* client, const QString& address);
    void RemovePeer(const Client* client);
    void UpdatePeer(const Client* client, const PeerRow& row);
    PeerListItem* FindPeer(const Client* client) const;
    std::vector<const Client*> SelectedPeers() const;

    void SortByColumn(int column);
    void SortRows();
    const SortKeys& SortOrder() const { return sortKeys_; }
    int CompareRows(const PeerListItem& a, const PeerListItem& b) const;

    // Address texts compared number by number ("10.0.0.9" before "10.0.0.10").
    static int CompareAddresses(const QString& a, const QString& b);

  private:
    int CompareColumn(int column, const PeerListItem& a, const PeerListItem& b) const;

    SortKeys sortKeys_{};
};

}  // namespace zelvora
