#pragma once

#include <array>
#include <functional>
#include <string>

#include "engine/NullTorrentView.h"

namespace zelvora {

class CliConsole;

// A torrent's view for the terminal: it keeps the texts of the torrent's row for the progress
// line, prints errors and answers the torrent's questions as the command line said. What the
// torrent does is read from its status and events, never from these texts.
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
    // How often the status text has changed so far.
    int StatusChanges() const { return statusChanges_; }

    // Called when the view goes (also when a failed load discards it).
    void OnDestroyed(std::function<void()> listener);

    // Row of the main list.
    void SetRowCell(int column, const std::string& text) override;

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
    std::array<std::string, kRowColumnCount> cells_;
    int peerRows_ = 0;
    int statusChanges_ = 0;
    std::function<void()> destroyedListener_;
};

}  // namespace zelvora
