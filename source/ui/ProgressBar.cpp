#include "ui/ProgressBar.h"

#include <QColor>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "ui/Artwork.h"

namespace zelvora {

namespace {

const QColor kFrameColour(192, 192, 192);

void FitBuffer(QImage& buffer, const QWidget& widget) {
    const qreal ratio = widget.devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::ceil(widget.width() * ratio)),
                       static_cast<int>(std::ceil(widget.height() * ratio)));
    if (buffer.size() == pixels && buffer.devicePixelRatio() == ratio)
        return;
    buffer = QImage(pixels, QImage::Format_RGB32);
    buffer.setDevicePixelRatio(ratio);
}

}  // namespace

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent), tile_(Artwork::kTileInitial) {
    setObjectName(QStringLiteral("ProgressBar"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&animationTimer_, &QTimer::timeout, this, [this] { AdvanceAnimation(); });
}

ProgressBar::~ProgressBar() = default;

int ProgressBar::TileWidthFor(int innerHeight) {
    return innerHeight * Artwork::kTileWidth / Artwork::kTileHeight;
}

// A position past the range (the two are set one after the other, possibly from another
// thread) is shown as full rather than painted over the frame.
int ProgressBar::FillWidthFor(uint64_t position, uint64_t range, int innerWidth) {
    if (range == 0 || innerWidth <= 0)
        return 0;
    const double share = static_cast<double>(position) / static_cast<double>(range);
    return static_cast<int>(std::min(share, 1.0) * innerWidth);
}

void ProgressBar::SetRange(uint64_t range) {
    range_.store(range);
    ShowStaticFill();
}

void ProgressBar::SetPosition(uint64_t position) {
    position_.store(position);
    ShowStaticFill();
}

void ProgressBar::SetTile(int tileId) {
    tile_.store(tileId);
}

void ProgressBar::StartAnimation() {
    phase_ = 0;
    animationTimer_.start(kAnimationIntervalMs);
}

// Timers and repaints belong to the bar's own thread; a call from a worker hands the work over
// as one queued call however many values arrive before it runs.
void ProgressBar::ShowStaticFill() {
    if (QThread::currentThread() == thread()) {
        StopAnimation();
        update();
        return;
    }
    if (repaintQueued_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            repaintQueued_.store(false);
            StopAnimation();
            update();
        },
        Qt::QueuedConnection);
}

void ProgressBar::StopAnimation() {
    animationTimer_.stop();
    phase_ = -1;
}

void ProgressBar::AdvanceAnimation() {
    phase_ = (phase_ + 1) % kAnimationPhases;
    update();
}

const QImage& ProgressBar::TileScaledTo(int tileId, int width, int height) {
    if (scaledTileId_ != tileId || scaledTile_.width() != width || scaledTile_.height() != height) {
        const QImage tile = Artwork::ProgressTile(tileId);
        scaledTile_ = tile.isNull() ? QImage()
                                    : tile.scaled(width, height, Qt::IgnoreAspectRatio,
                                                  Qt::FastTransformation);
        scaledTileId_ = tileId;
    }
    return scaledTile_;
}

// Tiles side by side from firstX, cut at the right end instead of squeezed.
void ProgressBar::DrawTiles(QPainter& painter, int firstX, int right, int innerHeight,
                            const QImage& tile) {
    if (right <= 0)
        return;
    painter.save();
    painter.setClipRect(1, 1, right, innerHeight);
    for (int x = firstX; x < right; x += tile.width())
        painter.drawImage(x + 1, 1, tile);
    painter.restore();
}

void ProgressBar::paintEvent(QPaintEvent* /*event*/) {
    if (width() <= 0 || height() <= 0)
        return;
    FitBuffer(buffer_, *this);
    const int innerWidth = width() - 2;
    const int innerHeight = height() - 2;

    QPainter painter(&buffer_);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(kFrameColour);
    painter.drawRect(0, 0, width() - 1, height() - 1);

    const int tileWidth = TileWidthFor(innerHeight);
    if (tileWidth > 0) {
        const QImage& tile = TileScaledTo(tile_.load(), tileWidth, innerHeight);
        if (!tile.isNull()) {
            if (phase_ < 0) {
                DrawTiles(painter, 0, FillWidthFor(Position(), Range(), innerWidth), innerHeight,
                          tile);
            } else {
                // A tenth of a tile per step: the stripes move one tile a second.
                DrawTiles(painter, -(phase_ * tileWidth / kAnimationPhases), innerWidth,
                          innerHeight, tile);
            }
        }
    }
    painter.end();
    QPainter(this).drawImage(0, 0, buffer_);
}

}  // namespace zelvora
