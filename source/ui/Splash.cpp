/*
 * Builds a fixed-size frameless splash window clipped to a circle, paints the emblem over a grey
 * ground, and can hold start-up in a local event loop for a set time.
 */
#include "ui/Splash.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>

#include "ui/Artwork.h"

namespace zelvora {

namespace {

// The emblem's ring leaves a few pixels at the edge of its square; the window ends at the ring.
constexpr int kRingInset = 4;
const QColor kRingEdge(120, 120, 120);

}  // namespace

Splash::Splash()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint),
      emblem_(Artwork::Emblem(kSize)) {
    setObjectName(QStringLiteral("Splash"));
    setWindowTitle(QStringLiteral("Zelvora"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(kSize, kSize);
    // A 256-pixel square inset by 4 on each side leaves an ellipse 248 pixels across, starting at
    // (4, 4).
    setMask(QRegion(kRingInset, kRingInset, kSize - 2 * kRingInset, kSize - 2 * kRingInset,
                    QRegion::Ellipse));
}

Splash::~Splash() = default;

void Splash::ShowCentered() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // With no primary screen the window stays where Qt places it.
        move(screen->geometry().center() - QPoint(kSize / 2, kSize / 2));
    }
    show();
}

void Splash::ShowDuringStartup(std::chrono::milliseconds duration) {
    Splash splash;
    splash.ShowCentered();
    QEventLoop wait;
    QTimer::singleShot(duration, &wait, &QEventLoop::quit);
    // User input is held back during the wait; the splash is destroyed on return, which closes it.
    wait.exec(QEventLoop::ExcludeUserInputEvents);
}

void Splash::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // The whole rect is filled first because the widget is marked as painting every pixel itself.
    painter.fillRect(rect(), kRingEdge);
    painter.drawImage(0, 0, emblem_);
}

}  // namespace zelvora
