/*
 * Creates one CliTorrentView per torrent, sharing the console and answers, and remembers the
 * newest one as current until it is destroyed.
 */
#include "cli/CliSessionView.h"

#include "cli/CliConsole.h"

namespace zelvora {

CliSessionView::CliSessionView(CliConsole& console, CliTorrentView::Answers answers)
    : console_(console), answers_(std::move(answers)) {}

std::unique_ptr<TorrentView> CliSessionView::CreateTorrentView() {
    auto view = std::make_unique<CliTorrentView>(console_, answers_);
    CliTorrentView* created = view.get();
    // Clears current_ only if the dying view is still current, so an older view going away does
    // not forget a newer one.
    view->OnDestroyed([this, created] {
        if (current_ == created)
            current_ = nullptr;
    });
    current_ = created;
    return view;
}

void CliSessionView::ShowListenError(const std::string& text) {
    console_.Error("Aviso: " + text);
}

}  // namespace zelvora
