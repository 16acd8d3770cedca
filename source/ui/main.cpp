#include <QApplication>
#include <clocale>
#include <string>
#include <vector>

#include "ui/MainApp.h"

int main(int argc, char** argv) {
    // Counted before QApplication takes out the options it understands.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelvora"));
    QApplication::setOrganizationName(QStringLiteral("Olvendi"));
    QApplication::setDesktopFileName(QStringLiteral("zelvora"));
    // Qt takes the numeric format from the environment; our texts use a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    zelvora::MainApp app(std::move(arguments));
    return app.Run();
}
