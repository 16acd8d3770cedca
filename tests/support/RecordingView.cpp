/*
 * Records every call a torrent makes on its view into public fields of RecordingView, and answers
 * the view's questions from fields a test set beforehand. RecordingSessionView keeps each
 * RecordingView it creates in recordings_. It hands the session a ForwardingView that passes each
 * call on by reference, so destroying the session's view leaves the recording readable. configure
 * runs on each new recording before the forwarding view is returned. Block setters drop cells at
 * or past the count from SetBlockCount, and SetPeerRow drops clients that AddPeerRow never added.
 */
#include "support/RecordingView.h"

#include <algorithm>

namespace zelvora::test {

std::string RecordingView::Status() const {
    // Gives the latest text of the status column, or an empty string when no SetRowCell call
    // reached that column.
    auto found = rowCells.find(kColumnStatus);
    return found == rowCells.end() ? std::string() : found->second;
}

std::string RecordingView::Detail(const std::string& label) const {
    // Scans details in insertion order, so with duplicate labels the first row wins; rows (Size,
    // 1) and (Size, 2) give Detail("Size") == "1".
    for (const auto& [name, value] : details) {
        if (name == label)
            return value;
    }
    return {};
}

std::vector<std::string> RecordingView::DetailLabels() const {
    // Labels come out in the order AddDetailsRow received them, duplicates included.
    std::vector<std::string> labels;
    for (const auto& row : details)
        labels.push_back(row.first);
    return labels;
}

void RecordingView::SetRowCell(int column, const std::string& text) {
    // rowCells keeps only the latest text per column, while statusHistory keeps every status text,
    // so a test can check the sequence as well as the final state.
    rowCells[column] = text;
    if (column == kColumnStatus)
        statusHistory.push_back(text);
}

void RecordingView::SetProgressPosition(uint64_t position) {
    progressPosition = position;
    // Keeps both the current position and each position set, in call order.
    progressPositions.push_back(position);
}

void RecordingView::AddDetailsRow(const std::string& label, const std::string& value) {
    details.emplace_back(label, value);
}

void RecordingView::SetBlockCount(uint32_t count) {
    blockCount = count;
    // Resizes and resets every cell to default Cell values, discarding earlier colours, fractions,
    // modes and change counts, so blockCount and cells.size() agree afterwards.
    cells.assign(count, Cell{});
}

void RecordingView::AddBlockLabel(uint32_t cell, const std::string& text) {
    // The cell index is not checked against the count, so a label past the last cell is still
    // recorded.
    blockLabels.emplace_back(cell, text);
}

void RecordingView::SetBlockColors(uint32_t cell, Rgb color0, Rgb color1) {
    // Out-of-range cells are dropped rather than growing the vector, so a call before
    // SetBlockCount records nothing.
    if (cell >= cells.size())
        return;
    cells[cell].color0 = color0;
    cells[cell].color1 = color1;
    // Counts calls, not distinct colours: setting the same pair twice gives 2.
    ++cells[cell].colorChanges;
}

void RecordingView::SetBlockFraction(uint32_t cell, float fraction) {
    if (cell < cells.size())
        cells[cell].fraction = fraction;
}

void RecordingView::SetBlockMode(uint32_t cell, BlockMode mode) {
    if (cell < cells.size())
        cells[cell].mode = mode;
}

void RecordingView::AddPeerRow(const Client* client, const std::string& address) {
    PeerRow row;
    // A new row has only its first text filled, the address. A second AddPeerRow for the same
    // client replaces the row and appends the client to peerRowOrder again.
    row.texts[0] = address;
    peerRows[client] = row;
    peerRowOrder.push_back(client);
}

void RecordingView::RemovePeerRow(const Client* client) {
    peerRows.erase(client);
    // std::erase removes every occurrence of the client from the order.
    std::erase(peerRowOrder, client);
}

void RecordingView::SetPeerRow(const Client* client, const PeerRow& row) {
    // Updates only rows that AddPeerRow created; for an unknown or removed client the call is
    // ignored instead of inserting a row.
    if (peerRows.count(client) != 0)
        peerRows[client] = row;
}

bool RecordingView::AskYesNo(const std::string& text) {
    questions.push_back(text);
    // A set answer callback takes precedence over answerYes; the question is recorded either way.
    return answer ? answer(text) : answerYes;
}

std::optional<std::string> RecordingView::ChooseFolder(const std::string& titleText) {
    folderTitles.push_back(titleText);
    // An empty folderChoice is returned as the user cancelling.
    return folderChoice;
}

std::optional<std::string> RecordingView::ChooseSaveFile(const std::string& suggestedName) {
    saveSuggestions.push_back(suggestedName);
    return saveChoice;
}

namespace {

// What the session owns: every call goes on to a recording that outlives it.
class ForwardingView : public TorrentView {
  public:
    explicit ForwardingView(RecordingView& target) : target_(target) {}

    void SetRowCell(int column, const std::string& text) override {
        target_.SetRowCell(column, text);
    }
    void SetRowIcon(int icon) override { target_.SetRowIcon(icon); }
    void SetProgressRange(uint64_t maximum) override { target_.SetProgressRange(maximum); }
    void SetProgressPosition(uint64_t position) override { target_.SetProgressPosition(position); }
    void SetProgressTile(int tile) override { target_.SetProgressTile(tile); }
    void StartProgressAnimation() override { target_.StartProgressAnimation(); }
    void PlaceProgressBar() override { target_.PlaceProgressBar(); }
    void SetTitle(const std::string& title) override { target_.SetTitle(title); }
    void AddDetailsRow(const std::string& label, const std::string& value) override {
        target_.AddDetailsRow(label, value);
    }
    void SetTrackerInUse(const std::string& url) override { target_.SetTrackerInUse(url); }
    void SetSwarmCounts(uint32_t seeders, uint32_t leechers) override {
        target_.SetSwarmCounts(seeders, leechers);
    }
    void SetFinishCommandText(const std::string& text) override {
        target_.SetFinishCommandText(text);
    }
    void EnablePrioritiesCommand(bool enabled) override {
        target_.EnablePrioritiesCommand(enabled);
    }
    void UpdateTray(double percent) override { target_.UpdateTray(percent); }
    void SetBlockCount(uint32_t count) override { target_.SetBlockCount(count); }
    void AddBlockLabel(uint32_t cell, const std::string& text) override {
        target_.AddBlockLabel(cell, text);
    }
    void SetBlockColors(uint32_t cell, Rgb color0, Rgb color1) override {
        target_.SetBlockColors(cell, color0, color1);
    }
    void SetBlockFraction(uint32_t cell, float fraction) override {
        target_.SetBlockFraction(cell, fraction);
    }
    void SetBlockMode(uint32_t cell, BlockMode mode) override { target_.SetBlockMode(cell, mode); }
    void AddPeerRow(const Client* client, const std::string& address) override {
        target_.AddPeerRow(client, address);
    }
    void RemovePeerRow(const Client* client) override { target_.RemovePeerRow(client); }
    void SetPeerRow(const Client* client, const PeerRow& row) override {
        target_.SetPeerRow(client, row);
    }
    void SortPeerRows() override { target_.SortPeerRows(); }
    void ShowError(const std::string& text) override { target_.ShowError(text); }
    bool AskYesNo(const std::string& text) override { return target_.AskYesNo(text); }
    std::optional<std::string> ChooseFolder(const std::string& title) override {
        return target_.ChooseFolder(title);
    }
    std::optional<std::string> ChooseSaveFile(const std::string& suggestedName) override {
        return target_.ChooseSaveFile(suggestedName);
    }
    void BringToFront() override { target_.BringToFront(); }

  private:
    // Refers to a RecordingView owned by recordings_. unique_ptr keeps the view's address when the
    // vector grows, so the reference stays valid while the RecordingSessionView lives.
    RecordingView& target_;
};

}  // namespace

RecordingView& RecordingSessionView::Last() {
    // Creates a recording when none exists, so Last() works before any torrent view was made; that
    // recording then becomes Recording(0).
    if (recordings_.empty())
        recordings_.push_back(std::make_unique<RecordingView>());
    return *recordings_.back();
}

std::unique_ptr<TorrentView> RecordingSessionView::CreateTorrentView() {
    recordings_.push_back(std::make_unique<RecordingView>());
    // Runs before the forwarding view exists, so the torrent's first call already sees the answers
    // the test configured.
    if (configure)
        configure(*recordings_.back());
    return std::make_unique<ForwardingView>(*recordings_.back());
}

}  // namespace zelvora::test
