#pragma once

#include <memory>

#include "cli/CliTorrentView.h"
#include "engine/Session.h"

namespace zelvora {

class CliConsole;

// The session's view on a terminal: it makes one CliTorrentView per torrent and keeps track of
// the one in use, and warns when the listening port cannot be opened.
class CliSessionView : public SessionView {
  public:
    CliSessionView(CliConsole& console, CliTorrentView::Answers answers);

    std::unique_ptr<TorrentView> CreateTorrentView() override;
    void ShowListenError(const std::string& text) override;

    // The view of the torrent being loaded or run; nullptr when there is none.
    CliTorrentView* CurrentView() const { return current_; }

  private:
    CliConsole& console_;
    CliTorrentView::Answers answers_;
    CliTorrentView* current_ = nullptr;
};

}  // namespace zelvora
