// libFuzzer target: arbitrary bytes from a peer, fed to a live Client over a socket pair while
// the event loop runs, after (by the first input byte's choice) a valid handshake or none. The
// bytes take the production path: DataSocket receive buffer, handshake checks, message framing
// and every handler, against a loaded torrent of a few odd-sized pieces.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "core/Sha1.h"
#include "engine/Client.h"
#include "engine/DataSocket.h"
#include "engine/NullTorrentView.h"
#include "engine/Session.h"
#include "engine/Torrent.h"

namespace {

using namespace zelvora;

using QuietView = NullTorrentView;

class QuietSessionView : public SessionView {
  public:
    std::unique_ptr<TorrentView> CreateTorrentView() override {
        return std::make_unique<QuietView>();
    }
    void ShowListenError(const std::string&) override {}
};

constexpr uint32_t kPieceLength = 40000;
constexpr uint32_t kTotal = 3 * kPieceLength + 1234;

std::string Str(const std::string& text) {
    return std::to_string(text.size()) + ":" + text;
}

// A torrent of four pieces whose data is absent, written into `folder`.
std::string WriteTorrent(const std::filesystem::path& folder) {
    std::string pieces;
    std::string zeros(kPieceLength, '\0');
    for (uint32_t piece = 0; piece < 4; ++piece) {
        const uint32_t length = piece == 3 ? kTotal - 3 * kPieceLength : kPieceLength;
        const Sha1Hash digest = Sha1Of(reinterpret_cast<const uint8_t*>(zeros.data()), length);
        pieces.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    const std::string info = "d6:lengthi" + std::to_string(kTotal) + "e4:name" + Str("f.bin") +
                             "12:piece lengthi" + std::to_string(kPieceLength) + "e6:pieces" +
                             Str(pieces) + "e";
    const std::string path = (folder / "f.torrent").string();
    std::ofstream(path, std::ios::binary)
        << "d8:announce" << Str("http://127.0.0.1:1/announce") << "4:info" << info << "e";
    return path;
}

struct World {
    QuietSessionView view;
    std::unique_ptr<Session> session;
    Torrent* torrent = nullptr;
};

World* world = nullptr;

void Pump(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (timer.elapsed() < milliseconds);
}

std::string Handshake(const Torrent& torrent) {
    std::string bytes(1, '\x13');
    bytes += "BitTorrent protocol";
    bytes += std::string(8, '\0');
    bytes.append(reinterpret_cast<const char*>(torrent.GetInfoHash().data()), 20);
    bytes += "-AZ2104-fuzzfuzzfuzz";
    return bytes;
}

Client* NewestPeer() {
    const auto& peers = world->torrent->GetPeers();
    return peers.empty() ? nullptr : peers.back().get();
}

// A removed peer leaves the peer set at once and is freed from the event loop later.
bool InPeerSet(const Client* client) {
    for (const auto& peer : world->torrent->GetPeers()) {
        if (peer.get() == client)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    char folderTemplate[] = "/tmp/zelvora-fuzz-wire-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folderTemplate);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    static World instance;
    world = &instance;
    // QCoreApplication keeps a reference to its argc: give it one that lives as long as it.
    static int appArgc = 1;
    static char appName[] = "fuzz_client_wire";
    static char* appArgv[] = {appName, nullptr};
    // Never destroyed: tearing Qt's application down from an exit handler crashes inside Qt.
    alignas(QCoreApplication) static unsigned char appStorage[sizeof(QCoreApplication)];
    new (appStorage) QCoreApplication(appArgc, appArgv);
    RegisterAllSettings();
    SetBool(setting::kAskToSave, false);
    SetInt(setting::kMaxConnections, 9999);
    world->session = std::make_unique<Session>(world->view);
    world->torrent = world->session->OpenTorrent(WriteTorrent(folder), false, true);
    if (world->torrent == nullptr)
        std::abort();
    for (int i = 0; i < 2000 && world->torrent->GetMode() != TorrentMode::Running; ++i)
        Pump(5);
    if (world->torrent->GetMode() != TorrentMode::Running)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0 || size > 256 * 1024)
        return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);

    TrackedPtr<DataSocket> socket = MakeTracked<DataSocket>("DataSocket");
    socket->AdoptConnected(ends[0], "127.0.0.1", 6881);
    world->torrent->AddIncomingPeer(std::move(socket));
    Client* client = NewestPeer();
    if (client == nullptr) {
        ::close(ends[1]);
        return 0;
    }
    // First byte: bit 0 sends a valid handshake first, bit 1 unchokes the peer so that its
    // requests are served.
    const uint8_t mode = data[0];
    std::string bytes = (mode & 1) != 0 ? Handshake(*world->torrent) : std::string();
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((mode & 2) != 0)
        client->Unchoke();

    std::size_t sent = 0;
    char sink[65536];
    for (int turn = 0; turn < 2000; ++turn) {
        if (sent < bytes.size()) {
            const ssize_t count =
                ::send(ends[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count > 0)
                sent += static_cast<std::size_t>(count);
        }
        while (::recv(ends[1], sink, sizeof sink, 0) > 0) {
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const bool gone = !InPeerSet(client);
        int pending = 0;
        if (!gone)
            ::ioctl(ends[0], FIONREAD, &pending);
        if (gone || (sent == bytes.size() && pending == 0))
            break;
    }
    if (InPeerSet(client))
        world->torrent->RemovePeer(client);
    ::close(ends[1]);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return 0;
}
