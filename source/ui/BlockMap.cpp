#include "ui/BlockMap.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>

#include "core/SettingKeys.h"
#include "core/Settings.h"

namespace zelvora {

namespace {

QColor ColourOf(uint32_t reference) {
    return QColor(static_cast<int>(reference & 0xFFU), static_cast<int>((reference >> 8) & 0xFFU),
                  static_cast<int>((reference >> 16) & 0xFFU));
}

// Out-of-range and NaN fractions come from callers' arithmetic; they must not paint outside
// the cell or feed an out-of-range value to an integer conversion.
int ClampToChannel(double value) {
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return static_cast<int>(value);
}

QColor BlendOf(uint32_t from, uint32_t to, float fraction) {
    const auto mix = [fraction](uint32_t a, uint32_t b, int shift) {
        const double start = static_cast<double>((a >> shift) & 0xFFU);
        const double end = static_cast<double>((b >> shift) & 0xFFU);
        return ClampToChannel((1.0 - fraction) * start + fraction * end);
    };
    return QColor(mix(from, to, 0), mix(from, to, 8), mix(from, to, 16));
}

int BarHeight(int innerHeight, float fraction) {
    const double height = innerHeight * static_cast<double>(fraction);
    if (!(height > 0.0))
        return 0;
    if (height >= innerHeight)
        return innerHeight;
    return static_cast<int>(height);
}

// Fits the off-screen image to the view, in device pixels, with the view's font resolution so
// label text is as large as it would be on the screen.
void FitBuffer(QImage& buffer, const QWidget& view) {
    const qreal ratio = view.devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::ceil(view.width() * ratio)),
                       static_cast<int>(std::ceil(view.height() * ratio)));
    if (buffer.size() == pixels && buffer.devicePixelRatio() == ratio)
        return;
    buffer = QImage(pixels, QImage::Format_RGB32);
    buffer.setDevicePixelRatio(ratio);
    buffer.setDotsPerMeterX(static_cast<int>(std::lround(view.logicalDpiX() / 0.0254)));
    buffer.setDotsPerMeterY(static_cast<int>(std::lround(view.logicalDpiY() / 0.0254)));
}

}  // namespace

// Everything one paint needs to place cells, in pixels of the view.
struct BlockMap::Layout {
    int scale = 1;
    int cellWidth = 8;
    int cellHeight = 12;
    int pitchX = 7;  // neighbouring cells share one frame column
    int rowPitch = 13;
    int labelGap = 12;
    int lineAdvance = 14;
    int fontPoints = 8;
    int textAscent = 0;
    int width = 0;
    int height = 0;
    int64_t scroll = 0;
    uint32_t cellsPerRow = 1;

    static Layout For(int scale, int width, int height, int64_t scroll) {
        Layout layout;
        layout.scale = scale;
        layout.cellWidth = 8 * scale;
        layout.cellHeight = 12 * scale;
        layout.pitchX = 8 * scale - 1;
        layout.rowPitch = 13 * scale;
        layout.labelGap = 12 * scale;
        layout.lineAdvance = scale == 2 ? 20 : 14;
        layout.fontPoints = scale == 2 ? 10 : 8;
        layout.width = width;
        layout.height = height;
        layout.scroll = scroll;
        // A row ends after the first cell whose successor would cross the right edge; the
        // first cell of a row is always placed.
        const int room = width - 1 - layout.cellWidth;
        layout.cellsPerRow = room < 0 ? 1U : static_cast<uint32_t>(room / layout.pitchX) + 1U;
        return layout;
    }
    bool RowVisible(int64_t top) const { return top > -cellHeight && top < height; }
};

namespace {

void DrawCell(QPainter& painter, int scale, int x, int top, const BlockMap::Block& cell) {
    painter.fillRect(x, top, 8 * scale, 12 * scale, Qt::black);
    const QRect inner(x + scale, top + scale, 6 * scale, 10 * scale);
    switch (cell.mode) {
        case BlockMap::kSolid:
            painter.fillRect(inner, ColourOf(cell.colour0));
            break;
        case BlockMap::kBlend:
            painter.fillRect(inner, BlendOf(cell.colour0, cell.colour1, cell.fraction));
            break;
        case BlockMap::kBar: {
            painter.fillRect(inner, ColourOf(cell.colour0));
            const int bar = BarHeight(inner.height(), cell.fraction);
            painter.fillRect(inner.x(), top + 11 * scale - bar, inner.width(), bar,
                             ColourOf(cell.colour1));
            break;
        }
        default:
            break;  // an unknown mode leaves the cell black
    }
}

}  // namespace

BlockMap::BlockMap(QWidget* parent) : QAbstractScrollArea(parent), cells_(TrackTag("BLOCK"), 0) {
    setObjectName(QStringLiteral("BlockMap"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::ArrowCursor);

    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, 1);
    bar->setValue(0);
    bar->setSingleStep(kLineStep);
    bar->setPageStep(kPageStep);
    // Every scroll request counts as a change, also one that hits the end of the range.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { MarkChanged(); });

    connect(&repaintTimer_, &QTimer::timeout, this, [this] { RepaintIfChanged(); });
    repaintTimer_.start(kRepaintIntervalMs);
}

BlockMap::~BlockMap() = default;

void BlockMap::SetBlockCount(uint32_t count) {
    TrackedArray<Block> fresh(TrackTag("BLOCK"), count);
    const Block blank{Rgb(255, 255, 255), Rgb(255, 255, 255), 0.0F, kSolid};
    std::fill(fresh.begin(), fresh.end(), blank);
    std::lock_guard lock(cellsLock_);
    std::swap(cells_, fresh);
}

