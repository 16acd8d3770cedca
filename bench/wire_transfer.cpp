// Peer wire throughput: a single-file torrent (512 MiB by default, 256 KiB pieces) moved from a
// seeding Zelvora session to a downloading one over 127.0.0.1 with no upload limit, each session
// in its own process. The reference, in the same run, moves the same file through a plain
// loopback TCP connection between two processes (pread + send, recv + pwrite, 256 KiB buffers).
// Prints MB/s, CPU seconds per GiB (both processes, transfer only) and the ratio of the two
// wall-clock times. ZELVORA_BENCH_MIB sets another size (smaller sizes for profiling).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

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
using Clock = std::chrono::steady_clock;

// The torrent's piece length, also used as the reference transfer's buffer size, so both paths
// move data in 256 KiB units; it holds 32768 uint64_t words in PrepareTorrent.
constexpr uint32_t kPieceLength = 256 * 1024;

// Torrent view that stays silent except for errors, which go to stderr so that a failing child
// process still says why.
class QuietView : public NullTorrentView {
  public:
    void ShowError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

// Each Session in this benchmark is built on this view; every torrent it opens gets a QuietView,
// and a listen error is printed instead of shown.
class QuietSessionView : public SessionView {
  public:
    std::unique_ptr<TorrentView> CreateTorrentView() override {
        return std::make_unique<QuietView>();
    }
    void ShowListenError(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
};

// Only the parent process calls this; the forked children end with std::_Exit and a distinct code
// instead, which skips exit handlers and static destructors.
[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

// Adds user and system time of `who` (RUSAGE_SELF or RUSAGE_CHILDREN), seconds and microseconds
// separately: 1 s 600000 us user plus 0 s 500000 us system gives 1 + 1100000 / 1e6 = 2.1.
double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Bencode string form, byte count then colon: "bench.bin" becomes "9:bench.bin"; size() counts
// bytes, so the binary piece hashes are framed correctly too.
std::string Bencoded(const std::string& text) {
    return std::to_string(text.size()) + ":" + text;
}

// Writes random data and the .torrent describing it; returns the .torrent's path.
std::string PrepareTorrent(const std::filesystem::path& folder, uint64_t size) {
    // seed holds the data the seeding session shares; down starts without it and is where the
    // downloading session writes its copy, later compared by SameFiles.
    std::filesystem::create_directories(folder / "seed");
    std::filesystem::create_directories(folder / "down");
    const int file =
        ::open((folder / "seed" / "bench.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0)
        Fail("open");
    // Fixed seed, so every run writes the same bytes for a given size.
    std::mt19937_64 random(42);
    std::vector<uint64_t> piece(kPieceLength / sizeof(uint64_t));
    std::string hashes;
    // The last piece may be short: for 1000 KiB, pieces of 256, 256, 256 and 232 KiB are written,
    // the last length taken from the min below.
    for (uint64_t done = 0; done < size; done += kPieceLength) {
        for (uint64_t& word : piece)
            word = random();
        const auto length = static_cast<std::size_t>(std::min<uint64_t>(kPieceLength, size - done));
        if (::write(file, piece.data(), length) != static_cast<ssize_t>(length))
            Fail("write");
        // Hashes only the `length` bytes written, so a short last piece's hash matches what the
        // file holds.
        const Sha1Hash digest = Sha1Of(piece.data(), length);
        hashes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    ::close(file);
    // Single-file info dictionary with its keys in sorted order (length, name, piece length,
    // pieces), as bencoded dictionaries require.
    const std::string info = "d6:lengthi" + std::to_string(size) + "e4:name" +
                             Bencoded("bench.bin") + "12:piece lengthi" +
                             std::to_string(kPieceLength) + "e6:pieces" + Bencoded(hashes) + "e";
    // The downloader is given the seeder through AddTrackerPeer, not through this announce URL.
    const std::string torrent =
        "d8:announce" + Bencoded("http://127.0.0.1:1/announce") + "4:info" + info + "e";
    // Both sides get identical .torrent bytes; each session opens the copy in its own folder.
    for (const char* side : {"seed", "down"}) {
        std::ofstream(folder / side / "t.torrent", std::ios::binary) << torrent;
    }
    return (folder / "seed" / "t.torrent").string();
}

// Every wake-up of the event loop is some event of the session (sockets, timers, queued calls).
void RunUntil(const std::function<bool()>& done) {
    // WaitForMoreEvents blocks until something arrives, so the predicate is checked again after
    // each batch of events instead of spinning.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Starts a session in this (child) process with private settings.
std::unique_ptr<QCoreApplication> StartApplication(const std::filesystem::path& folder,
                                                   const char* side) {
    ::setenv("XDG_CONFIG_HOME", (folder / (std::string("config-") + side)).c_str(), 1);
    // Each side gets its own XDG config and runtime folders, so the two processes do not see the
    // same ones.
    const std::filesystem::path runtime = folder / (std::string("run-") + side);
    std::filesystem::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Static because QCoreApplication keeps references to argc and argv, which must outlive it.
    static int argc = 1;
    static char name[] = "bench_wire_transfer";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    // Each process makes its own peer id, as separate programs would.
    SeedRandom(static_cast<uint32_t>(::getpid()) * 2654435761u);
    // Settings are registered before they are set; port 0 is asked for, and the port actually used
    // is read back later with ListeningPort.
    RegisterAllSettings();
    SetBool(setting::kAskToSave, false);
    SetInt(setting::kPort, 0);
    return app;
}

// One transfer's result: wall-clock seconds and the CPU seconds of both processes spent on the
// transfer.
struct Report {
    double seconds = 0;
    double cpuSeconds = 0;
};

// Seeder process: writes its port and the CPU time spent before the transfer, seeds until the
// downloader goes, then writes its total CPU time.
[[noreturn]] void Seed(const std::filesystem::path& folder, int reportPipe) {
    auto app = StartApplication(folder, "seed");
    QuietSessionView view;
    {
        // Scoped so that the session's teardown happens before the final CPU reading and is
        // counted in the seeder's share.
        Session session(view);
        session.StartListening();
        Torrent* torrent =
            session.OpenTorrent((folder / "seed" / "t.torrent").string(), false, true);
        // Exiting without writing closes the pipe, so the parent's first fscanf fails and it
        // reports "seeder start".
        if (torrent == nullptr)
            std::_Exit(2);
        // Waits until the torrent has checked its data and is seeding with no workers left, so the
        // hashing cost falls before `ready` and is left out.
        RunUntil([&] {
            return torrent->GetMode() == TorrentMode::Finished && !torrent->HasRunningWorkers();
        });
        const double ready = CpuSeconds(RUSAGE_SELF);
        // One line "port cpu\n", read by the parent with "%u %lf".
        const std::string line =
            std::to_string(session.ListeningPort()) + " " + std::to_string(ready) + "\n";
        if (::write(reportPipe, line.data(), line.size()) < 0)
            std::_Exit(3);
        // Give the slot as soon as the downloader asks, rather than at the next 10 s pass.
        QTimer slotPass;
        // Every 20 ms, a rechoke is run only if someone waits in the upload queue.
        QObject::connect(&slotPass, &QTimer::timeout, [&] {
            if (!torrent->GetUploadQueue().empty())
                torrent->Rechoke();
        });
        slotPass.start(20);
        // First waits for the downloader to connect, then for its connection to go, which ends
        // seeding.
        RunUntil([&] { return !torrent->GetPeers().empty(); });
        RunUntil([&] { return torrent->GetPeers().empty(); });
    }
    // Total CPU of the process; the parent subtracts `ready` from it.
    const std::string end = std::to_string(CpuSeconds(RUSAGE_SELF)) + "\n";
    if (::write(reportPipe, end.data(), end.size()) < 0)
        std::_Exit(3);
    std::_Exit(0);
}

// Forks the seeder, reads its port, then forks the downloader; it measures nothing itself and only
// gathers the children's figures.
Report RunZelvora(const std::filesystem::path& folder) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        Fail("pipe");
    const pid_t child = ::fork();
    if (child < 0)
        Fail("fork");
    if (child == 0) {
        ::close(pipeEnds[0]);
        // Seed never returns, so the child never runs the parent's code below.
        Seed(folder, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    FILE* fromSeeder = ::fdopen(pipeEnds[0], "r");
    unsigned port = 0;
    double seederReady = 0;
    // Blocks until the seeder has finished its check and is listening, which also orders the
    // downloader's start after it.
    if (std::fscanf(fromSeeder, "%u %lf", &port, &seederReady) != 2)
        Fail("seeder start");

    // The downloader runs in a grandchild too, so that this process measures both from outside.
    int downPipe[2];
    if (::pipe(downPipe) != 0)
        Fail("pipe");
    const pid_t downloader = ::fork();
    if (downloader == 0) {
        ::close(downPipe[0]);
        auto app = StartApplication(folder, "down");
        QuietSessionView view;
        double seconds = 0;
        double cpu = 0;
        {
            Session session(view);
            Torrent* torrent =
                session.OpenTorrent((folder / "down" / "t.torrent").string(), false, true);
            if (torrent == nullptr)
                std::_Exit(2);
            // Waits for the initial check to finish, so the timing below covers only the transfer.
            RunUntil([&] {
                return torrent->GetMode() == TorrentMode::Running && !torrent->HasRunningWorkers();
            });
            const double cpuBefore = CpuSeconds(RUSAGE_SELF);
            const auto start = Clock::now();
            // The seeder is added directly as a peer at the port it reported.
            torrent->AddTrackerPeer("127.0.0.1", static_cast<uint16_t>(port), nullptr);
            torrent->StartNewPeers();
            RunUntil([&] { return torrent->GetMode() == TorrentMode::Finished; });
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
        }
        // Written after the session's destruction, as "seconds cpu\n".
        const std::string line = std::to_string(seconds) + " " + std::to_string(cpu) + "\n";
        if (::write(downPipe[1], line.data(), line.size()) < 0)
            std::_Exit(3);
        std::_Exit(0);
    }
    ::close(downPipe[1]);
    FILE* fromDownloader = ::fdopen(downPipe[0], "r");
    Report report;
    double downloaderCpu = 0;
    // Blocks until the downloader has finished and written its line.
    if (std::fscanf(fromDownloader, "%lf %lf", &report.seconds, &downloaderCpu) != 2) {
        Fail("downloader");
    }
    double seederEnd = 0;
    // The seeder's second line only comes once the downloader's connection is gone.
    if (std::fscanf(fromSeeder, "%lf", &seederEnd) != 1)
        Fail("seeder end");
    ::waitpid(downloader, nullptr, 0);
    ::waitpid(child, nullptr, 0);
    std::fclose(fromSeeder);
    std::fclose(fromDownloader);
    // Downloader's transfer CPU plus the seeder's CPU from ready to exit, teardown included.
    report.cpuSeconds = downloaderCpu + (seederEnd - seederReady);
    return report;
}

// The reference: the same file through one plain loopback TCP connection.
Report RunReference(const std::filesystem::path& folder, uint64_t size) {
    // The port is left zero, so bind picks one; getsockname writes it into `address`, which the
    // forked sender then connects to.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail("reference listen");
    }
    // Taken before the fork so that the sender's whole life is counted; RUSAGE_CHILDREN only
    // includes children already waited for, hence the waitpid before the final reading.
    const double childCpuBefore = CpuSeconds(RUSAGE_CHILDREN);
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    const pid_t sender = ::fork();
    if (sender == 0) {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::_Exit(2);
        }
        const int file = ::open((folder / "seed" / "bench.bin").c_str(), O_RDONLY);
        std::vector<char> buffer(kPieceLength);
        // pread at explicit offsets; zero or a failure before `size` bytes means the file is
        // shorter than expected.
        for (uint64_t done = 0; done < size;) {
            const ssize_t count =
                ::pread(file, buffer.data(), buffer.size(), static_cast<off_t>(done));
            if (count <= 0)
                std::_Exit(3);
            // send may take fewer bytes than offered, so it repeats until the whole buffer is out.
            for (ssize_t sent = 0; sent < count;) {
                const ssize_t now =
                    ::send(socket, buffer.data() + sent, static_cast<std::size_t>(count - sent), 0);
                if (now <= 0)
                    std::_Exit(4);
                sent += now;
            }
            done += static_cast<uint64_t>(count);
        }
        ::close(socket);
        std::_Exit(0);
    }
    // Works whichever side runs first: the sender's connection waits in the backlog of one until
    // accepted.
    const int connection = ::accept(listener, nullptr, nullptr);
    const int file = ::open((folder / "reference.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(kPieceLength);
    uint64_t received = 0;
    // recv may return any amount up to the buffer; pwrite places each chunk at the running offset.
    while (received < size) {
        const ssize_t count = ::recv(connection, buffer.data(), buffer.size(), 0);
        // Zero means the sender closed before `size` bytes arrived.
        if (count <= 0)
            Fail("reference recv");
        if (::pwrite(file, buffer.data(), static_cast<std::size_t>(count),
                     static_cast<off_t>(received)) != count) {
            Fail("reference write");
        }
        received += static_cast<uint64_t>(count);
    }
    ::waitpid(sender, nullptr, 0);
    Report report;
    // Wall time spans the fork, connect, reads, sends and writes.
    report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    report.cpuSeconds =
        (CpuSeconds(RUSAGE_SELF) - cpuBefore) + (CpuSeconds(RUSAGE_CHILDREN) - childCpuBefore);
    ::close(file);
    ::close(connection);
    ::close(listener);
    return report;
}

// Compares in 1 MiB chunks; equal only when every byte matches and both files end together.
bool SameFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    while (first && second) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        // Differing gcounts mean differing lengths; on the last, short read only the bytes
        // actually read are compared.
        if (first.gcount() != second.gcount() ||
            std::memcmp(x.data(), y.data(), static_cast<std::size_t>(first.gcount())) != 0) {
            return false;
        }
    }
    // A loop ended by a read error rather than end of file gives false.
    return first.eof() && second.eof();
}

void Print(const char* label, const Report& report, uint64_t size) {
    // MB is decimal and GiB binary: 512 MiB is 536.870912 MB and 0.5 GiB.
    const double mb = static_cast<double>(size) / 1e6;
    const double gib = static_cast<double>(size) / static_cast<double>(uint64_t{1} << 30);
    // At 0.5 GiB, 1 CPU second prints as 2.000 CPU s/GiB.
    std::printf("%-22s %8.3f s  %8.1f MB/s  %6.3f CPU s/GiB\n", label, report.seconds,
                mb / report.seconds, report.cpuSeconds / gib);
}

}  // namespace

int main() {
    const char* mibText = std::getenv("ZELVORA_BENCH_MIB");
    const uint64_t mib = mibText != nullptr ? std::strtoull(mibText, nullptr, 10) : 512;
    // 64 MiB shifted by 20 gives 67108864 bytes.
    const uint64_t size = mib << 20;
    // mkdtemp replaces the XXXXXX in this buffer in place.
    char folderTemplate[] = "/tmp/zelvora-bench-wire-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr)
        Fail("mkdtemp");
    const std::filesystem::path folder = folderTemplate;

    std::printf("%llu MiB, %u KiB pieces, loopback, no upload limit\n",
                static_cast<unsigned long long>(mib), kPieceLength / 1024);
    PrepareTorrent(folder, size);
    // The reference runs first, on the same prepared file, before both sessions.
    const Report reference = RunReference(folder, size);
    const Report zelvora = RunZelvora(folder);
    Print("plain TCP (reference)", reference, size);
    Print("Zelvora sessions", zelvora, size);
    std::printf("time ratio Zelvora / reference: %.2f\n", zelvora.seconds / reference.seconds);
    // The first comparison checks the session download, the second the plain TCP copy.
    const bool same = SameFiles(folder / "seed" / "bench.bin", folder / "down" / "bench.bin") &&
                      SameFiles(folder / "seed" / "bench.bin", folder / "reference.bin");
    std::printf("downloaded bytes identical: %s\n", same ? "yes" : "NO");
    std::error_code ignored;
    // The error_code overload keeps a cleanup failure from throwing.
    std::filesystem::remove_all(folder, ignored);
    return same ? 0 : 1;
}
