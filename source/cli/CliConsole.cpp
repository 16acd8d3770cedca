/*
 * Writes everything zelvora-cli prints. On a live terminal each progress report overwrites one
 * line; otherwise plain progress lines are thinned to one per kPlainInterval. Message and Error
 * first wipe a shown live line, so their text starts at the left edge. EndProgress instead keeps
 * the live line and moves past it. Errors go to stderr even in quiet mode and set errorShown_.
 */
#include "cli/CliConsole.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace zelvora {

CliConsole::CliConsole(bool quiet, bool liveLine) : quiet_(quiet), live_(liveLine) {}

void CliConsole::Progress(const std::string& text) {
    if (quiet_)
        return;
    if (live_) {
        // The carriage return goes back to the line start, the text is cut to one column less than
        // the width, and the trailing erase clears what a longer earlier report left behind.
        std::string line = "\r" + FitToWidth(text, TerminalColumns()) + "\x1b[K";
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        liveLineShown_ = true;
        return;
    }
    auto now = std::chrono::steady_clock::now();
    // The first plain report always prints. Later ones are dropped, not delayed, until 5 seconds
    // have passed since the last printed one.
    if (plainShown_ && now - lastPlain_ < kPlainInterval)
        return;
    plainShown_ = true;
    lastPlain_ = now;
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void CliConsole::Message(const std::string& text) {
    if (quiet_)
        return;
    ClearLiveLine();
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void CliConsole::Error(const std::string& text) {
    errorShown_ = true;
    ClearLiveLine();
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
}

void CliConsole::EndProgress() {
    if (!liveLineShown_)
        return;
    std::fputs("\n", stdout);
    std::fflush(stdout);
    liveLineShown_ = false;
}

void CliConsole::ClearLiveLine() {
    if (!liveLineShown_)
        return;
    std::fputs("\r\x1b[K", stdout);
    std::fflush(stdout);
    liveLineShown_ = false;
}

// Cuts to the terminal's width in characters (UTF-8 continuation bytes take no column), so
// the carriage return always lands at the start of the same line.
std::string CliConsole::FitToWidth(const std::string& text, std::size_t columns) {
    // Below two columns there is no room to keep the last column free, so the text is left whole.
    if (columns < 2)
        return text;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        // With 80 columns the 80th lead byte cuts, keeping 79 characters. Cutting only before a
        // lead byte never splits a multibyte character.
        if (!continuation && ++shown > columns - 1)
            return text.substr(0, i);
    }
    return text;
}

std::size_t CliConsole::TerminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    // When stdout is not a terminal or reports no width, 80 columns are assumed.
    return 80;
}

}  // namespace zelvora
