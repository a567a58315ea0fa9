/*
 * Keeps one running instance per name and lets later starts hand a text to it. CreateNamedMutex
 * takes an exclusive flock on a lock file in a private per-name runtime folder, and the first
 * holder also listens on a Unix socket beside it, on the GLib main loop. A later start sees
 * ERROR_ALREADY_EXISTS and calls BroadcastSystemMessageW, which connects before a deadline and
 * sends the text plus NUL-separated startup-id and time fields. The running instance gathers each
 * same-user client's bytes under a size cap and a 3-second timeout, decodes them, and posts the
 * registered message with a text atom and the foreground grant.
 */
#include "platform/SingleInstance.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <glib.h>

#include "platform/File.h"
#include "platform/Handle.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace {

// The handle CreateNamedMutex returns owns the lock descriptor, the listening socket and its
// main-loop watch, and releases all three when destroyed. Wait succeeds at once.
struct InstanceLock : HANDLE__ {
    int lockFd = -1;
    int listenFd = -1;
    guint watch = 0;
    std::wstring name;
    ~InstanceLock() override {
        if (watch) g_source_remove(watch);
        if (listenFd >= 0) ::close(listenFd);
        if (lockFd >= 0) ::close(lockFd);
    }
    DWORD Wait(DWORD) override { return WAIT_OBJECT_0; }
};

// The state of one accepted connection. FinishClient deletes it on whichever comes first: end of
// data, an error, the size cap or the timeout.
struct Client {
    int fd = -1;
    std::string bytes;
    bool tooLong = false;
    guint readWatch = 0;
    guint timeout = 0;
    std::wstring name;
};

void FinishClient(Client* c, bool deliver) {
    // Both sources are removed before close and delete, so neither callback can run on a freed
    // Client. A callback that is ending its own source zeroes that field first, because returning
    // G_SOURCE_REMOVE already removes it.
    if (c->readWatch) g_source_remove(c->readWatch);
    if (c->timeout) g_source_remove(c->timeout);
    ::close(c->fd);
    if (deliver && !c->tooLong) {
        CStringW text;
        Platform::ForegroundGrant grant;
        // The message is registered under the instance name, the same name the second start
        // resolved its message id to.
        UINT msg = RegisterWindowMessageW(c->name.c_str());
        if (Platform::DecodeHandOver(c->bytes, text, grant)) {
            // No text: just bring the window forward.
            ATOM atom = text.IsEmpty() ? 0 : Platform::AddHandOverAtom(text);
            Platform::PostThreadMessageWithGrant(msg, atom, 0, std::move(grant));
        } else {
            g_warning("refused a malformed hand-over from a second start");
        }
    } else if (c->tooLong) {
        g_warning("refused an over-long hand-over from a second start");
    }
    delete c;
}

gboolean ClientReadable(gint fd, GIOCondition, gpointer data) {
    auto* c = static_cast<Client*>(data);
    char buf[1024];
    for (;;) {
        // Reads until the nonblocking socket would block; later data triggers the watch again.
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            if (!Platform::AppendHandOverBytes(c->bytes, buf, size_t(r))) {
                c->tooLong = true;
                c->readWatch = 0;
                FinishClient(c, false);
                return G_SOURCE_REMOVE;
            }
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (r < 0 && errno == EINTR) continue;
        c->readWatch = 0;
        // r == 0 is end of data, after the sender shut down writing, and only then is the
        // hand-over delivered; a read error drops it.
        FinishClient(c, r == 0);
        return G_SOURCE_REMOVE;
    }
}

gboolean ClientTimeout(gpointer data) {
    auto* c = static_cast<Client*>(data);
    // This runs when a client has not finished within 3 seconds, and the bytes gathered so far are
    // dropped.
    c->timeout = 0;
    FinishClient(c, false);
    return G_SOURCE_REMOVE;
}

gboolean Accept(gint fd, GIOCondition, gpointer data) {
    auto* lock = static_cast<InstanceLock*>(data);
    for (;;) {
        // Accepts every waiting connection until accept4 fails, as it does once the queue is
        // empty. Client sockets are nonblocking so that ClientReadable's read loop can stop.
        int cfd = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (cfd < 0) break;
        // A peer with another user id is closed before anything is read.
        if (!Platform::IsSameUserPeer(cfd)) {
            g_warning("refused a hand-over from another user");
            ::close(cfd);
            continue;
        }
        auto* c = new Client;
        c->fd = cfd;
        c->name = lock->name;
        c->readWatch = g_unix_fd_add(cfd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), ClientReadable, c);
        c->timeout = g_timeout_add(3000, ClientTimeout, c);
    }
    return G_SOURCE_CONTINUE;
}

