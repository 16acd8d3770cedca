// The GUI tests own one application object for the whole run, made here on the stack so that
// it is gone before Qt's own process-wide objects are torn down at exit. This main takes the
// place of GoogleTest's (an archive member that is only linked when no main is defined).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
