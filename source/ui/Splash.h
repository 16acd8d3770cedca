#pragma once

#include <QImage>
#include <QWidget>
#include <chrono>

namespace zelvora {

// The borderless round window with the program's emblem shown while the program starts.
class Splash : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kSize = 256;
    static constexpr std::chrono::milliseconds kStartupDuration{1000};

    Splash();
    ~Splash() override;

    void ShowCentered();

    // Shows a splash in the middle of the screen for `duration`, then closes it. The start-up
    // waits here, but events keep flowing so that the emblem is actually painted.
    static void ShowDuringStartup(std::chrono::milliseconds duration = kStartupDuration);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage emblem_;
};

}  // namespace zelvora
