#pragma once

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QThread>
#include <QWidget>
#include <functional>
#include <string>

namespace zelvora::test {

// The application object of the test run, made by TestMain.cpp's main. A program without
// that main gets one made on first use (destroyed at exit, which Qt does not always survive).
inline QApplication& EnsureApp() {
    if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *running;
    static int argc = 1;
    static char name[] = "zelvora_ui_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// Pictures of the widgets go to the build folder, to be looked at.
inline QString PicturePath(const QString& name) {
    const QString folder = qEnvironmentVariableIsEmpty("ZELVORA_TEST_BINARY_DIR")
                               ? QDir::currentPath()
                               : qEnvironmentVariable("ZELVORA_TEST_BINARY_DIR");
    return QDir(folder).filePath(QStringLiteral("ui-%1.png").arg(name));
}

inline void SavePicture(const QImage& image, const QString& name) {
    image.save(PicturePath(name));
}

// What the widget shows now, painted afresh, as 32-bit RGB.
inline QImage Snapshot(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QColor ColourAt(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// Runs the event loop until `done` holds or the time is up; false when the time ran out.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline void ProcessEventsFor(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

inline std::string Describe(const QColor& colour) {
    return "(" + std::to_string(colour.red()) + ", " + std::to_string(colour.green()) + ", " +
           std::to_string(colour.blue()) + ")";
}

}  // namespace zelvora::test
