/*
 * Tracks query senders by IPv4 address in a list ordered by last sighting, with a hash index into
 * it. Lookup and moving an entry to the back stay constant time, and eviction takes the front.
 */
#include "dht/DHTFloodGuard.h"

#include <iterator>

namespace TrelvanixDHT {

CDHTFloodGuard::SResult CDHTFloodGuard::Incoming(const sockaddr_in& sender, DWORD now) {
    auto found = m_index.find(sender.sin_addr.s_addr);
    if (found == m_index.end()) {
        if (m_entries.size() >= kHammerCap) { // forget the sender seen least recently
            m_index.erase(m_entries.front().address.sin_addr.s_addr);
            m_entries.pop_front();
        }
        SDHTHammerEntry e;
        e.address = sender;
        e.first_seen = e.last_seen = now;
        m_entries.push_back(e);
        m_index.emplace(sender.sin_addr.s_addr, std::prev(m_entries.end()));
        return {};
    }
    auto it = found->second;
    // splice moves the node to the back without invalidating the iterator stored in m_index.
    m_entries.splice(m_entries.end(), m_entries, it);
    SDHTHammerEntry& e = *it;
    e.last_seen = now;
    ++e.count;
    // Nothing is judged before 50 messages. The rate is messages per ms since the first sighting:
    // 50 in 5000 ms gives 0.01, which is refused once, while 50 in 20000 ms gives 0.0025 and
    // passes.
    if (e.count < 50) return {};
    if (e.replied) return {EVerdict::Drop, 0};
    DWORD elapsed = now - e.first_seen;
    float rate = elapsed == 0 ? 1.0f : float(e.count) / float(elapsed);
    if (rate < 0.005f) return {};
    e.replied = 1;
    return {EVerdict::Refuse, rate};
}

void CDHTFloodGuard::Clean(DWORD now) {
    if (++m_cleanCalls < 3) return;
    m_cleanCalls = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Refused senders are kept for an hour, so a sender that goes quiet does not earn a fresh
        // error reply after 15 s.
        DWORD limit = it->replied ? 3600000 : 15000;
        if (OlderThan(now, it->last_seen, limit)) {
            m_index.erase(it->address.sin_addr.s_addr);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace TrelvanixDHT
