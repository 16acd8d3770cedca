/*
 * A do-nothing implementation of every TorrentView hook. Display calls return at once, and each
 * question gets the answer that commits to nothing: no to a yes/no prompt and no folder or file
 * chosen. Subclasses override only what they need to show.
 */
#pragma once

#include <optional>
#include <string>

#include "engine/TorrentView.h"

namespace zelvora {

// A view that shows nothing and declines every question: for front ends and tools with no
// window (the command-line client, benchmarks, fuzz targets), which override what they show.
class NullTorrentView : public TorrentView {
  public:
    void SetRowCell(int, const std::string&) override {}
    void SetRowIcon(int) override {}
    void SetProgressRange(uint64_t) override {}
    void SetProgressPosition(uint64_t) override {}
    void SetProgressTile(int) override {}
    void StartProgressAnimation() override {}
    void PlaceProgressBar() override {}
    void SetTitle(const std::string&) override {}
    void AddDetailsRow(const std::string&, const std::string&) override {}
    void SetFinishCommandText(const std::string&) override {}
    void EnablePrioritiesCommand(bool) override {}
    void UpdateTray(double) override {}
    void SetBlockCount(uint32_t) override {}
    void AddBlockLabel(uint32_t, const std::string&) override {}
    void SetBlockColors(uint32_t, Rgb, Rgb) override {}
    void SetBlockFraction(uint32_t, float) override {}
    void SetBlockMode(uint32_t, BlockMode) override {}
    void AddPeerRow(const Client*, const std::string&) override {}
    void RemovePeerRow(const Client*) override {}
    void SetPeerRow(const Client*, const PeerRow&) override {}
    void SortPeerRows() override {}
    void ShowError(const std::string&) override {}
    // Answering no makes every confirmation behave as if the user declined it.
    bool AskYesNo(const std::string&) override { return false; }
    // An absent choice stands for a cancelled dialog, so callers take the path they take on
    // cancel.
    std::optional<std::string> ChooseFolder(const std::string&) override { return std::nullopt; }
    std::optional<std::string> ChooseSaveFile(const std::string&) override { return std::nullopt; }
    void BringToFront() override {}
};

}  // namespace zelvora
