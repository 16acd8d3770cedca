/*
 * Performs one announce or scrape with a tracker, choosing the protocol by address. Addresses that
 * UdpTracker handles go to UdpTracker, and its result is mapped onto Outcome. Other addresses go
 * through Tracker::Fetch and are parsed by TrackerReply or ScrapeReply. Scrapes are best-effort,
 * so every failure collapses to std::nullopt. HTTP scrape addresses are derived from the announce
 * address and carry the escaped info hash.
 */
#include "engine/TrackerExchange.h"

#include "core/Format.h"
#include "engine/ScrapeReply.h"
#include "engine/Tracker.h"
#include "engine/TrackerReply.h"
#include "engine/UdpTrackerPacket.h"

namespace zelvora {

namespace {

using Outcome = TrackerExchange::Outcome;

// The status maps one to one. The next delay is computed from the reply's interval whatever the
// status.
Outcome FromUdp(UdpTracker::Result result) {
    Outcome outcome;
    switch (result.status) {
        case UdpTracker::Result::Status::Unreachable:
            outcome.status = Outcome::Status::Unreachable;
            break;
        case UdpTracker::Result::Status::Refused:
            outcome.status = Outcome::Status::Refused;
            break;
        case UdpTracker::Result::Status::Accepted:
            outcome.status = Outcome::Status::Accepted;
            break;
    }
    outcome.error = std::move(result.error);
    outcome.nextDelayMs = UdpTrackerPacket::NextAnnounceDelayMs(result.interval);
    outcome.peers = std::move(result.peers);
    return outcome;
}

Outcome HttpAnnounce(const AnnounceRequest& request, std::stop_token stop) {
    Outcome outcome;
    Tracker::Result result = Tracker::Fetch(request.BuildUrl(), std::move(stop));
    // Status keeps its Unreachable default, so transport failures, HTTP error statuses and
    // oversized replies all count as no answer.
    if (!result.ok) {
        outcome.error = result.error;
        return outcome;
    }
    TrackerReply reply = TrackerReply::Parse(result.body);
    // A body that did not parse as an acceptance counts as Refused, with the parser's reason as
    // the error text.
    if (!reply.IsAccepted()) {
        outcome.status = Outcome::Status::Refused;
        outcome.error = reply.FailureReason();
        return outcome;
    }
    outcome.status = Outcome::Status::Accepted;
    outcome.nextDelayMs = reply.NextAnnounceDelayMs();
    outcome.peers = reply.Peers();
    return outcome;
}

}  // namespace

UdpTracker::Timing TrackerExchange::UdpTimingFor(const AnnounceList::Attempt& attempt) {
    UdpTracker::Timing timing;
    // With another tracker still to try, a single silent period ends this attempt instead of the
    // full retransmission schedule.
    if (attempt.hasFallback)
        timing.maxRetransmission = 0;
    return timing;
}

TrackerExchange::Outcome TrackerExchange::Announce(const AnnounceList::Attempt& attempt,
                                                   const AnnounceRequest& request,
                                                   std::stop_token stop) {
    if (UdpTracker::Handles(attempt.url))
        return FromUdp(
            UdpTracker::Announce(attempt.url, request, UdpTimingFor(attempt), std::move(stop)));
    // The request is copied so the caller's announce address stays untouched while BuildUrl uses
    // the attempt's address.
    AnnounceRequest http = request;
    http.announce = attempt.url;
    return HttpAnnounce(http, std::move(stop));
}

std::optional<TrackerExchange::SwarmCounts> TrackerExchange::Scrape(
    const std::string& announceUrl, const std::array<uint8_t, 20>& infoHash, std::stop_token stop) {
    if (UdpTracker::Handles(announceUrl)) {
        UdpTracker::Timing timing;
        timing.maxRetransmission = 0;  // the counts are only shown; the next announce retries
        UdpTracker::Result result = UdpTracker::Scrape(announceUrl, infoHash, timing, stop);
        if (result.status != UdpTracker::Result::Status::Accepted)
            return std::nullopt;
        return SwarmCounts{result.seeders, result.leechers};
    }
    std::string url = HttpScrapeUrl(announceUrl);
    if (url.empty())
        return std::nullopt;
    // "/scrape" gains "?info_hash=…", and "/scrape?k=1" gains "&info_hash=…".
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "info_hash=" + UrlEscape(infoHash.data(), infoHash.size());
    Tracker::Result result = Tracker::Fetch(url, std::move(stop));
    if (!result.ok)
        return std::nullopt;
    const ScrapeReply reply = ScrapeReply::Parse(
        reinterpret_cast<const uint8_t*>(result.body.data()), result.body.size(), infoHash);
    if (!reply.Found())
        return std::nullopt;
    return SwarmCounts{reply.Seeders(), reply.Leechers()};
}

std::string TrackerExchange::HttpScrapeUrl(const std::string& announceUrl) {
    const std::size_t queryStart = announceUrl.find_first_of("?#");
    const std::size_t pathEnd = queryStart == std::string::npos ? announceUrl.size() : queryStart;
    // The pathEnd == 0 guard keeps pathEnd - 1 from wrapping. The search covers only the path, so
    // a slash inside the query is never found.
    const std::size_t slash = announceUrl.rfind('/', pathEnd == 0 ? 0 : pathEnd - 1);
    const std::size_t authority = announceUrl.find("://");
    if (slash == std::string::npos || authority == std::string::npos || slash < authority + 3)
        return {};
    constexpr std::string_view kAnnounce = "announce";
    if (announceUrl.compare(slash + 1, kAnnounce.size(), kAnnounce) != 0)
        return {};
    std::string scrape = announceUrl;
    scrape.replace(slash + 1, kAnnounce.size(), "scrape");
    return scrape;
}

}  // namespace zelvora
