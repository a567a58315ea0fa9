// A scoped lock: locks at construction (waiting as long as it takes), unlocks
// at destruction. A null lock means no locking.
#pragma once

#include <mutex>

class CAutoLock {
public:
    explicit CAutoLock(std::recursive_mutex* lock) : m_pLock(lock) {
        if (m_pLock) m_pLock->lock();
    }
    ~CAutoLock() {
        if (m_pLock) m_pLock->unlock();
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    std::recursive_mutex* m_pLock;
};
