/*
 * Turns a torrent's state into what its view shows: status texts, error texts and questions, the
 * row icon and progress tile, statistics cells, detail rows and block-map colours. The static
 * makers only build strings and TorrentError values, and the error texts are cut to
 * kMaxStatusLength bytes. The instance methods all write through the one view reference.
 * ShowProgress ranks a failed write, then completion, then a failed read, and returns which
 * activity the status cell now shows. The block-map methods set a cell's colours, fraction and
 * mode separately, so a cell keeps whatever a later call leaves unchanged.
 */
#include "engine/TorrentPresenter.h"

#include <cstring>
#include <utility>

#include "core/Format.h"
#include "engine/PeerAddress.h"

namespace zelvora {

namespace {

// kRed marks missing or failed pieces and kPaleGreen marks good or complete ones; the dark and
// pink shades are used only as the two ends of a blended cell.
constexpr Rgb kRed{255, 128, 128};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kPaleGreen{192, 255, 192};
constexpr Rgb kDarkPurple{64, 0, 64};
constexpr Rgb kPalePink{255, 192, 255};
constexpr Rgb kBlue{128, 128, 255};
constexpr Rgb kDarkGreen{0, 64, 0};

// Longer texts would only be cut by the list; a tracker may send any length of reason.
constexpr std::size_t kMaxStatusLength = 1023;

// Cuts by bytes, not characters: a 1500-byte reason keeps its first 1023 bytes, and anything
// shorter passes unchanged.
std::string CutText(std::string text) {
    if (text.size() > kMaxStatusLength)
        text.resize(kMaxStatusLength);
    return text;
}

// Every error maker except WriteFailed goes through here, so their texts fit the status column.
TorrentError MakeError(TorrentErrorKind kind, std::string text) {
    return {kind, CutText(std::move(text))};
}

}  // namespace

TorrentError TorrentPresenter::Aborted() {
    return MakeError(TorrentErrorKind::Aborted, "Abortado");
}

TorrentError TorrentPresenter::OpenFailed(const std::string& path) {
    return MakeError(TorrentErrorKind::OpenFailed,
                     StringPrintf("Error abriendo '%s' para escritura", path.c_str()));
}

// The text is built from the errno value through strerror, so `error` must be an errno number, not
// a count or code of another kind.
TorrentError TorrentPresenter::WriteFailed(const std::string& path, int error) {
    // Not cut: it stays the row's status for good.
    return {TorrentErrorKind::WriteFailed,
            StringPrintf("Error escribiendo '%s': %s", path.c_str(), std::strerror(error))};
}

// Shows both the raw number and its strerror text, unlike WriteFailed, which shows only the text.
TorrentError TorrentPresenter::ReadFailed(const std::string& path, int error) {
    return MakeError(TorrentErrorKind::ReadFailed,
                     StringPrintf("Error leyendo '%s': Error #%d Motivo: '%s'", path.c_str(), error,
                                  std::strerror(error)));
}

// The prefix is added before cutting, so the tracker's own reason keeps 1023 bytes minus the
// prefix length.
TorrentError TorrentPresenter::TrackerFailed(const std::string& reason) {
    return MakeError(TorrentErrorKind::TrackerFailed, "Fallo Tracker: " + reason);
}

std::string TorrentPresenter::CannotOpenMessage(const std::string& path) {
    return "Error Abriendo '" + path + "'";
}

std::string TorrentPresenter::LoadRefusedMessage(const std::string& path,
                                                 const std::string& reason) {
    return StringPrintf("Error cargando '%s'\nMotivo: %s", path.c_str(), reason.c_str());
}

std::string TorrentPresenter::AlreadyLoadedMessage(const std::string& path) {
    return StringPrintf("%s ya está cargado.", path.c_str());
}

std::string TorrentPresenter::ChooseFolderPrompt() {
    return "Selecciona la carpeta de destino para la descarga.";
}

std::string TorrentPresenter::SizeQuestion(const std::string& name) {
    return StringPrintf(
        "%s no coincide el tamaño del archivo especificado en el torrent.\nSi continúas "
        "cambiarás el tamaño del archivo.\nSi el nuevo archivo es más pequeño es probable que se "
        "pierdan datos. ¿Quieres continuar?",
        name.c_str());
}

std::string TorrentPresenter::DiskFullMessage(const std::string& name) {
    return StringPrintf("No hay espacio en disco para alojar '%s'.", name.c_str());
}

// `during` goes to %s and must be a valid C string; the header names AllocatingFailure() or
// ResizingFailure() as its values.
std::string TorrentPresenter::GoOnAfterErrorQuestion(const char* during, int error) {
    return StringPrintf("%s\n Error #%d Motivo: '%s'\n¿Quieres continuar de todas formas?", during,
                        error, std::strerror(error));
}

const char* TorrentPresenter::AllocatingFailure() {
    return "Hubo errores mientras se reservaba espacio en disco.";
}

const char* TorrentPresenter::ResizingFailure() {
    return "Hubo un error mientras se redimensionaba.";
}

// The switch has no default, so a value outside the listed ones falls through and gives an empty
// text.
std::string TorrentPresenter::PeerActivityText(PeerActivity activity) {
    switch (activity) {
        case PeerActivity::TimedOut:
            return "Tiempo de espera agotado";
        case PeerActivity::Connecting:
            return "Conectando";
        case PeerActivity::Idle:
            return "Ocioso";
        case PeerActivity::Uploading:
            return "Subiendo";
        case PeerActivity::Downloading:
            return "Bajando";
    }
    return {};
}

// The rates and byte totals are copied whether or not the peer is connected; only the text cells
// from column 2 on turn to "-" until then.
PeerRow TorrentPresenter::PeerRowOf(const PeerStatus& peer) {
    auto yesNo = [](bool value) { return std::string(value ? "Si" : "No"); };
    PeerRow row;
    // A trailing "*" marks a peer that connected to us.
    row.texts[0] = FormatEndpoint(peer.address, peer.port) + (peer.incoming ? "*" : "");
    row.texts[1] = PeerActivityText(peer.activity);
    row.downloadRate = peer.downloadRate;
    row.uploadRate = peer.uploadRate;
    row.downloaded = peer.downloaded;
    row.uploaded = peer.uploaded;
    if (!peer.connected) {
        for (std::size_t column = 2; column < row.texts.size(); ++column)
            row.texts[column] = "-";
        return row;
    }
    const uint64_t total = peer.totalSize;
    // The share of the torrent the peer holds, in percent: 512 MiB of 1 GiB gives 50.0. A zero
    // total gives 0 instead of dividing by zero.
    const double has =
        total == 0 ? 0.0 : static_cast<double>(peer.peerHas) * 100.0 / static_cast<double>(total);
    row.texts[2] = yesNo(peer.peerChokes);
    row.texts[3] = yesNo(peer.peerInterested);
    row.texts[4] = FormatRate(peer.downloadRate);
    row.texts[5] = FormatRate(peer.uploadRate);
    row.texts[6] = yesNo(peer.weChoke);
    row.texts[7] = yesNo(peer.weInterested);
    row.texts[8] = FormatPercent(has);
    row.texts[9] = FormatSizeAndShare(peer.downloaded, total);
    row.texts[10] = FormatSizeAndShare(peer.uploaded, total);
    row.texts[11] = peer.clientName;
    return row;
}

// None and Failed give an empty text; a failed torrent's status cell gets its error text from
// ShowError or ShowProgress instead.
std::string TorrentPresenter::ActivityText(TorrentActivity activity, double percent) {
    switch (activity) {
        case TorrentActivity::Allocating:
            return "Alojando...";
        case TorrentActivity::Waiting:
            return "Esperando...";
        case TorrentActivity::Checking:
            return "Comprobando... (" + FormatPercent(percent) + ")";
        case TorrentActivity::ContactingTracker:
            return "Conectado al Tracker...";
        case TorrentActivity::ConnectingPeers:
            return "Conectando a usuarios...";
        case TorrentActivity::Downloading:
            return "Bajando... (" + FormatPercent(percent) + ")";
        case TorrentActivity::Finished:
            return "Finalizado";
        case TorrentActivity::NoPieces:
            return "El archivo no tiene bloques";
        case TorrentActivity::None:
        case TorrentActivity::Failed:
            break;
    }
    return {};
}

// The exact byte count, followed by FormatSize's text for the same number in parentheses.
std::string TorrentPresenter::SizeText(uint64_t bytes) {
    return StringPrintf("%llu (%s)", static_cast<unsigned long long>(bytes),
                        FormatSize(bytes).c_str());
}

void TorrentPresenter::ShowCreated() {
    view_.SetProgressTile(kTileCreated);
    view_.SetRowIcon(kIconCreated);
}

void TorrentPresenter::ShowName(const std::string& name) {
    view_.SetRowCell(kColumnName, name);
    view_.SetTitle(name);
}

void TorrentPresenter::ShowActivity(TorrentActivity activity, double percent) {
    view_.SetRowCell(kColumnStatus, ActivityText(activity, percent));
}

void TorrentPresenter::ShowError(const TorrentError& error) {
    view_.SetRowCell(kColumnStatus, error.text);
}

// Leaves the status cell alone; only the tracker-failure text, the tile and the icon change.
void TorrentPresenter::ShowTrackerFailure(const TorrentError& error) {
    view_.SetTrackerFailure(error.text);
    view_.SetProgressTile(kTileProblem);
    view_.SetRowIcon(kIconProblem);
}

void TorrentPresenter::ClearTrackerFailure() {
    view_.SetTrackerFailure({});
}

void TorrentPresenter::ShowCheckComplete() {
    view_.SetProgressTile(kTileComplete);
    view_.SetRowIcon(kIconComplete);
    ShowActivity(TorrentActivity::Finished);
}

// Here the range counts pieces. ShowProgressBar later sets it in bytes, so whichever call ran last
// decides the unit.
void TorrentPresenter::ShowCheckStart(uint32_t pieceCount) {
    view_.SetProgressRange(pieceCount);
    view_.SetProgressPosition(0);
}

// Colours the piece's cell pale green when it passed the check and red when it failed, then moves
// the bar to that piece index.
void TorrentPresenter::ShowPieceChecked(uint32_t piece, bool good, double percent) {
    view_.SetBlockColors(piece, good ? kPaleGreen : kRed, kBlack);
    ShowActivity(TorrentActivity::Checking, percent);
    view_.SetProgressPosition(piece);
}

// A failed write outranks everything: the download cannot go on. A failed read for a peer
// stays in sight instead of the progress, so that it does not pass unseen.
TorrentActivity TorrentPresenter::ShowProgress(const TorrentStatus& status,
                                               const ProgressFacts& facts, bool withTile) {
    // Worked out first because both the complete branch and the incomplete branch fall back on it.
    const bool readFailed = facts.readFailure != nullptr && !facts.readFailure->empty();
    if (facts.writeFailure != nullptr && !facts.writeFailure->empty()) {
        view_.SetRowIcon(kIconProblem);
        if (withTile)
            view_.SetProgressTile(kTileProblem);
        view_.SetRowCell(kColumnStatus, *facts.writeFailure);
        return TorrentActivity::Failed;
    }
    // Completion is bytesDone equal to bytesTotal, so a torrent with zero bytes counts as complete
    // here.
    if (status.bytesDone == status.bytesTotal) {
        view_.SetRowIcon(kIconComplete);
        if (!withTile)
            return TorrentActivity::None;  // the status is left as it stands
        view_.SetProgressTile(kTileComplete);
        // A read failure replaces "Finished" only when the tile is updated too; without the tile
        // the early return above leaves the status as it is.
        if (readFailed) {
            view_.SetRowCell(kColumnStatus, *facts.readFailure);
            return TorrentActivity::Failed;
        }
        ShowActivity(TorrentActivity::Finished);
        return TorrentActivity::Finished;
    }
    // One choice covers both icon and tile: a missing piece no peer has ranks above an incoming
    // peer, and the plain downloading pair comes last.
    auto [icon, tile] = facts.someMissingUnavailable ? std::pair(kIconProblem, kTileProblem)
                        : facts.incomingPeer         ? std::pair(kIconIncoming, kTileIncoming)
                                             : std::pair(kIconDownloading, kTileDownloading);
    view_.SetRowIcon(icon);
    if (withTile)
        view_.SetProgressTile(tile);
    if (readFailed) {
        view_.SetRowCell(kColumnStatus, *facts.readFailure);
        return TorrentActivity::Failed;
    }
    // The percent comes from status.Percent(), so the text follows the same byte counts as the
    // checks above.
    ShowActivity(TorrentActivity::Downloading, status.Percent());
    return TorrentActivity::Downloading;
}

void TorrentPresenter::ShowProgressBar(const TorrentStatus& status) {
    view_.SetProgressRange(status.bytesTotal);
    view_.SetProgressPosition(status.bytesDone);
}

// The rate cells show the averaged rates, not the current ones; an unknown time left shows a fixed
// "cannot compute" text.
void TorrentPresenter::ShowStatistics(const TorrentStatus& status) {
    view_.SetRowCell(kColumnDownRate, FormatRate(status.averageDownloadRate));
    view_.SetRowCell(kColumnUpRate, FormatRate(status.averageUploadRate));
    view_.SetRowCell(kColumnSeeds, StringPrintf("%d", status.seeds));
    view_.SetRowCell(kColumnPeers, StringPrintf("%d", status.peers));
    view_.SetRowCell(kColumnAvailability, FormatPercent(status.availability));
    view_.SetRowCell(kColumnTimeLeft, status.secondsLeft ? FormatDuration(*status.secondsLeft)
                                                         : std::string("No se puede calcular"));
    view_.SetRowCell(kColumnDownloaded, FormatSizeAndShare(status.downloaded, status.bytesTotal));
    view_.SetRowCell(kColumnUploaded, FormatSizeAndShare(status.uploaded, status.bytesTotal));
}

void TorrentPresenter::ShowPaused() {
    view_.SetRowIcon(kIconPaused);
}

void TorrentPresenter::ShowSeeding() {
    view_.SetFinishCommandText("&Finalizar descarga");
}

void TorrentPresenter::ShowFolderDetails(const std::string& folderName) {
    view_.AddDetailsRow("Directory", folderName);
}

void TorrentPresenter::ShowFileDetails(int number, const std::string& path, uint64_t length) {
    view_.AddDetailsRow(StringPrintf("Archivo %d Nombre", number), path);
    view_.AddDetailsRow(StringPrintf("Archivo %d Tamaño", number), SizeText(length));
}

void TorrentPresenter::ShowSingleFileDetails(const std::string& name, uint64_t size) {
    view_.AddDetailsRow("Nombre", name);
    view_.AddDetailsRow("Tamaño", SizeText(size));
}

void TorrentPresenter::ShowCommonDetails(const std::string& tracker,
                                         const std::vector<std::vector<std::string>>& tiers,
                                         const std::string& infoHashHex, uint32_t pieceLength,
                                         uint32_t pieceCount) {
    view_.AddDetailsRow("Tracker", tracker);
    // Exactly one tier holding one URL counts as single, and then only the "Tracker" row is shown.
    // Tiers {{a,b},{c}} add three rows labelled level 1, level 1 and level 2; an empty tier list
    // adds none.
    const bool single = tiers.size() == 1 && tiers.front().size() == 1;
    for (std::size_t t = 0; t < tiers.size() && !single; ++t) {
        for (const std::string& url : tiers[t])
            view_.AddDetailsRow(StringPrintf("Tracker (nivel %zu)", t + 1), url);
    }
    view_.AddDetailsRow("Info Hash", infoHashHex);
    view_.AddDetailsRow("Tamaño del bloque", SizeText(pieceLength));
    view_.AddDetailsRow("Bloques", StringPrintf("%u", pieceCount));
}

// Availability or peak of zero gives a solid cell with fraction 0. Otherwise the two shades blend
// by availability over peak: 3 peers against a peak of 6 gives 0.5. The zero check on peak also
// keeps the division from being by zero.
void TorrentPresenter::DrawPieceCell(uint32_t piece, bool missing, uint32_t availability,
                                     uint32_t peak) {
    if (availability == 0 || peak == 0) {
        view_.SetBlockColors(piece, missing ? kRed : kPaleGreen, kBlack);
        view_.SetBlockFraction(piece, 0.0F);
        view_.SetBlockMode(piece, BlockMode::Solid);
    } else {
        view_.SetBlockColors(piece, missing ? kDarkPurple : kDarkGreen,
                             missing ? kPalePink : kPaleGreen);
        view_.SetBlockFraction(piece, static_cast<float>(availability) / static_cast<float>(peak));
        view_.SetBlockMode(piece, BlockMode::Blend);
    }
}

// Sets colours and bar mode but not the fraction, so the cell keeps its old fraction until
// DrawBlockFraction sets the new one.
void TorrentPresenter::DrawPartialCell(uint32_t piece) {
    view_.SetBlockColors(piece, kBlue, kPaleGreen);
    view_.SetBlockMode(piece, BlockMode::Bar);
}

void TorrentPresenter::DrawBlockFraction(uint32_t piece, float received) {
    view_.SetBlockFraction(piece, received);
    view_.SetBlockMode(piece, BlockMode::Bar);
}

// Changes only the colours; the fraction and mode stay as a previous draw left them.
void TorrentPresenter::DrawMissingCell(uint32_t piece) {
    view_.SetBlockColors(piece, kRed, kBlack);
}

}  // namespace zelvora
