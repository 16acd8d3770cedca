/*
 * A report list of TorrentListItem rows with a multi-key sort. sortKeys_ holds every column index
 * once, most significant first; a header click moves that column to the front and re-sorts, and
 * the items order themselves through CompareRows, which walks sortKeys_ until some column tells
 * two rows apart. Double clicks and context-menu requests are re-emitted as the list's own
 * signals.
 */
#include "ui/TorrentList.h"

#include <QHeaderView>
#include <charconv>
#include <numeric>
#include <string>

#include "engine/TorrentView.h"
#include "ui/Artwork.h"
#include "ui/ReportListSetup.h"

namespace zelvora {

namespace {

constexpr auto kColumns = std::to_array<ReportColumn>({
    {"Archivo", 150},
    {"Progreso", 150},
    {"Estado", 150},
    {"Bajada", 75},
    {"Subida", 75},
    {"Semillas", 25},
    {"Chupones", 25},
    {"Media disponible por usuario", 75},
    {"Finalizado en", 200},
    {"Bajados", 150},
    {"Subidos", 150},
});
// One heading per column the torrent writes.
static_assert(kColumns.size() == TorrentList::kColumnCount);

// Larger values first; the values are compared as unsigned numbers.
template <class Unsigned>
int CompareDescending(Unsigned a, Unsigned b) {
    // Returns -1 when a should come first, so larger values go to the top; 0 lets the next sort
    // key decide.
    if (a == b)
        return 0;
    return a > b ? -1 : 1;
}

int CompareDescending(double a, double b) {
    if (a == b)
        return 0;
    return a > b ? -1 : 1;
}

int CompareText(const QString& a, const QString& b) {
    // Case-insensitive ascending order, used by every column without a numeric rule.
    return QString::compare(a, b, Qt::CaseInsensitive);
}

}  // namespace

TorrentList::TorrentList(QWidget* parent) : QTreeWidget(parent) {
    SetUpReportList(*this, kColumns);
    setIconSize(QSize(Artwork::kRowIconSize, Artwork::kRowIconSize));
    setFrameShadow(QFrame::Sunken);

    // The keys start as 0, 1, 2 up to 10, so ties fall through the columns left to right.
    std::iota(sortKeys_.begin(), sortKeys_.end(), 0);

    connect(header(), &QHeaderView::sectionClicked, this, &TorrentList::SortByColumn);
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this] { emit DetailsRequested(); });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        // The position arrives in viewport coordinates and is passed on as a global screen
        // position, ready for placing a popup menu.
        emit ContextMenuRequested(viewport()->mapToGlobal(position));
    });
}

TorrentListItem* TorrentList::AddRow(TorrentWindow* owner) {
    auto* row = new TorrentListItem(owner);  // owned by the list from here on
    addTopLevelItem(row);
    return row;
}

std::vector<TorrentListItem*> TorrentList::Rows() const {
    std::vector<TorrentListItem*> rows;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        // The cast relies on every top-level item having been added through AddRow.
        rows.push_back(static_cast<TorrentListItem*>(topLevelItem(i)));
    }
    return rows;
}

std::vector<TorrentListItem*> TorrentList::SelectedRows() const {
    std::vector<TorrentListItem*> rows;
    for (TorrentListItem* row : Rows()) {
        if (row->isSelected())
            rows.push_back(row);
    }
    return rows;
}

void TorrentList::SortByColumn(int column) {
    auto found = std::find(sortKeys_.begin(), sortKeys_.end(), column);
    // A column not among the keys is ignored and nothing is re-sorted.
    if (found == sortKeys_.end())
        return;
    // Rotating keeps the other keys in order: with keys 0, 1, 2, 3, clicking 2 gives 2, 0, 1, 3,
    // and then clicking 3 gives 3, 2, 0, 1.
    std::rotate(sortKeys_.begin(), found, found + 1);
    SortRows();
}

void TorrentList::SortRows() {
    // The items compare themselves through CompareRows; the column argument is not used.
    sortItems(0, Qt::AscendingOrder);
}

int TorrentList::CompareRows(const TorrentListItem& a, const TorrentListItem& b) const {
    for (int column : sortKeys_) {
        const int result = CompareColumn(column, a, b);
        if (result != 0)
            return result;
    }
    // Rows equal in every column compare equal, so their relative order is left to the sort.
    return 0;
}

int TorrentList::CompareColumn(int column, const TorrentListItem& a,
                               const TorrentListItem& b) const {
    const TorrentListItem::SortValues& x = a.Values();
    const TorrentListItem::SortValues& y = b.Values();
    switch (column) {
        case kColumnDownRate:
            return CompareDescending(static_cast<uint32_t>(x.averageDownloadRate),
                                     static_cast<uint32_t>(y.averageDownloadRate));
        case kColumnUpRate:
            return CompareDescending(static_cast<uint32_t>(x.averageUploadRate),
                                     static_cast<uint32_t>(y.averageUploadRate));
        case kColumnSeeds:
        case kColumnPeers:
        case kColumnAvailability:
            // These cells hold no stored value, so they are compared by the number their text
            // starts with.
            return CompareDescending(LeadingNumber(a.text(column)), LeadingNumber(b.text(column)));
        case kColumnDownloaded:
            return CompareDescending(x.downloaded, y.downloaded);
        case kColumnUploaded:
            return CompareDescending(x.uploaded, y.uploaded);
        default:
            return CompareText(a.text(column), b.text(column));
    }
}

double TorrentList::LeadingNumber(const QString& text) {
    // Trimmed so leading spaces don't stop the parse; from_chars reads no plus sign, so one is
    // skipped by hand. Text such as "12.5 (3)" gives 12.5, while empty or non-numeric text gives
    // 0.
    const std::string bytes = text.trimmed().toStdString();
    const char* first = bytes.c_str();
    const char* last = first + bytes.size();
    if (first != last && *first == '+')
        ++first;
    double value = 0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    return result.ec == std::errc() ? value : 0.0;
}

}  // namespace zelvora
