#pragma once

#include <array>
#include <functional>
#include <string>

#include "engine/NullTorrentView.h"

namespace zelvora {

class CliConsole;

// A torrent's view for the terminal: it keeps the texts of the torrent's row (status, rates,
// time left...) for the progress line, prints errors, answers the torrent's questions as the
// command line said, and reports every change of the status text.
class CliTorrentView : public NullTorrentView {
  public:
    struct Answers {
        bool yes = false;    // --yes / --no
        std::string folder;  // where a chooser "chooses": the download folder
    };

    CliTorrentView(CliConsole& console, Answers answers);
    ~CliTorrentView() override;

    const std::string& Cell(int column) const;
    const std::string& Status() const { return Cell(kColumnStatus); }
    int PeerRowCount() const { return peerRows_; }

    // Called with every new status text.
    void OnStatusChanged(std::function<void(const std::string&)> listener);
    // Called when the view goes (also when a failed load discards it).
    void OnDestroyed(std::function<void()> listener);
    // Called when the torrent turns to seeding: its data is complete from that moment.
    void OnSeedingStarted(std::function<void()> listener);

    // Row of the main list.
    void SetRowCell(int column, const std::string& text) override;

    void SetFinishCommandText(const std::string& text) override;

    // Status window: nothing of it exists on a terminal but the peer count.
    void AddPeerRow(const Client*, const std::string&) override { ++peerRows_; }
    void RemovePeerRow(const Client*) override { --peerRows_; }

    // Questions and messages.
    void ShowError(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> ChooseFolder(const std::string& title) override;
    std::optional<std::string> ChooseSaveFile(const std::string& suggestedName) override;

  private:
    CliConsole& console_;
    Answers answers_;
    std::array<std::string, 11> cells_;
    int peerRows_ = 0;
    std::function<void(const std::string&)> statusListener_;
    std::function<void()> destroyedListener_;
    std::function<void()> seedingListener_;
};

}  // namespace zelvora
