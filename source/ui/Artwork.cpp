/*
 * Paints the program's pictures with QPainter on request: the emblem behind the application and
 * tray icons, the 13-pixel round row icons and the 14 by 12 progress bar tiles. Shapes are given
 * in fixed design coordinates and drawn onto fresh images, and row icons and tiles take their
 * colours from static tables keyed by image index or bitmap number. Nothing is cached, so each
 * public call paints anew, and an unknown index or tile number gives a null result.
 */
#include "ui/Artwork.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <array>
#include <cmath>
#include <cstdlib>

namespace zelvora {

namespace {

// Emblem coordinates live in a 256-unit square and are scaled by size / 256. Example: at size 32
// the factor is 0.125, so the ring radius 124 becomes 15.5 pixels.
constexpr double kEmblemDesignSize = 256.0;
const QColor kEmblemRing(146, 146, 146);
const QColor kEmblemRingShade(104, 104, 104);
const QColor kEmblemDisc(244, 242, 230);
const QColor kEmblemSymbol(44, 66, 50);

// Premultiplied ARGB filled with transparency, so every pixel no shape covers stays see-through.
QImage TransparentImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void DrawRotatedEllipse(QPainter& painter, QPointF centre, double rx, double ry, double degrees) {
    // Save and restore keep the translation and rotation from reaching later shapes.
    painter.save();
    painter.translate(centre);
    painter.rotate(degrees);
    painter.drawEllipse(QPointF(0, 0), rx, ry);
    painter.restore();
}

// Head, legs and tail stick out from under the shell.
void DrawTortoiseLimbs(QPainter& painter) {
    painter.drawEllipse(QPointF(128, 64), 15, 19);
    DrawRotatedEllipse(painter, QPointF(84, 96), 17, 11, -35);
    DrawRotatedEllipse(painter, QPointF(172, 96), 17, 11, 35);
    DrawRotatedEllipse(painter, QPointF(86, 178), 17, 11, 35);
    DrawRotatedEllipse(painter, QPointF(170, 178), 17, 11, -35);
    painter.drawPolygon(QPolygonF({QPointF(118, 192), QPointF(138, 192), QPointF(128, 214)}));
}

// The shell: a dark oval with a light hexagonal plate pattern cut into it.
void DrawTortoiseShell(QPainter& painter) {
    const QPointF centre(128, 138);
    painter.drawEllipse(centre, 52, 62);

    // Seams in the disc colour make the plates look cut out of the dark oval.
    QPen seam(kEmblemDisc, 5);
    seam.setJoinStyle(Qt::RoundJoin);
    seam.setCapStyle(Qt::RoundCap);
    painter.setPen(seam);
    painter.setBrush(Qt::NoBrush);
    QPolygonF hexagon;
    QPolygonF rimPoints;
    for (int corner = 0; corner < 6; ++corner) {
        // Corners sit at 30 + 60k degrees, so with y pointing down one vertex points straight down
        // and one straight up.
        const double angle = (60.0 * corner + 30.0) * 3.14159265358979 / 180.0;
        const double cx = std::cos(angle);
        const double cy = std::sin(angle);
        hexagon << centre + QPointF(22 * cx, 26 * cy);
        // Rim points lie just outside the 44 by 53 ring drawn last, so each spoke reaches past it.
        rimPoints << centre + QPointF(46 * cx, 55 * cy);
    }
    painter.drawPolygon(hexagon);
    for (int corner = 0; corner < 6; ++corner)
        painter.drawLine(hexagon[corner], rimPoints[corner]);
    painter.drawEllipse(centre, 44, 53);
}

// Scales each channel and drops alpha. Example: 255 at factor 0.78 becomes 198.
QColor Darker(const QColor& colour, double factor) {
    return QColor(static_cast<int>(colour.red() * factor),
                  static_cast<int>(colour.green() * factor),
                  static_cast<int>(colour.blue() * factor));
}

struct TileDesign {
    int id;
    QColor body;
};

const std::array<TileDesign, 5>& TileDesigns() {
    // Looked up by linear search in ProgressTile; ids missing here give a null tile.
    static const std::array<TileDesign, 5> designs{{
        {Artwork::kTileComplete, QColor(255, 206, 143)},
        {Artwork::kTileInitial, QColor(142, 142, 255)},
        {Artwork::kTileIncoming, QColor(143, 255, 151)},
        {Artwork::kTileProblem, QColor(255, 143, 172)},
        {Artwork::kTileOutgoingOnly, QColor(243, 255, 143)},
    }};
    return designs;
}

// How much white the highlight band puts on a body pixel. The band depends on x + y only, so
// it climbs one pixel per column to the right and continues across tile edges.
double HighlightCoverage(int x, int y) {
    constexpr int kBandCentre = 9;
    // Wraps x + y - 9 into -7..7 for a 14-pixel tile. Example: x 0, y 9 gives 0 and coverage 0.85;
    // x 3, y 8 gives 2 and 0.45; x 0, y 2 gives -7, which wraps to 7 and gets 0. Because x + 14
    // wraps to the same offset, the band lines up across neighbouring tiles.
    int offset = (x + y - kBandCentre) % Artwork::kTileWidth;
    if (offset < 0)
        offset += Artwork::kTileWidth;
    if (offset > Artwork::kTileWidth / 2)
        offset -= Artwork::kTileWidth;
    const int distance = std::abs(offset);
    if (distance <= 1)
        return 0.85;
    if (distance == 2)
        return 0.45;
    return 0.0;
}

QRgb TowardWhite(const QColor& colour, double coverage) {
    const auto mix = [coverage](int channel) {
        // Example: channel 142 at coverage 0.85 becomes 142 + 113 * 0.85, truncated to 238.
        return static_cast<int>(channel + (255 - channel) * coverage);
    };
    return qRgb(mix(colour.red()), mix(colour.green()), mix(colour.blue()));
}

struct RowIconDesign {
    QColor fill;
    QColor outline;
    QColor glyph;
};

const std::array<RowIconDesign, Artwork::kRowIconCount>& RowIconDesigns() {
    // Entries are indexed by RowIcon value, so their order must follow the enum.
    static const std::array<RowIconDesign, Artwork::kRowIconCount> designs{{
        {QColor(236, 236, 236), QColor(128, 128, 128), QColor(96, 96, 96)},   // created
        {QColor(64, 176, 72), QColor(30, 108, 38), QColor(255, 255, 255)},    // incoming
        {QColor(240, 150, 40), QColor(168, 94, 10), QColor(255, 255, 255)},   // complete
        {QColor(214, 52, 64), QColor(138, 20, 30), QColor(255, 255, 255)},    // problem
        {QColor(236, 210, 50), QColor(158, 132, 10), QColor(70, 60, 10)},     // downloading
        {QColor(110, 130, 190), QColor(58, 74, 130), QColor(255, 255, 255)},  // paused
    }};
    return designs;
}

void DrawDownArrow(QPainter& painter) {
    QPainterPath arrow;
    arrow.addPolygon(
        QPolygonF({QPointF(5.4, 2.6), QPointF(7.6, 2.6), QPointF(7.6, 6.2), QPointF(10.0, 6.2),
                   QPointF(6.5, 10.2), QPointF(3.0, 6.2), QPointF(5.4, 6.2), QPointF(5.4, 2.6)}));
    painter.drawPath(arrow);
}

void DrawCheckMark(QPainter& painter, const QColor& colour) {
    QPen pen(colour, 1.7);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(3.6, 6.6), QPointF(5.6, 8.8), QPointF(9.6, 4.2)}));
}

