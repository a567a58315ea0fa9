#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include "platform/File.h"
#include "platform/Handle.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace {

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

struct Client {
    int fd = -1;
    std::string bytes;
    bool tooLong = false;
    guint readWatch = 0;
    guint timeout = 0;
    std::wstring name;
};

void FinishClient(Client* c, bool deliver) {
    if (c->readWatch) g_source_remove(c->readWatch);
    if (c->timeout) g_source_remove(c->timeout);
    ::close(c->fd);
    if (deliver && !c->tooLong) {
        CStringW text;
        UINT msg = RegisterWindowMessageW(c->name.c_str());
        if (c->bytes.empty()) {
            PostThreadMessageW(msg, 0, 0); // no text: just bring the window forward
        } else if (Platform::DecodeHandOver(c->bytes, text)) {
            ATOM atom = Platform::AddHandOverAtom(text);
            PostThreadMessageW(msg, atom, 0);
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
        FinishClient(c, r == 0);
        return G_SOURCE_REMOVE;
    }
}

gboolean ClientTimeout(gpointer data) {
    auto* c = static_cast<Client*>(data);
    c->timeout = 0;
    FinishClient(c, false);
    return G_SOURCE_REMOVE;
}

gboolean Accept(gint fd, GIOCondition, gpointer data) {
    auto* lock = static_cast<InstanceLock*>(data);
    for (;;) {
        int cfd = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (cfd < 0) break;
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

CStringW g_lockProblem;

// Records why the lock could not be made; null with ERROR_LOCK_FAILED.
HANDLE LockFailed(const CStringW& what, const CStringW& path, int error) {
    g_lockProblem =
        what + L" '" + path + L"': " + CStringW(TextCodec::DecodeUtf8OrCp1252(std::strerror(error)));
    SetLastError(ERROR_LOCK_FAILED);
    return nullptr;
}

bool MakeAddress(const CStringW& path, sockaddr_un& addr) {
    std::string native = PathToNative(path);
    if (native.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
    return true;
}

} // namespace

namespace Platform {

CStringW InstanceFolder(const wchar_t* name) {
    return GetRuntimeFolder() + name + L"/";
}

bool AppendHandOverBytes(std::string& bytes, const char* data, size_t size) {
    if (bytes.size() + size > kMaxHandOverBytes) return false;
    bytes.append(data, size);
    return true;
}

bool IsSameUserPeer(int socketFd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == ::getuid();
}

bool DecodeHandOver(const std::string& bytes, CStringW& text) {
    if (bytes.size() > kMaxHandOverBytes) return false;
    std::wstring w;
    if (!TextCodec::DecodeUtf8Strict(bytes, w)) return false;
    for (wchar_t c : w)
        if (c < 0x20 || c == 0x7F) return false;
    if (w.empty() || w.size() > kMaxHandOverChars) return false;
    text = CStringW(w);
    return true;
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
    int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return LockFailed(L"cannot open the lock file in the folder", folder, errno);
    auto* lock = new InstanceLock;
    lock->lockFd = fd;
    lock->name = name;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            // Held: another instance runs.
            SetLastError(ERROR_ALREADY_EXISTS);
            return lock;
        }
        delete lock;
        return LockFailed(L"cannot lock the lock file in the folder", folder, error);
    }
    // We are the first: listen for later starts.
    sockaddr_un addr{};
    CStringW sockPath = folder + name + L".sock";
    if (MakeAddress(sockPath, addr)) {
        ::unlink(addr.sun_path);
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(s, 8) == 0) {
            ::chmod(addr.sun_path, 0600);
            lock->listenFd = s;
            lock->watch = g_unix_fd_add(s, G_IO_IN, Accept, lock);
        } else if (s >= 0) {
            ::close(s);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return lock;
}

} // namespace Platform

long BroadcastSystemMessageW(DWORD, DWORD*, UINT message, WPARAM wParam, LPARAM) {
    std::wstring name;
    if (!Platform::GetRegisteredMessageName(message, name)) return -1;
    std::string payload;
    if (wParam) {
        std::wstring buf(Platform::kMaxHandOverChars + 1, L'\0');
        if (UINT n = GlobalGetAtomNameW(ATOM(wParam), buf.data(), int(buf.size())))
            payload = TextCodec::EncodeUtf8(std::wstring_view(buf.data(), n));
        if (payload.size() > Platform::kMaxHandOverBytes) payload.clear(); // only raises the window
    }
    sockaddr_un addr{};
    CStringW folder = Platform::InstanceFolder(name.c_str());
    if (!MakeAddress(folder + name.c_str() + L".sock", addr)) return -1;
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    long result = -1;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        size_t done = 0;
        bool ok = true;
        while (done < payload.size()) {
            ssize_t w = ::send(s, payload.data() + done, payload.size() - done, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += size_t(w);
        }
        ::shutdown(s, SHUT_WR);
        if (ok) result = 1;
    }
    ::close(s);
    return result;
}
