/*
 * Posts each log line to the window as an owned heap string and counts the lines waiting in its
 * queue, through a counter shared with the payloads.
 */
#include "dht/DHTLogQueue.h"

#include "platform/Messages.h"

namespace TrelvanixDHT {

// A cap of at least 2 lets the dropped-lines note and the line after it both fit once the queue
// has room again.
CDHTLogQueue::CDHTLogQueue(size_t cap) : m_cap(cap < 2 ? 2 : cap) {}

void CDHTLogQueue::SetWindow(HWND window, UINT message) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_window = window;
    m_message = message;
}

void CDHTLogQueue::Post(const CStringW& line) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_window) return;
    // The note goes before the line, so the count shows up where the lines were lost.
    if (m_dropped != 0 && m_waiting->load() < m_cap) {
        CStringW note;
        note.Format(L"DHT: %u log lines dropped", m_dropped);
        m_dropped = 0;
        PostOne(m_window, note);
    }
    if (m_waiting->load() >= m_cap) {
        ++m_dropped;
        return;
    }
    PostOne(m_window, line);
}

void CDHTLogQueue::PostOne(HWND window, const CStringW& line) {
    // The count goes down when the queue frees the line: handled, or dropped
    // with its window.
    m_waiting->fetch_add(1);
    // The deleter holds its own reference to the counter, so it can still decrement after this
    // object is gone.
    std::shared_ptr<CStringW> payload(new CStringW(line), [waiting = m_waiting](CStringW* p) {
        delete p;
        waiting->fetch_sub(1);
    });
    WPARAM wp = reinterpret_cast<WPARAM>(payload.get());
    PostMessageW(window, m_message, wp, 0, std::move(payload));
}

} // namespace TrelvanixDHT
