/*
 * Owns the open torrents, each paired with the view it draws into, and the listener. A one-second
 * tick refreshes every torrent's statistics, sums their rates into the totals and the graph, and
 * splits the upload limit between the torrents. A removed torrent is parked in a graveyard that a
 * queued call empties from the event loop, so a torrent may ask for its own removal.
 */
#include "engine/Session.h"

#include <QMetaObject>
#include <algorithm>

#include "core/Format.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "engine/Listener.h"
#include "engine/Torrent.h"
#include "engine/UploadSlots.h"

namespace zelvora {

namespace {
constexpr int kTickMs = 1000;
constexpr const char* kListenError =
    "Error al abrir el socket.\nNo será posible aceptar conexiones entrantes, lo que reducirá tu "
    "velocidad de bajada.\nIntenta cambiar el puerto en las opciones.";
}  // namespace

// The torrent is declared after its view so that it goes first: its destruction still draws
// into the view (peers leaving, cells).
struct Session::Entry {
    std::unique_ptr<TorrentView> view;
    TrackedPtr<Torrent> torrent;
};

Session::Session(SessionView& view) : view_(view) {
    connect(&tick_, &QTimer::timeout, this, [this] { OnTick(); });
    tick_.start(kTickMs);
}

Session::~Session() {
    tick_.stop();
    // Parked torrents go before the live ones, and the listener goes last.
    graveyard_.clear();
    // Torrents go in opening order, as the main window destroys them.
    for (auto& entry : torrents_)
        entry.reset();
    torrents_.clear();
    listener_.reset();
}

Torrent* Session::OpenTorrent(const std::string& path, bool externalOrigin, bool quiet) {
    auto entry = std::make_unique<Entry>();
    entry->view = view_.CreateTorrentView();
    // Without a view no torrent is made, and nothing is added.
    if (!entry->view)
        return nullptr;
    entry->torrent = MakeTracked<Torrent>("Torrent", *this, *entry->view);
    // When Load fails, the entry, with its view and torrent, is destroyed here, and the view is
    // never told of it.
    if (!entry->torrent->Load(path, externalOrigin, quiet))
        return nullptr;
    Torrent* torrent = entry->torrent.get();
    torrents_.push_back(std::move(entry));
    view_.OnTorrentAdded(*torrent);
    return torrent;
}

void Session::RemoveTorrent(Torrent* torrent) {
    auto found = std::find_if(torrents_.begin(), torrents_.end(), [torrent](const auto& entry) {
        return entry->torrent.get() == torrent;
    });
    if (found == torrents_.end())
        return;
    // The view hears of the removal while the torrent is still alive.
    view_.OnTorrentRemoved(*torrent);
    // The caller may be the torrent itself (its cancel command); it goes from the event loop.
    if (graveyard_.empty()) {
        QMetaObject::invokeMethod(
            this, [this] { graveyard_.clear(); }, Qt::QueuedConnection);
    }
    graveyard_.push_back(std::move(*found));
    torrents_.erase(found);
}

// Linear search; the first torrent with a matching hash wins.
Torrent* Session::FindByInfoHash(const InfoHash& infoHash) const {
    for (const auto& entry : torrents_) {
        if (entry->torrent->GetInfoHash() == infoHash)
            return entry->torrent.get();
    }
    return nullptr;
}

std::vector<Torrent*> Session::Torrents() const {
    std::vector<Torrent*> torrents;
    torrents.reserve(torrents_.size());
    for (const auto& entry : torrents_)
        torrents.push_back(entry->torrent.get());
    return torrents;
}

void Session::StartListening() {
    // The listener is made once; later calls start it again with the port setting as it is now.
    if (!listener_)
        listener_ = std::make_unique<Listener>(*this);
    if (!listener_->Start(static_cast<uint16_t>(GetInt(setting::kPort)))) {
        view_.ShowListenError(kListenError);
    }
}

uint16_t Session::ListeningPort() const {
    // Port 0 while no listener was ever made.
    return listener_ ? listener_->Port() : 0;
}

void Session::OnTick() {
    // Totals are rebuilt from scratch every tick.
    totalDownloadRate_ = totalUploadRate_ = 0;
    totalAverageDownloadRate_ = totalAverageUploadRate_ = 0;
    const std::vector<Torrent*> torrents = Torrents();
    for (Torrent* torrent : torrents) {
        torrent->RefreshStatistics();
        totalDownloadRate_ += torrent->GetDownloadRate();
        totalUploadRate_ += torrent->GetUploadRate();
        totalAverageDownloadRate_ += torrent->GetAverageDownloadRate();
        totalAverageUploadRate_ += torrent->GetAverageUploadRate();
    }
    // Statistics are refreshed first, because sorting and the upload split below read them.
    view_.SortTorrentRows();
    DistributeUploadLimit();
    view_.AddGraphSample(totalDownloadRate_, totalUploadRate_);
    for (Torrent* torrent : torrents)
        torrent->PlaceProgressBar();
    view_.SetTotals(StringPrintf("%s Bajado / %s Subido", FormatRate(totalDownloadRate_).c_str(),
                                 FormatRate(totalUploadRate_).c_str()),
                    StringPrintf("%s Media bajado / %s Media subido",
                                 FormatRate(totalAverageDownloadRate_).c_str(),
                                 FormatRate(totalAverageUploadRate_).c_str()));
}

void Session::DistributeUploadLimit() {
    const std::vector<Torrent*> torrents = Torrents();
    if (torrents.empty())
        return;
    if (GetBool(setting::kUnlimitedUploadRate)) {
        for (Torrent* torrent : torrents)
            torrent->ShareUploadRate(0);
        return;
    }
    // The setting is in KiB: 50 gives 51200 bytes.
    const int32_t limit = GetInt(setting::kMaxUploadRate) * 1024;
    TrackedArray<int32_t> allowances(TrackTag("long"), torrents.size());
    TrackedArray<int32_t> rates(TrackTag("long"), torrents.size());
    for (std::size_t i = 0; i < torrents.size(); ++i) {
        allowances[i] = torrents[i]->GetUploadAllowance();
        rates[i] = torrents[i]->GetAverageUploadRate();
    }
    // Spread reworks the allowances in place from the rates and the limit; each result goes back
    // to the torrent at the same index.
    UploadSlots::Spread(allowances.data(), rates.data(), torrents.size(), limit);
    for (std::size_t i = 0; i < torrents.size(); ++i)
        torrents[i]->ShareUploadRate(allowances[i]);
}

}  // namespace zelvora
