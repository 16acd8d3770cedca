#pragma once

#include <QTreeWidget>
#include <array>
#include <vector>

#include "engine/TorrentView.h"
#include "ui/TorrentListItem.h"

namespace zelvora {

class TorrentWindow;

// The main window's list of torrents: eleven columns, one row per torrent, a progress bar
// laid over each row's "Progreso" cell, and a multi-key sort whose most significant key is
// the column clicked last.
class TorrentList : public QTreeWidget {
    Q_OBJECT
  public:
    static constexpr int kColumnCount = kRowColumnCount;
    using SortKeys = std::array<int, kColumnCount>;

    explicit TorrentList(QWidget* parent = nullptr);

    // Appends an empty row for `owner`; the list owns the row.
    TorrentListItem* AddRow(TorrentWindow* owner);
    // Rows in display order, and the selected ones from the top down.
    std::vector<TorrentListItem*> Rows() const;
    std::vector<TorrentListItem*> SelectedRows() const;

    // A header click: the column becomes the first key, the keys before it move back by one.
    void SortByColumn(int column);
    void SortRows();
    const SortKeys& SortOrder() const { return sortKeys_; }

    // Negative when `a` goes first, positive when `b` does, 0 when every key ties.
    int CompareRows(const TorrentListItem& a, const TorrentListItem& b) const;

    // The decimal number a text starts with (after blanks); 0 when it starts with none.
    static double LeadingNumber(const QString& text);

  signals:
    void DetailsRequested();
    void ContextMenuRequested(const QPoint& globalPosition);

  private:
    int CompareColumn(int column, const TorrentListItem& a, const TorrentListItem& b) const;

    SortKeys sortKeys_{};
};

}  // namespace zelvora
