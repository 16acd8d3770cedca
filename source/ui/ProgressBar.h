#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>

class QPainter;

namespace zelvora {

// A torrent's progress in its row of the torrent list: a light grey frame filled from the left
// with a striped tile whose colour tells the torrent's condition, or, while animating, the
// stripes running to the left over the whole width.
//
// SetRange, SetPosition and SetTile may be called from any thread; StartAnimation only from the
// thread that owns the bar.
class ProgressBar : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kAnimationIntervalMs = 100;
    static constexpr int kAnimationPhases = 10;

    explicit ProgressBar(QWidget* parent = nullptr);
    ~ProgressBar() override;

    // Each stops the animation and repaints with the static fill.
    void SetRange(uint64_t range);
    void SetPosition(uint64_t position);
    // Shows at the next repaint.
    void SetTile(int tileId);
    void StartAnimation();

    uint64_t Range() const { return range_.load(); }
    uint64_t Position() const { return position_.load(); }
    int Tile() const { return tile_.load(); }
    int Phase() const { return phase_; }  // -1 while the static fill shows

    // The tile stretched to the inner height with its proportions kept.
    static int TileWidthFor(int innerHeight);
    // Pixels of the inner width that the static fill covers.
    static int FillWidthFor(uint64_t position, uint64_t range, int innerWidth);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void ShowStaticFill();
    void StopAnimation();
    void AdvanceAnimation();
    const QImage& TileScaledTo(int tileId, int width, int height);
    void DrawTiles(QPainter& painter, int firstX, int right, int innerHeight, const QImage& tile);

    std::atomic<uint64_t> range_{1};
    std::atomic<uint64_t> position_{0};
    std::atomic<int> tile_;
    std::atomic<bool> repaintQueued_{false};
    int phase_ = -1;
    QTimer animationTimer_;
    QImage buffer_;
    QImage scaledTile_;
    int scaledTileId_ = 0;
};

}  // namespace zelvora
