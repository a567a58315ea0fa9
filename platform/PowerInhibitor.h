// Keeps the computer from suspending while the program is busy: a logind
// "sleep" inhibitor lock over the system D-Bus. Without a system bus (or
// logind) it does nothing and reports nothing.
#pragma once

class CPowerInhibitor {
public:
    CPowerInhibitor() = default;
    ~CPowerInhibitor();
    CPowerInhibitor(const CPowerInhibitor&) = delete;
    CPowerInhibitor& operator=(const CPowerInhibitor&) = delete;

    // Takes the lock when busy turns true, releases it when it turns false.
    void SetBusy(bool busy);
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    bool m_busAbsent = false;
};
