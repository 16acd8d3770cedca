/*
 * Tests the session through a torrent fixture. It checks that torrents are kept in the order they
 * were opened and can be found by info hash, and that removal notifies the view at once but
 * destroys the torrent only when the event loop runs, counted through the allocation registry. It
 * also checks the warning shown when the listening port is taken, and that a tick refreshes each
 * torrent and writes the totals and a graph sample.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/AllocationRegistry.h"
#include "core/Format.h"
#include "engine/TorrentTestFixture.h"

namespace zelvora::test {
namespace {

using namespace std::chrono_literals;

using SessionTest = TorrentFixture;

// Counts the live registry records for one type; used to see when a removed torrent is actually
// destroyed.
std::size_t LiveRecords(const char* typeName) {
    std::size_t count = 0;
    for (const AllocationRecord& record : AllocationRegistry::Instance().Snapshot()) {
        count += record.typeName == typeName ? 1 : 0;
    }
    return count;
}

TEST_F(SessionTest, KeepsTorrentsInOpeningOrderAndRemovesThemFromTheEventLoop) {
    Torrent* first = Open(WriteTorrent(SingleFile("one", "first data", 16384), "1.torrent"));
    Torrent* second = Open(WriteTorrent(SingleFile("two", "second data", 16384), "2.torrent"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(session_->Torrents(), (std::vector<Torrent*>{first, second}));
    EXPECT_EQ(sessionView_.added, (std::vector<Torrent*>{first, second}));
    EXPECT_EQ(session_->FindByInfoHash(second->GetInfoHash()), second);
    EXPECT_EQ(session_->FindByInfoHash(InfoHash{}), nullptr);
    EXPECT_EQ(LiveRecords("Torrent"), 2u);
    ASSERT_TRUE(WaitForWorkers(*first));

    session_->RemoveTorrent(first);
    // Still alive until control is back in the event loop (the caller may be the torrent).
    EXPECT_EQ(first->GetName(), "one");
    EXPECT_EQ(session_->Torrents(), std::vector<Torrent*>{second});
    EXPECT_EQ(sessionView_.removed, std::vector<Torrent*>{first});
    EXPECT_EQ(session_->FindByInfoHash(sessionView_.added[0]->GetInfoHash()), nullptr);
    // Running the pending events is what destroys the removed torrent, so the count drops from 2
    // to 1.
    ProcessEventsFor(0ms);
    EXPECT_EQ(LiveRecords("Torrent"), 1u);
    EXPECT_TRUE(dir_.Exists("one"));  // data files stay

    // A second removal of the same pointer must not notify the view again.
    session_->RemoveTorrent(first);  // gone already: nothing happens
    EXPECT_EQ(sessionView_.removed.size(), 1u);
}

TEST_F(SessionTest, ListeningFailureShowsTheWarning) {
    // Binding to port 0 lets the system choose a free port; getsockname reads it back, and the
    // session is then told to listen on that occupied port.
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);

    SetInt("Port", ntohs(address.sin_port));
    session_->StartListening();
    EXPECT_EQ(sessionView_.listenErrors,
              std::vector<std::string>{
                  "Error al abrir el socket.\nNo será posible aceptar conexiones entrantes, lo que "
                  "reducirá tu velocidad de bajada.\nIntenta cambiar el puerto en las opciones."});
    ::close(blocker);

    // Port 0 lets the system pick, so listening succeeds, adds no warning and reports a nonzero
    // port.
    SetInt("Port", 0);
    session_->StartListening();
    EXPECT_EQ(sessionView_.listenErrors.size(), 1u);
    EXPECT_NE(session_->ListeningPort(), 0);
}

TEST_F(SessionTest, TickRefreshesEveryTorrentAndWritesTheTotals) {
    Torrent* torrent = Open(WriteTorrent(SingleFile("t", "tick data", 16384)));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    const int placed = View().placeCount;
    const int sorted = View().peerSorts;
    // A direct call must raise each per-torrent counter by exactly one.
    session_->OnTick();
    EXPECT_EQ(View().placeCount, placed + 1);
    EXPECT_EQ(View().peerSorts, sorted + 1);
    EXPECT_EQ(View().rowCells[kColumnTimeLeft], "No se puede calcular");
    EXPECT_GE(sessionView_.sorts, 1);
    ASSERT_FALSE(sessionView_.graphSamples.empty());
    EXPECT_EQ(sessionView_.graphSamples.back(), std::make_pair(0, 0));
    EXPECT_EQ(sessionView_.totals.first, FormatRate(0) + " Bajado / " + FormatRate(0) + " Subido");
    EXPECT_EQ(sessionView_.totals.second,
              FormatRate(0) + " Media bajado / " + FormatRate(0) + " Media subido");

    // The one-second timer drives the same tick.
    const std::size_t samples = sessionView_.graphSamples.size();
    // The wait ends once the timer has produced a further sample, or after five seconds; the check
    // below reports a timeout.
    ProcessEventsUntil([&] { return sessionView_.graphSamples.size() > samples; }, 5s);
    EXPECT_GT(sessionView_.graphSamples.size(), samples);
}

}  // namespace
}  // namespace zelvora::test
