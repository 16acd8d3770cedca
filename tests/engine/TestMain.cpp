#include <gtest/gtest.h>

#include <QCoreApplication>

// Timers, sockets and queued calls need one application object, made here so that it goes
// before Qt's own statics do at exit.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
