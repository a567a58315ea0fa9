/*
 * Draws random bytes from the kernel's getrandom source, and seeds a mutex-guarded Mersenne
 * Twister from eight seed words for jitter.
 */
#include "dht/DHTRandom.h"

#include <cerrno>
#include <system_error>

#include <sys/random.h>

namespace TrelvanixDHT {

void SecureRandomBytes(void* buffer, size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        // getrandom may return fewer bytes than asked, so the pointer and the count advance and
        // the loop asks again for the rest.
        p += n;
        size -= size_t(n);
    }
}

CJitterRandom::CJitterRandom() {
    std::seed_seq::result_type seed[8];
    SecureRandomBytes(seed, sizeof seed);
    std::seed_seq seq(std::begin(seed), std::end(seed));
    m_engine.seed(seq);
}

DWORD CJitterRandom::operator()() {
    std::lock_guard<std::mutex> l(m_lock);
    return DWORD(m_engine());
}

} // namespace TrelvanixDHT
