// Random numbers of the DHT node.
#pragma once

#include <cstddef>
#include <mutex>
#include <random>

#include "platform/WinTypes.h"

namespace TrelvanixDHT {

// Fills the buffer from the system's secure random source (getrandom).
// Throws std::system_error when the source fails.
void SecureRandomBytes(void* buffer, size_t size);

// The node's jitter source (spreading pings and time-outs): a fast
// generator seeded once from the secure source. Not for secrets.
class CJitterRandom {
public:
    CJitterRandom();
    DWORD operator()();

private:
    std::mutex m_lock;
    std::mt19937 m_engine;
};

} // namespace TrelvanixDHT
