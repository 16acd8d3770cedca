#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Sha1.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace zelvora::test {

// A port that is free for both TCP and UDP on 127.0.0.1 at the moment of asking.
uint16_t FreePort();

// Polls `condition` every 100 ms; false when `timeout` passes first.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

constexpr std::chrono::seconds kPatience{120};

// A program's output and errors, for the message of a failed check.
std::string Transcript(const ChildProcess& child);

// Real programs talking to each other on 127.0.0.1: the Debian opentracker, aria2c peers and
// zelvora-cli, each in a folder of its own under one temporary folder. Every program started
// here is killed when the swarm goes.
class LoopbackSwarm {
  public:
    LoopbackSwarm();
    ~LoopbackSwarm();

    const TempDir& Dir() const { return dir_; }

    // The first of these programs that is not installed; empty when all are.
    static std::string MissingProgram(const std::vector<std::string>& names);
    // zelvora-cli of this build.
    static std::string CliPath();

    // Starts opentracker serving only these info hashes; returns its announce address.
    std::string StartOpenTracker(const std::vector<Sha1Hash>& infoHashes);
    // Seeders the tracker counts for this torrent (from a scrape); -1 when it does not answer.
    int TrackerSeeders(const Sha1Hash& infoHash) const;

    // aria2c seeding `torrent` from `dataFolder`, or downloading it into `dataFolder`.
    ChildProcess& StartAria2Seeder(const std::string& torrent, const std::string& dataFolder,
                                   uint16_t port, std::vector<std::string> extra = {});
    ChildProcess& StartAria2Downloader(const std::string& torrent, const std::string& dataFolder,
                                       uint16_t port, std::vector<std::string> extra = {});
    // Debian's python3-libtorrent under /usr/bin/python3 (it imports under no other Python):
    // empty when it can be used, else what is missing.
    static std::string MissingLibtorrent();
    // A libtorrent peer (tests/integration/libtorrent_peer.py) seeding `torrent` from
    // `dataFolder` until it is stopped, or downloading it into `dataFolder` and ending with 0
    // once complete, 1 when `deadline` passes first.
    // It listens on 127.0.0.2, or on `address` when given (::1 for IPv6).
    ChildProcess& StartLibtorrentSeeder(const std::string& torrent, const std::string& dataFolder,
                                        uint16_t port, const std::string& address = {});
    ChildProcess& StartLibtorrentDownloader(const std::string& torrent,
                                            const std::string& dataFolder, uint16_t port,
                                            std::chrono::seconds deadline,
                                            const std::string& address = {});
    // zelvora-cli with these arguments, with a settings and runtime folder of its own and
    // `environment` added to ours.
    ChildProcess& StartCli(const std::string& label, std::vector<std::string> arguments,
                           std::vector<std::pair<std::string, std::string>> environment = {});

  private:
    ChildProcess& Start(const std::string& label, const std::string& program,
                        std::vector<std::string> arguments,
                        std::vector<std::pair<std::string, std::string>> environment = {});
    static std::vector<std::string> Aria2Common(const std::string& dataFolder, uint16_t port);

    TempDir dir_;
    uint16_t trackerPort_ = 0;
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

}  // namespace zelvora::test
