/*
 * Turns a QTreeWidget into a flat, multi-select report list whose column count, headings and
 * widths all come from one span of ReportColumn.
 */
#include "ui/ReportListSetup.h"

#include <QHeaderView>

namespace zelvora {

namespace {
constexpr int kNarrowestColumn = 10;
}

void SetUpReportList(QTreeWidget& list, std::span<const ReportColumn> columns) {
    // Sorting is the owner's (multi-key); Qt's own would also make the headers unclickable.
    list.setSortingEnabled(false);
    // Setting the count first creates the header sections that the labels and widths below are
    // applied to.
    list.setColumnCount(static_cast<int>(columns.size()));
    QStringList headings;
    for (const ReportColumn& column : columns)
        headings << QString::fromUtf8(column.heading);
    list.setHeaderLabels(headings);
    QHeaderView& header = *list.header();
    // Without stretching, every column keeps exactly the pixel width it was given.
    header.setStretchLastSection(false);
    // Users can still drag a column narrower, but never below 10 pixels.
    header.setMinimumSectionSize(kNarrowestColumn);
    header.setSectionsClickable(true);
    header.setSortIndicatorShown(false);
    header.setSectionsMovable(false);
    header.setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        header.resizeSection(i, columns[static_cast<std::size_t>(i)].width);

    list.setRootIsDecorated(false);
    list.setItemsExpandable(false);
    list.setUniformRowHeights(true);
    list.setAllColumnsShowFocus(true);
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The list only emits customContextMenuRequested; the owner builds and shows the menu.
    list.setContextMenuPolicy(Qt::CustomContextMenu);
}

}  // namespace zelvora
