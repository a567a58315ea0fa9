/*
 * Each interruption object owns a non-blocking eventfd: Interrupt adds 1 to its counter, and since
 * nothing here ever reads it back, the descriptor stays readable for good. Interrupted polls it
 * without waiting. CScope puts the object in a thread-local pointer, and Wait, run by the client
 * library on that same thread, polls the socket and the eventfd together.
 */
#include "database/DatenbankUnterbrechung.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

thread_local CDatenbankUnterbrechung* t_current = nullptr;

} // namespace

CDatenbankUnterbrechung::CDatenbankUnterbrechung() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CDatenbankUnterbrechung::~CDatenbankUnterbrechung() {
    if (m_fd >= 0) close(m_fd);
}

void CDatenbankUnterbrechung::Interrupt() {
    const std::uint64_t one = 1;
    // Repeated calls only raise the counter, which keeps the descriptor readable; the write's
    // result is ignored.
    if (m_fd >= 0) (void)!write(m_fd, &one, sizeof one);
}

bool CDatenbankUnterbrechung::Interrupted() const {
    pollfd p{m_fd, POLLIN, 0};
    return m_fd >= 0 && poll(&p, 1, 0) == 1;
}

CDatenbankUnterbrechung::CScope::CScope(CDatenbankUnterbrechung& interruption) {
    t_current = &interruption;
}

CDatenbankUnterbrechung::CScope::~CScope() {
    t_current = nullptr;
}

CDatenbankUnterbrechung* CDatenbankUnterbrechung::Current() {
    return t_current;
}

int CDatenbankUnterbrechung::Wait(int socket, char forReading, int timeoutMs) {
    using namespace std::chrono;
    pollfd fds[2] = {{socket, short(forReading ? POLLIN : POLLOUT), 0},
                     {t_current ? t_current->m_fd : -1, POLLIN, 0}};
    const steady_clock::time_point deadline = steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
        int left = -1;
        // The remaining time is worked out again on each pass, so a signal does not stretch the
        // wait: with 30000 ms and a signal after 10000, the retry waits about 20000. A timeout of
        // 0 or less gives -1, which waits without limit.
        if (timeoutMs > 0)
            left = int(std::max<std::int64_t>(0, duration_cast<milliseconds>(deadline - steady_clock::now()).count()));
        const int ready = poll(fds, 2, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        // The interruption is checked first, so it wins even when the socket is ready in the same
        // poll.
        if (fds[1].revents != 0) {
            errno = EINTR;
            return -1;
        }
        return 1;
    }
}