void DrawExclamation(QPainter& painter) {
    painter.drawRect(QRectF(5.7, 2.6, 1.6, 5.0));
    painter.drawRect(QRectF(5.7, 8.8, 1.6, 1.6));
}

void DrawPauseBars(QPainter& painter) {
    painter.drawRect(QRectF(3.9, 3.5, 1.9, 6.0));
    painter.drawRect(QRectF(7.2, 3.5, 1.9, 6.0));
}

void DrawRowGlyph(QPainter& painter, int index, const QColor& glyph) {
    // Glyphs default to fill-only in the glyph colour; the outlined ring and the check mark
    // replace the pen themselves.
    painter.setPen(Qt::NoPen);
    painter.setBrush(glyph);
    switch (index) {
        case Artwork::kRowCreated:
            painter.setPen(QPen(glyph, 1.3));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QPointF(6.5, 6.5), 2.4, 2.4);
            break;
        case Artwork::kRowDownloadingIncoming:
        // Both downloading icons share the arrow and differ only in the colours from the table.
        case Artwork::kRowDownloading:
            DrawDownArrow(painter);
            break;
        case Artwork::kRowComplete:
            DrawCheckMark(painter, glyph);
            break;
        case Artwork::kRowProblem:
            DrawExclamation(painter);
            break;
        case Artwork::kRowPaused:
            DrawPauseBars(painter);
            break;
        default:
            break;
    }
}

