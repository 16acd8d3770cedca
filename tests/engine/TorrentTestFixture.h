#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/Settings.h"
#include "engine/Session.h"
#include "engine/Torrent.h"
#include "support/CoreApp.h"
#include "support/MetainfoWriter.h"
#include "support/RecordingView.h"
#include "support/TempDir.h"

namespace zelvora::test {

// A tracker address where nothing listens: announces fail at once and the torrent goes on.
inline constexpr const char* kDeadTracker = "http://127.0.0.1:1/announce";

// A session with recording views, private settings, a private runtime folder for the check
// lock and a temporary folder for .torrent and data files.
class TorrentFixture : public ::testing::Test {
  protected:
    TorrentFixture() : runtime_("zelvora-run"), runtimeEnv_("XDG_RUNTIME_DIR", runtime_.Path()) {
        EnsureCoreApp();
        RegisterAllSettings();
        SetBool("AskToSave", false);
        session_ = std::make_unique<Session>(sessionView_);
    }
    ~TorrentFixture() override {
        session_.reset();
        ProcessEventsFor(std::chrono::milliseconds(0));
    }

    // Writes the .torrent of `metainfo` into the temporary folder and returns its path.
    std::string WriteTorrent(Metainfo metainfo, const std::string& file = "t.torrent") {
        if (metainfo.announce == Metainfo{}.announce)
            metainfo.announce = kDeadTracker;
        return dir_.WriteFile(file, MetainfoWriter::Build(metainfo));
    }

    Torrent* Open(const std::string& torrentPath, bool externalOrigin = false, bool quiet = false) {
        return session_->OpenTorrent(torrentPath, externalOrigin, quiet);
    }

    RecordingView& View() { return sessionView_.Last(); }

    // Whatever a test did to its torrents, each piece book's kept counters must still agree
    // with a recount (a check thread still storing states is left alone).
    void TearDown() override {
        if (!session_)
            return;  // the test ended the session itself
        for (const Torrent* torrent : session_->Torrents()) {
            if (!torrent->HasRunningWorkers()) {
                EXPECT_EQ(torrent->Pieces().CheckInvariants(), "") << torrent->GetName();
            }
        }
    }

    // Waits until the torrent's worker threads have ended and their queued calls have run.
    static bool WaitForWorkers(const Torrent& torrent,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        bool ended =
            ProcessEventsUntil([&torrent] { return !torrent.HasRunningWorkers(); }, timeout);
        ProcessEventsFor(std::chrono::milliseconds(0));
        return ended;
    }

    // One data file; `length` set declares more bytes than `contents` (zeros follow).
    static MetainfoFile File(std::vector<std::string> path, std::string contents,
                             std::optional<int64_t> length = std::nullopt) {
        MetainfoFile file;
        file.path = std::move(path);
        file.contents = std::move(contents);
        file.length = length;
        return file;
    }

    // A multi-file metainfo named "set" with these files.
    static Metainfo MultiFile(std::vector<MetainfoFile> files, int64_t pieceLength) {
        Metainfo metainfo;
        metainfo.name = "set";
        metainfo.singleFile = false;
        metainfo.pieceLength = pieceLength;
        metainfo.files = std::move(files);
        return metainfo;
    }
    static Metainfo SingleFile(const std::string& name, std::string contents, int64_t pieceLength) {
        Metainfo metainfo;
        metainfo.name = name;
        metainfo.pieceLength = pieceLength;
        metainfo.files.push_back(File({}, std::move(contents)));
        return metainfo;
    }

    ScopedSettingsHome settings_;
    TempDir dir_;
    TempDir runtime_;
    ScopedEnv runtimeEnv_;
    RecordingSessionView sessionView_;
    std::unique_ptr<Session> session_;
};

}  // namespace zelvora::test
