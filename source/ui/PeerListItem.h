#pragma once

#include <QTreeWidgetItem>
#include <cstdint>

#include "engine/TorrentView.h"

namespace zelvora {

class Client;

// One row of a status window's peer list: the connection it shows and the numbers its rate and
// total columns sort by.
class PeerListItem : public QTreeWidgetItem {
  public:
    explicit PeerListItem(const Client* client);

    const Client* Connection() const { return client_; }
    // Writes the twelve texts and keeps the numbers.
    void Assign(const PeerRow& row);
    const PeerRow& Numbers() const { return numbers_; }

    bool operator<(const QTreeWidgetItem& other) const override;

  private:
    const Client* client_;
    PeerRow numbers_;  // texts left empty: the cells hold them
};

}  // namespace zelvora
