// Hash check of a complete 1 GiB single-file torrent with 4 MiB pieces, against `openssl sha1`
// over the same file in the same run. The check pauses 1 ms after every piece on purpose, so
// the reference is OpenSSL's time plus 1 ms a piece. Prints the ratio of the median check time
// to that reference (target: 1.20 or less). The data and settings live in a temporary folder
// that is removed at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "core/Sha1.h"
#include "engine/NullTorrentView.h"
#include "engine/Session.h"
#include "engine/Torrent.h"

namespace {

using Clock = std::chrono::steady_clock;

// The sizes divide exactly: 2^30 / 2^22 gives 256 pieces, so the torrent's one length and its
// piece list agree with no short last piece.
constexpr uint64_t kTotalSize = uint64_t{1} << 30;
constexpr uint32_t kPieceLength = 4u << 20;
constexpr uint32_t kPieces = static_cast<uint32_t>(kTotalSize / kPieceLength);
// With three rounds, Median picks the middle of the three sorted times, so one slow round from
// outside load cannot set the result.
constexpr int kRounds = 3;

std::string g_folder;  // removed on every way out

// std::exit does not unwind the stack, so the Session and other locals in main are not destroyed;
// the temporary folder is removed here by hand instead.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    std::exit(1);
}

// Only error text reaches stderr; every other view call falls through to NullTorrentView.
class QuietView : public zelvora::NullTorrentView {
  public:
    void ShowError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

// Each torrent the session opens gets a QuietView. Listen errors are dropped because the check
// makes no peer connections.
class QuietSessionView : public zelvora::SessionView {
  public:
    std::unique_ptr<zelvora::TorrentView> CreateTorrentView() override {
        return std::make_unique<QuietView>();
    }
    void ShowListenError(const std::string&) override {}
};

// Writes the data file (random bytes, written once) and returns the concatenated piece hashes.
std::string WriteData(const std::string& path) {
    // Each piece goes out in one write call, and a short write counts as a failure, so the file on
    // disk matches the hashes exactly.
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        Fail("open failed");
    }
    // A single 4 MiB buffer of 524288 words is refilled for every piece.
    std::vector<uint64_t> piece(kPieceLength / sizeof(uint64_t));
    // The xorshift state carries over from piece to piece, so no two pieces repeat. A zero state
    // would stay zero forever, so the seed must be nonzero.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::string hashes;
    for (uint32_t i = 0; i < kPieces; ++i) {
        for (uint64_t& word : piece) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        if (::write(descriptor, piece.data(), kPieceLength) != static_cast<ssize_t>(kPieceLength)) {
            Fail("write failed");
        }
        // The hash is taken from the very buffer just written. The 20-byte SHA-1 digests therefore
        // line up with file offsets i * kPieceLength, giving 256 * 20 = 5120 bytes in all.
        zelvora::Sha1Hash hash = zelvora::Sha1Of(piece.data(), kPieceLength);
        hashes.append(hash.begin(), hash.end());
    }
    ::close(descriptor);
    return hashes;
}

void WriteTorrent(const std::string& path, const std::string& hashes) {
    const std::string announce = "http://127.0.0.1:1/announce";  // nothing listens there
    // The bencoded keys are written in sorted order (announce, info; length, name, piece length,
    // pieces). The name matches the data file's name, check.bin.
    std::string text = "d8:announce" + std::to_string(announce.size()) + ":" + announce +
                       "4:infod6:lengthi" + std::to_string(kTotalSize) +
                       "e4:name9:check.bin12:piece lengthi" + std::to_string(kPieceLength) +
                       "e6:pieces" + std::to_string(hashes.size()) + ":" + hashes + "ee";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        Fail("torrent failed");
    }
    std::fclose(file);
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The time covers the whole shell and openssl process, startup included. A nonzero exit status,
// for example when openssl is missing, ends the run.
double TimeOpenSsl(const std::string& dataFile) {
    const std::string command = "openssl sha1 '" + dataFile + "' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        Fail("openssl sha1 failed");
    }
    return SecondsSince(start);
}

// The time runs from opening the torrent until it reports Finished, so loading and parsing the
// .torrent count toward the check.
double TimeCheck(zelvora::Session& session, const std::string& torrentFile) {
    const auto start = Clock::now();
    zelvora::Torrent* torrent = session.OpenTorrent(torrentFile, false, true);
    if (torrent == nullptr) {
        Fail("the torrent did not load");
    }
    while (torrent->GetMode() != zelvora::TorrentMode::Finished) {
        // Events are processed for up to 5 ms so the session's queued work and mode changes can
        // arrive. If no worker is left running and the torrent is still not Finished, the data was
        // judged incomplete.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!torrent->HasRunningWorkers() && torrent->GetMode() != zelvora::TorrentMode::Finished) {
            Fail("the check did not find the data complete");
        }
        QThread::usleep(200);
    }
    // The clock stops at Finished. Waiting for the workers to wind down, then removing the torrent
    // and flushing its posted events, happens untimed, so the next round reopens the same file
    // from scratch.
    const double seconds = SecondsSince(start);
    while (torrent->HasRunningWorkers())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    session.RemoveTorrent(torrent);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    return seconds;
}

// The vector is taken by copy and sorted. For an even count the upper middle value is returned.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    char pattern[] = "/tmp/zelvora-check-bench-XXXXXX";
    // g_folder is still unset at this point, so this failure returns directly instead of calling
    // Fail.
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    // Set right after the folder exists, so every later Fail removes it.
    g_folder = folder;
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    // Settings must be registered before any SetBool call.
    zelvora::RegisterAllSettings();
    zelvora::SetBool(zelvora::setting::kAskToSave, false);
    zelvora::SetBool(zelvora::setting::kHistory, false);

    const std::string dataFile = folder + "/check.bin";
    const std::string torrentFile = folder + "/check.torrent";
    std::printf("writing %llu MiB of random data...\n",
                static_cast<unsigned long long>(kTotalSize >> 20));
    WriteTorrent(torrentFile, WriteData(dataFile));

    std::vector<double> checks;
    std::vector<double> references;
    {
        // This scope destroys the Session before the results are printed and the folder is
        // removed.
        QuietSessionView view;
        zelvora::Session session(view);
        TimeOpenSsl(dataFile);  // both runs read from the page cache from here on
        // Reference and check alternate within each round, so a change in machine load weighs on
        // both medians alike.
        for (int round = 0; round < kRounds; ++round) {
            references.push_back(TimeOpenSsl(dataFile));
            checks.push_back(TimeCheck(session, torrentFile));
        }
    }
    const double check = Median(checks);
    const double openssl = Median(references);
    // Worked example: openssl at 0.900 s plus 256 * 1 ms gives 1.156 s; a check of 1.300 s then
    // prints a ratio of 1.12.
    const double reference = openssl + kPieces * 0.001;
    std::printf("sha1 implementation: %s\n", zelvora::Sha1Implementation());
    std::printf("check %u pieces of %u KiB: %.3f s; openssl sha1 %.3f s + %u x 1 ms = %.3f s\n",
                kPieces, kPieceLength >> 10, check, openssl, kPieces, reference);
    std::printf("check ratio: %.2f (target <= 1.20)\n", check / reference);

    std::error_code ignored;
    // This removes the folder on the normal exit path; Fail covers the error paths.
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
