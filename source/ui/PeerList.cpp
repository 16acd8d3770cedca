/*
 * Shows peer connections as rows of a tree widget and sorts them by a list of keys. sortKeys_
 * starts as columns 0 to 11; a header click moves that column to the front and re-sorts, and each
 * PeerListItem's operator< asks CompareRows, which tries the keys in order until one column
 * differs. Rate and total columns sort largest first from the item's numbers, the address column
 * numerically, the rest as case-insensitive text.
 */
#include "ui/PeerList.h"

#include <arpa/inet.h>

#include <QHeaderView>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>

#include "ui/ReportListSetup.h"
#include "ui/TorrentList.h"

namespace zelvora {

namespace {

constexpr auto kColumns = std::to_array<ReportColumn>({
    {"Ip", 150},
    {"Estado", 100},
    {"Deteniendo", 30},
    {"Interesado", 30},
    {"Bajando", 75},
    {"Subiendo", 75},
    {"Detenido", 30},
    {"Interesado In", 30},
    {"%", 60},
    {"Bajados", 150},
    {"Subidos", 150},
    {"Cliente", 150},
});
// One heading per text of a peer row.
static_assert(kColumns.size() == PeerList::kColumnCount);

template <class Number>
int CompareDescending(Number a, Number b) {
    if (a == b)
        return 0;
    // Larger values sort first: CompareDescending(5, 3) gives -1.
    return a > b ? -1 : 1;
}

// The digits a text starts with; a part without digits counts as 0.
uint32_t LeadingDigits(const QString& text) {
    uint32_t value = 0;
    for (QChar character : text) {
        if (character < u'0' || character > u'9')
            break;
        // Stops at the first non-digit, so "9:6881" gives 9.
        value = value * 10 + static_cast<uint32_t>(character.unicode() - u'0');
    }
    return value;
}

// Up to four numbers separated by "." (the cell may end in ":port"); missing parts count as 0.
std::array<uint32_t, 4> AddressParts(const QString& address) {
    std::array<uint32_t, 4> parts{};
    const QStringList pieces = address.trimmed().split(u'.');
    for (int i = 0; i < 4 && i < pieces.size(); ++i) {
        parts[static_cast<std::size_t>(i)] = LeadingDigits(pieces[i]);
    }
    return parts;
}

using Ipv6Octets = std::array<uint8_t, 16>;

// The address of an IPv6 cell ("[2001:db8::1]:6881"); nothing for an IPv4 cell. A bracketed
// cell that does not parse still counts as IPv6, with the address ::.
std::optional<Ipv6Octets> Ipv6Parts(const QString& cell) {
    const QString text = cell.trimmed();
    if (!text.startsWith(u'['))
        return std::nullopt;
    Ipv6Octets octets{};
    const qsizetype end = text.indexOf(u']');
    // The port after "]" is cut off so inet_pton sees only the address; without a closing bracket
    // everything after "[" is taken.
    const std::string address = text.mid(1, end < 0 ? -1 : end - 1).toStdString();
    if (::inet_pton(AF_INET6, address.c_str(), octets.data()) != 1)
        octets.fill(0);
    return octets;
}

}  // namespace

PeerList::PeerList(QWidget* parent) : QTreeWidget(parent) {
    SetUpReportList(*this, kColumns);

    // Columns 0 to 11 in order: before any click the address decides first, then the state, and so
    // on.
    std::iota(sortKeys_.begin(), sortKeys_.end(), 0);
    connect(header(), &QHeaderView::sectionClicked, this, &PeerList::SortByColumn);
}

void PeerList::AddPeer(const Client* client, const QString& address) {
    // The list owns the row once it is added; RemovePeer deletes it.
    auto* row = new PeerListItem(client);  // owned by the list
    row->setText(kIp, address);
    addTopLevelItem(row);
}

void PeerList::RemovePeer(const Client* client) {
    delete FindPeer(client);  // a QTreeWidgetItem leaves its list when deleted
}

void PeerList::UpdatePeer(const Client* client, const PeerRow& row) {
    if (PeerListItem* item = FindPeer(client))
        item->Assign(row);
}

PeerListItem* PeerList::FindPeer(const Client* client) const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* row = static_cast<PeerListItem*>(topLevelItem(i));
        // A linear search by connection pointer; the first match is returned.
        if (row->Connection() == client)
            return row;
    }
    return nullptr;
}

std::vector<const Client*> PeerList::SelectedPeers() const {
    std::vector<const Client*> peers;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* row = static_cast<PeerListItem*>(topLevelItem(i));
        if (row->isSelected())
            peers.push_back(row->Connection());
    }
    return peers;
}

void PeerList::SortByColumn(int column) {
    auto found = std::find(sortKeys_.begin(), sortKeys_.end(), column);
    if (found == sortKeys_.end())
        return;
    // The clicked column moves to the front and the others keep their order: clicking 5 turns 0,
    // 1, 2, 3, 4, 5, 6 into 5, 0, 1, 2, 3, 4, 6.
    std::rotate(sortKeys_.begin(), found, found + 1);
    SortRows();
}

void PeerList::SortRows() {
    // The column passed is not used by the comparison: each row's operator< goes through
    // CompareRows.
    sortItems(0, Qt::AscendingOrder);
}

int PeerList::CompareRows(const PeerListItem& a, const PeerListItem& b) const {
    for (int column : sortKeys_) {
        const int result = CompareColumn(column, a, b);
        if (result != 0)
            return result;
    }
    return 0;
}

int PeerList::CompareColumn(int column, const PeerListItem& a, const PeerListItem& b) const {
    const PeerRow& x = a.Numbers();
    const PeerRow& y = b.Numbers();
    switch (column) {
        case kIp:
            return CompareAddresses(a.text(kIp), b.text(kIp));
        case kDownloading:
            return CompareDescending(x.downloadRate, y.downloadRate);
        case kUploading:
            return CompareDescending(x.uploadRate, y.uploadRate);
        case kPercent:
            // The percent cell is compared by the number its text starts with, largest first.
            return CompareDescending(TorrentList::LeadingNumber(a.text(kPercent)),
                                     TorrentList::LeadingNumber(b.text(kPercent)));
        case kDownloaded:
            return CompareDescending(x.downloaded, y.downloaded);
        case kUploaded:
            return CompareDescending(x.uploaded, y.uploaded);
        default:
            // All other columns sort by text, A before Z, ignoring case.
            return QString::compare(a.text(column), b.text(column), Qt::CaseInsensitive);
    }
}

int PeerList::CompareAddresses(const QString& a, const QString& b) {
    const std::optional<Ipv6Octets> a6 = Ipv6Parts(a);
    const std::optional<Ipv6Octets> b6 = Ipv6Parts(b);
    if (a6 || b6) {
        if (!a6 || !b6)
            return a6 ? 1 : -1;  // IPv4 peers first
        // Network byte order makes a byte-wise comparison a numeric one: 2001:db8::2 comes before
        // 2001:db8::10.
        const int order = std::memcmp(a6->data(), b6->data(), a6->size());
        return order == 0 ? 0 : (order < 0 ? -1 : 1);
    }
    const auto x = AddressParts(a);
    const auto y = AddressParts(b);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace zelvora
