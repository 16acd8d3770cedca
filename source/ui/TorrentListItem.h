#pragma once

#include <QTreeWidgetItem>
#include <cstdint>

namespace zelvora {

class TorrentWindow;

// One row of the torrent list. Besides its texts it keeps the numbers the value columns sort
// by, copied from the torrent before every sort, so that ordering never reads a torrent that
// is still loading or already going.
class TorrentListItem : public QTreeWidgetItem {
  public:
    struct SortValues {
        int32_t averageDownloadRate = 0;
        int32_t averageUploadRate = 0;
        uint64_t downloaded = 0;
        uint64_t uploaded = 0;
    };

    explicit TorrentListItem(TorrentWindow* owner);

    TorrentWindow* Owner() const { return owner_; }
    const SortValues& Values() const { return values_; }
    void SetValues(const SortValues& sortValues) { values_ = sortValues; }

    // The list sorts with its own multi-key comparison, whatever column Qt passes.
    bool operator<(const QTreeWidgetItem& other) const override;

  private:
    TorrentWindow* owner_;
    SortValues values_;
};

}  // namespace zelvora
