// The DHT node's flood guard: the senders of queries it has seen, least
// recently seen first, at most kHammerCap of them. A sender that keeps
// asking at 5 queries a second or more gets one error reply and is then
// ignored until it has been quiet for an hour.
#pragma once

#include <list>
#include <unordered_map>

#include "dht/DHTTypes.h"

namespace TrelvanixDHT {

class CDHTFloodGuard {
public:
    enum class EVerdict {
        Pass,   // answer the query
        Refuse, // drop it and send the sender the error reply, this once
        Drop,   // drop it silently
    };
    struct SResult {
        EVerdict verdict = EVerdict::Pass;
        float rate = 0; // messages per ms, when refused
    };

    // One query from a sender.
    SResult Incoming(const sockaddr_in& sender, DWORD now);
    // Every third call forgets the senders quiet for 15 s (an hour for
    // those refused).
    void Clean(DWORD now);
    const std::list<SDHTHammerEntry>& Entries() const { return m_entries; }

private:
    std::list<SDHTHammerEntry> m_entries; // least recently seen first
    std::unordered_map<in_addr_t, std::list<SDHTHammerEntry>::iterator> m_index;
    unsigned m_cleanCalls = 0;
};

} // namespace TrelvanixDHT