void BlockMap::AddLabel(uint32_t index, const QString& text) {
    labels_.push_back({index, text});
}

template <class Change>
void BlockMap::ChangeCell(uint32_t index, Change change) {
    {
        std::lock_guard lock(cellsLock_);
        if (index >= cells_.size())
            return;
        change(cells_[index]);
    }
    MarkChanged();
}

void BlockMap::SetBlockColors(uint32_t index, uint32_t colour0, uint32_t colour1) {
    ChangeCell(index, [&](Block& cell) {
        cell.colour0 = colour0;
        cell.colour1 = colour1;
    });
}

void BlockMap::SetBlockFraction(uint32_t index, float fraction) {
    ChangeCell(index, [&](Block& cell) { cell.fraction = fraction; });
}

void BlockMap::SetBlockMode(uint32_t index, int32_t mode) {
    ChangeCell(index, [&](Block& cell) { cell.mode = mode; });
}

uint32_t BlockMap::BlockCount() const {
    std::lock_guard lock(cellsLock_);
    return static_cast<uint32_t>(cells_.size());
}

BlockMap::Block BlockMap::CellAt(uint32_t index) const {
    std::lock_guard lock(cellsLock_);
    return index < cells_.size() ? cells_[index] : Block{};
}

void BlockMap::MarkChanged() {
    changed_.store(true, std::memory_order_relaxed);
}

// The flag stays set: once anything changed, the map keeps refreshing while it exists, so a
// change made by another thread during a paint is never lost.
void BlockMap::RepaintIfChanged() {
    if (HasChanges())
        viewport()->update();
}

void BlockMap::paintEvent(QPaintEvent* /*event*/) {
    QWidget* view = viewport();
    if (view->width() <= 0 || view->height() <= 0)
        return;
    FitBuffer(buffer_, *view);

    const int scale = GetBool(setting::kDoubleBlockMap) ? 2 : 1;
    Layout layout = Layout::For(scale, view->width(), view->height(), verticalScrollBar()->value());

    QPainter painter(&buffer_);
    painter.fillRect(QRect(0, 0, layout.width, layout.height), Qt::white);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(layout.fontPoints);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.setBackgroundMode(Qt::TransparentMode);
    layout.textAscent = QFontMetrics(font, &buffer_).ascent();
    const int64_t contentHeight = DrawContents(painter, layout);
    painter.end();

    QPainter(view).drawImage(0, 0, buffer_);
    UpdateScrollRange(contentHeight, layout.height);
}

// Walks every cell to find where the rows and labels fall, but draws only what meets the view.
// Rows wholly outside the view are passed over in one step.
int64_t BlockMap::DrawContents(QPainter& painter, const Layout& layout) {
    const uint32_t count = BlockCount();
    int64_t y = 1;
    int x = 1;
    std::size_t nextLabel = 0;
    uint32_t cell = 0;
    while (cell < count) {
        for (bool first = true; nextLabel < labels_.size() && labels_[nextLabel].index <= cell;
             first = false, ++nextLabel) {
            if (first && cell != 0)
                y += layout.labelGap;
            const int64_t textTop = y - layout.scroll + 1;
            if (textTop > -layout.lineAdvance && textTop < layout.height) {
                painter.drawText(1, static_cast<int>(textTop) + layout.textAscent,
                                 labels_[nextLabel].text);
            }
            y += layout.lineAdvance;
            x = 1;
        }
        const int64_t top = y - layout.scroll;
        if (x == 1 && !layout.RowVisible(top)) {
            const uint32_t labelAt = nextLabel < labels_.size() ? labels_[nextLabel].index : count;
            const uint32_t run =
                std::min({layout.cellsPerRow, count - cell, std::max(labelAt, cell + 1) - cell});
            cell += run;
            if (run == layout.cellsPerRow) {
                y += layout.rowPitch;
            } else {
                x = 1 + static_cast<int>(run) * layout.pitchX;
            }
            continue;
        }
        if (layout.RowVisible(top)) {
            DrawCell(painter, layout.scale, x, static_cast<int>(top), CellAt(cell));
        }
        x += layout.pitchX;
        if (x + layout.cellWidth > layout.width) {
            y += layout.rowPitch;
            x = 1;
        }
        ++cell;
    }
    return y + layout.rowPitch;
}

void BlockMap::UpdateScrollRange(int64_t contentHeight, int viewHeight) {
    QScrollBar* bar = verticalScrollBar();
    if (contentHeight <= viewHeight) {
        bar->setRange(0, 1000);
        bar->setValue(0);
        bar->setEnabled(false);
        return;
    }
    bar->setEnabled(true);
    bar->setRange(0, static_cast<int>(std::min<int64_t>(contentHeight - viewHeight, INT_MAX)));
}

void BlockMap::scrollContentsBy(int /*dx*/, int /*dy*/) {
    MarkChanged();
    viewport()->update();
}

// One wheel message moves one page step whatever its distance.
void BlockMap::wheelEvent(QWheelEvent* event) {
    const int distance = event->angleDelta().y();
    if (distance == 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(distance < 0 ? bar->value() + kPageStep : bar->value() - kPageStep);
    MarkChanged();
    viewport()->update();
    event->accept();
}

// Clicking gives the map the keyboard focus so that the wheel and keys reach it.
void BlockMap::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        setFocus(Qt::MouseFocusReason);
    QAbstractScrollArea::mouseReleaseEvent(event);
}

}  // namespace zelvora
