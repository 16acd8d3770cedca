/*
 * Starts real BitTorrent programs as child processes on loopback addresses and gives tests helpers
 * to pick ports, wait on conditions and report output. LoopbackSwarm owns a temporary folder and a
 * list of ChildProcess objects. Every Start* method goes through Start, which names the log files
 * after a label and keeps the process in that list for the destructor to kill. TrackerSeeders
 * scrapes the port that StartOpenTracker records, so StartOpenTracker must be called first.
 */
#include "LoopbackSwarm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/Format.h"
#include "engine/Tracker.h"

namespace zelvora::test {

namespace {

// Everything here is on 127.0.0.1 (or ::1): a proxy named by the environment must not be asked,
// neither by this process nor by the programs it starts (they inherit the environment).
[[maybe_unused]] const bool kLoopbackWithoutProxy = [] {
    ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
    return true;
}();

// Owns one IPv4 socket. If socket() fails the descriptor is -1, so bind and connect then fail and
// close is skipped. SOCK_CLOEXEC stops spawned programs from inheriting the descriptor.
class Socket {
  public:
    explicit Socket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return fd_; }

  private:
    int fd_;
};

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool Bind(const Socket& socket, uint16_t port) {
    sockaddr_in address = Loopback(port);
    return ::bind(socket.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A blocking connect succeeds only when something is listening on the port, and the probe socket
// closes at once.
bool Accepts(uint16_t port) {
    Socket socket(SOCK_STREAM);
    sockaddr_in address = Loopback(port);
    return ::connect(socket.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Digits are lowercase and the high nibble comes first: byte 0xA7 gives "a7", so a 20-byte hash
// gives 40 characters.
std::string Hex(const Sha1Hash& hash) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : hash) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// Debian's python3-libtorrent imports under this interpreter only.
constexpr const char* kPython = "/usr/bin/python3";
// The tracker lists every peer, the asking one included; libtorrent bans the address of a peer
// that turns out to be itself, so it gets an address that no other program here uses.
constexpr const char* kLibtorrentAddress = "127.0.0.2";

}  // namespace

// Lets the kernel pick a TCP port and reads it back, then keeps it only if a UDP socket can bind
// the same number. After 50 failed tries it throws. Both sockets close on return, so the port is
// free but not held for the caller.
uint16_t FreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        Socket tcp(SOCK_STREAM);
        sockaddr_in address = Loopback(0);
        socklen_t size = sizeof address;
        if (!Bind(tcp, 0) ||
            ::getsockname(tcp.Fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            continue;
        }
        uint16_t port = ntohs(address.sin_port);
        Socket udp(SOCK_DGRAM);
        if (Bind(udp, port))
            return port;
    }
    throw std::runtime_error("no free port on 127.0.0.1");
}

// The condition is tested before the deadline on each round. A condition that is already true wins
// even with a zero timeout, and one that turns true during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::string Transcript(const ChildProcess& child) {
    return "--- output:\n" + child.Output() + "--- errors:\n" + child.ErrorOutput();
}

LoopbackSwarm::LoopbackSwarm() : dir_("zelvora-swarm") {}

// Each pop runs a ChildProcess destructor, which kills and reaps that process; destroying the
// whole vector at once would not promise newest first. The folder member is destroyed only after
// this body.
LoopbackSwarm::~LoopbackSwarm() {
    // Newest first: downloaders go before the seeders and the tracker they talk to.
    while (!children_.empty())
        children_.pop_back();
}

std::string LoopbackSwarm::MissingProgram(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (ChildProcess::FindProgram(name).empty())
            return name;
    }
    return {};
}

// Otherwise the path comes from the running binary: /build/tests/swarm_test gives
// /build/source/cli/zelvora-cli. If /proc/self/exe cannot be read, the path is empty and the
// result is the relative source/cli/zelvora-cli.
std::string LoopbackSwarm::CliPath() {
    if (const char* binaryDir = std::getenv("ZELVORA_TEST_BINARY_DIR")) {
        return std::string(binaryDir) + "/source/cli/zelvora-cli";
    }
    // Run by hand: this program lives in <build>/tests.
    std::error_code ignored;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return (self.parent_path().parent_path() / "source/cli/zelvora-cli").string();
}

