#include <QCoreApplication>
#include <csignal>
#include <string>
#include <vector>

#include "cli/CliApp.h"
#include "cli/CliOptions.h"

int main(int argc, char* argv[]) {
    // Peers that hang up must not end the program; the sockets see the error instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    zelvora::CliOptions options = zelvora::CliOptions::Parse(arguments);
    QCoreApplication application(argc, argv);
    zelvora::CliApp app(std::move(options));
    return app.Run();
}