QIcon EmblemIcon() {
    QIcon icon;
    // Eight sizes are rendered so QIcon can pick an exact pixmap; every call paints all eight
    // again.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(QPixmap::fromImage(Artwork::Emblem(size)));
    }
    return icon;
}

}  // namespace

QImage Artwork::Emblem(int size) {
    QImage image = TransparentImage(size, size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kEmblemDesignSize, size / kEmblemDesignSize);

    // The gradient centre sits up and left of the middle, so the ring darkens toward the lower
    // right.
    QRadialGradient ringShade(QPointF(100, 90), 150);
    ringShade.setColorAt(0.0, kEmblemRing);
    ringShade.setColorAt(1.0, kEmblemRingShade);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ringShade);
    painter.drawEllipse(QPointF(128, 128), 124, 124);
    painter.setBrush(kEmblemDisc);
    // The disc of radius 106 covers the ring of 124, leaving an 18-unit band.
    painter.drawEllipse(QPointF(128, 128), 106, 106);

    painter.setBrush(kEmblemSymbol);
    DrawTortoiseLimbs(painter);
    // The shell is drawn after the limbs so it hides their inner ends.
    DrawTortoiseShell(painter);
    return image;
}

QIcon Artwork::ApplicationIcon() {
    // The application and tray icons are the same picture.
    return EmblemIcon();
}

QIcon Artwork::TrayIcon() {
    return EmblemIcon();
}

QPixmap Artwork::RowIconPixmap(int index) {
    // Indices outside 0..5 would read past the design table, so they return a null pixmap.
    if (index < 0 || index >= kRowIconCount)
        return {};
    const RowIconDesign& design = RowIconDesigns()[static_cast<std::size_t>(index)];
    QImage image = TransparentImage(kRowIconSize, kRowIconSize);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(design.outline, 1.0));
    painter.setBrush(design.fill);
    // Offsetting by half a pixel puts the 1-pixel outline on pixel centres, and a 12-unit circle
    // plus its pen fits the 13-pixel image.
    painter.drawEllipse(QRectF(0.5, 0.5, 12.0, 12.0));
    DrawRowGlyph(painter, index, design.glyph);
    // The painter is ended before the image is converted, so every stroke is in the pixmap.
    painter.end();
    return QPixmap::fromImage(image);
}

QIcon Artwork::RowIconFor(int index) {
    return QIcon(RowIconPixmap(index));
}

QImage Artwork::ProgressTile(int tileId) {
    for (const TileDesign& design : TileDesigns()) {
        if (design.id != tileId)
            continue;
        // No alpha channel; every pixel is set explicitly below.
        QImage tile(kTileWidth, kTileHeight, QImage::Format_RGB888);
        const QColor edge = Darker(design.body, 0.78);
        for (int y = 0; y < kTileHeight; ++y) {
            for (int x = 0; x < kTileWidth; ++x) {
                QRgb pixel = qRgb(255, 255, 255);
                // Rows 0 and 11 stay white, rows 1 and 10 take the darkened edge colour, and rows
                // 2 to 9 get the body with the highlight band.
                if (y == 1 || y == kTileHeight - 2) {
                    pixel = edge.rgb();
                } else if (y > 1 && y < kTileHeight - 2) {
                    pixel = TowardWhite(design.body, HighlightCoverage(x, y));
                }
                tile.setPixel(x, y, pixel);
            }
        }
        return tile;
    }
    return {};
}

}  // namespace zelvora