// LockFailed sets it, each CreateNamedMutex clears it, and InstanceLockProblem returns it.
CStringW g_lockProblem;

// UTF-8 without control characters (empty is fine).
bool DecodePrintable(const std::string& bytes, std::wstring& text) {
    text.clear();
    if (!TextCodec::DecodeUtf8Strict(bytes, text)) return false;
    // NUL, tab and newline are control characters, so any of them makes the text invalid.
    for (wchar_t c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// The time a startup id carries after "_TIME" (0: none), as the toolkit
// reads it.
std::uint32_t StartupIdTime(const std::string& id) {
    // rfind takes the last "_TIME". Example: "host-1_TIME4567" gives 4567, while "x_TIMEabc" or a
    // number too big for 32 bits gives 0.
    const size_t at = id.rfind("_TIME");
    if (at == std::string::npos) return 0;
    const char* digits = id.c_str() + at + 5;
    std::uint32_t t = 0;
    const auto [end, ec] = std::from_chars(digits, id.c_str() + id.size(), t);
    return ec == std::errc() && end != digits ? t : 0;
}

void WarnErrno(const char* what, const std::string& path, int error) {
    g_warning("%s '%s': %s", what, path.c_str(), std::strerror(error));
}

// Records why the lock could not be made; null with ERROR_LOCK_FAILED.
HANDLE LockFailed(const CStringW& what, const CStringW& path, int error) {
    g_lockProblem =
        what + L" '" + path + L"': " + CStringW(TextCodec::DecodeUtf8OrCp1252(std::strerror(error)));
    SetLastError(ERROR_LOCK_FAILED);
    return nullptr;
}

// Lets a blocking call on the socket wait until the deadline at most: 0,
// ETIMEDOUT once the deadline has passed, or the error that prevents it.
int WaitAtMostUntil(int s, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    // Rounding up keeps a sub-microsecond remainder from becoming 0, and a zero SO_SNDTIMEO would
    // mean no timeout at all.
    const auto left = ceil<microseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    // Example: 1,500,000 µs left becomes 1 s and 500,000 µs.
    const timeval limit{time_t(left / 1000000), suseconds_t(left % 1000000)};
    return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 ? 0 : errno;
}

// Connects the blocking socket to addr and sends the payload, all before
// the deadline: a running instance that takes no connection (every waiting
// place taken) or reads nothing lets the wait run out. The result: 0, or
// the error that ended it (ETIMEDOUT for the deadline); connected tells
// how far it came.
int HandOverBefore(int s, const sockaddr_un& addr, const std::string& payload,
                   std::chrono::steady_clock::time_point deadline, bool& connected) {
    connected = false;
    for (;;) {
        // The timeout is set again before each attempt, so a retry after EINTR waits only for the
        // time that is left.
        if (int error = WaitAtMostUntil(s, deadline)) return error;
        if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
        if (errno == EINTR) continue;
        // A full queue of waiting connections, still full when the wait ran out.
        return errno == EAGAIN ? ETIMEDOUT : errno;
    }
    // connected tells the caller it may shut down writing on this socket.
    connected = true;
    for (size_t done = 0; done < payload.size();) {
        if (int error = WaitAtMostUntil(s, deadline)) return error;
        // With MSG_NOSIGNAL, a peer that has closed gives EPIPE instead of raising SIGPIPE.
        const ssize_t w = ::send(s, payload.data() + done, payload.size() - done, MSG_NOSIGNAL);
        if (w >= 0) {
            done += size_t(w);
            continue;
        }
        if (errno == EINTR) continue;
        // A send timed out by SO_SNDTIMEO fails with EAGAIN or EWOULDBLOCK, which is reported as
        // the deadline.
        return errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
    }
    return 0;
}

bool MakeAddress(const CStringW& path, sockaddr_un& addr) {
    std::string native = PathToNative(path);
    // sun_path also needs room for the terminating NUL, so a path that fills it exactly is
    // refused.
    if (native.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
    return true;
}

} // namespace

namespace Platform {

CStringW InstanceFolder(const wchar_t* name) {
    // The trailing "/" lets callers append file names directly.
    return GetRuntimeFolder() + name + L"/";
}

bool AppendHandOverBytes(std::string& bytes, const char* data, size_t size) {
    // The cap covers text and trailer together: reaching the sum exactly is allowed, and one byte
    // more is refused.
    if (bytes.size() + size > kMaxHandOverBytes + kMaxHandOverTrailerBytes) return false;
    bytes.append(data, size);
    return true;
}

bool IsSameUserPeer(int socketFd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the connecting process's credentials, and the length check refuses a short
    // answer.
    return ::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == ::getuid();
}

std::string EncodeHandOver(const std::string& textUtf8, const ForegroundGrant& grant) {
    std::string bytes = textUtf8;
    // Each field follows a NUL, as in "text\0startup-id=ID\0time=N"; an empty id and a zero time
    // are left out.
    if (!grant.startupId.empty()) bytes += std::string(1, '\0') + "startup-id=" + grant.startupId;
    if (grant.userTime) bytes += std::string(1, '\0') + "time=" + std::to_string(grant.userTime);
    return bytes;
}

bool DecodeHandOver(const std::string& bytes, CStringW& text, ForegroundGrant& grant) {
    // end is the first NUL, or the whole size when there is none.
    const size_t end = std::min(bytes.find('\0'), bytes.size());
    if (end > kMaxHandOverBytes || bytes.size() - end > kMaxHandOverTrailerBytes) return false;
    std::wstring w;
    if (!DecodePrintable(bytes.substr(0, end), w) || w.size() > kMaxHandOverChars) return false;
    ForegroundGrant fields;
    bool haveId = false, haveTime = false;
    // Each step starts at a NUL and takes the field up to the next NUL or the end. Example:
    // "hi\0time=5" gives end 2 and field "time=5".
    for (size_t at = end; at < bytes.size();) {
        const size_t next = std::min(bytes.find('\0', at + 1), bytes.size());
        const std::string field = bytes.substr(at + 1, next - at - 1);
        at = next;
        std::wstring printable;
        // An empty field, from two NULs in a row or a trailing NUL, is refused.
        if (field.empty() || !DecodePrintable(field, printable)) return false;
        const size_t eq = field.find('=');
        if (eq == std::string::npos) return false;
        const std::string name = field.substr(0, eq), value = field.substr(eq + 1);
        if (name == "startup-id") {
            if (haveId || value.empty() || value.size() > kMaxStartupIdBytes) return false;
            fields.startupId = value;
            haveId = true;
        } else if (name == "time") {
            std::uint32_t t = 0;
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), t);
            // Refuses a repeat, an empty value, non-digits, trailing characters, overflow, zero
            // and a leading zero, so each time has exactly one spelling.
            if (haveTime || value.empty() || ec != std::errc() || p != value.data() + value.size() ||
                t == 0 || value[0] == '0')
                return false;
            fields.userTime = t;
            haveTime = true;
        }
        // A field of another name comes from a later version: passed over.
    }
    text = CStringW(w);
    grant = std::move(fields);
    return true;
}

ForegroundGrant OwnForegroundGrant() {
    ForegroundGrant grant;
    GdkDisplay* display = gdk_display_get_default();
    // Outside X11 this returns an empty grant, which EncodeHandOver turns into no fields.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return grant;
    // The toolkit took the launcher's id out of the environment when it
    // opened the display.
    if (const char* id = gdk_x11_display_get_startup_notification_id(display)) {
        std::wstring printable;
        const std::string text = id;
        // The id must be non-empty, within kMaxStartupIdBytes and printable UTF-8, the same tests
        // DecodeHandOver applies at the other end.
        if (text.size() <= kMaxStartupIdBytes && DecodePrintable(text, printable) && !text.empty())
            grant.startupId = text;
    }
    // An empty or time-less id gives 0 here, which leads to asking the server.
    grant.userTime = StartupIdTime(grant.startupId);
    if (grant.userTime == 0) {
        // A property change on a window of our own answers with the server's time.
        GdkWindowAttr attributes{};
        attributes.wclass = GDK_INPUT_ONLY;
        attributes.window_type = GDK_WINDOW_TOPLEVEL;
        attributes.x = attributes.y = -100;
        attributes.width = attributes.height = 1;
        attributes.override_redirect = TRUE;
        attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
        // A 1x1 input-only, override-redirect window placed off-screen serves only as the target
        // of the property change.
        GdkWindow* window = gdk_window_new(nullptr, &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_NOREDIR);
        if (window) {
            grant.userTime = gdk_x11_get_server_time(window);
            gdk_window_destroy(window);
        }
    }
    return grant;
}

CStringW InstanceLockProblem() {
    return g_lockProblem;
}

HANDLE CreateNamedMutex(const wchar_t* name) {
    g_lockProblem.Empty();
    CStringW folder = InstanceFolder(name);
    if (!CreateDirectoryPrivate(folder)) {
        const int error = errno == EEXIST ? ENOTDIR : errno;
        return LockFailed(L"cannot create the folder", folder, error);
    }
    CStringW lockPath = folder + name + L".lock";
    std::string native = PathToNative(lockPath);
    // The flock belongs to this open descriptor, so it lasts as long as the handle and ends at the
    // latest when the process exits.
    int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return LockFailed(L"cannot open the lock file in the folder", folder, errno);
    auto* lock = new InstanceLock;
    lock->lockFd = fd;
    lock->name = name;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            // Held: another instance runs.
            SetLastError(ERROR_ALREADY_EXISTS);
            // A handle is still returned, holding only the open file; the caller learns from
            // ERROR_ALREADY_EXISTS that it is not the first.
            return lock;
        }
        delete lock;
        return LockFailed(L"cannot lock the lock file in the folder", folder, error);
    }
    // We are the first: listen for later starts. Without the socket this
    // start runs all the same, but later starts cannot hand anything over:
    // that is logged.
    sockaddr_un addr{};
    CStringW sockPath = folder + name + L".sock";
    if (!MakeAddress(sockPath, addr)) {
        WarnErrno("cannot listen for later starts at", PathToNative(sockPath), ENAMETOOLONG);
    } else {
        ::unlink(addr.sun_path);
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) {
            WarnErrno("cannot listen for later starts at", addr.sun_path, errno);
        } else if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                   ::listen(s, Platform::kHandOverBacklog) != 0) {
            WarnErrno("cannot listen for later starts at", addr.sun_path, errno);
            ::close(s);
        } else {
            ::chmod(addr.sun_path, 0600);
            lock->listenFd = s;
            // The watch passes lock to Accept, which copies its name into each client.
            lock->watch = g_unix_fd_add(s, G_IO_IN, Accept, lock);
        }
    }
    // ERROR_SUCCESS tells the caller that this start owns the lock.
    SetLastError(ERROR_SUCCESS);
    return lock;
}

} // namespace Platform

