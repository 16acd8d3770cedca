/*
 * Measures one font once and turns dialog-template units into pixels with it. The horizontal unit
 * is the mean advance over the 52 letters divided by four, and the vertical unit is the line
 * height divided by eight.
 */
#include "ui/DialogUnits.h"

#include <QFontMetricsF>
#include <QString>
#include <cmath>

namespace zelvora {

namespace {

// The average width is taken over the letters, as the dialog manager of the templates does.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr double kAlphabetLength = 52.0;
constexpr double kQuartersPerCharacter = 4.0;
constexpr double kEighthsPerCharacter = 8.0;

// lround rounds halves away from zero, so 2.5 pixels becomes 3.
int Round(double pixels) {
    return static_cast<int>(std::lround(pixels));
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetricsF metrics(font);
    const double averageWidth =
        metrics.horizontalAdvance(QString::fromLatin1(kAlphabet)) / kAlphabetLength;
    unitX_ = averageWidth / kQuartersPerCharacter;
    unitY_ = metrics.height() / kEighthsPerCharacter;
}

int DialogUnits::ToX(int units) const {
    return Round(units * unitX_);
}

int DialogUnits::ToY(int units) const {
    return Round(units * unitY_);
}

QRect DialogUnits::ToRect(int left, int top, int width, int height) const {
    const int x = ToX(left);
    const int y = ToY(top);
    // With 1.75 pixels per unit, left 1 and width 1 give x = 2 and a width of round(3.5) - 2 = 2.
    return QRect(x, y, ToX(left + width) - x, ToY(top + height) - y);
}

QSize DialogUnits::ToSize(int width, int height) const {
    return QSize(ToX(width), ToY(height));
}

}  // namespace zelvora
