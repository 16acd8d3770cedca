/*
 * A peer row keeps its connection pointer, writes a PeerRow's texts into its cells, stores only
 * the row's four numbers, and sorts through its list's CompareRows.
 */
#include "ui/PeerListItem.h"

#include "ui/PeerList.h"

namespace zelvora {

PeerListItem::PeerListItem(const Client* client) : client_(client) {}

void PeerListItem::Assign(const PeerRow& row) {
    for (int column = 0; column < PeerList::kColumnCount; ++column) {
        const QString text = QString::fromStdString(row.texts[static_cast<std::size_t>(column)]);
        if (this->text(column) != text)
            setText(column, text);
    }
    numbers_.downloadRate = row.downloadRate;
    numbers_.uploadRate = row.uploadRate;
    numbers_.downloaded = row.downloaded;
    numbers_.uploaded = row.uploaded;
}

bool PeerListItem::operator<(const QTreeWidgetItem& other) const {
    const auto* list = dynamic_cast<const PeerList*>(treeWidget());
    const auto* row = dynamic_cast<const PeerListItem*>(&other);
    // Outside a PeerList, or against a row of another type, the default text comparison applies.
    if (list == nullptr || row == nullptr)
        return QTreeWidgetItem::operator<(other);
    return list->CompareRows(*this, *row) < 0;
}

}  // namespace zelvora
