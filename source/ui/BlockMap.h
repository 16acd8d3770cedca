#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/Tracked.h"

class QPainter;

namespace zelvora {

// A scrollable map of small framed cells, one per piece, in reading order, with file names
// written between them where a file begins. It knows nothing of torrents: its owner sets every
// cell's colours, fraction and mode. The cell setters may be called from any thread; the map
// repaints itself from a 250 ms timer once something changed.
class BlockMap : public QAbstractScrollArea {
    Q_OBJECT

  public:
    enum Mode : int32_t {
        kSolid = 0,  // colour0 inside the frame
        kBlend = 1,  // colour0 mixed toward colour1 by the fraction
        kBar = 2,    // colour0 with a colour1 bar rising from the bottom by the fraction
    };

    // One cell. Colours are colour references: red in the low byte, then green, then blue.
    struct Block {
        uint32_t colour0 = 0;
        uint32_t colour1 = 0;
        float fraction = 0.0F;
        int32_t mode = kSolid;
    };

    static constexpr uint32_t Rgb(uint8_t red, uint8_t green, uint8_t blue) {
        return static_cast<uint32_t>(red) | (static_cast<uint32_t>(green) << 8) |
               (static_cast<uint32_t>(blue) << 16);
    }

    static constexpr int kRepaintIntervalMs = 250;
    static constexpr int kLineStep = 13;
    static constexpr int kPageStep = 39;

    explicit BlockMap(QWidget* parent = nullptr);
    ~BlockMap() override;

    // User-interface thread only, before the cells are first shown.
    void SetBlockCount(uint32_t count);
    void AddLabel(uint32_t index, const QString& text);

    // Any thread. An index at or past the cell count is ignored.
    void SetBlockColors(uint32_t index, uint32_t colour0, uint32_t colour1);
    void SetBlockFraction(uint32_t index, float fraction);
    void SetBlockMode(uint32_t index, int32_t mode);

    uint32_t BlockCount() const;
    bool HasChanges() const { return changed_.load(std::memory_order_relaxed); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    struct Label {
        uint32_t index = 0;
        QString text;
    };
    struct Layout;

    template <class Change>
    void ChangeCell(uint32_t index, Change change);
    Block CellAt(uint32_t index) const;
    void MarkChanged();
    void RepaintIfChanged();

    int64_t DrawContents(QPainter& painter, const Layout& layout);
    void UpdateScrollRange(int64_t contentHeight, int viewHeight);

    mutable std::mutex cellsLock_;
    TrackedArray<Block> cells_;
    std::atomic<bool> changed_{false};
    std::vector<Label> labels_;
    QTimer repaintTimer_;
    QImage buffer_;
};

}  // namespace zelvora
