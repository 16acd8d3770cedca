#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace zelvora {

// Converts dialog-template units to pixels for one font: a unit is a quarter of the font's
// average character width across and an eighth of its character height down, so controls keep
// the proportions their templates give them whatever font the desktop uses.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int ToX(int units) const;
    int ToY(int units) const;
    // Edges are converted one by one, so two controls that touch in units also touch in pixels.
    QRect ToRect(int left, int top, int width, int height) const;
    QSize ToSize(int width, int height) const;

    double PixelsPerUnitX() const { return unitX_; }
    double PixelsPerUnitY() const { return unitY_; }

  private:
    double unitX_;
    double unitY_;
};

}  // namespace zelvora
