/*
 * Routes Qt's row ordering to the owning TorrentList's multi-key CompareRows. If either item is
 * outside such a list or is not a TorrentListItem, Qt's default comparison is used.
 */
#include "ui/TorrentListItem.h"

#include "ui/TorrentList.h"

namespace zelvora {

TorrentListItem::TorrentListItem(TorrentWindow* owner) : owner_(owner) {}

bool TorrentListItem::operator<(const QTreeWidgetItem& other) const {
    const auto* list = dynamic_cast<const TorrentList*>(treeWidget());
    const auto* row = dynamic_cast<const TorrentListItem*>(&other);
    if (list == nullptr || row == nullptr)
        return QTreeWidgetItem::operator<(other);
    return list->CompareRows(*this, *row) < 0;
}

}  // namespace zelvora
