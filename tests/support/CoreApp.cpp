/*
 * Creates the Qt application object on demand and pumps its event loop, either for a set time or
 * until a condition holds.
 */
#include "support/CoreApp.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace zelvora::test {

QCoreApplication& EnsureCoreApp() {
    if (QCoreApplication* existing = QCoreApplication::instance(); existing != nullptr) {
        return *existing;
    }
    // These are static because QCoreApplication keeps argc by reference and keeps argv for its
    // whole life.
    static int argc = 1;
    static char name[] = "zelvora-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

void ProcessEventsFor(std::chrono::milliseconds duration) {
    EnsureCoreApp();
    QDeadlineTimer deadline(duration.count());
    // The loop runs at least once, even for a zero duration.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QThread::msleep(1);
    } while (!deadline.hasExpired());
}

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    EnsureCoreApp();
    QDeadlineTimer deadline(timeout.count());
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, 0);
        // done is checked before the deadline, so a condition met in the last round still returns
        // true.
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
}

}  // namespace zelvora::test
