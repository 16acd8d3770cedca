// Many torrents in one session: N small single-file torrents (4 pieces of 16 KiB each), all
// complete and seeding, in one engine Session with no window, plus 20 peers connected across
// them over loopback (raw sockets on 127.0.0.2 to 127.0.0.21 that send a handshake and
// "interested", then stay quiet). Runs once per N (100 and 1000 by default; the environment
// variable ZELVORA_BENCH_TORRENTS gives other counts, e.g. "50 200"), each in its own process.
// Prints the CPU time of the one-second tick per torrent and per peer, the memory per torrent
// (tracked allocation registry and resident set), the idle CPU of the whole process over
// ZELVORA_BENCH_IDLE_SECONDS (10) of the running event loop, how long loading took (until every
// torrent seeds), and how the per-torrent figures grow from the smallest N to the largest.
// Targets: tick per torrent within 1.2x, idle CPU of the largest N below 2 % of one core.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/AllocationRegistry.h"
#include "core/Random.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "core/Sha1.h"
#include "engine/Client.h"
#include "engine/NullTorrentView.h"
#include "engine/Session.h"
#include "engine/Torrent.h"

namespace {

using namespace zelvora;

constexpr uint32_t kPieceLength = 16384;
constexpr uint32_t kPiecesPerTorrent = 4;
constexpr int kPeerCount = 20;
constexpr int kBatches = 30;
constexpr int kCallsPerBatch = 20;

class QuietSessionView : public SessionView {
  public:
    std::unique_ptr<TorrentView> CreateTorrentView() override {
        return std::make_unique<NullTorrentView>();
    }
    void ShowListenError(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
};

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

std::string Bencoded(const std::string& text) {
    return std::to_string(text.size()) + ":" + text;
}

// Writes the data and .torrent of torrent `index` into `folder`; returns the .torrent's path.
std::string PrepareTorrent(const std::filesystem::path& folder, int index,
                           std::mt19937_64& random) {
    const std::string name = "t" + std::to_string(index) + ".bin";
    std::vector<uint64_t> piece(kPieceLength / sizeof(uint64_t));
    std::string hashes;
    std::ofstream data(folder / name, std::ios::binary);
    for (uint32_t p = 0; p < kPiecesPerTorrent; ++p) {
        for (uint64_t& word : piece)
            word = random();
        data.write(reinterpret_cast<const char*>(piece.data()), kPieceLength);
        const Sha1Hash digest = Sha1Of(piece.data(), kPieceLength);
        hashes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    const std::string info = "d6:lengthi" + std::to_string(kPieceLength * kPiecesPerTorrent) +
                             "e4:name" + Bencoded(name) + "12:piece lengthi" +
                             std::to_string(kPieceLength) + "e6:pieces" + Bencoded(hashes) + "e";
    // Nothing listens on port 1: every announce fails at once, as with an unreachable tracker.
    const std::string torrent =
        "d8:announce" + Bencoded("http://127.0.0.1:1/announce") + "4:info" + info + "e";
    const std::filesystem::path path = folder / ("t" + std::to_string(index) + ".torrent");
    std::ofstream(path, std::ios::binary) << torrent;
    return path.string();
}

// Every wake-up of the event loop is some event of the session (sockets, timers, queued calls);
// its one-second tick wakes it at least that often.
void RunUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A peer that knocks, names its torrent, says it is interested and then only listens.
int ConnectRawPeer(int index, uint16_t port, const InfoHash& infoHash) {
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + static_cast<uint32_t>(index));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    remote.sin_port = htons(port);
    if (::bind(peer, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(peer, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        Fail("raw peer connect");
    }
    std::string hello =
        "\x13"
        "BitTorrent protocol";
    hello.append(8, '\0');
    hello.append(reinterpret_cast<const char*>(infoHash.data()), infoHash.size());
    hello += "-RAWPEER-";
    hello.append(11, static_cast<char>('a' + index));
    hello.append("\0\0\0\1\2", 5);  // interested
    if (::send(peer, hello.data(), hello.size(), 0) != static_cast<ssize_t>(hello.size()))
        Fail("raw peer send");
    return peer;
}

// CPU seconds of the user-interface thread for one call of `work`: the average of the fastest
// of several batches, since other programs on the machine only ever add time.
double CpuSecondsPerCall(const std::function<void()>& work) {
    work();  // warm
    double best = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
        const double before = ThreadCpuSeconds();
        for (int i = 0; i < kCallsPerBatch; ++i)
            work();
        const double seconds = (ThreadCpuSeconds() - before) / kCallsPerBatch;
        best = batch == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

struct Measurement {
    int torrents = 0;
    double tickSeconds = 0;       // whole tick, no peers
    double tickPeersSeconds = 0;  // whole tick, with the peers
    double peerSeconds = 0;       // one peer's part of its torrent's refresh
    double registryBytes = 0;     // tracked bytes per torrent
    double residentKib = 0;       // resident set growth per torrent
    double idlePercent = 0;       // whole process, one core = 100
    double loadSeconds = 0;       // from the first open until every torrent seeds
};

// In a child process: builds the session, measures, writes one line to `reportPipe`.
[[noreturn]] void Measure(int torrentCount, const std::filesystem::path& folder, int reportPipe,
                          double idleSeconds) {
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    std::filesystem::create_directories(folder / "run");
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    static int argc = 1;
    static char name[] = "bench_many_torrents";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    SeedRandom(static_cast<uint32_t>(::getpid()));
    RegisterAllSettings();
    SetBool(setting::kAskToSave, false);
    SetInt(setting::kPort, 0);

    std::mt19937_64 random(static_cast<uint64_t>(torrentCount));
    std::vector<std::string> paths;
    for (int i = 0; i < torrentCount; ++i)
        paths.push_back(PrepareTorrent(folder, i, random));

    QuietSessionView view;
    Measurement result;
    result.torrents = torrentCount;
    {
        Session session(view);
        session.StartListening();
        const int64_t registryBefore = AllocationRegistry::Instance().TotalBytes64();
        const long residentBefore = ResidentKib();
        QElapsedTimer loading;
        loading.start();
        std::vector<Torrent*> torrents;
        for (const std::string& path : paths) {
            Torrent* torrent = session.OpenTorrent(path, false, true);
            if (torrent == nullptr)
                std::_Exit(2);
            torrents.push_back(torrent);
        }
        RunUntil([&] {
            return std::all_of(torrents.begin(), torrents.end(), [](Torrent* torrent) {
                return torrent->GetMode() == TorrentMode::Finished && !torrent->HasRunningWorkers();
            });
        });
        result.loadSeconds = static_cast<double>(loading.elapsed()) / 1000;
        result.registryBytes =
            static_cast<double>(AllocationRegistry::Instance().TotalBytes64() - registryBefore) /
            torrentCount;
        result.residentKib = static_cast<double>(ResidentKib() - residentBefore) / torrentCount;
        const auto tick = [&session] { session.OnTick(); };
        result.tickSeconds = CpuSecondsPerCall(tick);

        // A peer's cost is told apart on the torrents it joins: their refresh with and without it.
        std::vector<Torrent*> visited;
        for (int i = 0; i < kPeerCount; ++i)
            visited.push_back(torrents[static_cast<std::size_t>(i) * torrents.size() / kPeerCount]);
        const auto refreshVisited = [&visited] {
            for (Torrent* torrent : visited)
                torrent->RefreshStatistics();
        };
        const double alone = CpuSecondsPerCall(refreshVisited);
        std::vector<int> peers;
        for (int i = 0; i < kPeerCount; ++i) {
            peers.push_back(ConnectRawPeer(i, session.ListeningPort(),
                                           visited[static_cast<std::size_t>(i)]->GetInfoHash()));
        }
        RunUntil([&] {
            int connected = 0;
            for (Torrent* torrent : visited) {
                for (const auto& peer : torrent->GetPeers())
                    connected += peer->IsHandshakeDone() && peer->PeerInterested() ? 1 : 0;
            }
            return connected == kPeerCount;
        });
        result.tickPeersSeconds = CpuSecondsPerCall(tick);
        result.peerSeconds = (CpuSecondsPerCall(refreshVisited) - alone) / kPeerCount;

        // Idle: the event loop runs as it would in the program, timers and all.
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = ProcessCpuSeconds();
        QEventLoop idle;
        QTimer::singleShot(static_cast<int>(idleSeconds * 1000), &idle, &QEventLoop::quit);
        idle.exec();
        result.idlePercent =
            (ProcessCpuSeconds() - cpuBefore) / (static_cast<double>(wall.elapsed()) / 1000) * 100;
        for (int peer : peers)
            ::close(peer);
    }
    char line[256];
    const int length = std::snprintf(line, sizeof line, "%d %.9f %.9f %.9f %.1f %.1f %.3f %.3f\n",
                                     result.torrents, result.tickSeconds, result.tickPeersSeconds,
                                     result.peerSeconds, result.registryBytes, result.residentKib,
                                     result.idlePercent, result.loadSeconds);
    if (::write(reportPipe, line, static_cast<std::size_t>(length)) != length)
        std::_Exit(3);
    std::_Exit(0);
}

Measurement RunChild(int torrentCount, double idleSeconds) {
    char folderTemplate[] = "/tmp/zelvora-bench-many-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr)
        Fail("mkdtemp");
    const std::filesystem::path folder = folderTemplate;
    int ends[2];
    if (::pipe(ends) != 0)
        Fail("pipe");
    const pid_t child = ::fork();
    if (child < 0)
        Fail("fork");
    if (child == 0) {
        ::close(ends[0]);
        Measure(torrentCount, folder, ends[1], idleSeconds);
    }
    ::close(ends[1]);
    FILE* report = ::fdopen(ends[0], "r");
    Measurement result;
    const int fields =
        std::fscanf(report, "%d %lf %lf %lf %lf %lf %lf %lf", &result.torrents, &result.tickSeconds,
                    &result.tickPeersSeconds, &result.peerSeconds, &result.registryBytes,
                    &result.residentKib, &result.idlePercent, &result.loadSeconds);
    std::fclose(report);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (fields != 8) {
        std::fprintf(stderr, "many_torrents: the run with %d torrents failed (status %d)\n",
                     torrentCount, status);
        std::exit(1);
    }
    return result;
}

}  // namespace

int main() {
    std::vector<int> counts = {100, 1000};
    if (const char* text = std::getenv("ZELVORA_BENCH_TORRENTS")) {
        counts.clear();
        std::istringstream words(text);
        for (int count = 0; words >> count;)
            counts.push_back(count);
    }
    const char* idleText = std::getenv("ZELVORA_BENCH_IDLE_SECONDS");
    const double idleSeconds = idleText != nullptr ? std::strtod(idleText, nullptr) : 10.0;
    if (counts.empty() || idleSeconds <= 0) {
        std::fprintf(stderr, "many_torrents: nothing to measure\n");
        return 1;
    }

    std::printf("%u pieces of %u KiB per torrent, %d raw peers, idle over %.0f s\n",
                kPiecesPerTorrent, kPieceLength / 1024, kPeerCount, idleSeconds);
    std::printf("%9s %16s %14s %14s %16s %16s %12s %8s\n", "torrents", "tick/torrent us",
                "+peers tick us", "tick/peer us", "tracked B/torr.", "RSS KiB/torr.", "idle CPU %",
                "load s");
    std::vector<Measurement> results;
    for (int count : counts) {
        const Measurement m = RunChild(count, idleSeconds);
        std::printf("%9d %16.3f %14.1f %14.3f %16.0f %16.1f %12.2f %8.1f\n", m.torrents,
                    m.tickSeconds / m.torrents * 1e6, m.tickPeersSeconds * 1e6, m.peerSeconds * 1e6,
                    m.registryBytes, m.residentKib, m.idlePercent, m.loadSeconds);
        std::fflush(stdout);
        results.push_back(m);
    }
    const Measurement& small = results.front();
    const Measurement& large = results.back();
    const double tickGrowth =
        (large.tickSeconds / large.torrents) / (small.tickSeconds / small.torrents);
    const double memoryGrowth = large.registryBytes / small.registryBytes;
    std::printf("tick per torrent   %d -> %d torrents: x%.2f  (target <= 1.20)\n", small.torrents,
                large.torrents, tickGrowth);
    std::printf("tick per peer      %d -> %d torrents: x%.2f\n", small.torrents, large.torrents,
                large.peerSeconds / small.peerSeconds);
    std::printf("tracked memory per torrent %d -> %d torrents: x%.2f\n", small.torrents,
                large.torrents, memoryGrowth);
    std::printf("idle CPU at %d torrents: %.2f %% of one core  (target < 2.00)\n", large.torrents,
                large.idlePercent);
    return 0;
}