long BroadcastSystemMessageW(DWORD flags, DWORD*, UINT message, WPARAM wParam, LPARAM) {
    SetLastError(ERROR_SUCCESS);
    std::wstring name;
    // The message id must map to a registered name, which picks the instance folder; an unknown id
    // gives -1.
    if (!Platform::GetRegisteredMessageName(message, name)) return -1;
    std::string text;
    if (wParam) {
        // One character more than kMaxHandOverChars leaves room for the terminator.
        std::wstring buf(Platform::kMaxHandOverChars + 1, L'\0');
        if (UINT n = GlobalGetAtomNameW(ATOM(wParam), buf.data(), int(buf.size())))
            text = TextCodec::EncodeUtf8(std::wstring_view(buf.data(), n));
        if (text.size() > Platform::kMaxHandOverBytes) text.clear(); // only raises the window
    }
    Platform::ForegroundGrant grant;
    // Only with BSF_ALLOWSFW does this start send its own startup id and time, for the running
    // instance to take the foreground.
    if (flags & Platform::BSF_ALLOWSFW) grant = Platform::OwnForegroundGrant();
    const std::string payload = Platform::EncodeHandOver(text, grant);
    sockaddr_un addr{};
    CStringW folder = Platform::InstanceFolder(name.c_str());
    const CStringW sockPath = folder + name.c_str() + L".sock";
    if (!MakeAddress(sockPath, addr)) {
        WarnErrno("cannot reach the running instance at", PathToNative(sockPath), ENAMETOOLONG);
        return -1;
    }
    // The socket is blocking, so the send timeout set by WaitAtMostUntil bounds both connect and
    // send.
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        WarnErrno("cannot reach the running instance at", addr.sun_path, errno);
        return -1;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Platform::kHandOverTimeoutMs);
    bool connected = false;
    const int error = HandOverBefore(s, addr, payload, deadline, connected);
    // Shutting down writing ends the stream. The running instance reads 0 and only then delivers
    // the text.
    if (connected) ::shutdown(s, SHUT_WR);
    ::close(s);
    // The caller tells the user of a wait that ran out.
    if (error != 0 && error != ETIMEDOUT)
        WarnErrno(connected ? "cannot hand over to the running instance at"
                            : "cannot reach the running instance at",
                  addr.sun_path, error);
    // A launch whose id nobody takes over ends here, or the launcher would
    // show it as starting until its own timeout.
    if (error != 0 && !grant.startupId.empty()) gdk_notify_startup_complete_with_id(grant.startupId.c_str());
    // ERROR_TIMEOUT lets the caller tell the user that the deadline passed, apart from other
    // failures.
    if (error == ETIMEDOUT) SetLastError(ERROR_TIMEOUT);
    // It returns 1 only when the whole payload was sent, and -1 otherwise.
    return error == 0 ? 1 : -1;
}
