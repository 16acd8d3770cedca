#pragma once

#include <QTreeWidget>
#include <span>

namespace zelvora {

// Heading and pixel width of one column of a report-style list.
struct ReportColumn {
    const char* heading;
    int width;
};

// Makes `list` a flat report list with the given columns: fixed widths, clickable headers whose
// clicks the owner sorts by (Qt's own sorting stays off), rows selected whole, several at once.
void SetUpReportList(QTreeWidget& list, std::span<const ReportColumn> columns);

}  // namespace zelvora
