/*
 * Implements the terminal torrent view. It stores row texts for later reading and counts status
 * changes and peer rows. It writes errors and questions to stderr and answers each question from
 * the Answers fixed at construction, never from input.
 */
#include "cli/CliTorrentView.h"

#include "cli/CliConsole.h"

namespace zelvora {

CliTorrentView::CliTorrentView(CliConsole& console, Answers answers)
    : console_(console), answers_(std::move(answers)) {}

CliTorrentView::~CliTorrentView() {
    // Lets the session view drop its pointer to this view before it dangles.
    if (destroyedListener_)
        destroyedListener_();
}

const std::string& CliTorrentView::Cell(int column) const {
    // Out-of-range columns read as this empty string, which outlives every call.
    static const std::string kNone;
    if (column < 0 || column >= static_cast<int>(cells_.size()))
        return kNone;
    return cells_[static_cast<std::size_t>(column)];
}

void CliTorrentView::OnDestroyed(std::function<void()> listener) {
    destroyedListener_ = std::move(listener);
}

void CliTorrentView::SetRowCell(int column, const std::string& text) {
    if (column < 0 || column >= static_cast<int>(cells_.size()))
        return;
    std::string& cell = cells_[static_cast<std::size_t>(column)];
    // Counts only real changes of the status text; setting the same text again adds nothing.
    if (column == kColumnStatus && cell != text)
        ++statusChanges_;
    cell = text;
}

void CliTorrentView::ShowError(const std::string& text) {
    console_.Error("Error: " + text);
}

bool CliTorrentView::AskYesNo(const std::string& text) {
    console_.Error("Aviso: " + text);
    console_.Error(answers_.yes ? "Respuesta: sí (--yes)"
                                : "Respuesta: no (con --yes la respuesta sería sí)");
    return answers_.yes;
}

std::optional<std::string> CliTorrentView::ChooseFolder(const std::string&) {
    return answers_.folder;
}

std::optional<std::string> CliTorrentView::ChooseSaveFile(const std::string& suggestedName) {
    // With no dialog, the suggested name is placed in the answers' folder.
    return answers_.folder + "/" + suggestedName;
}

}  // namespace zelvora
