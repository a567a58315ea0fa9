// Lets one thread end the database calls of another at once: a search of a
// peer's query that waits for a stalled server must not hold up the close.
//
// The connections a thread opens while a CScope of an interruption object is
// alive on that thread wait for their socket and for the object together;
// once Interrupt() was called, every such wait fails at once, so connecting,
// sending and reading on them end with a lost connection. This works with
// the MariaDB client library (its I/O wait can be replaced); with another
// client library the calls run to their time-outs.
#pragma once

class CDatenbankUnterbrechung {
public:
    CDatenbankUnterbrechung();
    ~CDatenbankUnterbrechung();
    CDatenbankUnterbrechung(const CDatenbankUnterbrechung&) = delete;
    CDatenbankUnterbrechung& operator=(const CDatenbankUnterbrechung&) = delete;

    // Any thread; for good.
    void Interrupt();
    bool Interrupted() const;

    // The calling thread's database calls watch `interruption` while this
    // lives (scopes do not nest).
    class CScope {
    public:
        explicit CScope(CDatenbankUnterbrechung& interruption);
        ~CScope();
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;
    };

    // The object the calling thread's database calls watch, or null.
    static CDatenbankUnterbrechung* Current();
    // The client library's I/O wait for the connections opened in a scope:
    // 1 when the socket is ready, 0 at the time-out (milliseconds; 0 or less
    // waits without one), -1 on failure or interruption.
    static int Wait(int socket, char forReading, int timeoutMs);

private:
    int m_fd; // an eventfd, readable once interrupted
};
