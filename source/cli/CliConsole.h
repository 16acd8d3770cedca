#pragma once

#include <chrono>
#include <string>

namespace zelvora {

// Where zelvora-cli writes. On a terminal the progress is one line rewritten in place; when
// the output goes to a file or a pipe it becomes a plain line every few seconds. Permanent
// messages and errors never get mixed into the live line.
class CliConsole {
  public:
    CliConsole(bool quiet, bool liveLine);

    // A progress report; shown in place on a terminal, otherwise at most every kPlainInterval.
    void Progress(const std::string& text);
    // A line that stays (stdout); nothing in quiet mode.
    void Message(const std::string& text);
    // An error or warning (stderr), also in quiet mode.
    void Error(const std::string& text);
    // Ends the live line so that whatever follows starts on a line of its own.
    void EndProgress();

    bool IsLive() const { return live_; }
    bool ErrorShown() const { return errorShown_; }

    static constexpr std::chrono::seconds kPlainInterval{5};

  private:
    void ClearLiveLine();
    static std::string FitToWidth(const std::string& text, std::size_t columns);
    static std::size_t TerminalColumns();

    bool quiet_;
    bool live_;
    bool liveLineShown_ = false;
    bool plainShown_ = false;
    bool errorShown_ = false;
    std::chrono::steady_clock::time_point lastPlain_{};
};

}  // namespace zelvora
