/*
 * Builds the fixed-size about box from dialog-unit rectangles converted to pixels of the dialog
 * font. It shows the credits and icon, and keeps a label showing the allocation registry's total
 * current through a one-second timer. The timer calls RefreshMemoryText, which also stores the
 * text that MemoryText returns.
 */
#include "ui/AboutDlg.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <cmath>

#include "core/AllocationRegistry.h"
#include "core/Format.h"
#include "ui/Artwork.h"

namespace zelvora {

namespace {

const char* const kCredits =
    "Zelvora v.0.0.2\n"
    "Zelvora es un cliente BitTorrent.\n"
    "Basado en Calbrex\n"
    "Programación y gráficos:\n"
    "el equipo de Olvendi";

constexpr int kIconPixels = 32;

}  // namespace

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutDlg"));
    setWindowTitle(QStringLiteral("Acerca de..."));
    setWindowIcon(Artwork::ApplicationIcon());
    // Only the size of the 238 by 71 unit rectangle is used, since its origin is zero.
    setFixedSize(FromDialogUnits(0, 0, 238, 71).size());

    closeButton_ = new QPushButton(QStringLiteral("&Fale"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setGeometry(FromDialogUnits(180, 6, 50, 14));
    closeButton_->setDefault(true);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);

    auto* credits = new QLabel(QString::fromUtf8(kCredits), this);
    credits->setObjectName(QStringLiteral("credits"));
    credits->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    credits->setGeometry(FromDialogUnits(36, 6, 138, 54));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("applicationIcon"));
    icon->setPixmap(Artwork::ApplicationIcon().pixmap(kIconPixels, kIconPixels));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setGeometry(FromDialogUnits(6, 6, 20, 20));

    memoryLabel_ = new QLabel(QStringLiteral("Uso de Memoria: 0 Bytes"), this);
    memoryLabel_->setObjectName(QStringLiteral("memoryText"));
    memoryLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Same centre as the template's 144 units, but room for a total in the gigabytes.
    memoryLabel_->setGeometry(FromDialogUnits(6, 58, 192, 8));

    connect(&refreshTimer_, &QTimer::timeout, this, [this] { RefreshMemoryText(); });
    refreshTimer_.start(kMemoryRefreshMs);
    // Filling the text here makes it correct before the first timer tick, a second later.
    RefreshMemoryText();
}

AboutDlg::~AboutDlg() = default;

QString AboutDlg::MemoryTextFor(int32_t totalBytes) {
    // A negative total shows as zero in the formatted size, while the raw value still goes to the
    // %d part.
    const uint64_t size = totalBytes < 0 ? 0U : static_cast<uint64_t>(totalBytes);
    return QString::fromStdString(
        StringPrintf("Uso de memoria: %s (%d Bytes)", FormatSize(size).c_str(), totalBytes));
}

void AboutDlg::RefreshMemoryText() {
    memoryText_ = MemoryTextFor(AllocationRegistry::Instance().TotalBytes());
    memoryLabel_->setText(memoryText_);
}

// A dialog unit is a quarter of the font's average character width across and an eighth of
// its height down.
QRect AboutDlg::FromDialogUnits(int x, int y, int width, int height) const {
    const QFontMetricsF metrics(font());
    // The average letter width is the advance of all 52 letters divided by 52, and a unit across
    // is a quarter of that. Example: a 312-pixel string gives 6 pixels per letter and 1.5 per
    // unit, so x = 36 becomes 54 pixels.
    const double unitX = metrics.horizontalAdvance(QStringLiteral(
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                         52.0 / 4.0;
    const double unitY = metrics.height() / 8.0;
    const auto toPixels = [](int units, double unit) {
        return static_cast<int>(std::lround(units * unit));
    };
    const int left = toPixels(x, unitX);
    const int top = toPixels(y, unitY);
    // Width and height are the rounded far edge minus the rounded near edge, so rectangles that
    // touch in units also touch in pixels, with no rounding gaps.
    return QRect(left, top, toPixels(x + width, unitX) - left, toPixels(y + height, unitY) - top);
}

}  // namespace zelvora
