#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class QWidget;

namespace zelvora {

class CalbrexWnd;
class TorrentWindow;

// Pictures of the running program for documentation and review, asked for with the environment
// variable ZELVORA_SCREENSHOT_DIR (a folder; ZELVORA_SCREENSHOT_DELAY gives the seconds to wait,
// 10 by default). It writes splash.png at start, then main-window.png, about.png, one
// options-*.png per options page, save-dialog.png and one status-*.png per view of the busiest
// torrent's status window, and ends the program with "Sa&lir".
class ScreenshotTaker : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDefaultDelaySeconds = 10;

    ScreenshotTaker(QString folder, int delaySeconds);
    // nullptr unless ZELVORA_SCREENSHOT_DIR is set.
    static std::unique_ptr<ScreenshotTaker> FromEnvironment();

    void CaptureSplash();
    void Start(CalbrexWnd& window);

  private:
    void CaptureAll();
    // The status window with the most peers: the one with something to show.
    TorrentWindow* BusiestStatusWindow() const;
    void Save(QWidget& widget, const QString& name);

    QString folder_;
    int delaySeconds_;
    CalbrexWnd* window_ = nullptr;
    QTimer timer_;
};

}  // namespace zelvora
