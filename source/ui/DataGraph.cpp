/*
 * Keeps a rolling history of download and upload rate pairs and paints it as two polylines.
 * AddSample shifts the flat pair array one pair left and writes the newest pair at the end.
 * paintEvent draws into an off-screen QImage sized for the device pixel ratio, then copies that
 * image inside the frame. Both series and the grid share one vertical scale, set by the largest
 * sample of either series.
 */
#include "ui/DataGraph.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>

#include "core/Format.h"

namespace zelvora {

namespace {

const QColor kBackground(79, 87, 145);
const QColor kGrid(64, 64, 64);
const QColor kDownloadColour(0, 255, 0);
const QColor kUploadColour(255, 0, 0);
const QColor kTextColour(255, 255, 255);
// The index of the newest sample, 99, which is also the divisor that spreads the samples from x =
// 0 to x = width.
constexpr int kLastSample = DataGraph::kSampleCount - 1;

QPen LinePen(const QColor& colour) {
    QPen pen(colour, 1, Qt::SolidLine);
    pen.setCosmetic(true);
    return pen;
}

// Products of the baseline and a rate reach past 32 bits at high rates, hence 64-bit.
int ScaledY(int baseline, uint64_t value, uint32_t largest) {
    // Maps a rate to a row, with largest on row 0 and zero on the baseline. With baseline 99 and
    // largest 20480, a value of 10240 gives 99 - 99*10240/20480 = 50. Callers only pass a nonzero
    // largest.
    return baseline - static_cast<int>(static_cast<uint64_t>(baseline) * value / largest);
}

void FitBuffer(QImage& buffer, const QWidget& widget, QSize size) {
    const qreal ratio = widget.devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio)));
    // The buffer is rebuilt only when its pixel size or ratio changes, so ordinary repaints reuse
    // it. Sizes round up: 201 logical columns at ratio 1.5 need 302 pixels.
    if (buffer.size() == pixels && buffer.devicePixelRatio() == ratio)
        return;
    buffer = QImage(pixels, QImage::Format_RGB32);
    buffer.setDevicePixelRatio(ratio);
    buffer.setDotsPerMeterX(static_cast<int>(std::lround(widget.logicalDpiX() / 0.0254)));
    buffer.setDotsPerMeterY(static_cast<int>(std::lround(widget.logicalDpiY() / 0.0254)));
}

}  // namespace

DataGraph::DataGraph(QWidget* parent)
    : QFrame(parent), samples_(TrackTag("DWORD"), 2 * kSampleCount) {
    setObjectName(QStringLiteral("DataGraph"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
}

DataGraph::~DataGraph() = default;

void DataGraph::AddSample(uint32_t downloadRate, uint32_t uploadRate) {
    // Moving every entry two places left drops the oldest pair at indices 0 and 1; the newest pair
    // then goes to indices 198 and 199.
    std::copy(samples_.begin() + 2, samples_.end(), samples_.begin());
    samples_[2 * kLastSample + kDownload] = downloadRate;
    samples_[2 * kLastSample + kUpload] = uploadRate;
}

uint32_t DataGraph::Sample(int index, Series series) const {
    return samples_[static_cast<std::size_t>(2 * index + series)];
}

uint32_t DataGraph::LargestSample() const {
    // A single maximum over both series, so download and upload are drawn to the same scale.
    return *std::max_element(samples_.begin(), samples_.end());
}

void DataGraph::paintEvent(QPaintEvent* event) {
    const QRect area = contentsRect();
    if (!area.isEmpty()) {
        FitBuffer(buffer_, *this, area.size());
        const int width = area.width();
        const int height = area.height();
        QPainter painter(&buffer_);
        painter.fillRect(QRect(0, 0, width, height), kBackground);
        const uint32_t largest = LargestSample();
        // When every sample is zero there is no scale, so only the background and the texts are
        // drawn.
        if (largest > 0) {
            const int baseline = height - 1;
            DrawGrid(painter, width, baseline, largest);
            // Upload is drawn first, so the download line lies on top wherever the two meet.
            DrawSeries(painter, kUpload, width, baseline, largest);
            DrawSeries(painter, kDownload, width, baseline, largest);
        }
        DrawTexts(painter, height, largest);
        painter.end();
        QPainter(this).drawImage(area.topLeft(), buffer_);
    }
    QFrame::paintEvent(event);  // the sunken edge around the plot
}

// At high rates many grid levels fall on the same pixel row; each row is drawn once.
void DataGraph::DrawGrid(QPainter& painter, int width, int baseline, uint32_t largest) const {
    painter.setPen(LinePen(kGrid));
    int lastRow = -1;
    // The level runs in 64 bits, so adding the step near the 32-bit top cannot wrap. Only levels
    // strictly below largest get a line: largest 25000 gives lines at 10240 and 20480.
    for (uint64_t level = kGridStep; level < largest; level += kGridStep) {
        const int row = ScaledY(baseline, level, largest);
        if (row != lastRow)
            painter.drawLine(0, row, width, row);
        lastRow = row;
    }
}

// The 100 samples span the whole width, the newest at the right edge.
void DataGraph::DrawSeries(QPainter& painter, Series series, int width, int baseline,
                           uint32_t largest) const {
    std::array<QPoint, kSampleCount> points;
    for (int i = 0; i < kSampleCount; ++i) {
        // With width 200, sample 0 sits at x 0, sample 50 at 10000/99 = 101 and sample 99 at 200.
        const int x = static_cast<int>(static_cast<int64_t>(i) * width / kLastSample);
        points[static_cast<std::size_t>(i)] =
            QPoint(x, ScaledY(baseline, Sample(i, series), largest));
    }
    painter.setPen(LinePen(series == kDownload ? kDownloadColour : kUploadColour));
    painter.drawPolyline(points.data(), kSampleCount);
}

void DataGraph::DrawTexts(QPainter& painter, int height, uint32_t largest) const {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(8);
    painter.setFont(font);
    painter.setBackgroundMode(Qt::TransparentMode);
    // drawText takes a baseline, so each text's top is shifted down by the ascent. The pen is
    // reset on each call because the legend lines leave a coloured cosmetic pen set.
    const int ascent = QFontMetrics(font, painter.device()).ascent();
    const auto drawTextAt = [&](int x, int top, const QString& text) {
        painter.setPen(kTextColour);
        painter.drawText(x, top + ascent, text);
    };
    // The rate formatter reads its argument as an unsigned 32-bit value.
    drawTextAt(0, 0, QString::fromStdString(FormatRate(static_cast<int32_t>(largest))));

    painter.setPen(LinePen(kDownloadColour));
    painter.drawLine(5, height - 15, 35, height - 15);
    drawTextAt(40, height - 20, QStringLiteral("Bajando"));
    painter.setPen(LinePen(kUploadColour));
    painter.drawLine(5, height - 5, 35, height - 5);
    drawTextAt(40, height - 10, QStringLiteral("Subiendo"));
}

}  // namespace zelvora
