/*
 * Decides whether a tracker failure reported by the engine becomes a log line. Report keys its
 * records by torrent handle and a hash of the tracker address. It keeps up to
 * kMaxFailuresPerTracker distinct failures per key, and for each failure the local address and
 * protocol version pairs that reported it in the current round. FailureOf and IsAnswer classify an
 * engine error, and Others reads the engine's announce list for sibling announces. Sweep runs only
 * before a new key is added, and it drops the records of torrents whose handles are no longer
 * valid.
 */
#include "host/TrackerErrorLines.h"

#include <algorithm>
#include <functional>
#include <string>

#include <libtorrent/error_code.hpp>

bool CTrackerErrorLines::Report(const libtorrent::torrent_handle& torrent, std::string_view tracker,
                                const libtorrent::tcp::endpoint& local, libtorrent::protocol_version version,
                                std::uint64_t failure) {
    const auto key = std::make_pair(torrent, std::uint64_t(std::hash<std::string_view>{}(tracker)));
    auto found = m_Trackers.find(key);
    if (found == m_Trackers.end()) {
        // Sweep runs only here, when the map is about to grow, so repeated reports for known
        // trackers never pay for it.
        Sweep();
        found = m_Trackers.emplace(key, std::vector<SFailure>{}).first;
    }
    std::vector<SFailure>& failures = found->second;
    const SReporter reporter{local, version};
    // m_nUses is a running use counter; each failure's lastUse takes its value, so the smallest
    // stamp marks the least recently reported failure, which is the one evicted at the limit.
    ++m_nUses;
    auto same = std::find_if(failures.begin(), failures.end(),
                             [&](const SFailure& f) { return f.failure == failure; });
    if (same == failures.end()) {
        if (failures.size() >= kMaxFailuresPerTracker)
            failures.erase(
                std::min_element(failures.begin(), failures.end(),
                                 [](const SFailure& a, const SFailure& b) { return a.lastUse < b.lastUse; }));
        failures.push_back(SFailure{failure, m_nUses, {reporter}});
        return true;
    }
    same->lastUse = m_nUses;
    // Example with local addresses A and B: A reports X (true, a line), B reports X (false), then
    // A reports X again and finds itself listed, so the list restarts as {A} and a new line is
    // written.
    if (std::find(same->reported.begin(), same->reported.end(), reporter) != same->reported.end()) {
        // This announce failed again: the tracker's next round.
        same->reported.assign(1, reporter);
        return true;
    }
    same->reported.push_back(reporter);
    return false;
}

std::uint64_t CTrackerErrorLines::FailureOf(const libtorrent::error_code& error, std::string_view reason) {
    std::string what = error.category().name();
    // Example: category name net, value 5 and reason x give the text net:5:x, whose hash
    // identifies the failure, so the same error with another reason counts as a different failure.
    what += ':' + std::to_string(error.value()) + ':';
    what += reason;
    return std::hash<std::string>{}(what);
}

bool CTrackerErrorLines::IsAnswer(const libtorrent::error_code& error) {
    return error == libtorrent::errors::tracker_failure || error.category() == libtorrent::http_category();
}

CTrackerErrorLines::EOthers
CTrackerErrorLines::Others(const std::vector<libtorrent::announce_entry>& trackers, std::string_view tracker,
                           const libtorrent::tcp::endpoint& local, libtorrent::protocol_version version,
                           bool answer) {
    const auto entry = std::find_if(trackers.begin(), trackers.end(),
                                    [&](const libtorrent::announce_entry& e) { return e.url == tracker; });
    if (entry == trackers.end()) return EOthers::Silent;
    bool underWay = false;
    for (const libtorrent::announce_endpoint& endpoint : entry->endpoints) {
        if (!endpoint.enabled) continue;
        for (const auto v : {libtorrent::protocol_version::V1, libtorrent::protocol_version::V2}) {
            // Only the reporting announce itself is skipped; every other enabled address and
            // version pair is consulted.
            if (endpoint.local_endpoint == local && v == version) continue;
            const libtorrent::announce_infohash& a = endpoint.info_hashes[v];
            // Its last announce had peers, or (for a failure of the network)
            // the tracker's own failure.
            const bool peers = a.start_sent && a.fails == 0;
            // A network failure is also outweighed by another announce whose last failure was the
            // tracker's own answer, because that shows the tracker can be reached.
            if (peers || (!answer && a.fails > 0 && IsAnswer(a.last_error))) return EOthers::Answered;
            underWay = underWay || a.updating;
        }
    }
    return underWay ? EOthers::Waiting : EOthers::Silent;
}

void CTrackerErrorLines::Sweep() {
    // Each torrent that failed keeps its trackers until it is removed; the
    // records of removed torrents go once the records have doubled since
    // the last look.
    if (m_Trackers.size() < 2 * m_nKeptAfterSweep + 64) return;
    for (auto it = m_Trackers.begin(); it != m_Trackers.end();)
        it = it->first.first.is_valid() ? std::next(it) : m_Trackers.erase(it);
    m_nKeptAfterSweep = m_Trackers.size();
}
