// Log lines posted to the main window. At most a fixed number of them wait
// in its message queue: lines beyond are dropped and counted, and the count
// is posted as a line of its own once there is room again.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/CStringW.h"
#include "platform/WinTypes.h"

namespace TrelvanixDHT {

constexpr size_t kPostedLogLineCap = 1000;

class CDHTLogQueue {
public:
    explicit CDHTLogQueue(size_t cap = kPostedLogLineCap);

    // Where lines go: message with an owned heap CStringW in wParam, 0 in
    // lParam. A null window: lines are dropped without counting.
    void SetWindow(HWND window, UINT message);
    // Any thread.
    void Post(const CStringW& line);
    // Lines posted and not yet handled (or dropped by the queue).
    size_t Waiting() const { return m_waiting->load(); }

private:
    void PostOne(HWND window, const CStringW& line);

    const size_t m_cap;
    std::mutex m_lock; // one poster at a time: the count and the order stay exact
    HWND m_window = nullptr;
    UINT m_message = 0;
    unsigned m_dropped = 0;
    // Shared with the posted payloads, which may outlive this object.
    std::shared_ptr<std::atomic<size_t>> m_waiting = std::make_shared<std::atomic<size_t>>(0);
};

} // namespace TrelvanixDHT