// Logs go to <label>.out and <label>.err, so labels should differ between programs. The child is
// stored before its start is checked, so a failed one is still owned here when the exception
// leaves. The vector holds unique_ptr, so references already returned stay valid as it grows.
ChildProcess& LoopbackSwarm::Start(const std::string& label, const std::string& program,
                                   std::vector<std::string> arguments,
                                   std::vector<std::pair<std::string, std::string>> environment) {
    ChildProcess::Options options;
    options.environment = std::move(environment);
    options.outputPath = dir_.Join(label + ".out");
    options.errorPath = dir_.Join(label + ".err");
    children_.push_back(
        std::make_unique<ChildProcess>(program, std::move(arguments), std::move(options)));
    ChildProcess& child = *children_.back();
    if (!child.Started())
        throw std::runtime_error("cannot start " + child.StartError());
    return child;
}

std::string LoopbackSwarm::StartOpenTracker(const std::vector<Sha1Hash>& infoHashes) {
    // opentracker chroots into its folder and reads the whitelist from there, after dropping
    // root to "nobody": the folder and the list must be readable by anyone.
    std::string root = dir_.MakeFolder("tracker");
    std::string whitelist;
    for (const Sha1Hash& hash : infoHashes)
        whitelist += Hex(hash) + "\n";
    dir_.WriteFile("tracker/wl", whitelist);
    ::chmod(dir_.Path().c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    ::chmod(dir_.Join("tracker/wl").c_str(), 0644);

    // -p and -P get the same port, which is why FreePort checks both TCP and UDP.
    trackerPort_ = FreePort();
    std::string port = std::to_string(trackerPort_);
    std::vector<std::string> arguments{"-i", "127.0.0.1", "-p", port, "-P",
                                       port, "-d",        root, "-w", "/wl"};
    if (::geteuid() == 0) {
        arguments.insert(arguments.end(), {"-u", "nobody"});
    }
    ChildProcess& tracker =
        Start("opentracker", ChildProcess::FindProgram("opentracker"), std::move(arguments));
    // The wait ends early if the tracker exits, and the second IsRunning call tells that case
    // apart from a listening tracker. A tracker that is not listening within kPatience also
    // throws.
    if (!WaitUntil([&] { return Accepts(trackerPort_) || !tracker.IsRunning(); }, kPatience) ||
        !tracker.IsRunning()) {
        throw std::runtime_error("opentracker did not start: " + tracker.ErrorOutput());
    }
    return "http://127.0.0.1:" + port + "/announce";
}

// Reads the integer after the bencoded key "complete" without decoding the rest. In
// ...8:completei3e... the 11 characters of the key and the i are skipped, and atoi reads 3. Only
// the first such key counts, and a body without it gives 0.
int LoopbackSwarm::TrackerSeeders(const Sha1Hash& infoHash) const {
    std::string url = "http://127.0.0.1:" + std::to_string(trackerPort_) +
                      "/scrape?info_hash=" + UrlEscape(infoHash.data(), infoHash.size());
    Tracker::Result scrape = Tracker::Fetch(url);
    if (!scrape.ok)
        return -1;
    std::string body(scrape.body.begin(), scrape.body.end());
    std::size_t at = body.find("8:completei");
    if (at == std::string::npos)
        return 0;
    return std::atoi(body.c_str() + at + 11);
}

// For both roles, DHT, local discovery and peer exchange are off and IPv6 is disabled. The data
// folder comes last so callers can append their own options after it.
std::vector<std::string> LoopbackSwarm::Aria2Common(const std::string& dataFolder, uint16_t port) {
    return {"--no-conf=true",
            "--enable-dht=false",
            "--enable-dht6=false",
            "--bt-enable-lpd=false",
            "--enable-peer-exchange=false",
            "--disable-ipv6=true",
            "--listen-port=" + std::to_string(port),
            "--bt-external-ip=127.0.0.1",
            "--summary-interval=0",
            "--console-log-level=warn",
            "-d",
            dataFolder};
}

ChildProcess& LoopbackSwarm::StartAria2Seeder(const std::string& torrent,
                                              const std::string& dataFolder, uint16_t port,
                                              std::vector<std::string> extra) {
    std::vector<std::string> arguments = Aria2Common(dataFolder, port);
    // Extra options go before the torrent, which stays the last argument.
    arguments.insert(arguments.end(), {"-V", "--seed-ratio=0.0", "--bt-seed-unverified=true"});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(torrent);
    return Start("aria2-seeder-" + std::to_string(port), ChildProcess::FindProgram("aria2c"),
                 std::move(arguments));
}

ChildProcess& LoopbackSwarm::StartAria2Downloader(const std::string& torrent,
                                                  const std::string& dataFolder, uint16_t port,
                                                  std::vector<std::string> extra) {
    std::vector<std::string> arguments = Aria2Common(dataFolder, port);
    arguments.insert(arguments.end(), {"--seed-time=0", "--file-allocation=none"});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(torrent);
    return Start("aria2-downloader-" + std::to_string(port), ChildProcess::FindProgram("aria2c"),
                 std::move(arguments));
}

// Checks that the interpreter is executable, then imports the module in a probe. A timeout, a
// signal or a non-zero exit all name the package as missing. The probe's destructor kills it if it
// is still running.
std::string LoopbackSwarm::MissingLibtorrent() {
    if (::access(kPython, X_OK) != 0)
        return kPython;
    ChildProcess probe(kPython, {"-c", "import libtorrent"}, {});
    std::optional<ChildProcess::Ending> ending = probe.Wait(kPatience);
    if (!ending || !ending->Exited() || ending->exitCode != 0)
        return "python3-libtorrent";
    return {};
}

ChildProcess& LoopbackSwarm::StartLibtorrentSeeder(const std::string& torrent,
                                                   const std::string& dataFolder, uint16_t port,
                                                   const std::string& address) {
    // The arguments are script, mode, torrent, folder, address and port, in that order. An empty
    // address becomes 127.0.0.2.
    return Start("libtorrent-seeder-" + std::to_string(port), kPython,
                 {ZELVORA_LIBTORRENT_PEER, "seed", torrent, dataFolder,
                  address.empty() ? kLibtorrentAddress : address, std::to_string(port)});
}

ChildProcess& LoopbackSwarm::StartLibtorrentDownloader(const std::string& torrent,
                                                       const std::string& dataFolder, uint16_t port,
                                                       std::chrono::seconds deadline,
                                                       const std::string& address) {
    return Start("libtorrent-downloader-" + std::to_string(port), kPython,
                 {ZELVORA_LIBTORRENT_PEER, "download", torrent, dataFolder,
                  address.empty() ? kLibtorrentAddress : address, std::to_string(port),
                  std::to_string(deadline.count())});
}

// The XDG variables are appended after the caller's environment, and when the environment is
// merged a later entry of the same name wins. So a caller cannot override these two.
ChildProcess& LoopbackSwarm::StartCli(
    const std::string& label, std::vector<std::string> arguments,
    std::vector<std::pair<std::string, std::string>> environment) {
    std::string config = dir_.MakeFolder(label + "-config");
    std::string runtime = dir_.MakeFolder(label + "-runtime");
    ::chmod(runtime.c_str(), 0700);
    environment.emplace_back("XDG_CONFIG_HOME", config);
    environment.emplace_back("XDG_RUNTIME_DIR", runtime);
    return Start(label, CliPath(), std::move(arguments), std::move(environment));
}

}  // namespace zelvora::test
